// The settings page: its frame and builders, the general tab, saved
// connections and the permissions tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { english, conn, runningStand, stored, texts } from './settings-kit.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

test('the frame: 17 tab buttons, opening and closing, the escaped error line, send', async () => {
  await withPage(browser, { stand: runningStand(), storage: english() }, async ui => {
    // Each label follows the language (the support tab's sits in a span beside its count).
    assert.deepEqual(await ui.eval(() => [...E('snav').querySelectorAll('[data-tab]')].map(b => [b.dataset.tab, (b.querySelector('[data-i18n]') || b).dataset.i18n, b.type])),
      ['general', 'connection', 'permissions', 'mcp', 'notify', 'display', 'shortcuts', 'snippets', 'schedules', 'claude',
        'plugins', 'instructions', 'account', 'subscription', 'support', 'backup', 'usage'].map(n => [n, 'set.' + n, 'button']));
    const view = () => ui.eval(() => [settingsOpen, E('settingsview').className, E('chatview').className, currentTab,
      [...document.querySelectorAll('#snav .cur')].map(b => b.dataset.tab)]);
    await ui.page.click('#opensettings');
    assert.deepEqual(await view(), [true, 'settings show', 'chatview fresh hide', 'general', ['general']]);
    await ui.page.click('#snav [data-tab="permissions"]');
    await ui.page.click('#opensettings');
    assert.deepEqual(await view(), [false, 'settings', 'chatview fresh', 'permissions', ['permissions']]);
    await ui.page.click('#opensettings');
    assert.deepEqual(await view(), [true, 'settings show', 'chatview fresh hide', 'permissions', ['permissions']], 'the tab survives closing');
    await ui.page.click('#closesettings');
    assert.equal((await view())[0], false);

    // An empty tab of a part not built yet draws nothing but the error line.
    await ui.eval(h => { settingsError = h; openSettings('snippets'); }, HOSTILE.join(' | '));
    // The error line first, above the tab's own content.
    assert.deepEqual((await texts(ui, '#spane > *'))[0], HOSTILE.join(' | '));
    assert.equal(await ui.eval(() => E('spane').firstChild.className), 'note err');
    await ui.page.click('#snav [data-tab="snippets"]');
    assert.ok(!(await texts(ui, '#spane > *')).includes(HOSTILE.join(' | ')), 'a tab click clears the error');
    assert.equal(await ui.eval(() => E('spane').querySelector('.note.err')), null);

    ui.stand.answer('control', (args, n) => { if (n === 1) throw 'not connected to the server'; });
    const r = await ui.eval(async () => {
      // A tab that draws nothing: the pane holds only what send puts there.
      currentTab = 'none';
      renderSettings();
      setLang('fr');
      const seen = [];
      const first = await send({ t: 'chat_list' }, () => seen.push('failed'));
      const second = await send({ t: 'settings_get' }, text => seen.push(text, E('spane').textContent));
      return [first, second, seen, settingsError, E('spane').textContent];
    });
    const fr = 'Pas connecté au serveur';
    assert.deepEqual(r, [true, false, [fr, ''], fr, fr], 'translated; the tab hears of it before the redraw');
    assert.deepEqual(ui.stand.argsOf('control').slice(-2), [{ msg: { t: 'chat_list' } }, { msg: { t: 'settings_get' } }]);
    assert.equal(await pwned(ui.page), false);
  });
});

test('the general tab: its rows, the language, the theme, the switches pushed', async () => {
  const stand = runningStand().answer('set_keep_running', { error: 'no tray' });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => openSettings('general'));
    assert.deepEqual(await texts(ui, '#spane .setting .what b'), ['Language', 'Theme', 'Editor', 'Keep running when the window closes',
      'Connect at launch', 'Privacy', 'Report a problem', 'Show quota by the message box', 'Automatic updates']);
    assert.deepEqual(await texts(ui, '#spane .selbox'), ['English', 'Follow system', 'VS Code']);

    await ui.page.click('#spane .setting:nth-child(1) .selbox');
    assert.deepEqual(await texts(ui, '.menu.sel .mname'), ['中文', 'Français', 'English']);
    await ui.page.click('.menu.sel button:nth-child(2)');
    assert.equal((await stored(ui)).lang, 'fr');
    assert.deepEqual(await ui.eval(() => [document.documentElement.lang, document.querySelector('#snav [data-tab="general"]').textContent,
      document.querySelector('#spane .setting .what b').textContent, document.querySelector('#spane .selbox').textContent]),
    ['fr-FR', 'Général', 'Langue', 'Français'], 'the page and the pane speak French, the language names stay');

    await ui.page.click('#spane .setting:nth-child(2) .selbox');
    await ui.page.click('.menu.sel button:nth-child(3)');
    assert.deepEqual([(await stored(ui)).theme, await ui.eval(() => document.documentElement.dataset.theme)], ['dark', 'dark']);

    await ui.page.click('#spane .setting:nth-child(4) input[type=checkbox]');
    await ui.settle();
    assert.equal((await stored(ui)).keepRunning, true, 'stored although the push failed');
    assert.deepEqual(stand.argsOf('set_keep_running').at(-1), { on: true });
    await ui.page.click('#spane .setting:nth-child(6) button');
    assert.deepEqual(await ui.eval(() => [document.querySelector('.privlangs .on').dataset.lang, document.querySelectorAll('.privno').length]),
      ['fr', 0], 'the notice in the current language, for reading');
    await ui.page.click('.privyes');
    await ui.page.click('#spane .setting:nth-child(7) button');
    assert.equal(await ui.eval(() => document.querySelector('.dlgback .dlg > b').textContent), 'Signaler un problème');
  });
});

test('connections: use, rename, delete', async () => {
  const stand = runningStand();
  const two = [conn(), conn({ id: 'c2', name: 'Test', url: 'wss://t.example' })];
  await withPage(browser, { stand, storage: english({ connections: two }) }, async ui => {
    await ui.eval(() => openSettings('connection'));
    const rows = () => ui.eval(() => [...document.querySelectorAll('#spane .connrow')].map(r =>
      [r.className, r.querySelector('.n').textContent, r.querySelector('button').disabled]));
    assert.deepEqual(await rows(), [['connrow cur', 'Work（current）', true], ['connrow', 'Test', false]]);

    const before = stand.calls.length;
    await ui.page.click('#spane .connrow:nth-child(2) button:nth-of-type(1)');
    await ui.settle();
    assert.deepEqual(stand.calls.slice(before).map(c => c.cmd), ['stop', 'start']);
    assert.equal(stand.argsOf('start').at(-1).url, 'wss://t.example');
    assert.deepEqual(await rows(), [['connrow', 'Work', false], ['connrow cur', 'Test（current）', true]]);

    const dlg = () => ui.eval(() => [...document.querySelectorAll('.dlgback')].map(d => [d.querySelector('b').textContent,
      [...d.querySelectorAll('button')].map(b => b.className + ':' + b.textContent), document.activeElement.className]));
    await ui.page.click('#spane .connrow:nth-child(1) button:nth-of-type(2)');
    assert.equal(await ui.eval(() => document.activeElement.value), 'Work');
    await ui.page.keyboard.type('   ');
    await ui.page.keyboard.press('Enter');
    assert.equal((await stored(ui)).connections[0].name, 'Work', 'a blank name changes nothing');
    await ui.page.click('#spane .connrow:nth-child(1) button:nth-of-type(2)');
    await ui.page.keyboard.type(' Home ');
    await ui.page.keyboard.press('Enter');
    assert.equal((await stored(ui)).connections[0].name, 'Home');
    await ui.page.click('#spane .connrow:nth-child(2) button:nth-of-type(2)');
    await ui.page.keyboard.type('Lab');
    await ui.page.keyboard.press('Enter');
    assert.equal(await ui.eval(() => E('acctname').textContent), 'Lab', 'the account button follows the active one');

    const calls = stand.calls.length;
    await ui.page.click('#spane .connrow:nth-child(2) button:nth-of-type(3)');
    assert.deepEqual(await dlg(), [['Delete connection “Lab”?', ['ghost:Cancel', 'danger:Delete'], 'ghost']]);
    await ui.page.keyboard.press('Enter');
    assert.equal((await stored(ui)).connections.length, 2, 'Enter at once cancels');
    await ui.page.click('#spane .connrow:nth-child(2) button:nth-of-type(3)');
    await ui.page.click('.dlgback button.danger');
    const p = await stored(ui);
    assert.deepEqual([p.connections.map(c => c.id), p.active], [['c1'], 'c1'], 'the first remaining one is active');
    assert.deepEqual(stand.calls.slice(calls).filter(c => c.cmd), [], 'the device loop is neither stopped nor started');

    await ui.page.click('#spane .connrow button:nth-of-type(3)');
    assert.deepEqual(await dlg(), [['Keep at least one connection.', ['primary:OK'], 'primary']]);
  });
});

test('permissions: a refused mode shown unchanged with the stored one back, the switches pushed, the network row', async () => {
  const stand = runningStand().answer('set_consent', (args, n) => {
    if (args.mode === 'all') throw 'not connected to the server';
    return null;
  });
  await withPage(browser, { stand, storage: english({ consent: 'skip', net: true }) }, async ui => {
    // The composer's own drawPermMode is replaced after load, to count the calls; the account has a container.
    await ui.eval(() => {
      window.drawPermMode = function () { window.__harness.note('drawPermMode', arguments); };
      window.cloudOn = () => true;
    });
    await ui.eval(() => openSettings('permissions'));
    assert.deepEqual(await texts(ui, '#spane .setting .what b'), ['Cloud conversations: ask me before changes', 'Confirmations',
      'Refuse instead of asking', 'Write only in the working folder', 'Let commands use the network', 'Run the project\'s hooks']);
    const pick = async n => {
      await ui.page.click('#spane .selbox');
      await ui.page.click(`.menu.sel button:nth-child(${n})`);
      await ui.settle();
    };
    await pick(2);
    assert.equal((await stored(ui)).consent, 'exec');
    await pick(3);
    assert.deepEqual([(await stored(ui)).consent, await ui.eval(() => document.querySelector('#spane .selbox').textContent),
      await ui.eval(() => document.querySelector('#spane > .note.err').textContent)],
    ['exec', 'Ask before running commands', 'not connected to the server'], 'the failure text as the device said it');
    assert.deepEqual(stand.argsOf('set_consent').slice(-2), [{ mode: 'exec' }, { mode: 'all' }]);

    const box = n => `#spane .setting:nth-child(${n}) input[type=checkbox]`;
    const detail = () => ui.eval(() => document.querySelector('#spane .setting:nth-child(6) small').textContent);
    assert.equal(await detail(), 'When off, the commands Claude runs on this computer cannot reach the network.');
    for (const [n, cmd, arg] of [[4, 'set_consent_deny', { on: true }], [5, 'set_writes_in_folder', { on: true }], [6, 'set_network', { allowed: false }], [7, 'set_hooks', { on: true }], [2, null]]) {
      await ui.page.click(box(n));
      await ui.settle();
      if (cmd) assert.deepEqual(stand.argsOf(cmd).at(-1), arg, cmd);
    }
    const p = await stored(ui);
    assert.deepEqual([p.denyAsk, p.writesInFolder, p.net, p.hooks, p.askFirst], [true, true, false, true, true]);
    assert.equal(stand.calls.filter(c => c.fn === 'drawPermMode').length, 2, 'after the mode and the cloud switch');
    assert.equal(await detail(), 'When off, the commands Claude runs on this computer cannot reach the network. Blocked on this computer.');
    await ui.stand.emitJson('varnel-policy', { network: false });
    assert.equal(await detail(), 'When off, the commands Claude runs on this computer cannot reach the network. Blocked by the administrator.');
    await ui.page.click(box(6));
    await ui.settle();
    assert.equal(await detail(), 'When off, the commands Claude runs on this computer cannot reach the network. Blocked by the administrator.', 'whatever the owner\'s switch is');
  });
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => openSettings('permissions'));
    assert.equal((await texts(ui, '#spane .setting .what b'))[0], 'Confirmations', 'no cloud container, no cloud row');
  });
});

// The drop-down on its own, with the positioning the style sheet gives menus.
