// Question cards and plan approval: the answers each card sends, settling on
// the server's answer with its wording, expiry, a failed send, hostile texts,
// and plan mode per conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const controlStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const sent = ui => ui.stand.argsOf('control').map(a => a.msg);
const card = (ui, id) => ui.eval(q => {
  const c = [...msgs.querySelectorAll('.qcard')].find(x => x.dataset.qid === q);
  const state = c.querySelector('.qstate');
  return {
    cls: c.className,
    on: [...c.querySelectorAll('.opt.on b')].map(b => b.textContent),
    state: state ? state.className + ':' + state.textContent : null,
    submit: c.querySelector('.qrow2 .primary') ? !c.querySelector('.qrow2 .primary').disabled : null,
    disabled: [...c.querySelectorAll('button, input, textarea')].every(x => x.disabled),
  };
}, String(id));
const q = (question, options, extra = {}) => ({ question, options: options.map(l => (typeof l === 'string' ? { label: l } : l)), ...extra });

test('question cards: the answer objects sent for picks, typed text, several questions and skipping', async () => {
  await withPage(browser, { stand: controlStand(), storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => { current = 'c1'; });
    const draw = (id, questions) => ui.eval(([i, qs]) => renderCard('question', JSON.stringify({ id: i, questions: qs })), [id, questions]);
    const sel = id => `.qcard[data-qid="${id}"]`;

    // One single-choice question: a pick answers at once, with no submit button.
    await draw(1, [q('Which?', [{ label: 'A', description: 'the first' }, 'B'], { header: 'Pick' })]);
    assert.equal(await ui.eval(() => msgs.querySelector('.qcard .qrow2 .primary')), null);
    assert.deepEqual(await ui.eval(() => [...msgs.querySelector('.qcard').querySelectorAll('.qh, .qt, .opt')].map(e => e.textContent)),
      ['Pick', 'Which?', 'Athe first', 'B']);
    await ui.page.click(`${sel(1)} .opt >> nth=1`);
    await ui.settle();
    // Typing and Enter answers with the text instead.
    await draw(2, [q('Which?', ['A', 'B'])]);
    await ui.page.fill(`${sel(2)} .qother`, '  my own  ');
    await ui.page.press(`${sel(2)} .qother`, 'Enter');
    await ui.settle();

    // Multiple choice: picks in the order made, then the text; submit disabled
    // until something is picked or typed; a second question left empty is left out.
    await draw(3, [q('Which ones?', ['A', 'B', 'C'], { multiSelect: true }), q('Why?', ['X'])]);
    assert.equal((await card(ui, 3)).submit, false);
    await ui.page.fill(`${sel(3)} .qother >> nth=1`, '   ');
    assert.equal((await card(ui, 3)).submit, false, 'blanks are not an answer');
    await ui.page.click(`${sel(3)} .opt >> nth=2`);
    assert.equal((await card(ui, 3)).submit, true);
    await ui.page.click(`${sel(3)} .opt >> nth=0`);
    await ui.page.click(`${sel(3)} .opt >> nth=1`);
    await ui.page.click(`${sel(3)} .opt >> nth=1`);
    await ui.page.click(`${sel(3)} .opt >> nth=1`);
    await ui.page.fill(`${sel(3)} .qother >> nth=0`, 'also D');
    assert.deepEqual((await card(ui, 3)).on, ['A', 'B', 'C']);
    await ui.page.click(`${sel(3)} .qrow2 .primary`);
    await ui.settle();
    assert.deepEqual(await card(ui, 3), { cls: 'qcard sending', on: ['A', 'B', 'C'], state: null, submit: false, disabled: true });

    await draw(4, [q('Skip me?', ['A']), q('Or me?', ['B'])]);
    await ui.page.click(`${sel(4)} .qrow2 .ghost`);
    await ui.settle();

    // A single-choice question in a card of two: a pick replaces the earlier one
    // and typing clears the pick.
    await draw(5, [q('One', ['A', 'B']), q('Two', ['C'])]);
    await ui.page.click(`${sel(5)} .opt >> nth=0`);
    await ui.page.click(`${sel(5)} .opt >> nth=1`);
    assert.deepEqual((await card(ui, 5)).on, ['B']);
    await ui.page.fill(`${sel(5)} .qother >> nth=0`, 'typed');
    assert.deepEqual((await card(ui, 5)).on, []);
    await ui.page.press(`${sel(5)} .qother >> nth=0`, 'Enter');
    await ui.settle();
    // A question's words are the key of its answer, whatever they are.
    await draw(6, [q('__proto__', ['A', 'B'])]);
    await ui.page.click(`${sel(6)} .opt >> nth=1`);
    await ui.settle();

    assert.deepEqual(sent(ui), [
      { t: 'chat_answer', session: 'c1', id: '1', answer: { answers: { 'Which?': 'B' } } },
      { t: 'chat_answer', session: 'c1', id: '2', answer: { answers: { 'Which?': 'my own' } } },
      { t: 'chat_answer', session: 'c1', id: '3', answer: { answers: { 'Which ones?': 'C, A, B, also D' } } },
      { t: 'chat_answer', session: 'c1', id: '4', answer: { skipped: true } },
      { t: 'chat_answer', session: 'c1', id: '5', answer: { answers: { One: 'typed' } } },
      { t: 'chat_answer', session: 'c1', id: '6', answer: { answers: JSON.parse('{"__proto__": "B"}') } },
    ]);
  });
});

test('plan and step approval cards: their answers, the feedback box, and what they show', async () => {
  await withPage(browser, { stand: controlStand(), storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => {
      renderCard('plan', JSON.stringify({ id: 'p1', plan: '1. read\n2. **change**' }));
      renderCard('plan', JSON.stringify({ id: 'p2', plan: 'x' }));
      renderCard('plan', JSON.stringify({ id: 'p3', plan: 'y' }));
      renderCard('approve', JSON.stringify({ id: 'a1', title: 'Bash(rm -rf build)', name: 'Bash', command: 'rm -rf build', input: 'ignored' }));
      renderCard('approve', JSON.stringify({ id: 'a2', name: 'Edit', old: 'a\nb', new: 'a\nc' }));
      renderCard('approve', JSON.stringify({ id: 'a3', input: 'raw input' }));
    });
    const look = await ui.eval(() => [...msgs.querySelectorAll('.qcard')].map(c => [c.className, c.dataset.session,
      [...c.children].map(n => n.className + ':' + n.textContent)]));
    assert.deepEqual(look[0], ['qcard plancard', '', ['ptop:📋 Claude\'s plan', 'm ai plan:readchange', 'row:Approve and goSuggest changes',
      'fb:Send back']]);
    assert.equal(await ui.eval(() => msgs.querySelector('.plan').innerHTML), '<span class="li n" data-n="1.">read</span><span class="li n" data-n="2."><b>change</b></span>');
    assert.deepEqual(look[3][2], ['ptop:Claude wants to do this', 'atitle:Bash(rm -rf build)', 'abody:$ rm -rf build', 'row:AllowDenyor type what it should do instead']);
    assert.deepEqual(look[4][2].slice(1, 3), ['atitle:Edit', 'abody:  a- b+ c']);
    assert.deepEqual(look[5][2].slice(1, 3), ['atitle:', 'abody:raw input']);

    await ui.page.click('.qcard[data-qid="p1"] .row .primary');
    await ui.page.click('.qcard[data-qid="p2"] .row .ghost');
    assert.equal(await ui.eval(() => document.activeElement.localName), 'textarea');
    await ui.page.fill('.qcard[data-qid="p2"] textarea', '  use the other file  ');
    await ui.page.click('.qcard[data-qid="p2"] .fb .primary');
    await ui.page.click('.qcard[data-qid="p3"] .row .ghost');
    await ui.page.click('.qcard[data-qid="p3"] .fb .primary');
    await ui.page.click('.qcard[data-qid="a1"] .primary');
    await ui.page.click('.qcard[data-qid="a2"] .ghost');
    await ui.settle();
    assert.deepEqual(sent(ui).map(m => [m.id, m.answer]), [
      ['p1', { approve: true }], ['p2', { approve: false, feedback: 'use the other file' }], ['p3', { approve: false, feedback: '' }],
      ['a1', { approve: true }], ['a2', { approve: false }]]);
  });
});

test('settling: each wording, yes or no, the options shown as chosen, an answer for no card as a note, expiry', async () => {
  await withPage(browser, { stand: controlStand(), storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const ids = ['s', 't', 'k', 'a1', 'a2', 'p1', 'p2', 'p3', 'q1', 'open'];
    await ui.eval(list => {
      for (const id of list) {
        renderCard('question', JSON.stringify({ id, questions: [{ question: 'Q?', multiSelect: true, options: [{ label: 'A' }, { label: 'B, C' }, { label: 'B' }, { label: 'C' }] }] }));
      }
    }, ids);
    const answers = [
      { id: 's', stopped: true, typed: true }, { id: 't', typed: true }, { id: 'k', skipped: true },
      { id: 'a1', act: true, approve: true }, { id: 'a2', act: true, approve: false },
      { id: 'p1', approve: true }, { id: 'p2', approve: false, feedback: 'smaller' }, { id: 'p3', approve: false, feedback: '' },
      { id: 'q1', answers: { 'Q?': 'B, C', 'R?': 'A' } },
      { id: 'gone', typed: true },
    ];
    await ui.eval(list => { list.forEach(a => closeCard(JSON.stringify(a))); closeCard('not json'); }, answers);
    const got = [];
    for (const id of ids.slice(0, -1)) got.push(await card(ui, id));
    assert.deepEqual(got.map(c => c.state), [
      'qstate no:Stopped without an answer', 'qstate yes:Answered in the message box instead', 'qstate no:Not answered: Claude decides',
      'qstate yes:allowed', 'qstate no:denied', 'qstate yes:✓ Approved; plan mode is off', 'qstate no:Sent back：smaller', 'qstate no:Sent back',
      'qstate yes:✓ Answered: B, C；A']);
    assert.ok(got.every(c => c.cls === 'qcard done' && c.disabled));
    // "B, C" is a label of its own, yet the pieces are "B", "C" and "A".
    assert.deepEqual(got[8].on, ['A', 'B', 'C']);
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll(':scope > .note')].map(n => n.className + ':' + n.textContent)),
      ['note:Answered in the message box instead']);

    // A second answer replaces the state line; expiry leaves settled cards alone.
    await ui.eval(() => { closeCard(JSON.stringify({ id: 't', skipped: true })); expireCards(); });
    assert.equal((await card(ui, 't')).state, 'qstate no:Not answered: Claude decides');
    assert.equal(await ui.eval(() => msgs.querySelectorAll('[data-qid="t"] .qstate').length), 1);
    assert.deepEqual(await card(ui, 'open'), { cls: 'qcard done', on: [], state: 'qstate no:No longer waiting (the turn ended)', submit: false, disabled: true });

    // Older history drawn apart: its answers settle the cards there.
    const apart = await ui.eval(() => {
      sink = el('div');
      renderCard('question', JSON.stringify({ id: 'h', questions: [{ question: 'Old?', options: [{ label: 'Y' }] }] }));
      closeCard(JSON.stringify({ id: 'h', answers: { 'Old?': 'Y' } }));
      const c = sink.querySelector('.qcard');
      sink = null;
      return [c.className, c.querySelector('.qstate').textContent];
    });
    assert.deepEqual(apart, ['qcard done', '✓ Answered: Y']);
  });
});

test('a failed send gives the card back and says why; hostile texts stay text and the id never reaches a selector', async () => {
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { error: 'not connected to the server' });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => renderCard('question', JSON.stringify({ id: 9, questions: [{ question: 'Q', options: [{ label: 'A' }, { label: 'B' }], multiSelect: true }] })));
    await ui.page.click('.qcard .opt >> nth=0');
    await ui.page.click('.qcard .qrow2 .primary');
    await ui.settle();
    assert.deepEqual(await card(ui, 9), { cls: 'qcard', on: ['A'], state: null, submit: true, disabled: false });
    assert.deepEqual(await ui.eval(() => [msgs.querySelector(':scope > .note.err').textContent, serverText('not connected to the server')]),
      ['not connected to the server', 'not connected to the server']);

    const id = '"]</div><img src=x onerror="window.__pwned=1">';
    const r = await ui.eval(([h, qid]) => {
      msgs.textContent = '';
      renderCard('question', JSON.stringify({ id: qid, questions: [{ question: h[0], header: h[1], options: [{ label: h[2], description: h[3] }] }] }));
      renderCard('plan', JSON.stringify({ id: 'p', plan: h[0] + '\n' + h[1] }));
      renderCard('approve', JSON.stringify({ id: 'a', title: h[2], command: h[1], old: h[0], new: h[2] }));
      closeCard(JSON.stringify({ id: qid, answers: { [h[0]]: h[2] } }));
      closeCard(JSON.stringify({ id: 'nowhere', answers: { [h[0]]: h[1] } }));
      closeCard(JSON.stringify({ id: 'p', approve: false, feedback: h[2] }));
      return {
        texts: [...msgs.querySelectorAll('.qh, .qt, .opt b, .opt small, .atitle')].map(e => e.textContent),
        state: msgs.querySelector('.qcard').querySelector('.qstate').textContent,
        qid: msgs.querySelector('.qcard').dataset.qid,
        note: msgs.querySelector(':scope > .note').textContent,
        plan: msgs.querySelector('.plancard .qstate').textContent,
        imgs: msgs.querySelectorAll('img').length,
      };
    }, [HOSTILE, id]);
    assert.deepEqual(r, {
      texts: [HOSTILE[1], HOSTILE[0], HOSTILE[2], HOSTILE[3], HOSTILE[2]],
      state: '✓ Answered: ' + HOSTILE[2], qid: id, note: '✓ Answered: ' + HOSTILE[1], plan: 'Sent back：' + HOSTILE[2], imgs: 0,
    });
    await new Promise(res => setTimeout(res, 200));
    assert.equal(await pwned(ui.page), false);
    await ui.eval(() => renderCard('question', 'not json'));
    assert.equal(await ui.eval(() => msgs.querySelectorAll('.qcard').length), 3);
  });
});

test('plan mode per conversation on its chip; a card ends the open step group', async () => {
  await withPage(browser, { stand: controlStand(), storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const chip = () => ui.eval(() => [E('planchip').classList.contains('on'), E('planchip').title, planOn()]);
    assert.deepEqual(await chip(), [false, 'Plan mode: Claude only looks around and presents a plan; it changes things once you approve', false]);
    await ui.page.click('#planchip');
    assert.deepEqual(await chip(), [true, 'Plan mode is on: Claude reads only and presents a plan first (click to turn off)', true]);
    assert.deepEqual(await ui.eval(() => [...planBy]), [['', true]]);
    await ui.eval(() => { current = 'c1'; drawPlanChip(); });
    assert.deepEqual(await chip(), [false, 'Plan mode: Claude only looks around and presents a plan; it changes things once you approve', false]);

    const order = await ui.eval(() => {
      newTurn();
      group();
      turn.streaming = el('div');
      renderCard('plan', JSON.stringify({ id: 1, plan: 'p' }));
      return [turn.group, turn.streaming, [...msgs.children].slice(-2).map(n => n.className)];
    });
    assert.deepEqual(order, [null, null, ['steps', 'qcard plancard']]);
  });
});
