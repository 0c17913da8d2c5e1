// The preferences: what a load makes of each kind of stored record, the looks,
// the accent and glass, and the notice board.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches, readBuilt } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const defaults = home => ({
  lang: 'zh', theme: 'system', keepRunning: false, autoConnect: true, quotaNearComposer: false,
  connections: [{ id: 'c1', name: 'Quarn Cloud', url: home.url, pin: home.pin, root: '' }],
  active: 'c1', wait: 15, connected: false, consent: 'skip', net: true,
  notify: { enabled: true, sound: true, chime: true, done: true, failed: true, approval: true, question: true, connection: true },
  view: 'standard',
  stats: { enabled: false, fields: { tokens: true, time: true, requests: true } },
  sessionBar: { enabled: false, fields: { turns: true, steps: true, tokens: true, cost: true } },
  shortcuts: { enabled: true, keys: {} },
  model: '', effort: '', zoom: 1, autoUpdate: true, pinned: [], editor: 'vscode', mcp: [], folders: [],
  lastFolder: '', panel: false, panelWidth: 400, snippets: [], codeWrap: false, hooks: false, schedules: [],
});
const firstLook = { look: 'cloud', theme: 'dark', themeBefore: 'system' };

const LEGACY = {
  'varnel-conn': JSON.stringify({ url: 'wss://old.example:9443', pin: '', root: '/home/ana/proj', auto: true }),
  'varnel-consent': 'exec',
  'varnel-net': 'off',
  'varnel-model': 'opus',
  'varnel-effort': 'high',
};

// stored items -> (defaults) -> the prefs a load must give
const CASES = [
  ['nothing stored', {}, D => ({ ...D, ...firstLook })],
  ['the earlier window\'s keys', LEGACY, (D, home) => ({
    ...D, ...firstLook,
    connections: [{ id: 'c1', name: 'Quarn Cloud', url: 'wss://old.example:9443', pin: home.pin, root: '/home/ana/proj' }],
    connected: true, consent: 'exec', net: false, model: 'opus', effort: 'high',
    folders: ['/home/ana/proj'], lastFolder: '/home/ana/proj',
  })],
  ['a record without the question switch, with false, 0 and "" stored', {
    'varnel-prefs': JSON.stringify({
      look: 'official', theme: 'light', autoConnect: false, wait: 0, lastFolder: '', zoom: 0.8, extra: { kept: 1 },
      notify: { enabled: false, sound: false, chime: true, done: false, failed: true, approval: true, connection: false },
    }),
    'varnel-net': 'off',
  }, D => ({
    ...D, look: 'official', theme: 'light', autoConnect: false, wait: 0, zoom: 0.8, extra: { kept: 1 },
    notify: { enabled: false, sound: false, chime: true, done: false, failed: true, approval: true, question: true, connection: false },
  })],
  ['stats fields of cost alone', { 'varnel-prefs': JSON.stringify({ look: 'workbench', stats: { fields: { cost: true } } }) },
    D => ({ ...D, look: 'workbench', stats: { enabled: false, fields: { cost: true } } })],
  ['a record that does not parse', { 'varnel-prefs': '{"lang": "fr",', 'varnel-net': 'off' }, D => ({ ...D, ...firstLook, net: false })],
  ['a record that is not an object', { 'varnel-prefs': '[1,2]' }, D => ({ ...D, ...firstLook })],
];

test('stored records give the exact preferences, the same again after a reload', async () => {
  await inBatches(CASES, async ([label, storage, expect]) => {
    await withPage(browser, { storage }, async ui => {
      const home = await ui.eval(() => HOME_SERVER);
      const want = expect(defaults(home), home);
      const state = () => ui.eval(() => ({ prefs: JSON.parse(JSON.stringify(prefs)), stored: localStorage.getItem('varnel-prefs') }));
      const first = await state();
      assert.deepEqual(first.prefs, want, label);
      await ui.reload();
      assert.deepEqual((await state()).prefs, want, `${label}, after a reload`);
      // The earlier window's keys are read, never written or removed.
      const legacy = await ui.eval(keys => keys.map(k => localStorage.getItem(k)), Object.keys(LEGACY));
      assert.deepEqual(legacy, Object.keys(LEGACY).map(k => storage[k] ?? null), label);
      // Only the earlier window's connection was connected: the start step connects by itself.
      assert.equal(ui.stand.commands().includes('start'), label === CASES[1][0], label);
      assert.ok(!ui.stand.commands().includes('seats'), 'this build has no notice board');
    });
  });
});

test('looks: a dark look keeps the theme to give back, and only leaving the dark looks gives it back', async () => {
  await withPage(browser, {}, async ui => {
    const look = name => ui.eval(n => {
      if (n) setLook(n);
      const p = JSON.parse(localStorage.getItem('varnel-prefs'));
      // The body's classes: the look's, and withrail while the rail shows (absent counts as shown).
      return [p.look, p.theme, p.themeBefore, document.documentElement.dataset.theme, [...document.body.classList].sort().join(' '), p.accent ?? null, p.rail ?? null];
    }, name);
    assert.deepEqual(await look(null), ['cloud', 'dark', 'system', 'dark', 'cloud withrail', null, null], 'the first load');
    assert.deepEqual(await look('official'), ['official', 'system', undefined, 'system', '', '', false]);
    await ui.eval(() => { prefs.theme = 'light'; savePrefs(); });
    assert.deepEqual(await look('starry'), ['starry', 'dark', 'light', 'dark', 'glass starry withrail', '#60a5fa', true]);
    assert.deepEqual(await look('cloud'), ['cloud', 'dark', 'light', 'dark', 'cloud', '', false], 'dark to dark keeps what it had');
    assert.deepEqual(await look('workbench'), ['workbench', 'light', undefined, 'light', 'withrail', '#2563eb', true]);
    assert.deepEqual(await look('bogus'), ['workbench', 'light', undefined, 'light', 'withrail', '#2563eb', true]);
  });
});

test('accent colours and glass opacity', async () => {
  await withPage(browser, {}, async ui => {
    const accent = value => ui.eval(v => {
      prefs.accent = '#2563eb';
      applyAccent();
      prefs.accent = v;
      applyAccent();
      const s = document.documentElement.style;
      return [s.getPropertyValue('--accent'), s.getPropertyValue('--accentfg'), s.getPropertyValue('--accentsoft')];
    }, value);
    assert.deepEqual(await accent('#ffff00'), ['#ffff00', '#1b1a18', '#ffff001f']);
    assert.deepEqual(await accent('#2563eb'), ['#2563eb', '#ffffff', '#2563eb1f']);
    assert.deepEqual(await accent('#AAAAAA'), ['#AAAAAA', '#1b1a18', '#AAAAAA1f'], 'luminance just over 0.4');
    assert.deepEqual(await accent('#a9a9a9'), ['#a9a9a9', '#ffffff', '#a9a9a91f'], 'luminance just under 0.4');
    for (const bad of ['', 'red', '#12345', '#1234567', '#12345g', null]) assert.deepEqual(await accent(bad), ['', '', ''], String(bad));

    const glass = setting => ui.eval(s => {
      Object.assign(prefs, s);
      applyGlass();
      return [document.documentElement.style.getPropertyValue('--glassop'), document.body.classList.contains('glass')];
    }, setting);
    const cases = [
      [{ look: 'official', glassOp: 20 }, '40%'], [{ glassOp: undefined }, '78%'], [{ glassOp: 0 }, '78%'],
      [{ glassOp: 'abc' }, '78%'], [{ glassOp: 150 }, '100%'], [{ glassOp: 55 }, '55%'],
    ];
    for (const [s, op] of cases) assert.deepEqual(await glass(s), [op, false], JSON.stringify(s));
    assert.deepEqual(await glass({ glass: true }), ['55%', false], 'glass is for macOS only');
    assert.deepEqual(await glass({ look: 'starry', glass: false }), ['55%', true], 'the starry look is always glass');
  });
  await withPage(browser, { mac: true, storage: { 'varnel-prefs': JSON.stringify({ look: 'official', glass: true }) } }, async ui => {
    assert.equal(await ui.eval(() => document.body.classList.contains('glass')), true);
  });
});

test('the notice board: text only, notices without Chinese dropped, seen ids exactly those shown', async () => {
  const URL = 'https://board.example/notices.json';
  const app = readBuilt('app.js').toString().replace('const NOTICE_URL = "";', `const NOTICE_URL = ${JSON.stringify(URL)};`);
  const at = Date.parse('2025-03-10T12:00:00Z') / 1000;
  const rounds = [
    { notices: [{ id: 'a', at, text: { zh: '维护通知', fr: 'Maintenance' } }, { id: 'm', at, text: { zh: HOSTILE[0] } }, { id: 'x', at, text: { en: 'no Chinese' } }] },
    { notices: [{ id: 'm', at, text: { zh: HOSTILE[0] } }, { id: 'b', at, text: { zh: '新功能' } }] },
    null,
  ];
  const stand = new Stand().answer('seats', (args, n) => rounds[Math.min(n, rounds.length - 1)]);
  await withPage(browser, { stand, files: { 'app.js': app }, storage: { 'varnel-prefs': JSON.stringify({ look: 'cloud', lang: 'fr' }) } }, async ui => {
    assert.deepEqual(stand.argsOf('seats'), [{ url: URL }]);
    const bell = () => ui.eval(() => [E('noticebtn').hidden, E('ndot').hidden]);
    const open = async () => {
      await ui.page.click('#noticebtn');
      return ui.eval(() => {
        const boxes = document.querySelectorAll('.notices');
        const box = boxes[boxes.length - 1];
        return { items: [...box.children].map(i => [i.querySelector('.when').textContent, i.lastChild.textContent, i.querySelectorAll('img, script').length]), seen: JSON.parse(localStorage.getItem('varnel-prefs')).seenNotices };
      });
    };
    assert.deepEqual(await bell(), [false, false]);
    let shown = await open();
    assert.deepEqual(shown.items, [['10/03/2025', 'Maintenance', 0], ['10/03/2025', HOSTILE[0], 0]]);
    assert.deepEqual(shown.seen, ['a', 'm']);
    assert.deepEqual(await bell(), [false, true], 'the dot goes out');
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('.dlgback .dlg > b')].map(b => b.textContent)), ['Annonces']);
    // The dialog is modal: it is closed before the bell is clicked again.
    await ui.page.click('.dlgback .dlg .row button');

    // Ten minutes on, 'a' is withdrawn and 'b' is new.
    await ui.page.clock.runFor(10 * 60 * 1000);
    await ui.settle();
    assert.deepEqual(await bell(), [false, false]);
    shown = await open();
    assert.deepEqual(shown.seen, ['m', 'b']);
    // An answer that is not a board leaves the board as it was.
    await ui.page.clock.runFor(10 * 60 * 1000);
    await ui.settle();
    assert.equal(stand.argsOf('seats').length, 3);
    assert.deepEqual(await bell(), [false, true]);
    assert.equal(await pwned(ui.page), false);
  });
});
