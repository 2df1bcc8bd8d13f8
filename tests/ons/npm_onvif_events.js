// An independent ONVIF client (npm "onvif") on the recorder's event
// service: a pull-point subscription through cam.on('event') and a push
// subscription whose consumer is an http.createServer here. Once the pull
// point exists it raises and ends alarm input 1 of the simulated board
// (nvrmt), then prints one JSON line with what both sides saw.
//   node npm_onvif_events.js HOST PORT USER PASSWORD NVRMT ROOT
const http = require('http');
const {execFile} = require('child_process');
const onvif = require('onvif');

const [host, port, username, password, nvrmt, root] = process.argv.slice(2);
const out = {events: [], notifies: [], errors: []};
const done = () => {
  console.log(JSON.stringify(out));
  process.exit(0);
};
setTimeout(() => { out.errors.push('timeout'); done(); }, 60000);

// Asynchronous: a request whose connection is open must not wait on a
// blocked event loop (the server gives a request 2 s to arrive whole).
const mt = (...words) => new Promise((resolve, reject) => execFile(nvrmt, ['--root', root, 'run', ...words],
  {encoding: 'utf8'}, (err, stdout) => err ? reject(err) : resolve(stdout)));
const camFor = () => new onvif.Cam({hostname: host, port: parseInt(port), username, password,
  path: '/onvif/device_service', autoconnect: false, timeout: 10000});
const call = (fn) => new Promise((resolve, reject) => fn((err, data) => err ? reject(err) : resolve(data)));
const first = (xml, re) => { const m = xml.match(re); return m ? m[1] : null; };

// The push consumer: every Notify as it came.
const consumer = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    out.notifies.push({
      topic: first(body, /<wsnt:Topic[^>]*>([^<]*)<\/wsnt:Topic>/),
      items: (body.match(/<tt:SimpleItem [^>]*>/g) || []),
      subscriptionReference: first(body, /<wsnt:SubscriptionReference>\s*<wsa5:Address>([^<]*)</),
      to: first(body, /<wsa:To[^>]*>([^<]*)<\/wsa:To>/),
      action: first(body, /<wsa:Action[^>]*>([^<]*)<\/wsa:Action>/),
      messageId: first(body, /<wsa:MessageID[^>]*>([^<]*)<\/wsa:MessageID>/),
    });
    res.writeHead(200);
    res.end();
    check();
  });
});

let raised = false;
let ended = false;
const states = () => out.events.filter((e) => /DigitalInput/.test(e.topic)).map((e) => e.state);
function check() {
  const s = states();
  if (raised && !ended && s.includes('1')) {
    ended = true;
    mt('alarm', 'board', 'alarm', '4', '1', '0').catch((e) => out.errors.push(String(e && e.message)));
  }
  if (s.length >= 2 && out.notifies.length >= 2)
    done();
}

(async () => {
  try {
    await new Promise((resolve) => consumer.listen(0, '127.0.0.1', resolve));
    const cam = camFor();
    await call((cb) => cam.getSystemDateAndTime(cb));
    await call((cb) => cam.getCapabilities(cb));
    const pusher = camFor();
    pusher.timeShift = cam.timeShift;
    pusher.uri = cam.uri;
    const url = 'http://127.0.0.1:' + consumer.address().port + '/notify';
    out.subscribe = await call((cb) => pusher.subscribe({url}, cb));
    cam.on('eventsError', (e) => out.errors.push(String(e && e.message)));
    cam.on('event', (msg) => {
      const data = msg.message && msg.message.message && msg.message.message.data;
      const item = data && data.simpleItem;
      const one = Array.isArray(item) ? item[0] : item;
      out.events.push({topic: msg.topic && msg.topic._, name: one && one.$.Name, state: one && String(one.$.Value),
        operation: msg.message && msg.message.message && msg.message.message.$.PropertyOperation});
      check();
    });
    // Raise once the pull point exists and the input is armed.
    for (let i = 0; i < 400 && !(/Pull/.test(await mt('ons', 'subscribe')) &&
                                 /\s16\s+0\s+7\s+4\b/.test(await mt('alarm', 'guardPlan'))); i++)
      await new Promise((r) => setTimeout(r, 50));
    raised = true;
    out.raise = (await mt('alarm', 'board', 'alarm', '4', '1', '1')).trim();
  } catch (e) {
    out.errors.push(String(e && e.message));
    done();
  }
})();
