// An independent ONVIF client (npm "onvif") against the recorder's own
// ONVIF server: prints one JSON line with what each call gave.
//   node npm_onvif_server.js HOST PORT USER PASSWORD [probe]
// "probe" asks the time and the device information only.
// The login steps run from a second loopback address (127.0.0.2) once the
// first address has locked the user: a lock belongs to (address, user).
const http = require('http');
const onvif = require('onvif');

const [host, port, username, password, mode] = process.argv.slice(2);
let cam = null;
const camFor = (user, pass, localAddress) => {
  const c = new onvif.Cam({
    hostname: host, port: parseInt(port), username: user, password: pass, path: '/onvif/device_service',
    autoconnect: false, timeout: 5000, agent: new http.Agent({localAddress: localAddress || '127.0.0.1'})});
  // The client dates its digests by the device's clock, learnt once.
  if (cam !== null)
    c.timeShift = cam.timeShift;
  return c;
};
cam = camFor(username, password);
const out = {};
const step = (name, fn) => new Promise((resolve) => {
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
(async () => {
  await step('time', (cb) => cam.getSystemDateAndTime(cb));
  await step('info', (cb) => cam.getDeviceInformation(cb));
  if (mode === 'probe') {
    console.log(JSON.stringify(out));
    return;
  }
  await step('capabilities', (cb) => cam.getCapabilities(cb));
  await step('services', (cb) => cam.getServices(false, cb));
  await step('hostname', (cb) => cam.getHostname(cb));
  await step('scopes', (cb) => cam.getScopes(cb));
  await step('ntpBefore', (cb) => cam.getNTP(cb));
  await step('setNtp', (cb) => cam.setNTP({fromDHCP: false, type: 'IPv4', ipv4Address: '192.0.2.10'}, cb));
  await step('ntpAfter', (cb) => cam.getNTP(cb));
  await step('interfaces', (cb) => cam.getNetworkInterfaces(cb));
  // Unknown names lock nothing.
  for (let i = 0; i < 6; i++)
    await step('ghost' + i, (cb) => camFor('ghost', 'nothing').getDeviceInformation(cb));
  await step('afterGhosts', (cb) => cam.getDeviceInformation(cb));
  for (let i = 0; i < 5; i++)
    await step('wrong' + i, (cb) => camFor(username, 'wrong-' + i).getDeviceInformation(cb));
  await step('locked', (cb) => cam.getDeviceInformation(cb));
  const other = camFor(username, password, '127.0.0.2');
  await step('otherAddress', (cb) => other.getDeviceInformation(cb));
  // The service addresses as the first client learnt them: without them the
  // client posts SystemReboot to a bare "deviceIO" path.
  other.uri = cam.uri;
  await step('reboot', (cb) => other.systemReboot(cb));
  console.log(JSON.stringify(out));
})();
