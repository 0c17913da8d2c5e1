// The settings page: its frame and builders, the general, connection and
// permissions tabs, and the page's own drop-down that every select uses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const conn = extra => ({ id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root: '', ...extra });
const runningStand = () => new Stand().answer('is_running', { value: true }).answer('start', { value: null }).answer('stop', { value: null });

// Sets a field's value as typing does and commits it (its change event).
const commit = (ui, selector, value) => ui.eval(([s, v]) => {
  const f = document.querySelector(s);
  f.value = v;
  f.dispatchEvent(new Event('change', { bubbles: true }));
}, [selector, value]);
const stored = ui => ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')));
const texts = (ui, selector) => ui.eval(s => [...document.querySelectorAll(s)].map(e => e.textContent), selector);

test('the frame: 17 tab buttons, opening and closing, the escaped error line, send', async () => {
  await withPage(browser, { stand: runningStand(), storage: english() }, async ui => {
    assert.deepEqual(await ui.eval(() => [...E('snav').querySelectorAll('[data-tab]')].map(b => [b.dataset.tab, b.dataset.i18n, b.type])),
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
    await ui.eval(h => { settingsError = h; openSettings('usage'); }, HOSTILE.join(' | '));
    assert.deepEqual(await texts(ui, '#spane > *'), [HOSTILE.join(' | ')]);
    assert.equal(await ui.eval(() => E('spane').firstChild.className), 'note err');
    await ui.page.click('#snav [data-tab="usage"]');
    assert.deepEqual(await texts(ui, '#spane > *'), [], 'a tab click clears the error');

    ui.stand.answer('control', (args, n) => { if (n === 1) throw 'not connected to the server'; });
    const r = await ui.eval(async () => {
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

test('the invite steps: white space removed, a fresh identity only for a new code, prevProfile kept from the first paste', async () => {
  await withPage(browser, { stand: runningStand(), storage: english({ connections: [conn({ url: '', profile: 'p0', invites: ['USED-0001'] })] }) }, async ui => {
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(() => openSettings('connection'));
    const home = await ui.eval(() => HOME_SERVER);
    const paste = async text => {
      await ui.page.clock.runFor(7);
      await commit(ui, '#spane textarea', text);
      return ui.eval(() => [document.querySelector('#spane textarea + .hint').className, document.querySelector('#spane textarea + .hint').textContent]);
    };
    const c = async () => (await stored(ui)).connections[0];

    assert.deepEqual(await paste(' k7qm\n3xpa '), ['hint status-ok', 'Invite recognised. Connect to sign in as its account.']);
    let now = Date.parse('2025-03-14T10:00:00Z') + 7;
    assert.deepEqual(await c(), conn({ url: home.url, pin: home.pin, invite: 'K7QM-3XPA', inviteText: 'k7qm3xpa', profile: 'p' + now, prevProfile: 'p0', invites: ['USED-0001'] }));

    const inv = 'varnel1.' + Buffer.from(JSON.stringify({ u: 'wss://b.example', c: 'NEW-2' })).toString('base64url');
    await paste(inv.slice(0, 20) + '\n ' + inv.slice(20));
    now += 7;
    assert.deepEqual(await c(), conn({ url: 'wss://b.example', pin: '', invite: 'NEW-2', inviteText: inv, profile: 'p' + now, prevProfile: 'p0', invites: ['USED-0001'] }),
      'a second new code before connecting: a fresh identity again, the first one still in prevProfile');

    const used = 'varnel1.' + Buffer.from(JSON.stringify({ u: 'wss://b.example', p: 'ff', c: 'USED-0001' })).toString('base64url');
    await paste(used);
    assert.equal((await c()).profile, 'p' + now, 'a code that registered from here keeps its identity');

    const before = JSON.stringify(await stored(ui));
    assert.deepEqual(await paste('varnel1.' + 'eyJ1Ijoid3NzOi8vYi5leGFtcGxlIi'), ['hint status-err', 'The invite is cut or garbled; copy the whole text again.']);
    assert.equal(JSON.stringify(await stored(ui)), before, 'nothing stored');

    assert.deepEqual(await paste('hello, my code'), ['hint', '']);
    const plain = await c();
    assert.equal(plain.invite, 'hello,mycode');
    assert.equal(plain.inviteText, undefined);
  });
});

test('the invite box shows only while the connection takes an invite', async () => {
  const cases = [
    [conn({ url: '' }), true],
    [conn({ url: 'wss://' }), true],
    [conn({ invite: 'K7QM-3XPA' }), true],
    [conn({ needInvite: true }), true],
    [conn({ pending: 'K7QM-3XPA' }), false],
    [conn(), false],
  ];
  await inBatches(cases, async ([c, shown]) => {
    await withPage(browser, { storage: english({ connections: [c] }) }, async ui => {
      await ui.eval(() => openSettings('connection'));
      const labels = await texts(ui, '#spane .grid > label');
      assert.deepEqual(labels, ['Name', ...(shown ? ['Invite (first time only)'] : []), 'Default project folder'], JSON.stringify(c));
      if (shown) assert.deepEqual(await ui.eval(() => [document.querySelector('#spane textarea').value, document.querySelector('#spane textarea').placeholder]), [c.invite || '', 'K7QM-3XPA']);
    });
  });
  // Connecting takes the invite: the box goes.
  await withPage(browser, { stand: new Stand().answer('start', { value: null }), storage: english({ connections: [conn({ invite: 'K7QM-3XPA' })] }) }, async ui => {
    await ui.page.click('#spane .row button');
    await ui.settle();
    assert.equal(await ui.eval(() => document.querySelector('#spane textarea')), null);
    assert.deepEqual(await texts(ui, '#spane .row button'), ['Disconnect', 'Pause']);
  });
});

test('the connection fields, the server fields after five clicks, the connection wait', async () => {
  const init = ['window.syncFolders = function () { window.__harness.note("syncFolders", arguments); };'];
  await withPage(browser, { stand: runningStand(), init, storage: english({ connections: [conn()] }) }, async ui => {
    await ui.eval(() => openSettings('connection'));
    assert.equal(await ui.eval(() => document.querySelector('#spane details')), null);
    await commit(ui, '#spane .grid input:nth-of-type(1)', '  Home  ');
    assert.equal((await stored(ui)).connections[0].name, 'Home');
    assert.equal(ui.stand.calls.filter(c => c.fn === 'syncFolders').length, 1);

    for (let i = 0; i < 5; i++) await ui.page.click('#version');
    assert.deepEqual(await texts(ui, '#spane details > summary.hint, #spane details .grid label'),
      ['Advanced (server address and fingerprint; rarely needed)', 'Server URL', 'Server fingerprint']);
    await commit(ui, '#spane details .grid input:nth-of-type(2)', ' AB12 ');
    assert.equal((await stored(ui)).connections[0].pin, 'AB12');

    const cases = [['0', 15], ['', 15], ['abc', 15], ['2', 5], ['1000', 600], ['7.4', 7], ['-3', 5], ['30', 30]];
    for (const [typed, want] of cases) {
      await commit(ui, '#spane input[type=number]', typed);
      assert.deepEqual([(await stored(ui)).wait, await ui.eval(() => document.querySelector('#spane input[type=number]').value)], [want, String(want)], typed);
    }
    await ui.reload();
    assert.equal(await ui.eval(() => document.querySelector('#spane details')), null, 'until the page is reloaded');
  });
});

test('Pause exists while the loop runs, flips paused first, and its label follows', async () => {
  const stand = runningStand().answer('pause', { value: null, delay: 500 }).answer('resume', { value: null });
  await withPage(browser, { stand, storage: english({ connections: [conn()] }) }, async ui => {
    await ui.eval(() => openSettings('connection'));
    assert.deepEqual(await texts(ui, '#spane .row button'), ['Disconnect', 'Pause']);
    await ui.page.click('#spane .row button:nth-child(2)');
    assert.equal(await ui.eval(() => paused), true, 'flipped before the command answers');
    await ui.page.clock.runFor(500);
    await ui.settle();
    assert.deepEqual(await texts(ui, '#spane .row button'), ['Disconnect', 'Resume']);
    await ui.page.click('#spane .row button:nth-child(2)');
    await ui.settle();
    assert.deepEqual([await ui.eval(() => paused), ...await texts(ui, '#spane .row button')], [false, 'Disconnect', 'Pause']);
    assert.deepEqual(stand.commands().filter(c => c === 'pause' || c === 'resume'), ['pause', 'resume']);
    await ui.page.click('#spane .row button:nth-child(1)');
    await ui.settle();
    assert.deepEqual(await texts(ui, '#spane .row button'), ['Connect']);
  });
});

test('status lines redraw the connection tab, never under typing; "paused" only when something shown changed', async () => {
  await withPage(browser, { stand: runningStand(), storage: english({ connections: [conn({ url: '' })] }) }, async ui => {
    await ui.eval(() => openSettings('connection'));
    const mark = () => ui.eval(() => E('spane').append(el('i', 'sentinel')));
    const redrawn = () => ui.eval(() => !document.querySelector('#spane .sentinel'));
    const status = async s => { await ui.stand.emit('varnel-status', s); await ui.settle(); };

    await mark();
    for (let i = 0; i < 3; i++) await status('paused');
    assert.equal(await redrawn(), false, 'a repeated "paused" that changes nothing');
    await ui.eval(() => { prefs.wait = 99; });
    await status('paused');
    assert.equal(await redrawn(), true);
    assert.equal(await ui.eval(() => document.querySelector('#spane input[type=number]').value), '99');

    await mark();
    await ui.page.click('#spane textarea');
    await ui.page.keyboard.type('K7QM-3X');
    await ui.eval(() => { prefs.wait = 50; });
    for (const s of ['paused', 'connecting', 'error|could not reach the server']) await status(s);
    assert.deepEqual([await redrawn(), await ui.eval(() => document.querySelector('#spane textarea').value)], [false, 'K7QM-3X'], 'the typing survives');

    await ui.page.click('#spane h2');
    await mark();
    await status('paused');
    assert.equal(await redrawn(), true, 'once the field is left, the change shows');
    assert.equal((await stored(ui)).connections[0].invite, 'K7QM-3X');
  });
});

test('connections: use, rename, delete', async () => {
  const stand = runningStand();
  const two = [conn(), conn({ id: 'c2', name: 'Test', url: 'wss://t.example' })];
  const init = ['window.drawAccount = function () { window.__harness.note("drawAccount", arguments); };'];
  await withPage(browser, { stand, init, storage: english({ connections: two }) }, async ui => {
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
    assert.equal(stand.calls.filter(c => c.fn === 'drawAccount').length, 1);

    const calls = stand.calls.length;
    await ui.page.click('#spane .connrow:nth-child(2) button:nth-of-type(3)');
    assert.deepEqual(await dlg(), [['Delete connection “Test”?', ['ghost:Cancel', 'danger:Delete'], 'ghost']]);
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
  const init = ['window.cloudOn = () => true; window.drawPermMode = function () { window.__harness.note("drawPermMode", arguments); };'];
  await withPage(browser, { stand, init, storage: english({ consent: 'skip', net: true }) }, async ui => {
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
const MENU_STYLE = `.selwrap{position:relative;display:inline-block}.menu{position:absolute;bottom:100%;left:0;white-space:nowrap}
.menu.down{top:100%;bottom:auto}.menu button{display:block}`;
const build = (ui, { chip = false, where = 'top:10px;left:10px', head, labels = ['Alpha', 'Beta', 'Gamma'] } = {}) => ui.eval(o => {
  document.head.append(Object.assign(document.createElement('style'), { textContent: o.style }));
  const holder = el('div');
  holder.style.cssText = 'position:fixed;' + o.where;
  const sel = el('select');
  if (o.head) sel.dataset.head = o.head;
  o.labels.forEach((l, i) => {
    const opt = el('option');
    opt.value = 'v' + i;
    opt.textContent = l;
    if (o.head) opt.dataset.d = o.head;
    sel.append(opt);
  });
  holder.append(sel);
  document.body.append(holder);
  window.changes = [];
  sel.addEventListener('change', () => window.changes.push(sel.value));
  window.sel = sel;
  window.wrap = ownSelect(sel, o.chip);
  return [wrap.className, wrap.parentNode === holder, sel.parentNode === wrap, sel.hidden, wrap.lastChild.className,
    wrap.lastChild.textContent, wrap.lastChild.querySelector('svg.ic path').getAttribute('d')];
}, { chip, where, head, labels, style: MENU_STYLE });
const menu = ui => ui.eval(() => {
  const m = wrap.querySelector('.menu');
  if (!m) return null;
  return [m.className, [...m.querySelectorAll('button')].map(b => [b.className, b.querySelector('.mname').firstChild.textContent,
    b.querySelector('.tick').textContent]), document.activeElement.textContent];
});

test('ownSelect: the button follows the select; the menu picks, marks and closes', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    assert.deepEqual(await build(ui), ['selwrap selfield', true, true, true, 'selbox', 'Alpha', 'M6 9l6 6 6-6']);
    const label = () => ui.eval(() => [wrap.lastChild.textContent, wrap.lastChild.disabled, wrap.lastChild.title]);
    await ui.eval(() => { sel.value = 'v2'; sel.dispatchEvent(new Event('sync')); });
    assert.deepEqual(await label(), ['Gamma', false, '']);
    await ui.eval(() => { sel.options[2].textContent = 'Gamma 2'; sel.title = 'Pick one'; });
    assert.deepEqual(await label(), ['Gamma 2', false, 'Pick one'], 'content and attribute changes');
    await ui.eval(() => { sel.disabled = true; });
    assert.deepEqual(await label(), ['Gamma 2', true, 'Pick one']);
    await ui.eval(() => { sel.disabled = false; });

    await ui.page.click('.selbox');
    assert.deepEqual(await menu(ui), ['menu sel down', [['', 'Alpha', ''], ['', 'Beta', ''], ['cur', 'Gamma 2', '✓']], 'Gamma 2✓']);
    await ui.page.click('.menu button:nth-child(1)');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, changes]), (await label())[0]], [null, ['v0', ['v0']], 'Alpha']);
    await ui.page.click('.selbox');
    await ui.page.click('.menu button:nth-child(1)');
    assert.deepEqual(await ui.eval(() => changes), ['v0'], 'the same choice raises no change');

    await ui.page.click('.selbox');
    await ui.page.click('.selbox');
    assert.equal(await menu(ui), null, 'a second click closes');
    await ui.page.click('.selbox');
    await ui.page.mouse.click(600, 500);
    assert.equal(await menu(ui), null, 'a click elsewhere closes');

    // Keys: arrows move, Enter picks, Escape closes and gives the focus back.
    await ui.eval(() => wrap.lastChild.focus());
    await ui.page.keyboard.press('ArrowDown');
    assert.equal((await menu(ui))[2], 'Alpha✓');
    await ui.page.keyboard.press('ArrowUp');
    assert.equal((await menu(ui))[2], 'Gamma 2');
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('Enter');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, document.activeElement === wrap.lastChild])], [null, ['v1', true]]);
    await ui.page.keyboard.press('Enter');
    await ui.page.keyboard.press('Escape');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, document.activeElement === wrap.lastChild])], [null, ['v1', true]]);

    // One menu at a time, and Escape in a menu leaves the dialog around it.
    await ui.eval(() => {
      const other = el('select');
      other.append(el('option', '', 'one'));
      const w = ownSelect(other, false);
      tell('around');
      document.querySelector('.dlgback .dlgbody, .dlgback .dlg').append(w);
      window.other = w;
    });
    await ui.page.click('.dlgback .selbox');
    assert.equal(await ui.eval(() => document.querySelectorAll('.menu').length), 1);
    await ui.page.keyboard.press('Escape');
    assert.deepEqual(await ui.eval(() => [document.querySelectorAll('.menu').length, document.querySelectorAll('.dlgback').length]), [0, 1]);
  });
});

test('ownSelect placement: chips open upward, fields downward when they fit, 8 px inside the right edge', async () => {
  const cases = [
    // options, chip, where, opens down
    [{ where: 'top:10px;left:10px' }, true],
    [{ where: 'top:600px;left:10px' }, true],
    [{ where: 'top:660px;left:10px' }, false],
    [{ chip: true, where: 'top:10px;left:10px' }, false],
    [{ chip: true, where: 'top:400px;right:0', labels: ['Short', 'A very long label that would pass the right edge of the window'] }, false],
    [{ where: 'top:10px;left:10px', head: 'pm.title', labels: ['Manual', 'Auto'] }, true],
  ];
  await inBatches(cases, async ([opts, down]) => {
    await withPage(browser, { storage: english() }, async ui => {
      await build(ui, opts);
      await ui.page.click(opts.chip ? '.selchip' : '.selbox');
      const r = await ui.eval(() => {
        const m = wrap.querySelector('.menu');
        const box = m.getBoundingClientRect();
        return [m.classList.contains('down'), box.right <= innerWidth - 8 + 0.5, m.classList.contains('described'),
          (m.querySelector('.mhead') || {}).textContent, (m.querySelector('.mdesc') || {}).textContent];
      });
      const label = JSON.stringify(opts);
      assert.equal(r[0], down, label);
      assert.equal(r[1], true, label);
      assert.deepEqual(r.slice(2), opts.head ? [true, 'Permission mode', 'Permission mode'] : [false, undefined, undefined], label);
    });
  });
});
