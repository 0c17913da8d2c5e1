// One WebSocket client for the bridge's tests, driven by lines on stdin:
//   {"open": URL, "origin": optional header value}
//   {"send": TEXT} | {"binary": TEXT} | {"ping": true} | {"close": true}
// and reporting one line per happening on stdout:
//   open | message TEXT | close CODE | status HTTP-STATUS | error TEXT
'use strict';
const WebSocket = require('ws');
const readline = require('readline');

let ws = null;
const out = (line) => process.stdout.write(line + '\n');

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  const cmd = JSON.parse(line);
  if (cmd.open) {
    const options = {};
    if (cmd.origin !== undefined) options.origin = cmd.origin;
    ws = new WebSocket(cmd.open, options);
    ws.on('open', () => out('open'));
    ws.on('message', (data, isBinary) => out((isBinary ? 'binary ' : 'message ') + data.toString()));
    ws.on('close', (code) => out('close ' + code));
    ws.on('unexpected-response', (req, res) => {
      out('status ' + res.statusCode);
      req.destroy();
    });
    ws.on('error', (e) => out('error ' + e.message));
  } else if (cmd.send !== undefined) {
    ws.send(cmd.send);
  } else if (cmd.binary !== undefined) {
    ws.send(Buffer.from(cmd.binary), { binary: true });
  } else if (cmd.ping) {
    ws.ping();
  } else if (cmd.close) {
    ws.close();
  }
}).on('close', () => process.exit(0));
