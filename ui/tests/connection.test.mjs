// The connection tab: the invite steps and box, the connection and server
// fields, Pause, and redrawing under status lines without wiping typing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';
import { english, conn, runningStand, commit, stored, texts } from './settings-kit.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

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
    // Whole, but its server is unencrypted and elsewhere: said so, not called garbled.
    const open = 'varnel1.' + Buffer.from(JSON.stringify({ u: 'WS://b.example', c: 'OPEN-1' })).toString('base64url');
    assert.deepEqual(await paste(open), ['hint status-err', "This invite's server is not encrypted (ws://) and is not on this computer; ask for an invite with a wss:// address."]);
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
  await withPage(browser, { stand: runningStand(), storage: english({ connections: [conn()] }) }, async ui => {
    await ui.eval(() => openSettings('connection'));
    const syncs = () => ui.stand.commands().filter(c => c === 'set_folders').length;
    const loaded = syncs();
    assert.equal(await ui.eval(() => document.querySelector('#spane details')), null);
    await commit(ui, '#spane .grid input:nth-of-type(1)', '  Home  ');
    assert.equal((await stored(ui)).connections[0].name, 'Home');
    assert.equal(syncs(), loaded + 1, 'the folders are handed over again');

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
