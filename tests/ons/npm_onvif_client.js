// An independent ONVIF client (npm "onvif") that follows every address the
// recorder gives it, with no address rewriting (no preserveAddress): it
// connects to the device service the way Cam.connect does, then uses the
// service addresses, the stream and snapshot addresses, the pull point's
// subscription reference and the replay address exactly as they came.
//   node npm_onvif_client.js HOST PORT USER PASSWORD NVRMT ROOT
// While a PullMessages waits on the pull point it raises alarm input 1 of
// the simulated board (nvrmt), which the test has armed. Prints one JSON
// line.
const {execFile} = require('child_process');
const onvif = require('onvif');

const [host, port, username, password, nvrmt, root] = process.argv.slice(2);
const out = {steps: {}};
const done = () => {
  console.log(JSON.stringify(out));
  process.exit(0);
};
setTimeout(() => { out.timeout = true; done(); }, 200000);
const cam = new onvif.Cam({hostname: host, port: parseInt(port), username, password,
  path: '/onvif/device_service', autoconnect: false, timeout: 15000});
const call = (name, fn) => new Promise((resolve) => {
  process.stderr.write('step ' + name + '\n');
  fn((err, data, xml) => {
    out.steps[name] = err ? {error: err.message} : 'ok';
    resolve(err ? null : {data, xml: String(xml || '')});
  });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tag = (xml, name) => { const m = xml.match(new RegExp('<[^>]*:' + name + '>([^<]*)<')); return m ? m[1] : null; };
// Asynchronous: a request whose connection is open must not wait on a
// blocked event loop (the server gives a request 2 s to arrive whole).
const mt = (...words) => new Promise((resolve, reject) => execFile(nvrmt, ['--root', root, 'run', ...words],
  {encoding: 'utf8'}, (err, stdout) => err ? reject(err) : resolve(stdout)));

(async () => {
  await call('connect', (cb) => cam.connect(cb));
  // Where the recorder told the client its services are.
  out.addresses = Object.keys(cam.uri || {}).sort().map((k) => k + ' ' + cam.uri[k].href);
  // Media: the camera's profiles come once it is online.
  let main;
  for (let i = 0; i < 120 && main === undefined; i++) {
    const got = await call('profiles', (cb) => cam.getProfiles(cb));
    main = got && Array.isArray(got.data) ? got.data.find((p) => /^token:17\/.*\/s0$/.test(p.$.token)) : undefined;
    if (main === undefined)
      await sleep(500);
  }
  if (main === undefined)
    return done();
  const stream = await call('streamUri', (cb) => cam.getStreamUri({protocol: 'RTSP', profileToken: main.$.token}, cb));
  out.streamAddress = stream && stream.data.uri;
  const snap = await call('snapshotUri', (cb) => cam.getSnapshotUri({profileToken: main.$.token}, cb));
  out.snapshotAddress = snap && snap.data.uri;

  // Events: a pull point, a PullMessages waiting on it while the board's
  // input 1 rises, then the end of the subscription.
  const sub = await call('pullPoint', (cb) => cam.createPullPointSubscription(cb));
  out.subscriptionReference = sub && cam.events.subscription.subscriptionReference.address.href;
  const pulled = [];
  let raised = false;
  for (let i = 0; i < 6 && !pulled.some((e) => e.state === '1'); i++) {
    const pull = call('pullMessages', (cb) => cam.pullMessages({messageLimit: 10}, cb));
    if (!raised) {
      // The pull is on its way; it is answered when the event comes.
      for (let j = 0; j < 200 && !/pull waiting/.test(await mt('ons', 'subscribe')); j++)
        await sleep(50);
      out.raise = (await mt('alarm', 'board', 'alarm', '4', '1', '1')).trim();
      raised = true;
    }
    const got = await pull;
    if (got === null)
      break;
    const items = got.xml.match(/<tt:SimpleItem [^>]*>/g) || [];
    const topic = (got.xml.match(/<[^>]*:Topic[^>]*>([^<]*)</) || [])[1];
    if (topic !== undefined)
      pulled.push({topic, state: (items.join(' ').match(/Name="LogicalState" Value="([^"]*)"/) || [])[1],
        input: (items.join(' ').match(/Name="InputToken" Value="([^"]*)"/) || [])[1]});
  }
  out.pulled = pulled;
  await call('unsubscribe', (cb) => cam.unsubscribe(cb));
  // After the end the reference is gone.
  cam.events.subscription = {subscriptionReference: {address: cam._parseUrl(out.subscriptionReference || '')}};
  const after = await call('pullAfterUnsubscribe', (cb) => cam.pullMessages({messageLimit: 1}, cb));
  out.pullAfterUnsubscribe = after === null ? 'refused' : 'answered';

  // Recordings: a search through the search service's address, then the
  // replay address of what it found.
  const searchBody = (inner) => cam._envelopeHeader() + inner + cam._envelopeFooter();
  let recording = null;
  for (let i = 0; i < 60 && recording === null; i++) {
    const find = await call('findRecordings', (cb) => cam._request({service: 'search', body: searchBody(
      '<FindRecordings xmlns="http://www.onvif.org/ver10/search/wsdl"><Scope><IncludedSources>' +
      '<Token xmlns="http://www.onvif.org/ver10/schema">00100</Token></IncludedSources></Scope>' +
      '<KeepAliveTime>PT10S</KeepAliveTime></FindRecordings>')}, cb));
    const searchToken = find && tag(find.xml, 'SearchToken');
    if (searchToken) {
      const res = await call('recordingSearchResults', (cb) => cam._request({service: 'search', body: searchBody(
        '<GetRecordingSearchResults xmlns="http://www.onvif.org/ver10/search/wsdl"><SearchToken>' + searchToken +
        '</SearchToken><WaitTime>PT5S</WaitTime></GetRecordingSearchResults>')}, cb));
      recording = res && tag(res.xml, 'RecordingToken');
    }
    if (recording === null)
      await sleep(1000);
  }
  out.recordingToken = recording;
  if (recording !== null) {
    const replay = await call('replayUri', (cb) => cam.getReplayUri({recordingToken: recording}, cb));
    out.replayAddress = replay && (typeof replay.data === 'string' ? replay.data : replay.data.uri);
  }
  done();
})().catch((e) => {
  out.error = e.message;
  done();
});
