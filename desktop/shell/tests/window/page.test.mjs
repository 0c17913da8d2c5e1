// The page's interface to the program under Xvfb: the global object before
// the page's first script, calls and their permissions, window events in
// order, documents that replace each other with calls pending, and frames
// and pages that are not ours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, quit, until } from './harness.mjs';

const SHELL = JSON.parse(readFileSync(join(process.env.VARNEL_SOURCE_DIR, 'ui/shell-interface.json'), 'utf8'));
const G = SHELL.global;

async function onSession(fn) {
  const d = await Desktop.start();
  let driver;
  try {
    driver = await d.session();
    await fn(d, driver);
  } finally {
    if (driver) await quit(driver);
    await d.close();
  }
}

// Runs `body` (an async function's text, with `shell` bound) in the page and
// answers its result, or {error} with a rejection's value as given.
function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.from(arguments).slice(0, -1);
    const shell = window[${JSON.stringify(G)}];
    (async (...args) => { ${body} })(...args).then(
      (value) => done({ value }),
      (e) => done({ error: e, isError: e instanceof Error }));`, ...args);
}

// Settles `promise`-returning call text into {value} or {error}.
const call = (driver, cmd, args = {}) =>
  inPage(driver, 'return await shell.invoke(args[0], args[1]);', cmd, args);

// A loopback server for pages that are not ours: a frame that tries the
// program's message handler, and a plain page.
async function foreignServer() {
  const server = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    if (req.url.startsWith('/frame')) {
      res.end(`<!doctype html><script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnelShell;
        const tried = [];
        for (const n of [null, '', 'guess', undefined, 0]) {
          for (const [cmd, args] of [['shell.event.emit', { event: 'probe', payload: 'from-frame' }], ['quit_app', {}]]) {
            try { h.postMessage(JSON.stringify({ n, id: tried.length + 1, cmd, args })); tried.push(cmd); } catch (e) { tried.push('threw'); }
          }
        }
        parent.postMessage({ frameReady: true, handler: !!h, tried: tried.length }, '*');
      </script>`);
    } else {
      res.end('<!doctype html><title>foreign page</title><p>not ours</p>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

test('the page calls the program: the global object, the version, the checks and window events', () =>
  onSession(async (d, driver) => {
    await driver.get('varnel://app/');
    const first = await driver.executeScript('return window.fixtureFirstScript');
    assert.deepEqual(first, { global: 'object', functions: ['function', 'function', 'function'], dialog: 'object' });

    assert.deepEqual(await inPage(driver, 'return await shell.version();'), { value: '0.1.38' });
    assert.deepEqual(await call(driver, 'shell.window.title'), { value: 'Quarn Cloud' });
    assert.deepEqual(await call(driver, 'shell.app.name'), { value: 'Quarn Cloud' });
    assert.deepEqual(await call(driver, 'fixture_echo', { value: { a: [1, 'two'] } }), { value: { a: [1, 'two'] } });
    assert.deepEqual(await call(driver, 'shell.path.join', { paths: ['/a', 'b', '../c'] }), { value: '/a/c' });

    // Refusals and unknown names reject with the bare text.
    const win = await d.mainWindow();
    for (const [cmd, error] of [
      ['shell.window.close', 'Command shell.window.close not allowed by ACL'],
      ['shell.dialog.message', 'Command shell.dialog.message not allowed by ACL'],
      ['shell.tray.new', 'Command shell.tray.new not found'],
      ['no_such_command', 'Command no_such_command not found'],
    ]) {
      assert.deepEqual(await call(driver, cmd, { message: 'hello' }), { error, isError: false }, cmd);
    }
    assert.deepEqual(await inPage(driver, 'return await shell.dialog.message("hello");'),
      { error: 'Command shell.dialog.message not allowed by ACL', isError: false });
    assert.deepEqual(await call(driver, 'arg missing', null), { error: 'Command arg missing not found', isError: false });
    assert.equal(await d.mapState(win), 'IsViewable', 'the refused close left the window open');

    // Window events reach a listener in order, a flood of them too.
    const events = await inPage(driver, `
      const got = [];
      const unlisten = await shell.listen('fixture-tick', (e) => got.push(e));
      const small = await shell.invoke('fixture_emit', { event: 'fixture-tick', count: 3, size: 1 });
      while (got.length < 3) await new Promise((r) => setTimeout(r, 20));
      const shapes = got.map((e) => [e.event, e.payload.n, e.payload.pad]);
      got.length = 0;
      await shell.invoke('fixture_emit', { event: 'fixture-tick', count: 10000, size: 200 });
      const start = Date.now();
      while (got.length < 10000 && Date.now() - start < 50000) await new Promise((r) => setTimeout(r, 50));
      const inOrder = got.every((e, i) => e.payload.n === i && e.payload.pad.length === 200);
      unlisten();
      const count = got.length;
      await shell.invoke('fixture_emit', { event: 'fixture-tick', count: 5, size: 1 });
      await new Promise((r) => setTimeout(r, 500));
      return { small, shapes, count, inOrder, afterUnlisten: got.length - count };`);
    assert.deepEqual(events.value, {
      small: 3,
      shapes: [['fixture-tick', 0, 'x'], ['fixture-tick', 1, 'x'], ['fixture-tick', 2, 'x']],
      count: 10000,
      inOrder: true,
      afterUnlisten: 0,
    });

    // The page's own emission reaches its listeners.
    const emitted = await inPage(driver, `
      const got = [];
      await shell.listen('page-note', (e) => got.push(e.payload));
      await shell.invoke('shell.event.emit', { event: 'page-note', payload: { k: 1 } });
      await shell.invoke('shell.event.emit_to', { target: 'main', event: 'page-note', payload: 2 });
      await shell.invoke('shell.event.emit_to', { target: 'elsewhere', event: 'page-note', payload: 3 });
      await new Promise((r) => setTimeout(r, 300));
      return got;`);
    assert.deepEqual(emitted.value, [{ k: 1 }, 2]);
  }));

test('frames and pages that are not ours get nothing run', () =>
  onSession(async (d, driver) => {
    const { server, origin } = await foreignServer();
    try {
      await driver.get('varnel://app/');
      const framed = await inPage(driver, `
        const probes = [];
        await shell.listen('probe', (e) => probes.push(e.payload));
        const report = await new Promise((resolve) => {
          window.addEventListener('message', (e) => { if (e.data && e.data.frameReady) resolve(e.data); });
          const f = document.createElement('iframe');
          f.src = args[0] + '/frame';
          document.body.appendChild(f);
        });
        await new Promise((r) => setTimeout(r, 1500));
        const before = probes.slice();
        await shell.invoke('shell.event.emit', { event: 'probe', payload: 'from-top' });
        await new Promise((r) => setTimeout(r, 300));
        return { report, before, after: probes };`, origin);
      assert.equal(framed.error, undefined, JSON.stringify(framed));
      assert.equal(framed.value.report.handler, true, 'the frame reaches the message handler');
      assert.equal(framed.value.report.tried, 10);
      assert.deepEqual(framed.value.before, [], 'the frame reached the program');
      assert.deepEqual(framed.value.after, ['from-top']);
      assert.deepEqual(await call(driver, 'fixture_echo', { value: 'alive' }), { value: 'alive' });

      // A page that is not ours, shown in the window: every call refused.
      await driver.get(`${origin}/plain`);
      assert.equal(await driver.getTitle(), 'foreign page');
      for (const cmd of ['shell.app.version', 'shell.event.listen', 'fixture_echo', 'quit_app']) {
        assert.deepEqual(await call(driver, cmd, { value: 1, event: 'x' }),
          { error: `Command ${cmd} not allowed by ACL`, isError: false }, cmd);
      }
      // Back on our page, everything works again.
      await driver.get('varnel://app/');
      assert.deepEqual(await call(driver, 'fixture_echo', { value: 'back' }), { value: 'back' });
    } finally {
      server.close();
    }
  }));

test('a reload and a same-address load while calls are pending: both return and nothing stale arrives', () =>
  onSession(async (d, driver) => {
    for (const replace of [() => driver.navigate().refresh(), () => driver.get('varnel://app/')]) {
      await driver.get('varnel://app/');
      // The old document's call 1 answers while its successor's call 1 still waits.
      await driver.executeScript(`
        window[${JSON.stringify(G)}].invoke('fixture_wait', { ms: 1500, tag: 'old' });
        window[${JSON.stringify(G)}].invoke('fixture_wait', { ms: 200, tag: 'old-2' });`);
      await replace();
      assert.equal(await driver.executeScript('return document.body.dataset.loaded'), 'yes');
      const fresh = await inPage(driver, `
        const seen = [];
        const slow = shell.invoke('fixture_wait', { ms: 4000, tag: 'new' }).then((v) => seen.push(['slow', v, Date.now()]));
        const t0 = Date.now();
        const quick = await shell.invoke('fixture_echo', { value: 'quick' });
        await slow;
        return { quick, seen: seen.map(([k, v, t]) => [k, v, t - t0 >= 3500]) };`);
      assert.deepEqual(fresh.value, { quick: 'quick', seen: [['slow', 'new', true]] });
    }
    // The program still serves the page after all that.
    assert.deepEqual(await inPage(driver, 'return await shell.version();'), { value: '0.1.38' });
  }));
