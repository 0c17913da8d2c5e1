// The window's side of the local bridge, reached the way the bridge reaches
// it: an evaluated script that parses the call's JSON text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Exactly the script the bridge evaluates in the window for one call.
const bridgeCall = (ui, call) =>
  ui.page.evaluate('window.__bridgeInvoke && window.__bridgeInvoke(JSON.parse(' + JSON.stringify(JSON.stringify(call)) + '))');

const replies = stand => stand.argsOf('bridge_reply');

test('pseudo-commands: the varnel- entries unparsed in storage order, the version, the recent events', async () => {
  const prefs = JSON.stringify({ look: 'official', lang: 'en' });
  const storage = { 'varnel-prefs': prefs, loginCheckDay: '2025-03-14', 'varnel-drafts': '{"x":"draft"}', 'varnel-history': '[1,2]' };
  const stand = new Stand().answer('bridge_reply', { value: null });
  await withPage(browser, { stand, storage }, async ui => {
    await ui.eval(() => { for (let i = 0; i < 300; i++) logRecent('event:text', 'e' + i); });
    const want = await ui.eval(() => {
      const out = {};
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k.startsWith('varnel-')) out[k] = localStorage.getItem(k);
      }
      return Object.keys(out);
    });
    const calls = [
      { client: 1, id: 1, cmd: '__prefs', args: null },
      { client: 1, id: 2, cmd: '__version', args: {} },
      { client: 2, id: 3, cmd: '__recent' },
      { client: 2, id: 4, cmd: '__recent', args: { n: 10 } },
      { client: 2, id: 5, cmd: '__recent', args: { n: 500 } },
      { client: 2, id: 6, cmd: '__recent', args: { n: 0 } },
      { client: 2, id: 7, cmd: '__recent', args: { n: -5 } },
      { client: 2, id: 8, cmd: '__recent', args: { n: 2.5 } },
      { client: 2, id: 9, cmd: '__recent', args: { n: '10' } },
      { client: 2, id: 10, cmd: '__recent', args: { n: 'ten' } },
      { client: 2, id: 11, cmd: '__recent', args: { n: true } },
    ];
    for (const c of calls) await bridgeCall(ui, c);
    await ui.settle();
    const got = replies(stand);
    assert.deepEqual(got.map(r => [r.client, r.id, r.ok]), calls.map(c => [c.client, c.id, true]));
    assert.deepEqual(Object.keys(got[0].value), want, 'in storage order');
    assert.ok(want.includes('varnel-privacy') && !want.includes('loginCheckDay'));
    assert.deepEqual([got[0].value['varnel-prefs'], got[0].value['varnel-drafts'], got[0].value['varnel-history']],
      [await ui.eval(() => localStorage.getItem('varnel-prefs')), '{"x":"draft"}', '[1,2]'], 'texts, unparsed');
    assert.equal(got[1].value, '0.1.38');
    const tail = n => got[n].value.map(e => e.split(' ').at(-1));
    const last = k => Array.from({ length: k }, (_, i) => 'e' + (300 - k + i));
    assert.deepEqual([tail(2), tail(3), tail(4), tail(5)], [last(60), last(10), last(300), last(60)]);
    assert.deepEqual([tail(6), tail(7), tail(8), tail(9), tail(10)], [last(60), last(2), last(10), last(60), last(60)],
      'n as a number or a numeric text, at least one entry');
  });
  await withPage(browser, { stand: new Stand().answer('bridge_reply', { value: null }), storage: {}, privacy: false }, async ui => {
    await ui.eval(() => localStorage.clear());
    await bridgeCall(ui, { client: 3, id: 1, cmd: '__prefs', args: null });
    await ui.settle();
    assert.deepEqual(replies(ui.stand), [{ client: 3, id: 1, ok: true, value: {} }]);
  });
});

test('commands run as the window runs them; failures untranslated; calls independent; a refused answer ignored', async () => {
  const stand = new Stand()
    .answer('bridge_reply', args => { if (args.id === null || args.id === 'x') throw 'invalid argument id'; return null; })
    .answer('list_dir', { value: [['src', true]], delay: 1000 })
    .answer('control', { error: 'not connected to the server' })
    .answer('echo', args => args);
  await withPage(browser, { stand, storage: { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'fr' }) } }, async ui => {
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    assert.equal(await bridgeCall(ui, { client: 1, id: 1, cmd: 'list_dir', args: { root: '/p', rel: '' } }), undefined, 'nothing given back');
    await bridgeCall(ui, { client: 1, id: 2, cmd: 'control', args: { msg: { t: 'chat_list' } } });
    await bridgeCall(ui, { client: 2, id: 3, cmd: 'echo', args: null });
    await bridgeCall(ui, { client: 2, id: 4, cmd: 'nope', args: { a: 1 } });
    await bridgeCall(ui, { client: 2, id: null, cmd: 'echo', args: { a: 1 } });
    await bridgeCall(ui, { client: 2, id: 'x', cmd: '__version' });
    await ui.settle();
    assert.deepEqual(replies(stand).filter(r => typeof r.id === 'number'), [
      { client: 1, id: 2, ok: false, value: 'not connected to the server' },
      { client: 2, id: 3, ok: true, value: {} },
      { client: 2, id: 4, ok: false, value: 'Command nope not found' },
    ], 'a slow command holds up nothing');
    await ui.page.clock.runFor(1000);
    await ui.settle();
    assert.deepEqual(replies(stand).at(-1), { client: 1, id: 1, ok: true, value: [['src', true]] });
    assert.deepEqual(stand.argsOf('control'), [{ msg: { t: 'chat_list' } }]);
    assert.deepEqual(stand.argsOf('list_dir'), [{ root: '/p', rel: '' }]);
    assert.equal(replies(stand).length, 6, 'each call answered once, refused answers included');
  });
});

test('a page running over the bridge installs nothing', async () => {
  await withPage(browser, { init: ['window.__Quarn_REMOTE = true;'] }, async ui => {
    assert.equal(await ui.eval(() => typeof window.__bridgeInvoke), 'undefined');
    assert.equal(await bridgeCall(ui, { client: 1, id: 1, cmd: '__version' }), undefined);
    await ui.settle();
    assert.deepEqual(replies(ui.stand), []);
  });
});
