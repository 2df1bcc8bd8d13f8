// An independent ONVIF client (npm "onvif") against the device simulator:
// prints one JSON line with what each call gave.
//   node npm_onvif_check.js HOST PORT USER PASSWORD
//   node npm_onvif_check.js --probe   (WS-Discovery Probe, prints the matches)
const onvif = require('onvif');

if (process.argv[2] === '--probe') {
  onvif.Discovery.probe({timeout: 3000, resolve: false}, (err, matches) => {
    if (err) {
      console.log(JSON.stringify({error: err.message}));
      return;
    }
    console.log(JSON.stringify({matches: matches.map((m) => {
      const pm = m.probeMatches.probeMatch;
      return {xaddrs: pm.XAddrs, scopes: pm.scopes};
    })}));
  });
} else {
  const [host, port, username, password] = process.argv.slice(2);
  const cam = new onvif.Cam({hostname: host, port: parseInt(port), username, password,
                             path: '/onvif/device_service', autoconnect: false, timeout: 5000});
  const out = {};
  const step = (name, fn) => new Promise((resolve) => {
    try {
      fn((err, data) => {
        out[name] = err ? {error: err.message} : data;
        resolve();
      });
    } catch (e) {
      out[name] = {error: e.message};
      resolve();
    }
  });
  const token = {profileToken: 'main'};
  (async () => {
    await step('connect', (cb) => cam.connect((err) => cb(err, 'ok')));
    await step('capabilities', (cb) => cam.getCapabilities(cb));
    await step('info', (cb) => cam.getDeviceInformation(cb));
    await step('profiles', (cb) => cam.getProfiles(cb));
    await step('stream', (cb) => cam.getStreamUri({protocol: 'RTSP', ...token}, cb));
    await step('snapshot', (cb) => cam.getSnapshotUri(token, cb));
    await step('continuousMove', (cb) => cam.continuousMove({x: 0.5, y: -0.25, zoom: 0, ...token}, (e) => cb(e, 'ok')));
    await step('absoluteMove', (cb) => cam.absoluteMove({x: 0.1, y: 0.2, zoom: 0.3, ...token}, (e) => cb(e, 'ok')));
    await step('stop', (cb) => cam.stop({panTilt: true, zoom: true, ...token}, (e) => cb(e, 'ok')));
    await step('osdOptions', (cb) => cam.getOSDOptions({videoSourceConfiguationToken: 'vsc0'}, cb));
    await step('audioOptions', (cb) => cam.getAudioEncoderConfigurationOptions('aec0', cb));
    const pick = (v, f) => (v && v.error) ? v : f(v);
    console.log(JSON.stringify({
      connect: out.connect,
      deviceXAddr: pick(out.capabilities, (c) => c.device.XAddr),
      mediaXAddr: pick(out.capabilities, (c) => c.media.XAddr),
      manufacturer: pick(out.info, (i) => i.manufacturer),
      profiles: pick(out.profiles, (p) => p.length),
      stream: pick(out.stream, (s) => s.uri),
      snapshot: pick(out.snapshot, (s) => s.uri),
      continuousMove: out.continuousMove, absoluteMove: out.absoluteMove, stop: out.stop,
      osdOptions: out.osdOptions, audioOptions: out.audioOptions,
    }));
  })();
}
