// Hostile and crowded clients for the bridge's attack table, one attack a run:
//   node attack_peer.js MODE URL TOKEN [COUNT]
// Each mode prints one JSON line of what it saw (and "ready" lines where the
// test must act in between, answered by a line on stdin), then exits.
//   flood COUNT     one client sends COUNT invokes without waiting; all replies, in order?
//   calls           one client's page calls: 1 MB arguments, an unknown command,
//                   arguments nested 100,000 deep, then a plain call
//   big             one text frame of 100 MB after the hello: the close code
//   badutf8         one text frame that is not UTF-8 after the hello: the close code
//   tokens COUNT    COUNT connections with a wrong token, 200 at a time
//   many COUNT      COUNT clients at once: each one's welcome, reply and the
//                   event the test emits after "ready"
//   stall           a client that stops reading and a healthy one; after
//                   "ready" the test emits events "stall-N", then "stall-end"
//   hold COUNT      COUNT plain TCP connections held open until a stdin line
//   probe           one hello and one call: its reply
'use strict';
const net = require('net');
const readline = require('readline');
const WebSocket = require('ws');

const [mode, url, token, countText] = process.argv.slice(2);
const count = Number(countText || 0);
const out = (v) => process.stdout.write((typeof v === 'string' ? v : JSON.stringify(v)) + '\n');
const stdinLines = readline.createInterface({ input: process.stdin });
const nextStdin = () => new Promise((resolve) => stdinLines.once('line', resolve));

// A client past its hello, with its welcome and a queue of later texts.
function client(options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { maxPayload: 0, ...options });
    const texts = [];
    let wake = null;
    ws.closeCode = null;
    ws.on('message', (data) => {
      texts.push(data.toString());
      if (wake) wake();
    });
    ws.on('close', (code) => {
      ws.closeCode = code;
      if (wake) wake();
    });
    ws.on('error', (e) => reject(e));
    ws.next = async () => {
      while (!texts.length && ws.closeCode === null) await new Promise((r) => (wake = r));
      return texts.length ? JSON.parse(texts.shift()) : null;
    };
    ws.on('open', async () => {
      ws.send(JSON.stringify({ t: 'hello', token }));
      const welcome = await ws.next();
      if (!welcome || welcome.t !== 'hello') return reject(new Error('no welcome'));
      resolve(ws);
    });
  });
}

const closed = (ws) => new Promise((resolve) => (ws.closeCode !== null ? resolve(ws.closeCode) : ws.on('close', resolve)));
const invoke = (ws, id, cmd, args) => ws.send(JSON.stringify({ t: 'invoke', id, cmd, args }));

async function nextReply(ws) {
  for (;;) {
    const m = await ws.next();
    if (!m || m.t === 'reply') return m;
  }
}

async function main() {
  if (mode === 'flood') {
    // Built and checked without JSON work per call, so that the run measures
    // the bridge rather than this script.
    const ws = await client();
    let inOrder = 0;
    let seen = 0;
    const done = new Promise((resolve) => {
      ws.removeAllListeners('message');
      ws.on('message', (data) => {
        const text = data.toString();
        seen++;
        if (text === '{"id":' + seen + ',"ok":true,"t":"reply","value":{"i":' + seen + '}}') inOrder++;
        if (seen === count) resolve();
      });
      ws.on('close', resolve);
    });
    const start = Date.now();
    for (let i = 1; i <= count; i++) ws.send('{"t":"invoke","id":' + i + ',"cmd":"echo","args":{"i":' + i + '}}');
    const sent = Date.now();
    await done;
    out({ in_order: inOrder, frames_per_s: Math.round(count / Math.max(1, sent - start) * 1000) });
  } else if (mode === 'calls') {
    const ws = await client();
    const big = 'é'.repeat(512 * 1024);
    invoke(ws, 1, 'echo', { big });
    const r1 = await nextReply(ws);
    invoke(ws, 2, 'no_such_command', {});
    const r2 = await nextReply(ws);
    const deep = '{"t":"invoke","id":3,"cmd":"echo","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
    ws.send(deep);
    invoke(ws, 4, 'echo', { after: true });
    const r4 = await nextReply(ws);
    out({
      big: r1 && r1.ok && r1.value.big === big,
      unknown: r2 && !r2.ok ? r2.value : null,
      after_deep: r4 ? r4.id : null,
    });
  } else if (mode === 'big') {
    const ws = await client();
    ws.send('"' + 'x'.repeat(100 * 1024 * 1024 - 2) + '"');
    out({ close: await closed(ws) });
  } else if (mode === 'badutf8') {
    const ws = await client();
    ws.send(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d]), { binary: false });
    out({ close: await closed(ws) });
  } else if (mode === 'tokens') {
    let refused = 0;
    const one = () => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.on('open', () => ws.send(JSON.stringify({ t: 'hello', token: '0'.repeat(64) })));
      ws.on('message', () => resolve());
      ws.on('close', (code) => {
        if (code === 1005) refused++;
        resolve();
      });
      ws.on('error', () => resolve());
    });
    for (let done = 0; done < count; done += 200) await Promise.all(Array.from({ length: Math.min(200, count - done) }, one));
    out({ refused });
  } else if (mode === 'many') {
    const clients = await Promise.all(Array.from({ length: count }, () => client()));
    clients.forEach((ws, i) => invoke(ws, i + 1, 'echo', { i }));
    const replies = await Promise.all(clients.map((ws) => nextReply(ws)));
    const replied = replies.filter((r, i) => r && r.ok && r.value.i === i).length;
    out('ready');
    const events = await Promise.all(clients.map((ws) => ws.next()));
    out({ replied, events: events.filter((e) => e && e.t === 'event' && e.name === 'many-ping').length });
    clients.forEach((ws) => ws.terminate());
  } else if (mode === 'stall') {
    const stalled = await client();
    const healthy = await client();
    stalled._socket.pause();
    out('ready');
    let got = 0;
    for (;;) {
      const m = await healthy.next();
      if (!m || m.name === 'stall-end') break;
      if (m.name && m.name.startsWith('stall-')) got++;
    }
    out({ healthy_events: got });
    stalled.terminate();
    healthy.terminate();
  } else if (mode === 'hold') {
    const port = Number(new URL(url).port);
    const sockets = Array.from({ length: count }, () => net.connect(port, '127.0.0.1').on('error', () => {}));
    await Promise.all(sockets.map((s) => new Promise((r) => s.once('connect', r).once('error', r))));
    out('ready');
    await nextStdin();
    sockets.forEach((s) => s.destroy());
    out({ released: sockets.length });
  } else if (mode === 'probe') {
    const ws = await client();
    invoke(ws, 7, 'echo', { probe: true });
    const r = await nextReply(ws);
    out({ probe: !!(r && r.id === 7 && r.ok && r.value.probe) });
    ws.terminate();
  }
}

main().then(() => process.exit(0), (e) => {
  out({ error: String(e && e.message) });
  process.exit(1);
});
