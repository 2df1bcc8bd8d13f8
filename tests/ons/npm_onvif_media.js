// An independent ONVIF client (npm "onvif") against the recorder's media
// service: prints one JSON line with what each call gave. Then it listens
// on a pull point (cam.on('event')) and prints a second JSON line with the
// first profile message that tells a channel went offline (the test takes
// the camera offline once "ons subscribe" shows the pull point), or after
// 60 s with what it got.
//   node npm_onvif_media.js HOST PORT USER PASSWORD
// Every address is used as the recorder gave it (the service addresses
// name the HTTP port, which the web server's stand-in serves).
const onvif = require('onvif');

const [host, port, username, password] = process.argv.slice(2);
const cam = new onvif.Cam({hostname: host, port: parseInt(port), username, password,
  path: '/onvif/device_service', autoconnect: false, timeout: 10000});
const out = {};
const step = (name, fn) => new Promise((resolve) => {
  process.stderr.write('step ' + name + '\n');
  try {
    fn((err, data) => {
      out[name] = err ? {error: err.message} : (data === undefined ? 'ok' : data);
      resolve();
    });
  } catch (e) {
    out[name] = {error: e.message};
    resolve();
  }
});
// A step whose callback never comes would end the process silently.
process.on('beforeExit', () => {
  if (!out.done)
    console.log(JSON.stringify(out));
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tokenOf = (p) => p.$.token;

(async () => {
  // What connect() does.
  await step('time', (cb) => cam.getSystemDateAndTime(cb));
  await step('capabilities', (cb) => cam.getCapabilities(cb));
  await step('services', (cb) => cam.getServices(true, cb));
  // The camera's profiles come with its online event.
  let profiles = [];
  for (let i = 0; i < 240; i++) {
    await step('profiles', (cb) => cam.getProfiles(cb));
    profiles = Array.isArray(out.profiles) ? out.profiles : [];
    if (profiles.filter((p) => tokenOf(p).startsWith('token:17/')).length >= 2)
      break;
    await sleep(500);
  }
  out.profileTokens = profiles.map(tokenOf);
  out.profileSizes = profiles.map((p) => p.videoEncoderConfiguration
    ? p.videoEncoderConfiguration.resolution.width + 'x' + p.videoEncoderConfiguration.resolution.height : '');
  const s0 = profiles.find((p) => /^token:17\/.*\/s0$/.test(tokenOf(p)));
  const s1 = profiles.find((p) => /^token:17\/.*\/s1$/.test(tokenOf(p)));
  if (s0 === undefined || s1 === undefined) {
    out.done = true;
    console.log(JSON.stringify(out));
    return;
  }
  await step('uriRtsp', (cb) => cam.getStreamUri({protocol: 'RTSP', profileToken: tokenOf(s1)}, cb));
  await step('uriUdp', (cb) => cam.getStreamUri({protocol: 'UDP', profileToken: tokenOf(s1)}, cb));
  await step('uriTcp', (cb) => cam.getStreamUri({protocol: 'TCP', profileToken: tokenOf(s1)}, cb));
  await step('snapshot', (cb) => cam.getSnapshotUri({profileToken: tokenOf(s1)}, cb));
  const enc = s0.videoEncoderConfiguration;
  await step('encoderOptions', (cb) => cam.getVideoEncoderConfigurationOptions({configurationToken: enc.$.token}, cb));
  const res = out.encoderOptions && out.encoderOptions.H264 ? out.encoderOptions.H264.resolutionsAvailable : [];
  const last = Array.isArray(res) ? res[res.length - 1] : res;
  await step('setEncoder', (cb) => cam.setVideoEncoderConfiguration({
    token: enc.$.token, name: enc.name, encoding: 'H264',
    resolution: last ? {width: last.width, height: last.height} : enc.resolution, quality: 85,
    rateControl: {frameRateLimit: 20, encodingInterval: 1, bitrateLimit: enc.rateControl.bitrateLimit},
    H264: {govLength: out.encoderOptions.H264.govLengthRange.max, profile: 'Main'},
    multicast: {address: {type: 'IPv4', IPv4Address: '0.0.0.0'}, port: 0, TTL: 0, autoStart: false},
    sessionTimeout: 'PT60S'}, cb));
  const vsc = s0.videoSourceConfiguration.$.token;
  await step('osds', (cb) => cam.getOSDs(vsc, cb));
  await step('createOsd', (cb) => cam.createOSD({videoSourceConfiguationToken: vsc, position: 'UpperLeft',
    plaintext: 'npm text'}, cb));
  const created = out.createOsd && out.createOsd.createOSDResponse ? out.createOsd.createOSDResponse.OSDToken : '';
  await step('deleteOsd', (cb) => cam.deleteOSD(created, cb));
  // PTZ and imaging of the camera channel: a move that its time-out ends,
  // a stop, a preset saved, called and removed, a brightness and a focus move.
  const pt = tokenOf(s0);
  const src = s0.videoSourceConfiguration.sourceToken;
  await step('ptzNodes', (cb) => cam.getNodes(cb));
  await step('ptzConfigurations', (cb) => cam.getConfigurations(cb));
  await step('moveTimeout', (cb) => cam.continuousMove({profileToken: pt, x: 0.5, y: 0.5, timeout: 1000}, cb));
  await sleep(2500);
  await step('stop', (cb) => cam.stop({profileToken: pt}, cb));
  await step('presets', (cb) => cam.getPresets({profileToken: pt}, cb));
  await step('setPreset', (cb) => cam.setPreset({profileToken: pt, presetName: 'npm 7'}, cb));
  await step('gotoPreset', (cb) => cam.gotoPreset({profileToken: pt, preset: '7'}, cb));
  await step('removePreset', (cb) => cam.removePreset({profileToken: pt, presetToken: '7'}, cb));
  await step('imaging', (cb) => cam.getImagingSettings({token: src}, cb));
  await step('setImaging', (cb) => cam.setImagingSettings({token: src, brightness: 41}, cb));
  await step('imagingMove', (cb) => cam.imagingMove({token: src, continuous: {speed: 0.5}}, cb));
  out.done = true;
  console.log(JSON.stringify(out));

  const seen = {profileEvents: [], errors: []};
  const finish = () => {
    console.log(JSON.stringify(seen));
    process.exit(0);
  };
  setTimeout(finish, 60000);
  cam.on('eventsError', (e) => seen.errors.push(String(e && e.message)));
  await step('pullPoint', (cb) => cam.createPullPointSubscription(cb));
  // The client turns item texts into numbers: the items as they came.
  const first = (xml, re) => { const m = String(xml).match(re); return m ? m[1] : null; };
  cam.on('event', (msg, xml) => {
    if (!msg.topic || !/Configuration\/Profile/.test(msg.topic._))
      return;
    const ev = {topic: msg.topic._,
      token: first(xml, /<(?:\w+:)?SimpleItem[^>]*Name="Token"[^>]*Value="([^"]*)"/),
      configuration: first(xml, /<(?:\w+:)?SimpleItem[^>]*Name="Configuration"[^>]*Value="([^"]*)"/)};
    seen.profileEvents.push(ev);
    if (ev.configuration === '0')
      finish();
  });
})();
