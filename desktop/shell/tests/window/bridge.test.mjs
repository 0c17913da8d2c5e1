// The local bridge and the session commands in the running program under
// Xvfb: bridge.json, who may connect, the hello, calls through the window's
// page, the events a client sees, and the device loop started and stopped
// through the window against the scripted device server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, productApp, quit, until, withTimeout } from './harness.mjs';
import { BridgeClient, DeviceServer, pythonBridgeCheck, readBridgeFile } from './peers.mjs';

const WELCOME_EMPTY = '{"state":[],"t":"hello","version":"0.1.38"}';
const BRIDGE_FILE = /^\{"pid":(\d+),"port":(\d+),"token":"([0-9a-f]{64})","version":"0\.1\.38"\}$/;

// Runs `body` (an async function's text, with `shell` and `args` bound) in
// the page: {value} or {error}.
function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.from(arguments).slice(0, -1);
    const shell = window.__QuarnShell;
    (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e) }));`, ...args);
}
const pageCall = (driver, cmd, args = {}) => inPage(driver, 'return await shell.invoke(args[0], args[1]);', cmd, args);

// The tests' own page side of the bridge: each call's text is recorded, run
// as a command of the window, and answered through bridge_reply.
const PAGE_BRIDGE = `
  window.bridgeSeen = [];
  window.__bridgeInvoke = (call) => {
    window.bridgeSeen.push(JSON.stringify(call));
    const shell = window.__QuarnShell;
    shell.invoke(call.cmd, call.args === null ? {} : call.args)
      .then((value) => [true, value === undefined ? null : value], (e) => [false, String(e)])
      .then(([ok, value]) => shell.invoke('bridge_reply', { client: call.client, id: call.id, ok, value }));
  };`;

// The device key in a file of the test's own: the test desktop's session bus
// has no keyring to store it in.
const keyFile = (d) => ({ VARNEL_KEY_FILE: join(d.dir, 'device.key') });

// Where ::1 at the bridge's port ends: refused (or no IPv6 loopback at all).
function connectV6(port) {
  return new Promise((resolve) => {
    const s = connect({ host: '::1', port });
    s.on('connect', () => {
      s.destroy();
      resolve('connected');
    });
    s.on('error', (e) => resolve(e.code));
  });
}

test('the bridge of the running window: its file, who may connect, calls through the page, and the device loop', async () => {
  const d = await Desktop.start();
  let driver;
  let server;
  const clients = [];
  try {
    // An older, longer file from an earlier run is replaced whole.
    const folder = join(d.home, '.config', 'com.varnel.quarn');
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const old = `{"pid":1,"port":1,"token":"${'f'.repeat(64)}","version":"0.0.1"}${' '.repeat(300)}`;
    writeFileSync(join(folder, 'bridge.json'), old, { mode: 0o644 });
    server = await DeviceServer.start(d.dir);
    driver = await d.session(undefined, undefined, keyFile(d));
    await driver.get('varnel://app/');
    const file = await until(() => {
      const f = readBridgeFile(join(d.home, '.config'));
      return f.text !== old ? f : null;
    }, 30000, 'bridge.json written');
    assert.match(file.text, BRIDGE_FILE);
    assert.equal(file.mode, 0o600);
    assert.match(realpathSync(`/proc/${file.pid}/exe`), /varnel-desktop-fixture$/);
    const { port, token } = file;

    // Loopback IPv4 only; a browser's handshake (it always sends an Origin) is refused.
    assert.match(await connectV6(port), /^(ECONNREFUSED|EADDRNOTAVAIL|ENETUNREACH)$/);
    for (const origin of ['http://x', 'null']) {
      assert.deepEqual(await new BridgeClient(port, { origin }).opened, { status: 403 }, origin);
    }
    // A bad hello gets a Close frame without a code; a ping first, no Close at all.
    for (const hello of [{ t: 'hello', token: token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) },
      { t: 'hello', token: 1 }, { t: 'hello' }]) {
      const c = new BridgeClient(port);
      assert.equal(await c.opened, true);
      c.send(hello);
      assert.equal(await withTimeout(c.closed, 30000, 'bad hello closed'), 1005, JSON.stringify(hello));
    }
    const pinger = new BridgeClient(port);
    assert.equal(await pinger.opened, true);
    pinger.ws.ping();
    assert.equal(await withTimeout(pinger.closed, 30000, 'ping first closed'), 1006);

    // A Python client is welcomed the same way and closed the same way.
    const py = await pythonBridgeCheck(port, token);
    assert.deepEqual(py.lines, [WELCOME_EMPTY, 'closed 1005'], py.err);

    // Calls go through the page's __bridgeInvoke, with the exact call text.
    await driver.executeScript(PAGE_BRIDGE);
    const { client: a, welcome } = await BridgeClient.hello(port, token);
    clients.push(a);
    assert.equal(welcome, WELCOME_EMPTY);
    assert.equal(await a.invoke(1, 'is_running'), '{"id":1,"ok":true,"t":"reply","value":false}');
    const [first] = await driver.executeScript('return window.bridgeSeen');
    const aId = JSON.parse(first).client;
    assert.equal(first, `{"args":null,"client":${aId},"cmd":"is_running","id":1}`);
    assert.equal(await a.invoke(2, 'fixture_echo', { value: { z: '</script>\u2028', a: [1] } }),
      '{"id":2,"ok":true,"t":"reply","value":{"a":[1],"z":"</script>\u2028"}}');
    assert.equal((await driver.executeScript('return window.bridgeSeen'))[1],
      `{"args":{"value":{"a":[1],"z":"</script>\u2028"}},"client":${aId},"cmd":"fixture_echo","id":2}`);

    // Two calls answered in the order the page finishes them.
    a.send({ t: 'invoke', id: 5, cmd: 'fixture_wait', args: { ms: 1500, tag: 'slow' } });
    a.send({ t: 'invoke', id: 6, cmd: 'fixture_echo', args: { value: 'quick' } });
    assert.equal(await a.nextReply(), '{"id":6,"ok":true,"t":"reply","value":"quick"}');
    assert.equal(await a.nextReply(), '{"id":5,"ok":true,"t":"reply","value":"slow"}');

    // A second hello, right or wrong, is ignored: no welcome, no close.
    a.send({ t: 'hello', token });
    a.send({ t: 'hello', token: 'x' });
    assert.equal(await a.invoke(7, 'fixture_echo', { value: 7 }), '{"id":7,"ok":true,"t":"reply","value":7}');

    // The device loop through the window: its status lines reach the page's
    // listeners and the bridge's clients, and the last one is kept.
    const start = (extra = {}) => pageCall(driver, 'start',
      { url: server.url, invite: '', root: join(d.dir, 'root'), pin: server.pin, ...extra });
    const statusSeen = await inPage(driver, `
      window.statusSeen = [];
      await shell.listen('varnel-status', (e) => window.statusSeen.push(e.payload));`);
    assert.equal(statusSeen.error, undefined);
    assert.deepEqual(await start(), { value: null });
    const login = await server.event('hello');
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"connecting","t":"event"}');
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"online","t":"event"}');
    const { client: b, welcome: bWelcome } = await BridgeClient.hello(port, token);
    clients.push(b);
    assert.equal(bWelcome, '{"state":[{"name":"varnel-status","payload":"online"}],"t":"hello","version":"0.1.38"}');
    assert.equal(await b.invoke(1, 'is_running'), '{"id":1,"ok":true,"t":"reply","value":true}');
    assert.deepEqual(await driver.executeScript('return window.statusSeen'), ['connecting', 'online']);

    // Messages to the server, in call order, exactly as built.
    assert.deepEqual(await pageCall(driver, 'control', { msg: { t: 'chat_list' } }), { value: null });
    assert.deepEqual(await pageCall(driver, 'chat_send', { session: null, text: ' hi ', model: 'm' }), { value: null });
    for (const want of ['{"t":"chat_list"}', '{"t":"chat_send","text":" hi ","model":"m"}']) {
      let frame;
      do frame = await server.event('frame'); while (frame.plane !== 0);
      assert.equal(JSON.stringify(frame.body), want);
    }

    // A start while running is refused and changes nothing: the reconnection
    // after the server closes still trusts the first pin and signs with the
    // first profile's key.
    assert.deepEqual(await start({ pin: '00'.repeat(32), profile: 'other', wait: 5 }),
      { error: 'already running — stop first' });
    server.command({ do: 'close' });
    assert.equal(await a.nextEvent('varnel-status'),
      '{"name":"varnel-status","payload":"offline|session ended (served 0); reconnecting","t":"event"}');
    const again = await server.event('hello');
    assert.equal(again.msg.public_key, login.msg.public_key);
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"connecting","t":"event"}');
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"online","t":"event"}');

    // Stop: not running at once, the loop's last status follows; a start
    // right after connects again.
    assert.deepEqual(await pageCall(driver, 'stop'), { value: null });
    assert.deepEqual(await pageCall(driver, 'is_running'), { value: false });
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"stopped","t":"event"}');
    const connections = server.count('conn');
    assert.deepEqual(await start(), { value: null });
    await server.event('hello');
    assert.equal(server.count('conn'), connections + 1);
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"connecting","t":"event"}');
    assert.equal(await a.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"online","t":"event"}');
    assert.deepEqual(await pageCall(driver, 'stop'), { value: null });

    // A closed client leaves the list; the other stays.
    const bId = JSON.parse((await driver.executeScript('return window.bridgeSeen')).at(-1)).client;
    assert.notEqual(aId, bId);
    await a.close();
    const listed = await until(async () => {
      const r = await pageCall(driver, 'fixture_bridge_clients');
      return r.value && !r.value.includes(aId) ? r.value : null;
    }, 30000, 'closed client removed');
    assert.deepEqual(listed, [bId]);
  } finally {
    for (const c of clients) c.ws.terminate();
    if (driver) await quit(driver);
    if (server) server.stop();
    await d.close();
  }
});

test('the product: calls through its own page, one version, and a second launch leaves the running loop one connection', async () => {
  const d = await Desktop.start();
  let server;
  let client;
  try {
    server = await DeviceServer.start(d.dir);
    const app = d.launch(productApp, [], keyFile(d));
    await d.mainWindow();
    const file = await until(() => {
      try {
        return readBridgeFile(join(d.home, '.config'));
      } catch {
        return null;
      }
    }, 30000, 'bridge.json written');
    assert.match(file.text, BRIDGE_FILE);
    assert.equal(file.pid, app.pid);
    assert.equal(file.mode, 0o600);
    assert.equal(file.folderMode, 0o700);
    let welcome;
    ({ client, welcome } = await BridgeClient.hello(file.port, file.token));

    // Until the page's bridge script runs, calls go unanswered: ask until it answers.
    let id = 0;
    await until(async () => {
      client.send({ t: 'invoke', id: ++id, cmd: 'is_running' });
      try {
        return await client.nextReply(1000);
      } catch {
        return null;
      }
    }, 60000, 'the page answers bridge calls');
    await sleep(1000);
    while (client.inbox.items.length) client.inbox.items.shift();

    assert.equal(await client.invoke(100, 'shell.window.title'), '{"id":100,"ok":true,"t":"reply","value":"Quarn Cloud"}');
    // One version everywhere: the window's own, bridge.json's and the welcome's.
    const shown = JSON.parse(await client.invoke(99, 'shell.app.version')).value;
    assert.deepEqual([shown, file.version, JSON.parse(welcome).version], [shown, shown, shown]);
    assert.equal(await client.invoke(101, 'shell.window.close'),
      '{"id":101,"ok":false,"t":"reply","value":"Command shell.window.close not allowed by ACL"}');
    assert.equal(await client.invoke(102, 'start', { url: server.url, invite: '', root: join(d.dir, 'root'), pin: server.pin }),
      '{"id":102,"ok":true,"t":"reply","value":null}');
    await server.event('hello');
    // "connecting" may come before the reply, which the wait for it skipped.
    assert.equal(await client.nextEvent('varnel-status'), '{"name":"varnel-status","payload":"online","t":"event"}');

    // The second launch hands itself to the first and ends: no second
    // connection at the server, the first one kept, the bridge file untouched.
    const second = d.launch(productApp, [], keyFile(d));
    assert.equal(await withTimeout(second.exited, 60000, 'second launch'), 0, second.output);
    await sleep(3000);
    assert.equal(server.count('conn'), 1);
    assert.equal(server.count('closed'), 0);
    assert.equal(readBridgeFile(join(d.home, '.config')).text, file.text);
    assert.equal(await client.invoke(103, 'is_running'), '{"id":103,"ok":true,"t":"reply","value":true}');

    // quit_app through the bridge ends the program with 0.
    client.send({ t: 'invoke', id: 104, cmd: 'quit_app' });
    assert.equal(await withTimeout(app.exited, 60000, 'exit after quit_app'), 0, app.output);
  } finally {
    if (client) client.ws.terminate();
    if (server) server.stop();
    await d.close();
  }
});
