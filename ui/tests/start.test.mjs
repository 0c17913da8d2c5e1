// The start sequence: from what the device loop, the preferences and the
// privacy notice say at load to the exact calls the page makes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// The Parts the start-up calls that are built later, as recording stand-ins;
// `connect` sends `start` the way the real one does.
const laterParts = ({ settingsOpen = false } = {}) => `
  window.running = false;
  window.settingsOpen = ${settingsOpen};
  for (const n of ['drawList', 'drawBar', 'drawFolder', 'renderSettings', 'openSettings'])
    window[n] = function () { window.__harness.note(n, arguments); };
  window.connect = function () { window.__harness.note('connect', arguments); return invoke('start', { url: 'wss://example.test' }); };`;

const stored = (autoConnect, connected) => ({ 'varnel-prefs': JSON.stringify({ lang: 'fr', look: 'cloud', autoConnect, connected }) });

const isRunning = {
  true: { value: true },
  false: { value: false },
  rejected: { error: 'the shell is busy' },
};

const head = ['fn:drawList', 'fn:drawBar', 'fn:drawFolder'];

test('start situations give the exact sequence of calls', async () => {
  const cases = [];
  for (const up of ['true', 'false', 'rejected'])
    for (const autoConnect of [true, false])
      for (const connected of [true, false]) cases.push({ up, autoConnect, connected });
  // The notice is accepted after load; accepted beforehand, the gate runs the
  // same step at once (the reload case below).
  await inBatches(cases, async ({ up, autoConnect, connected }) => {
    const stand = new Stand().answer('is_running', isRunning[up]).answer('start', { value: null });
    const opts = { stand, init: [laterParts()], storage: stored(autoConnect, connected), privacy: false };
    const label = JSON.stringify({ up, autoConnect, connected });
    await withPage(browser, opts, async ui => {
      assert.deepEqual(stand.log(), head, 'nothing is asked before the notice is accepted');
      assert.equal(await ui.eval(() => document.querySelector('.privlangs .on').dataset.lang), 'fr', 'the notice speaks the preferences\' language');
      await ui.page.click('.privyes');
      await ui.settle();
      const tail = up === 'true' ? [] : autoConnect && connected ? ['fn:connect', 'cmd:start'] : ['fn:openSettings'];
      assert.deepEqual(stand.log(), [...head, 'cmd:is_running', ...tail], label);
      if (tail[0] === 'fn:openSettings') assert.deepEqual(stand.calls.at(-1).args, ['connection'], label);
      assert.equal(await ui.eval(() => window.running), up === 'true', label);
    });
  });
});

test('an adopted loop redraws the settings page only when it is open', async () => {
  for (const settingsOpen of [true, false]) {
    const stand = new Stand().answer('is_running', { value: true });
    await withPage(browser, { stand, init: [laterParts({ settingsOpen })], storage: stored(true, true) }, async () => {
      assert.equal(stand.log().includes('fn:renderSettings'), settingsOpen);
      assert.ok(!stand.commands().includes('start'));
    });
  }
});

test('without the later Parts the page asks is_running and stops there, whatever the answer', async () => {
  for (const up of Object.keys(isRunning)) {
    const stand = new Stand().answer('is_running', isRunning[up]);
    await withPage(browser, { stand, storage: stored(true, true) }, async ui => {
      assert.deepEqual(stand.commands(), ['is_running'], up);
      assert.equal(await ui.eval(() => typeof window.running), 'undefined');
    });
  }
});

test('a reload while the loop runs sends no second start; one after it stopped starts again', async () => {
  let up = false;
  const stand = new Stand()
    .answer('is_running', () => up)
    .answer('start', () => { up = true; return null; });
  await withPage(browser, { stand, init: [laterParts()], storage: stored(true, true) }, async ui => {
    assert.deepEqual(stand.commands(), ['is_running', 'start']);
    await ui.reload();
    assert.deepEqual(stand.commands(), ['is_running', 'start', 'is_running']);
    up = false;
    await ui.reload();
    assert.deepEqual(stand.commands(), ['is_running', 'start', 'is_running', 'is_running', 'start']);
  });
});
