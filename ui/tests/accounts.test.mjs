// Accounts (adding, switching, the menu, the installer's code) and the
// subscription and support tabs with their events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { english, conn, runningStand, stored, texts } from './settings-kit.mjs';
import { HOSTILE, SECRETS, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const longInvite = inv => 'varnel1.' + Buffer.from(JSON.stringify(inv)).toString('base64url');
// The folder sync and the new conversation a switch runs, recorded as they are called.
const laterParts = [`document.addEventListener('DOMContentLoaded', () => {
  for (const [n, args] of [['syncFolders', () => []], ['newConversation', () => [current, sessions.length]]]) {
    const real = window[n];
    window[n] = function () { window.__harness.note(n, args()); return real.apply(this, arguments); };
  }
});`];

test('adding: white space dropped, used invites refused, the default name, then the switch in its order', async () => {
  const stand = runningStand().answer('is_running', { value: true });
  const two = [conn({ root: '/home/ana/src', invites: ['USED-0001'] }), conn({ id: 'c2', name: 'Test', invites: ['K7QM-3XPA'] })];
  await withPage(browser, { stand, init: laterParts, storage: english({ connections: two, active: 'c1' }) }, async ui => {
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(() => {
      online = true; account = { logged_in: true }; ccValues = {}; instText = 'mine'; plugins = {}; shop = { plans: [] }; codeTaken = 'x';
      sessions = [{ id: 's1' }]; current = 's1'; localConvs = [{ id: 'k1', title: 'kept by c1', local: true }];
    });
    const dialogErr = () => ui.eval(() => document.querySelector('.dlgback .dlgerr').textContent);
    await ui.eval(() => addAccount());
    assert.equal(await ui.eval(() => document.activeElement.tagName), 'TEXTAREA');
    // [pasted, error]
    for (const [pasted, err] of [
      ['hello world', 'The invite is cut or garbled; copy the whole text again.'],
      [longInvite({ u: 'ws://evil.example', c: 'X' }), "This invite's server is not encrypted (ws://) and is not on this computer; ask for an invite with a wss:// address."],
      ['k7qm 3xpa', 'This invite was already used on this computer; just switch to that account in the list.'],
    ]) {
      await ui.page.fill('.dlgback textarea', pasted);
      await ui.page.click('.dlgback button.primary');
      assert.equal(await dialogErr(), err, pasted);
    }
    const before = stand.calls.length;
    await ui.page.fill('.dlgback textarea', longInvite({ u: 'wss://b.example', c: 'NEW-1' }).replace(/(.{10})/g, '$1\n '));
    await ui.page.click('.dlgback button.primary');
    await ui.settle();
    const p = await stored(ui);
    const now = Date.parse('2025-03-14T10:00:00Z');
    assert.deepEqual(p.connections[2], { id: 'c' + now, name: 'Connection 3', url: 'wss://b.example', pin: '', root: '/home/ana/src',
      profile: 'p' + now, from: 'c1', pending: 'NEW-1' }, 'the invite moved to pending by the start');
    assert.equal(p.active, 'c' + now);
    assert.deepEqual(stand.calls.slice(before).map(c => c.cmd || c.fn), ['stop', 'syncFolders', 'set_folders', 'newConversation', 'start']);
    assert.deepEqual(stand.calls.find(c => c.fn === 'newConversation').args, [null, 0], 'the list and the open conversation are gone first');
    assert.equal(stand.argsOf('start').at(-1).invite, 'NEW-1');
    assert.deepEqual(await ui.eval(() => [account, ccValues, instText, plugins, shop, codeTaken, E('acctname').textContent, allConvs()]),
      [null, null, null, null, null, '', 'Connection 3', []], 'nothing of the account before');
    assert.equal(await ui.eval(() => document.querySelector('.dlgback')), null);
  });
});

test('the menu: entries, a click stops at it, switching to the running active one does nothing; the installer code once', async () => {
  const stand = runningStand().answer('installer_code', { value: 'K7QM-3XPA' });
  const two = [conn(), conn({ id: 'c2', name: '' })];
  await withPage(browser, { stand, init: laterParts, storage: english({ connections: two }) }, async ui => {
    await ui.page.clock.runFor(600);
    assert.deepEqual(await ui.eval(() => [document.querySelector('.dlgback textarea').value, document.querySelector('.dlgback .hint').textContent,
      document.activeElement.textContent]), ['K7QM-3XPA', 'The installer brought your code: check it and click Sign in.', 'Sign in']);
    await ui.page.keyboard.press('Escape');
    assert.equal(await ui.eval(() => document.querySelector('.dlgback')), null);
    // The desktop application deletes the installer's note as it reads it.
    stand.answer('installer_code', { value: null });
    await ui.reload();
    await ui.page.clock.runFor(600);
    assert.deepEqual([stand.argsOf('installer_code').length, await ui.eval(() => document.querySelector('.dlgback'))], [2, null]);

    await ui.eval(() => { if (settingsOpen) closeSettings(); running = true; online = true; });
    await ui.page.click('#acctbtn');
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('.acctmenu button')].map(b => [b.className, b.textContent])), [
      ['cur', '✓ Workcurrent · online'], ['', 'Quarn Cloud'], ['pick', '+ Add account'], ['', 'Use on phone…'], ['', 'Manage accounts…']]);
    await ui.page.click('#acctbtn');
    assert.equal(await ui.eval(() => document.querySelector('.acctmenu')), null, 'a second click closes it');
    await ui.page.click('#acctbtn');
    const n = stand.calls.length;
    await ui.page.click('.acctmenu button.cur');
    await ui.settle();
    assert.deepEqual(stand.calls.slice(n), [], 'the active one while running: nothing');
    assert.equal(await ui.eval(() => document.querySelector('.acctmenu')), null);

    // A drop-down open: the account button only closes it.
    await ui.eval(() => openSettings('general'));
    await ui.page.click('#spane .selbox');
    await ui.page.click('#acctbtn');
    assert.equal(await ui.eval(() => document.querySelectorAll('.menu').length), 0);

    stand.answer('control', { error: 'not connected to the server' });
    await ui.page.click('#acctbtn');
    await ui.page.click('.acctmenu button:nth-child(4)');
    await ui.settle();
    assert.deepEqual(stand.argsOf('control').at(-1), { msg: { t: 'mobile_pair' } });
    assert.equal(await ui.eval(() => document.querySelector('.dlgback .dlg > b').textContent), 'not connected to the server');
    // The failed ask waits for nothing; the one that went opens its answer.
    const pairing = () => ui.eval(() => { closeDialogs(); showPhonePair('{}'); const b = document.querySelector('.dlgback .dlg > b'); return b && b.textContent; });
    assert.equal(await pairing(), null);
    stand.answer('control', { value: null });
    await ui.page.click('#acctbtn');
    await ui.page.click('.acctmenu button:nth-child(4)');
    await ui.settle();
    assert.equal(await pairing(), 'Scan with your phone');
  });
});

test('a stopped active account connects when clicked; the connection tab forgets the server states too', async () => {
  const stand = runningStand();
  await withPage(browser, { stand, init: laterParts, storage: english({ connections: [conn(), conn({ id: 'c2', name: 'B' })] }) }, async ui => {
    await ui.eval(() => { running = false; });
    await ui.eval(() => switchAccount('c1'));
    await ui.settle();
    assert.deepEqual(stand.commands().slice(-1), ['start']);
    await ui.eval(() => { account = { logged_in: true }; instText = 'A only'; subState = { ends_on: 'x' }; tkList = { on: true, tickets: [] }; openSettings('connection'); });
    await ui.page.click('#spane .connrow:nth-child(2) button');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [account, instText, subState, tkList]), [null, null, null, null]);
  });
});

test('subscription and ticket events; links opened and kept nowhere', async () => {
  const link = 'https://pay.example/s/SECRET-TOKEN-123';
  const stand = runningStand().answer('open_url', args => {
    if (!args.url.startsWith('https://')) throw 'only https links open';
    if (args.url.includes('FAIL')) throw 'cannot open ' + args.url;
    return null;
  });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => { online = true; account = { ask_button: 'Ask' }; openSettings('subscription'); });
    assert.deepEqual(await texts(ui, '#spane > .hint'), ['Loading…']);
    assert.deepEqual(stand.argsOf('control').slice(-2).map(a => a.msg.t), ['sub_get', 'ticket_list']);
    const ev = (kind, v) => ui.eval(([k, x]) => onBilling(k, typeof x === 'string' ? x : JSON.stringify(x)), [kind, v]);
    const note = () => ui.eval(() => { const n = document.querySelector('#spane > .note'); return n && [n.className, n.textContent]; });
    const now = await ui.eval(() => Date.now() / 1000);

    await ev('sub_state', { ends_on: '2025-05-01', days_left: 0, can_renew: false, why_not: 'not connected to the server',
      orders: [{ plan: 'S', months: 1, price: '9 €', paid_at: now, test: true, state: 'held' }, { plan: 'S', months: 3, price: '25 €', paid_at: now, end: now + 90 * 86400, invoice: 'F-7' }] });
    assert.deepEqual(await texts(ui, '#spane .setting .what'), ['Ends on' + await ui.eval(() => t('sub.endsD')), 'Renewnot connected to the server', 'S · 1 month · 9 €14/03/2025 · TEST · paid, on hold', 'S · 3 months · 25 €14/03/2025 · until 12/06/2025']);
    assert.equal(await ui.eval(() => document.querySelector('#spane .setting b + .hint, #spane .setting .hint').textContent), ' · ended');
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#spane button')].map(b => [b.textContent, b.disabled])),
      [['Renew', true], ['Ask', false], ['Invoice F-7', false]]);
    await ui.page.click('#spane .setting button.small');
    assert.deepEqual(stand.argsOf('control').at(-1).msg, { t: 'invoice_open', number: 'F-7' });

    // A link opens only in answer to the user's own ask, once, and only over https.
    await ev('sub_renew', { url: link });
    await ev('inv_open', { url: 'http://pay.example/i' });
    await ev('inv_open', { url: link });
    await ui.settle();
    assert.deepEqual(stand.argsOf('open_url'), [], 'a renewal nobody asked for, the invoice asked for over http, then again');
    assert.deepEqual(await note(), ['note err', await ui.eval(() => serverText('only https links open'))]);
    await ui.eval(() => subAsk(false));
    await ev('sub_renew', { url: link });
    await ev('sub_renew', { url: link });
    await ui.settle();
    assert.deepEqual(stand.argsOf('open_url'), [{ url: link }]);
    assert.deepEqual(await note(), ['note', 'The renewal page is open in your browser (good for 15 minutes). This page updates once you have paid.']);
    // No note shows a secret, from the browser's launcher or from the server.
    await ui.eval(() => subAsk(false));
    await ev('sub_renew', { url: link + '?FAIL' });
    await ui.settle();
    assert.deepEqual(await note(), ['note err', 'cannot open https://pay.example/•••']);
    for (const [text, secret] of SECRETS) {
      await ev('sub_error', { error: text });
      assert.ok(!(await note())[1].includes(secret), text);
    }
    await ev('sub_error', { error: 'not connected to the server' });
    assert.deepEqual(await note(), ['note err', 'not connected to the server']);
    await ev('sub_state', { ends_on: '', can_renew: true });
    assert.ok((await texts(ui, '#spane .setting')).some(x => x.includes('no end date')));
    stand.answer('control', args => { if (args.msg.t === 'sub_renew') throw 'not connected to the server'; });
    await ui.page.click('#spane button.primary');
    await ui.settle();
    assert.deepEqual([await note(), await ui.eval(() => subBusy)], [['note err', 'not connected to the server'], false]);
    assert.deepEqual(stand.argsOf('control').at(-1).msg, { t: 'sub_renew', lang: 'en' });
    stand.answer('control', { value: null });

    // Tickets: the unread count on the tab and the dot; the thread keeps the unsent reply while nothing changed.
    const nav = () => ui.eval(() => [document.querySelector('#snav [data-tab="support"]').textContent, document.querySelector('#snav [data-tab="support"]').hidden,
      E('opensettings').classList.contains('dotted')]);
    await ev('tk_list', { on: true, tickets: [{ id: 5, subject: 'A', state: 'open', last_by: 'support', updated_at: now, unread: 2 }, { id: 4, subject: 'B', state: 'open', last_by: 'me', updated_at: now, unread: 1 }] });
    assert.deepEqual(await nav(), ['Support (3)', false, true]);
    // A language switch changes the label at once and keeps the count.
    await ui.eval(() => { prefs.lang = 'fr'; applyLook(); });
    assert.equal((await nav())[0], await ui.eval(() => t('set.support') + ' (3)'));
    await ui.eval(() => { prefs.lang = 'en'; applyLook(); });
    await ev('tk_list', { on: true, tickets: [] });
    assert.deepEqual(await nav(), ['Support', false, false]);
    await ev('tk_list', { on: false, tickets: [] });
    assert.equal((await nav())[1], true);
    await ev('tk_list', { on: true, tickets: [{ id: 5, subject: HOSTILE[0], state: 'open', last_by: 'support', updated_at: now, unread: 1 }] });
    await ui.eval(() => openSettings('support'));
    assert.equal(await ui.eval(() => document.querySelector('#spane .setting.unread .what b').textContent), '#5 · ' + HOSTILE[0]);

    assert.deepEqual(await ui.eval(() => [document.querySelector('.tkform input').maxLength, document.querySelector('.tkform textarea').maxLength]), [120, 4000]);
    const n = stand.argsOf('control').length;
    await ui.page.fill('.tkform input', '  ');
    await ui.page.fill('.tkform textarea', 'text');
    await ui.page.click('.tkform button');
    assert.deepEqual([await texts(ui, '#spane > .note.err'), stand.argsOf('control').length], [['Write a subject and a message.'], n]);
    await ui.page.fill('.tkform input', 'Disk full');
    await ui.page.click('.tkform button');
    await ui.settle();
    assert.deepEqual(stand.argsOf('control').at(-1).msg, { t: 'ticket_new', subject: 'Disk full', text: 'text' });

    const thread = count => ({ ticket: { id: 5, subject: 'Disk full', state: 'open' },
      msgs: Array.from({ length: count }, (_, i) => ({ by: i % 2 ? 'support' : 'me', at: now, text: HOSTILE[i] })) });
    await ev('tk_thread', thread(2));
    assert.deepEqual(stand.argsOf('control').at(-1).msg, { t: 'ticket_list' });
    await ui.page.fill('#spane > textarea', 'my unsent reply');
    await ev('tk_thread', thread(2));
    assert.equal(await ui.eval(() => document.querySelector('#spane > textarea').value), 'my unsent reply', 'same ticket, same count: kept');
    await ev('tk_thread', thread(3));
    assert.equal(await ui.eval(() => document.querySelector('#spane > textarea').value), '', 'a new message: emptied');
    const when = await ui.eval(s => new Date(s * 1000).toLocaleString('en-GB'), now);
    assert.deepEqual(await texts(ui, '.tkmsg'), [0, 1, 2].map(i => (i % 2 ? 'Support' : 'Me') + ' · ' + when + HOSTILE[i]));
    assert.equal(await pwned(ui.page), false);

    // Switching accounts: nothing of it shows, the tabs ask again.
    await ui.eval(() => billingForget());
    assert.equal(await ui.eval(() => { renderSettings(); return E('spane').textContent; }), 'Contact supportLoading…');
    assert.deepEqual(await nav(), ['Support', false, false]);

    assert.equal(await ui.eval(l => recent.concat(logLines).some(x => x.includes(l)) || document.body.innerHTML.includes(l), link), false, 'the link is nowhere');
  });
});
