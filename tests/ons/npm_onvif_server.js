// An independent ONVIF client (npm "onvif") against the recorder's own
// ONVIF server: prints one JSON line with what each call gave.
//   node npm_onvif_server.js HOST PORT USER PASSWORD
const onvif = require('onvif');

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
(async () => {
  await step('time', (cb) => cam.getSystemDateAndTime(cb));
  await step('capabilities', (cb) => cam.getCapabilities(cb));
  await step('services', (cb) => cam.getServices(false, cb));
  await step('info', (cb) => cam.getDeviceInformation(cb));
  await step('hostname', (cb) => cam.getHostname(cb));
  console.log(JSON.stringify(out));
})();
