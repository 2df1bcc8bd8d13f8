// The live address of the recorder's first camera stream as an independent
// ONVIF client (npm "onvif") gets it: GetProfiles, then GetStreamUri (RTSP)
// of the first camera profile's main stream. Prints one JSON line.
//   node npm_onvif_uri.js HOST PORT USER PASSWORD
// The service addresses carry the web server's HTTP port; with no web
// server in the test they are pointed at PORT.
const onvif = require('onvif');

const [host, port, username, password] = process.argv.slice(2);
const cam = new onvif.Cam({hostname: host, port: parseInt(port), username, password,
  path: '/onvif/device_service', autoconnect: false, timeout: 10000});
const call = (fn) => new Promise((resolve, reject) => fn((err, data) => (err ? reject(err) : resolve(data))));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  await call((cb) => cam.getSystemDateAndTime(cb));
  await call((cb) => cam.getCapabilities(cb));
  await call((cb) => cam.getServices(true, cb));
  for (const key of Object.keys(cam.uri || {}))
    if (cam.uri[key] && cam.uri[key].port !== undefined)
      cam.uri[key].port = port;
  let main;
  for (let i = 0; i < 60 && main === undefined; i++) {
    const profiles = await call((cb) => cam.getProfiles(cb));
    main = (Array.isArray(profiles) ? profiles : []).find((p) => /^token:17\/.*\/s0$/.test(p.$.token));
    if (main === undefined)
      await sleep(500);
  }
  if (main === undefined)
    throw new Error('no camera profile');
  const uri = await call((cb) => cam.getStreamUri({protocol: 'RTSP', profileToken: main.$.token}, cb));
  console.log(JSON.stringify({token: main.$.token, uri: uri.uri}));
})().catch((e) => {
  console.log(JSON.stringify({error: e.message}));
  process.exit(1);
});
