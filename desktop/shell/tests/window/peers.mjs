// Peers of the running program for the window tests: local bridge clients
// (Node `ws` and Python `websockets`) and the scripted device server.
import { spawn, execFile } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import WebSocket from 'ws';
import { withTimeout } from './harness.mjs';

const source = process.env.VARNEL_SOURCE_DIR;

// The announcement file under `configHome`: its text, its mode and its fields.
export function readBridgeFile(configHome) {
  const folder = join(configHome, 'com.varnel.quarn');
  const file = join(folder, 'bridge.json');
  const text = readFileSync(file, 'utf8');
  return {
    text,
    mode: statSync(file).mode & 0o777,
    folderMode: statSync(folder).mode & 0o777,
    ...JSON.parse(text),
  };
}

// A queue of happenings that a test takes in order.
class Inbox {
  constructor() {
    this.items = [];
    this.waiters = [];
  }
  push(item) {
    const w = this.waiters.shift();
    if (w) w(item);
    else this.items.push(item);
  }
  // A wait that times out gives up its place, so no later item is lost to it.
  next(ms, what) {
    if (this.items.length) return Promise.resolve(this.items.shift());
    let waiter;
    const item = new Promise((resolve) => {
      waiter = resolve;
      this.waiters.push(resolve);
    });
    return withTimeout(item, ms, what).catch((e) => {
      const i = this.waiters.indexOf(waiter);
      if (i >= 0) this.waiters.splice(i, 1);
      throw e;
    });
  }
}

// One bridge connection. `opened` settles with true, or with {status} for a
// refused handshake, or {error}; `closed` with the close code (1005: a Close
// frame without a code, 1006: no Close frame at all).
export class BridgeClient {
  constructor(port, { origin, host = '127.0.0.1' } = {}) {
    this.inbox = new Inbox();
    this.ws = new WebSocket(`ws://${host}:${port}/`, origin === undefined ? {} : { origin });
    this.opened = new Promise((resolve) => {
      this.ws.on('open', () => resolve(true));
      this.ws.on('unexpected-response', (req, res) => {
        req.destroy();
        resolve({ status: res.statusCode });
      });
      this.ws.on('error', (e) => resolve({ error: e.code || e.message }));
    });
    this.closed = new Promise((resolve) => this.ws.on('close', (code) => resolve(code)));
    this.ws.on('message', (data, isBinary) => this.inbox.push(isBinary ? { binary: data } : data.toString()));
  }

  // Connected and welcomed: the client and the welcome's text.
  static async hello(port, token) {
    const c = new BridgeClient(port);
    if ((await c.opened) !== true) throw new Error('bridge handshake refused');
    c.send({ t: 'hello', token });
    return { client: c, welcome: await c.next() };
  }

  send(value) {
    this.ws.send(typeof value === 'string' ? value : JSON.stringify(value));
  }
  next(ms = 30000) {
    return this.inbox.next(ms, 'bridge message');
  }
  // The next text that is not an event: replies and welcomes.
  async nextReply(ms = 30000) {
    for (;;) {
      const text = await this.next(ms);
      if (!(typeof text === 'string' && text.startsWith('{"name":'))) return text;
    }
  }
  // The next event named `name`, skipping others.
  async nextEvent(name, ms = 30000) {
    for (;;) {
      const text = await this.next(ms);
      if (typeof text !== 'string') continue;
      const v = JSON.parse(text);
      if (v.t === 'event' && v.name === name) return text;
    }
  }
  // Invokes `cmd` and answers its reply's text (events in between skipped).
  async invoke(id, cmd, args) {
    this.send(args === undefined ? { t: 'invoke', id, cmd } : { t: 'invoke', id, cmd, args });
    return this.nextReply();
  }
  close() {
    this.ws.close();
    return this.closed;
  }
}

// A Python `websockets` client: hellos with `token`, prints the welcome,
// then hellos a second connection with a wrong token and prints the code of
// the close that follows.
export function pythonBridgeCheck(port, token) {
  const script = `
import asyncio, json, sys
import websockets

async def main(port, token):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        await ws.send(json.dumps({"t": "hello", "token": token}))
        print(await ws.recv(), flush=True)
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        await ws.send(json.dumps({"t": "hello", "token": "0" * 64}))
        try:
            await ws.recv()
            print("no close", flush=True)
        except websockets.ConnectionClosed as e:
            print("closed", e.rcvd.code if e.rcvd else "without frame", flush=True)

asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
`;
  return new Promise((resolve) => {
    execFile('/usr/bin/python3', ['-c', script, String(port), token], { timeout: 60000, killSignal: 'SIGKILL' },
      (error, out, err) => resolve({ code: error ? error.code ?? 128 : 0, lines: out.trim().split('\n'), err }));
  });
}

// The scripted device server over TLS with its own certificate. Its events
// are JSON lines ({"ev": ...}); `event(kind)` takes the next of that kind.
export class DeviceServer {
  static async start(dir) {
    const cert = join(dir, 'cert.pem');
    const key = join(dir, 'key.pem');
    await new Promise((resolve, reject) => {
      execFile('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-days', '2', '-subj', '/CN=localhost', '-keyout', key, '-out', cert], (e) => (e ? reject(e) : resolve()));
    });
    const s = new DeviceServer();
    s.child = spawn('/usr/bin/python3', ['-u', '-B', join(source, 'core/session/tests/peers/device_server.py'),
      '--cert', cert, '--key', key], { stdio: ['pipe', 'pipe', 'inherit'] });
    s.child.on('error', () => {});
    s.events = [];
    s.inbox = new Inbox();
    createInterface({ input: s.child.stdout }).on('line', (line) => {
      const ev = JSON.parse(line);
      s.events.push(ev);
      s.inbox.push(ev);
    });
    const port = await s.event('port');
    s.url = `wss://127.0.0.1:${port.port}/`;
    s.pin = port.pin;
    return s;
  }

  async event(kind, ms = 30000) {
    for (;;) {
      const ev = await this.inbox.next(ms, `server event ${kind}`);
      if (ev.ev === kind) return ev;
    }
  }
  count(kind) {
    return this.events.filter((e) => e.ev === kind).length;
  }
  command(value) {
    this.child.stdin.write(JSON.stringify(value) + '\n');
  }
  stop() {
    this.child.kill('SIGKILL');
  }
}
