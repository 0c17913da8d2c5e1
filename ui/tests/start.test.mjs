// The start sequence: from what the device loop, the preferences and the
// privacy notice say at load to the exact calls the page makes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const stored = (autoConnect, connected) => ({
  'varnel-prefs': JSON.stringify({
    lang: 'fr', look: 'cloud', autoConnect, connected,
    connections: [{ id: 'c1', name: 'Work', url: 'wss://example.test', pin: '', root: '' }],
  }),
});

const isRunning = {
  true: { value: true },
  false: { value: false },
  rejected: { error: 'the shell is busy' },
};

// The stored switches go first, before the notice; then the project folders
// as the list is drawn.
const SWITCHES = ['set_consent', 'set_hooks', 'set_network', 'set_consent_deny', 'set_writes_in_folder', 'set_keep_running', 'set_mcp'];
const LOADED = [...SWITCHES, 'set_folders', 'installer_code'];
// The accounts script asks once for an installer's invite code as it loads.
const head = [...SWITCHES.map(c => 'cmd:' + c), 'cmd:set_folders', 'cmd:installer_code'];
const settingsShown = ui => ui.eval(() => [settingsOpen, currentTab, E('settingsview').classList.contains('show')]);

test('start situations give the exact sequence of calls', async () => {
  const cases = [];
  for (const up of ['true', 'false', 'rejected'])
    for (const autoConnect of [true, false])
      for (const connected of [true, false]) cases.push({ up, autoConnect, connected });
  // The notice is accepted after load; accepted beforehand, the gate runs the
  // same step at once (the reload case below).
  await inBatches(cases, async ({ up, autoConnect, connected }) => {
    const stand = new Stand().answer('is_running', isRunning[up]).answer('start', { value: null });
    const opts = { stand, storage: stored(autoConnect, connected), privacy: false };
    const label = JSON.stringify({ up, autoConnect, connected });
    await withPage(browser, opts, async ui => {
      assert.deepEqual(stand.log(), head, 'only the switches are pushed before the notice is accepted');
      assert.equal(await ui.eval(() => document.querySelector('.privlangs .on').dataset.lang), 'fr', 'the notice speaks the preferences\' language');
      await ui.page.click('.privyes');
      await ui.settle();
      const starts = up !== 'true' && autoConnect && connected;
      assert.deepEqual(stand.log(), [...head, 'cmd:is_running', ...(starts ? ['cmd:start'] : [])], label);
      const opens = up !== 'true' && !starts;
      assert.deepEqual(await settingsShown(ui), [opens, opens ? 'connection' : 'general', opens], label);
      assert.equal(await ui.eval(() => running), up === 'true' || starts, label);
    });
  });
});

test('an adopted loop redraws the settings page only when it is open', async () => {
  for (const open of [true, false]) {
    // A delay far beyond what loading takes on a loaded machine: the page's
    // clock runs in real time until the test moves it.
    const stand = new Stand().answer('is_running', { value: true, delay: 60000 });
    await withPage(browser, { stand, storage: stored(true, true) }, async ui => {
      if (open) await ui.eval(() => openSettings('connection'));
      const shown = () => ui.eval(() => [...document.querySelectorAll('#spane .row button')].map(b => b.textContent));
      assert.deepEqual(await shown(), open ? ['Connecter'] : []);
      await ui.page.clock.runFor(60000);
      await ui.settle();
      assert.deepEqual(await shown(), open ? ['Déconnecter', 'Pause'] : [], 'Disconnect acts on the adopted loop');
      assert.ok(!stand.commands().includes('start'));
    });
  }
});

test('a reload while the loop runs sends no second start; one after it stopped starts again', async () => {
  let up = false;
  const stand = new Stand()
    .answer('is_running', () => up)
    .answer('start', () => { up = true; return null; });
  await withPage(browser, { stand, storage: stored(true, true) }, async ui => {
    assert.deepEqual(stand.commands().filter(c => !LOADED.includes(c)), ['is_running', 'start']);
    await ui.reload();
    assert.deepEqual(stand.commands().filter(c => !LOADED.includes(c)), ['is_running', 'start', 'is_running']);
    up = false;
    await ui.reload();
    assert.deepEqual(stand.commands().filter(c => !LOADED.includes(c)), ['is_running', 'start', 'is_running', 'is_running', 'start']);
  });
});
