// A recording as an independent ONVIF client (npm "onvif") sees it:
// GetRecordingSummary, GetRecordingInformation and GetReplayUri of one
// recording token. Prints one JSON line.
//   node npm_onvif_replay.js HOST PORT USER PASSWORD TOKEN
// The service addresses carry the web server's HTTP port; with no web
// server in the test they are pointed at PORT. The client's own
// getRecordingInformation reads its answer as a summary answer and throws,
// so that request goes through the client's request layer with the body it
// would send.
const onvif = require('onvif');

const [host, port, username, password, token] = process.argv.slice(2);
const cam = new onvif.Cam({hostname: host, port: parseInt(port), username, password,
  path: '/onvif/device_service', autoconnect: false, timeout: 10000});
const call = (fn) => new Promise((resolve, reject) => fn((err, data, xml) => (err ? reject(err) : resolve({data, xml}))));

(async () => {
  await call((cb) => cam.getSystemDateAndTime(cb));
  await call((cb) => cam.getCapabilities(cb));
  await call((cb) => cam.getServices(true, cb));
  for (const key of Object.keys(cam.uri || {}))
    if (cam.uri[key] && cam.uri[key].port !== undefined)
      cam.uri[key].port = port;
  const summary = await call((cb) => cam.getRecordingSummary(cb));
  const info = await call((cb) => cam._request({service: 'search', body: cam._envelopeHeader() +
    '<GetRecordingInformation xmlns="http://www.onvif.org/ver10/search/wsdl"><RecordingToken>' + token +
    '</RecordingToken></GetRecordingInformation>' + cam._envelopeFooter()}, cb));
  const replay = await call((cb) => cam.getReplayUri({recordingToken: token}, cb));
  const infoXml = String(info.xml);
  const tag = (name) => { const m = infoXml.match(new RegExp('<[^>]*:' + name + '>([^<]*)<')); return m ? m[1] : null; };
  console.log(JSON.stringify({summary: summary.data, recordingToken: tag('RecordingToken'),
    earliest: tag('EarliestRecording'), latest: tag('LatestRecording'), uri: replay.data}));
})().catch((e) => {
  console.log(JSON.stringify({error: e.message}));
  process.exit(1);
});
