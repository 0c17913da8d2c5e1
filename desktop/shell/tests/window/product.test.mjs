// The product's own page in the real window, signed in to the scripted
// device server: a search by content shows the server's hits under their
// rows, the settings page covers the tab strip, and every control of the
// composer's bottom bar stays whole in each language at the window's usual
// and smallest sizes. The screenshots go to VARNEL_SHOT_DIR when it is set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Desktop, productApp, quit, until } from './harness.mjs';
import { DeviceServer } from './peers.mjs';

const shots = process.env.VARNEL_SHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

// After two frames, so the picture shows what the checks saw.
async function shot(driver, name) {
  await driver.executeScript('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
  if (shots) writeFileSync(join(shots, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const SESSIONS = [
  { id: 's1', title: 'Release notes', created_at: 1700000000, updated_at: 1700000300, running: false },
  { id: 's2', title: 'Build script', created_at: 1700000000, updated_at: 1700000200, running: false },
  { id: 's3', title: 'Parser work', created_at: 1700000000, updated_at: 1700000100, running: false },
];

// Every shown control of the composer's bottom bar, with whether its text or
// its box is cut: wider content than box, a box outside the composer, or one
// outside the window.
const BAR_CONTROLS = `
  const card = document.querySelector('.composer').getBoundingClientRect();
  const out = [];
  for (const c of document.querySelectorAll('.crow > .chip, .crow > .selwrap > .chip, .crow > .round')) {
    if (!c.offsetParent || getComputedStyle(c).visibility === 'hidden') continue;
    const r = c.getBoundingClientRect();
    const texts = [c, ...c.querySelectorAll('span')].filter((e) => e.textContent.trim());
    // The folder's name alone may be cut, once its chip is at its widest.
    const cut = texts.some((e) => e.scrollWidth > e.clientWidth + 1) && !(c.id === 'folderchip' && r.width >= 219);
    const outside = r.left < card.left - 1 || r.right > card.right + 1 || r.bottom > card.bottom + 1 ||
      r.top < 0 || r.bottom > innerHeight || r.right > innerWidth;
    out.push({ id: c.id || c.textContent.trim(), width: Math.round(r.width), cut, outside });
  }
  return out;`;

async function windowSize(d, width, height) {
  const win = await d.mainWindow();
  await d.run('xdotool', ['windowsize', win, String(width), String(height)]);
}

test('the product against the scripted server: search hits, settings over the tabs, the composer bar in every language', async () => {
  const d = await Desktop.start();
  let driver;
  let server;
  try {
    server = await DeviceServer.start(d.dir);
    driver = await d.session(productApp, ['--automation'], { VARNEL_KEY_FILE: join(d.dir, 'device.key') });
    // A real project folder's name, and an account with a cloud container,
    // whose place chip joins the bar.
    const root = join(d.dir, 'projet-client-principal');
    mkdirSync(root, { recursive: true });
    const prefsFor = (lang) => ({
      lang,
      connections: [{ id: 'c1', name: 'Test', url: server.url, pin: server.pin, root }],
      active: 'c1',
      connected: true,
      autoConnect: true,
      tabsOn: true,
      tabs: ['s1', 's2', 's3'],
      lastFolder: root,
    });
    // A fresh page each time: the loop of the page before is stopped, so the
    // new one connects and hears its own "online".
    const load = async (lang) => {
      await driver.executeScript('return window.__QuarnShell.invoke("stop", {}).catch(() => null)');
      await driver.executeScript(`
        localStorage.setItem('varnel-privacy', '2026-11-16');
        localStorage.setItem('varnel-prefs', arguments[0]);`, JSON.stringify(prefsFor(lang)));
      await driver.navigate().refresh();
      await until(() => driver.executeScript('return typeof online !== "undefined" && online === true'), 60000,
        `the page online (${lang})`);
      server.command({ do: 'send', plane: 0, body: { t: 'account', state: { cloud: true, name: 'Test' } } });
      server.command({ do: 'send', plane: 0, body: { t: 'chat_sessions', sessions: SESSIONS } });
      await until(() => driver.executeScript('return document.querySelectorAll("#convlist .conv").length === 3'), 30000,
        'the conversation list');
    };
    await driver.get('varnel://app/');
    await load('en');
    await server.event('hello');

    // Search by content: the page asks the server, and its hits come back as
    // a row with the snippet under it.
    await driver.findElement({ id: 'searchbtn' }).click();
    await driver.findElement({ id: 'convsearch' }).sendKeys('tokenizer');
    const asked = await until(() => server.events.find((e) => e.ev === 'frame' && e.body && e.body.t === 'chat_search'),
      30000, 'chat_search at the server');
    assert.deepEqual(asked.body, { t: 'chat_search', q: 'tokenizer' });
    server.command({ do: 'send', plane: 0, body: { t: 'chat_search_hits', q: 'tokenizer',
      hits: [{ session: 's3', snippet: 'the tokenizer drops a quote', at: 1700000100 }] } });
    const found = await until(() => driver.executeScript(`
      const rows = [...document.querySelectorAll('#convlist .conv')];
      return rows.length ? rows.map((r) => [r.querySelector('.t').textContent, r.querySelector('.snip')?.textContent ?? null]) : null;`),
    30000, 'the hit under its row');
    assert.deepEqual(found, [['Parser work', 'the tokenizer drops a quote']]);
    await shot(driver, 'search-hits');
    await driver.findElement({ id: 'searchbtn' }).click();

    // Tabs open, then the settings page: no tab shows through it.
    await driver.executeScript('openConv("s1")');
    await until(() => driver.executeScript('return !document.getElementById("tabstrip").hidden'), 30000, 'the tab strip');
    await driver.findElement({ id: 'opensettings' }).click();
    await until(() => driver.executeScript('return settingsOpen === true'), 30000, 'settings open');
    // Covered means not drawn at all: the page above it is not opaque in every look.
    const shown = await driver.executeScript(`
      return [...document.querySelectorAll('#tabstrip, #tabstrip *')]
        .filter((e) => e.checkVisibility({ visibilityProperty: true, opacityProperty: true })).length;`);
    assert.equal(shown, 0, 'tabs show through the settings page');
    await shot(driver, 'settings-over-tabs');
    await driver.executeScript('closeSettings()');

    // The composer's bar in each language, at the usual size and at the smallest.
    for (const lang of ['zh', 'fr', 'en']) {
      await load(lang);
      await driver.executeScript('newConversation()');
      for (const [width, height] of [[1180, 780], [560, 420]]) {
        await windowSize(d, width, height);
        await until(async () => (await driver.executeScript('return window.innerWidth')) === width, 30000, `width ${width}`);
        await until(() => driver.executeScript('return !document.getElementById("placechip").hidden'), 30000, 'the place chip');
        const controls = await driver.executeScript(BAR_CONTROLS);
        await shot(driver, `composer-${lang}-${width}`);
        assert.ok(controls.length >= 6, JSON.stringify(controls));
        assert.deepEqual(controls.filter((c) => c.cut || c.outside), [], `${lang} at ${width}: ${JSON.stringify(controls)}`);
      }
    }
  } finally {
    if (driver) await quit(driver);
    if (server) server.stop();
    await d.close();
  }
});
