// The page's interface to the program under Xvfb: the global object before
// the page's first script, calls and their permissions, window events in
// order, documents that replace each other with calls pending, frames and
// pages that are not ours, and the images, menus and inspector the shell
// serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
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
      ['shell.menu.set_app_help_menu', 'Command shell.menu.set_app_help_menu not found'],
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

// A picked menu item's id, as the page hears it.
const MENU_LISTENER = `
  window.picked = [];
  await shell.listen('shell:menu', (e) => window.picked.push(e.payload));`;
const picked = (driver) => driver.executeScript('return window.picked.slice()');

test('images and menus held by number, popped up, set as the window menu and picked; the inspector toggled', () =>
  onSession(async (d, driver) => {
    await driver.get('varnel://app/');
    const win = await d.mainWindow();
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window shown');

    // Images: from pixels, from encoded bytes and from a file; read back; released.
    const made = (await call(driver, 'shell.image.new', { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1 })).value;
    assert.equal(typeof made, 'number');
    assert.deepEqual(await call(driver, 'shell.image.size', { rid: made }), { value: { height: 1, width: 2 } });
    assert.deepEqual(await call(driver, 'shell.image.rgba', { rid: made }), { value: [1, 2, 3, 4, 5, 6, 7, 8] });
    const png = await inPage(driver, `
      const c = document.createElement('canvas');
      c.width = 3; c.height = 2;
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(0, 128, 255)';
      g.fillRect(0, 0, 3, 2);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));`);
    const fromBytes = (await call(driver, 'shell.image.from_bytes', { bytes: png.value })).value;
    assert.deepEqual(await call(driver, 'shell.image.size', { rid: fromBytes }), { value: { height: 2, width: 3 } });
    assert.deepEqual((await call(driver, 'shell.image.rgba', { rid: fromBytes })).value.slice(0, 4), [0, 128, 255, 255]);
    const file = join(d.dir, 'pixel.png');
    writeFileSync(file, Buffer.from(png.value));
    const fromPath = (await call(driver, 'shell.image.from_path', { path: file })).value;
    assert.deepEqual(await call(driver, 'shell.image.size', { rid: fromPath }), { value: { height: 2, width: 3 } });
    for (const [cmd, args, error] of [
      ['shell.image.new', { rgba: [1, 2, 3], width: 2, height: 1 }, 'the RGBA bytes do not match the size: 3 bytes for 2×1'],
      ['shell.image.new', { rgba: [256, 0, 0, 0], width: 1, height: 1 }, 'invalid args `rgba`: expected an array of bytes'],
      ['shell.image.from_bytes', { bytes: [1, 2, 3] }, null],
      ['shell.image.from_path', { path: join(d.dir, 'none.png') }, null],
      ['shell.image.size', { rid: 999999 }, 'no resource with id 999999'],
    ]) {
      const r = await call(driver, cmd, args);
      assert.equal(r.isError, false, cmd);
      if (error) assert.equal(r.error, error, cmd);
      else assert.ok(r.error.length > 0, cmd);
    }
    assert.deepEqual(await call(driver, 'shell.resource.close', { rid: made }), { value: null });
    assert.deepEqual(await call(driver, 'shell.resource.close', { rid: made }), { error: `no resource with id ${made}`, isError: false });
    assert.deepEqual(await call(driver, 'shell.image.rgba', { rid: made }), { error: `no resource with id ${made}`, isError: false });

    // A menu from its items; each item held by number and found by id.
    await inPage(driver, MENU_LISTENER);
    const menu = (await call(driver, 'shell.menu.new', { kind: 'Menu', options: { items: [
      { kind: 'MenuItem', id: 'first', text: 'First item' },
      { kind: 'Check', id: 'tick', text: 'Tick', checked: false },
      { kind: 'Predefined', item: 'Separator' },
      { kind: 'Icon', id: 'pic', text: 'With a picture', icon: fromBytes },
    ] } })).value;
    assert.equal(typeof menu.rid, 'number');
    const items = (await call(driver, 'shell.menu.items', { rid: menu.rid })).value;
    assert.deepEqual(items.map((i) => [i.id, i.kind]).slice(0, 2), [['first', 'MenuItem'], ['tick', 'Check']]);
    assert.deepEqual(items.map((i) => i.kind).slice(2), ['Predefined', 'Icon']);
    const tick = (await call(driver, 'shell.menu.get', { rid: menu.rid, id: 'tick' })).value;
    assert.equal(tick.rid, items[1].rid);
    assert.deepEqual(await call(driver, 'shell.menu.get', { rid: menu.rid, id: 'nobody' }), { value: null });
    assert.deepEqual(await call(driver, 'shell.menu.text', { rid: tick.rid }), { value: 'Tick' });
    await call(driver, 'shell.menu.set_text', { rid: items[0].rid, text: 'First' });
    assert.deepEqual(await call(driver, 'shell.menu.text', { rid: items[0].rid }), { value: 'First' });
    assert.deepEqual(await call(driver, 'shell.menu.is_checked', { rid: tick.rid }), { value: false });
    assert.deepEqual(await call(driver, 'shell.menu.is_enabled', { rid: tick.rid }), { value: true });
    const later = (await call(driver, 'shell.menu.new', { kind: 'MenuItem', options: { id: 'later', text: 'Later', enabled: false } })).value;
    assert.deepEqual(await call(driver, 'shell.menu.insert', { rid: menu.rid, items: [later.rid], position: 1 }), { value: null });
    assert.deepEqual((await call(driver, 'shell.menu.items', { rid: menu.rid })).value.map((i) => i.id).slice(0, 3), ['first', 'later', 'tick']);
    assert.deepEqual((await call(driver, 'shell.menu.remove_at', { rid: menu.rid, position: 1 })).value.id, 'later');
    for (const [cmd, args, error] of [
      ['shell.menu.append', { rid: menu.rid, items: [menu.rid] }, 'a menu cannot be an item of another; use a submenu'],
      ['shell.menu.insert', { rid: menu.rid, items: [later.rid], position: 9 }, 'invalid args `position`: expected a position from 0 to 4'],
      ['shell.menu.remove', { rid: menu.rid, item: later.rid }, 'the item is not in this menu'],
      ['shell.menu.set_accelerator', { rid: tick.rid, accelerator: 'Hyper+Q' }, 'invalid accelerator Hyper+Q'],
      ['shell.menu.is_checked', { rid: items[0].rid }, `resource ${items[0].rid} is not a check item`],
      ['shell.menu.new', { kind: 'Predefined', options: { item: 'Quit' } }, 'unknown predefined menu item Quit'],
      ['shell.menu.popup', { rid: fromBytes }, `resource ${fromBytes} is not a menu or menu item`],
    ]) {
      assert.deepEqual(await call(driver, cmd, args), { error, isError: false }, cmd);
    }

    // Popped up at a place in the view; the keyboard picks the first item,
    // then the check item, which is then ticked.
    const popupAndPick = async (downs, want) => {
      const before = (await picked(driver)).length;
      assert.deepEqual(await call(driver, 'shell.menu.popup', { rid: menu.rid, at: { x: 40, y: 60 } }), { value: null });
      await sleep(500);
      await d.run('xdotool', ['key', '--delay', '150', ...Array(downs).fill('Down'), 'Return']);
      return until(async () => {
        const got = await picked(driver);
        return got.length > before ? got.slice(before) : null;
      }, 20000, `menu pick ${want}`).then((got) => assert.deepEqual(got, [want]));
    };
    await popupAndPick(1, 'first');
    await popupAndPick(2, 'tick');
    assert.deepEqual(await call(driver, 'shell.menu.is_checked', { rid: tick.rid }), { value: true });
    await call(driver, 'shell.menu.set_checked', { rid: tick.rid, checked: false });
    await call(driver, 'shell.menu.set_enabled', { rid: tick.rid, enabled: false });
    assert.deepEqual([(await call(driver, 'shell.menu.is_checked', { rid: tick.rid })).value,
      (await call(driver, 'shell.menu.is_enabled', { rid: tick.rid })).value], [false, false]);

    // The window's menu bar: it takes room above the page, and its shortcut works.
    const height = () => driver.executeScript('return window.innerHeight');
    const fullHeight = await height();
    const bar = (await call(driver, 'shell.menu.new', { kind: 'Menu', options: { items: [
      { kind: 'Submenu', text: 'Tools', items: [{ kind: 'MenuItem', id: 'tool', text: 'Tool', accelerator: 'CmdOrCtrl+Shift+K' }] },
    ] } })).value;
    assert.deepEqual(await call(driver, 'shell.menu.set_window_menu', { rid: bar.rid }), { value: null });
    await until(async () => (await height()) < fullHeight, 20000, 'the menu bar above the page');
    const before = (await picked(driver)).length;
    await d.run('xdotool', ['key', 'ctrl+shift+k']);
    await until(async () => (await picked(driver)).length > before, 20000, 'the shortcut picked its item');
    assert.deepEqual((await picked(driver)).slice(before), ['tool']);
    const platform = (await call(driver, 'shell.menu.create_default', {})).value;
    assert.deepEqual((await call(driver, 'shell.menu.items', { rid: platform.rid })).value.map((i) => i.kind), ['Submenu', 'Submenu', 'Submenu']);

    // The inspector: shown, then gone again.
    const inspector = async () => (await d.run('xdotool', ['search', '--name', 'Inspector'])).code === 0;
    const viewHeight = await height();
    assert.deepEqual(await call(driver, 'shell.webview.toggle_devtools', {}), { value: null });
    await until(async () => (await inspector()) || (await height()) < viewHeight, 30000, 'the inspector shown');
    assert.deepEqual(await call(driver, 'shell.webview.toggle_devtools', {}), { value: null });
    await until(async () => !(await inspector()) && (await height()) === viewHeight, 30000, 'the inspector gone');

    // A new document starts with nothing held.
    await driver.navigate().refresh();
    assert.deepEqual(await call(driver, 'shell.menu.items', { rid: menu.rid }), { error: `no resource with id ${menu.rid}`, isError: false });
  }));
