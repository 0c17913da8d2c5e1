// The window application under Xvfb: its page served from the embedded table,
// storage that outlives a restart, the close with and without keep-running,
// the single instance, the window's hints, and the start-up failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, fixtureApp, productApp, quit, until, withTimeout } from './harness.mjs';

async function onDesktop(fn) {
  const d = await Desktop.start();
  try {
    await fn(d);
  } finally {
    await d.close();
  }
}

test('the page is served at the bare origin, with a query and a fragment, in a secure context', () =>
  onDesktop(async (d) => {
    const driver = await d.session();
    try {
      for (const address of ['varnel://app', 'varnel://app/', 'varnel://app/index.html?x=1#frag', 'varnel://app/?q=2#top']) {
        await driver.get(address);
        assert.equal(await driver.getTitle(), 'fixture page', address);
        assert.equal(await driver.executeScript('return document.body.dataset.loaded'), 'yes', address);
      }
      assert.equal(await driver.executeScript('return window.isSecureContext'), true);
      assert.equal(await driver.executeScript('return typeof crypto.subtle.digest'), 'function');

      const fetched = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const out = {};
          for (const path of ['/data.json', '/mark.svg', '/style.css', '/app.js', '/nope']) {
            const r = await fetch(path);
            out[path] = { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') };
          }
          out.json = await (await fetch('/data.json')).json();
          return out;
        })().then(done, (e) => done({ error: String(e) }));`);
      assert.equal(fetched.error, undefined);
      assert.equal(fetched['/data.json'].type, 'application/json');
      assert.equal(fetched['/mark.svg'].type, 'image/svg+xml');
      assert.equal(fetched['/style.css'].type, 'text/css');
      assert.equal(fetched['/app.js'].type, 'text/javascript');
      assert.equal(fetched['/nope'].type, 'text/html');
      assert.equal(fetched['/app.js'].csp, "script-src 'self'; object-src 'none'; base-uri 'none'");
      assert.deepEqual(fetched.json, { fixture: true, items: [1, 2, 3] });
    } finally {
      await quit(driver);
    }
  }));

test('an injected inline script and handler are refused by the page policy', () =>
  onDesktop(async (d) => {
    const driver = await d.session();
    try {
      await driver.get('varnel://app/');
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.inlineRan = true';
        document.body.appendChild(s);
        const box = document.createElement('div');
        box.innerHTML = '<img src="/no-such.png" onerror="window.handlerRan = true">';
        document.body.appendChild(box);
        setTimeout(() => done({ inline: window.inlineRan === true, handler: window.handlerRan === true, violations }), 1500);`);
      assert.equal(result.inline, false);
      assert.equal(result.handler, false);
      assert.ok(result.violations.length >= 2, JSON.stringify(result.violations));
    } finally {
      await quit(driver);
    }
  }));

test('local storage outlives a restart', () =>
  onDesktop(async (d) => {
    const mark = `kept-${Date.now()}`;
    let driver = await d.session();
    try {
      await driver.get('varnel://app/');
      await driver.executeScript('localStorage.setItem("varnel-test", arguments[0])', mark);
    } finally {
      await quit(driver);
    }
    driver = await d.session();
    try {
      await driver.get('varnel://app/');
      assert.equal(await driver.executeScript('return localStorage.getItem("varnel-test")'), mark);
    } finally {
      await quit(driver);
    }
  }));

test('with keep-running a close hides the window and a second launch brings it back', () =>
  onDesktop(async (d) => {
    const app = d.launch(fixtureApp, ['--keep-running']);
    const win = await d.mainWindow();
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window shown');

    const hints = await d.run('xprop', ['-id', win, 'WM_NORMAL_HINTS', '_NET_WM_ICON']);
    assert.match(hints.out, /minimum size: 560 by 420/);
    assert.match(hints.out, /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(32 x 32\)/);
    assert.match(hints.out, /Icon \(128 x 128\)/);
    const geometry = await d.run('xwininfo', ['-id', win]);
    assert.match(geometry.out, /Width: 1180\n\s+Height: 780/);

    await d.run('wmctrl', ['-c', 'Quarn Cloud']);
    await until(async () => (await d.mapState(win)) === 'IsUnMapped', 30000, 'window hidden');
    assert.equal(app.exitCode, null, 'the program runs on');

    const second = d.launch(fixtureApp);
    assert.equal(await withTimeout(second.exited, 60000, 'second launch'), 0, second.output);
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window back');

    await d.run('xdotool', ['windowminimize', win]);
    await until(async () => (await d.mapState(win)) === 'IsUnMapped', 30000, 'window minimised');
    const third = d.launch(fixtureApp);
    assert.equal(await withTimeout(third.exited, 60000, 'third launch'), 0, third.output);
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window restored');
    assert.equal(app.exitCode, null);
    const windows = await d.run('xdotool', ['search', '--name', '^Quarn Cloud$']);
    assert.equal(windows.out.trim().split('\n').length, 1, 'still one window');
  }));

test('without keep-running a close ends the program with 0', () =>
  onDesktop(async (d) => {
    const app = d.launch(fixtureApp);
    const win = await d.mainWindow();
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window shown');
    await d.run('wmctrl', ['-c', 'Quarn Cloud']);
    assert.equal(await withTimeout(app.exited, 60000, 'exit after close'), 0, app.output);
  }));

test('the product opens its window and hands a second launch to the first', () =>
  onDesktop(async (d) => {
    const app = d.launch(productApp);
    const win = await d.mainWindow();
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window shown');
    const second = d.launch(productApp);
    assert.equal(await withTimeout(second.exited, 60000, 'second launch'), 0, second.output);
    await d.run('wmctrl', ['-c', 'Quarn Cloud']);
    assert.equal(await withTimeout(app.exited, 60000, 'exit after close'), 0, app.output);
  }));

test('start-up failures end with 101', () =>
  onDesktop(async (d) => {
    for (const binary of [productApp, fixtureApp]) {
      const noDisplay = d.launch(binary, [], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
      assert.equal(await withTimeout(noDisplay.exited, 60000, 'no display'), 101);
      assert.match(noDisplay.output, /^error while building the VARNEL Desk application: /m);
    }
    const bad = d.launch(fixtureApp, ['--bad-version']);
    assert.equal(await withTimeout(bad.exited, 60000, 'bad version'), 101);
    assert.equal(bad.output.trim().split('\n').length, 1, bad.output);
    assert.match(bad.output, /^the generated context failed during its creation: /);
  }));

test('without a session bus the program runs on its own and says so once', () =>
  onDesktop(async (d) => {
    const app = d.launch(fixtureApp, [], { DBUS_SESSION_BUS_ADDRESS: `unix:path=${d.dir}/no-bus` });
    const win = await d.mainWindow();
    await until(async () => (await d.mapState(win)) === 'IsViewable', 30000, 'window shown');
    await d.run('wmctrl', ['-c', 'Quarn Cloud']);
    assert.equal(await withTimeout(app.exited, 60000, 'exit after close'), 0, app.output);
    assert.equal(app.output.match(/single instance unavailable/g)?.length, 1, app.output);
  }));
