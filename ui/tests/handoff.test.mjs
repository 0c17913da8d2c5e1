// Handing a conversation over to a new one: the summary request, taking the
// summary over into the new conversation's box (and its draft), the cases that
// end it without a new conversation, and the idle note on a faked clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', model: 'opus' }) };
const standOf = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const NOW = Date.parse('2025-03-16T12:00:00Z');

// The conversation list's new conversation, until that part of the page exists.
async function open(ui, id, running) {
  await ui.eval(([id, running]) => {
    closeSettings();
    if (typeof newConversation !== 'function') {
      window.newConversation = () => { closeSettings(); current = null; wantNew = false; switchDraft(''); resetChat(); };
    }
    current = id;
    sessions = [{ id, title: 'Parser work', running }];
    switchDraft(id);
    resetChat();
    render('user', 'Fix the parser');
    render('text', 'An earlier answer');
    render('stats', JSON.stringify({ input: 10, output: 5, context: 1000 }));
  }, [id, running]);
}

const notes = ui => ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.className + ':' + n.textContent));
const sends = stand => stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send');

test('the summary goes into a new conversation\'s box and survives a restart as its draft', async () => {
  const stand = standOf();
  await withPage(browser, { stand, storage }, async ui => {
    await open(ui, 'c1', false);
    await ui.page.click('#input');
    await ui.page.keyboard.type('/handoff');
    await ui.page.keyboard.press('Enter');
    await ui.settle();
    const prompt = await ui.eval(() => t('handoff.prompt'));
    assert.deepEqual(sends(stand), [{ t: 'chat_send', session: 'c1', text: prompt, model: 'opus', effort: null, images: [], folder: null, plan: false }]);
    // A second click while it is under way sends nothing more.
    await ui.eval(() => startHandoff());
    assert.equal(sends(stand).length, 1);

    const summary = '## Goal\nFix the parser.\n\n' + HOSTILE.join('\n');
    await ui.eval(s => {
      render('user', t('handoff.prompt'));
      render('text', '  ' + s + '\n');
      render('stats', JSON.stringify({ input: 10, output: 5, context: 2000 }));
    }, summary);
    const want = 'I am carrying on work started in another conversation. Here is its handover summary:\n\n' + summary.trim();
    assert.deepEqual(await ui.eval(() => [current, handoff, E('input').value]), [null, null, want]);
    assert.deepEqual(await notes(ui), ['note:The handover summary is in the composer. Read it, change what you want, then send.']);
    assert.equal(sends(stand).length, 1, 'nothing is sent');
    assert.ok(await ui.eval(() => parseFloat(E('input').style.height) <= 240));
    assert.equal(await pwned(ui.page), false);
    await ui.reload();
    assert.equal(await ui.eval(() => E('input').value), want);
  });
});

test('a running conversation, a failed request, a switch meanwhile and a turn without text hand nothing over', async () => {
  const stand = standOf();
  await withPage(browser, { stand, storage }, async ui => {
    // Running: the note, nothing sent.
    await open(ui, 'c1', true);
    await ui.eval(() => handoffButton().click());
    assert.deepEqual((await notes(ui)).at(-1), 'note:This conversation is still running: wait for it to stop.');
    assert.equal(sends(stand).length, 0);

    // The request fails: no handover under way.
    await open(ui, 'c1', false);
    stand.answer('control', { error: 'not connected to the server' });
    await ui.eval(() => startHandoff());
    assert.deepEqual([await ui.eval(() => handoff), (await notes(ui)).at(-1)], [null, 'note err:Not sent: not connected to the server']);
    stand.answer('control', { value: null });

    // Another conversation opened while the summary is written: nothing moves when the turn ends.
    await ui.eval(() => startHandoff());
    await open(ui, 'c2', false);
    await ui.eval(() => { render('text', 'A summary for c1'); render('stats', '{}'); });
    assert.deepEqual(await ui.eval(() => [current, E('input').value]), ['c2', '']);

    // The summary turn ends with no text of its own: the earlier answer is not taken for it.
    await ui.eval(() => startHandoff());
    await ui.eval(() => render('stats', '{}'));
    assert.deepEqual(await ui.eval(() => [current, handoff, E('input').value]), ['c2', null, '']);
    // Nor with blank text.
    await ui.eval(() => startHandoff());
    await ui.eval(() => { render('text', '   \n'); render('stats', '{}'); });
    assert.deepEqual(await ui.eval(() => [current, E('input').value]), ['c2', '']);
  });
});

test('the idle note: from 80,000 tokens, an hour quiet, not running, once per quiet spell', async () => {
  const history = (ctx, agoMs) => ({
    session: 'c1', more: false, before: null,
    events: [
      { id: 1, kind: 'user', text: 'Fix it', at: (NOW - agoMs - 1000) / 1000 },
      { id: 2, kind: 'stats', text: JSON.stringify({ context: ctx }), at: (NOW - agoMs) / 1000 },
    ],
  });
  const idle = ui => ui.eval(() => [...msgs.querySelectorAll('.note.idle')].map(n => n.className + ':' + n.firstChild.textContent + '|' + n.querySelector('button.notebtn').textContent));
  const CASES = [
    // context, quiet for, running, notes
    [90000, 2.5 * 3600000, false, ['note warn idle:This conversation holds about 90.0k of context and has not moved for 3 h: the next message will have all of it processed again, and every turn after carries it too.|New conversation with a summary']],
    [50000, 2.5 * 3600000, false, []],
    [90000, 3000000, false, []],
    [90000, 2.5 * 3600000, true, []],
  ];
  for (const [ctx, ago, running, want] of CASES) {
    await withPage(browser, { stand: standOf(), storage, time: NOW }, async ui => {
      await ui.eval(([page, running]) => {
        closeSettings();
        current = 'c1';
        sessions = [{ id: 'c1', running }];
        drawHistory(page);
      }, [history(ctx, ago), running]);
      assert.deepEqual(await idle(ui), want, JSON.stringify([ctx, ago, running]));
    });
  }

  // Left open: the note comes within 5 minutes of the hour passing, once; a live event re-arms it.
  await withPage(browser, { stand: standOf(), storage, time: NOW }, async ui => {
    await ui.eval(page => { closeSettings(); current = 'c1'; sessions = [{ id: 'c1', running: false }]; drawHistory(page); }, history(90000, 0));
    await ui.page.clock.runFor(3500000);
    assert.deepEqual(await idle(ui), []);
    await ui.page.clock.runFor(400000);
    assert.equal((await idle(ui)).length, 1);
    assert.match((await idle(ui))[0], /not moved for 1 h/);
    await ui.page.clock.runFor(3 * 3600000);
    assert.equal((await idle(ui)).length, 1, 'once per quiet spell');
    await ui.eval(() => render('text', 'back again'));
    await ui.page.clock.runFor(3900000);
    assert.equal((await idle(ui)).length, 2);
  });
});
