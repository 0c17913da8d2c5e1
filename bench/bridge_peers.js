// The Node side of bench/bridge: the clients, and a Node `ws` broadcast server
// to compare with.
//
//   node bridge_peers.js clients URL TOKEN COUNT EVENTS
//     opens COUNT connections (the last one never reads after its welcome),
//     prints "ready" once every reader has its welcome, then for each reader
//     "done" when it has received EVENTS events, then "all-done".
//   node bridge_peers.js server
//     a ws server on 127.0.0.1 that prints "port N"; on the stdin line
//     "go EVENTS SIZE" it sends EVENTS texts of SIZE bytes to every client,
//     each as {"name","payload","t":"event"} like ours.
'use strict';
const WebSocket = require('ws');
const readline = require('readline');

const [mode, ...args] = process.argv.slice(2);
const out = (l) => process.stdout.write(l + '\n');

if (mode === 'clients') {
  const [url, token, countText, eventsText] = args;
  const count = Number(countText), events = Number(eventsText);
  let welcomed = 0, finished = 0;
  for (let i = 0; i < count; i++) {
    const stalled = i === count - 1;
    const ws = new WebSocket(url);
    let got = 0;
    ws.on('open', () => ws.send(JSON.stringify({ t: 'hello', token })));
    ws.on('message', (data) => {
      const text = data.toString();
      if (text.startsWith('{"state"') || text === 'welcome') {
        // The stalled client stops reading its socket for good.
        if (stalled) ws._socket.pause();
        if (++welcomed === count) out('ready');
        return;
      }
      if (++got === events) {
        out('done');
        if (++finished === count - 1) out('all-done');
      }
    });
    ws.on('close', () => { if (stalled) out('stalled-closed'); });
    ws.on('error', () => {});
  }
} else if (mode === 'server') {
  const wss = new WebSocket.Server({ host: '127.0.0.1', port: 0 }, () => out('port ' + wss.address().port));
  wss.on('connection', (ws) => {
    ws.on('message', () => ws.send('welcome'));
  });
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const [cmd, eventsText, sizeText] = line.split(' ');
    if (cmd !== 'go') return;
    const events = Number(eventsText), payload = 'x'.repeat(Number(sizeText));
    const clients = [...wss.clients];
    for (let i = 0; i < events; i++) {
      const text = JSON.stringify({ name: 'varnel-chat', payload, t: 'event' });
      for (const c of clients) c.send(text);
    }
    const stalled = clients.map((c) => c.bufferedAmount).reduce((a, b) => Math.max(a, b), 0);
    out('sent ' + stalled);
  });
}
