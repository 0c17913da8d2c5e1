// The conversation view and the chat intake: a live turn and the same events
// as a history page, the intake's routing table, the view's edge cases, an
// older page that keeps the view steady, hostile texts, and screens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';
import { FakeServer, chat, reply } from './server.mjs';
import { HOSTILE, SECRETS, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const prefsOf = (lang, extra) => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang, ...extra }) });
const AT = Date.parse('2025-03-14T09:26:53Z') / 1000;

// One turn: the user, thinking, a device tool with its result, a step of the
// container's own tools, a reply in pieces, the figures and the end.
const TURN = [
  ['user', 'Fix the parser'],
  ['thinking_delta', 'Look at '],
  ['thinking_delta', 'parse.rs first'],
  ['thinking', 'Look at parse.rs first'],
  ['tool_call', 'fs_edit({"path":"src/parse.rs","old_text":"a","new_text":"b"})'],
  ['tool_result', 'edited 1 place'],
  ['step', JSON.stringify({ id: 's1', name: 'Bash', title: 'Bash(cargo test)', command: 'cargo test' })],
  ['step_done', JSON.stringify({ id: 's1', text: 'ok: 12 passed', lines: 1 })],
  ['delta', 'Fixed **the** '],
  ['delta', 'parser.'],
  ['text', 'Fixed **the** parser.'],
  ['mark', 'm-1'],
  ['stats', JSON.stringify({ input: 1200, output: 300, cache_read: 500, cost_usd: 0.0123, ms: 8200, context: 2000 })],
];
const records = list => list.map(([kind, text], i) => ({ id: i + 1, at: AT + i, kind, text }));

// The view's markup without what only a live drawing has or what depends on the clock.
const viewMarkup = (ui, drop = []) => ui.eval(drop => {
  const copy = msgs.cloneNode(true);
  copy.querySelectorAll(['time.when', '.liverow', ...drop].join(', ')).forEach(n => n.remove());
  copy.querySelectorAll('.live').forEach(n => n.classList.remove('live'));
  return copy.innerHTML;
}, drop);

const openStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });

async function openConversation(ui, id = 'c1', extra = {}) {
  await ui.eval(([id, extra]) => {
    closeSettings();
    sessions = [{ id, title: 'Parser work', running: false, ...extra }];
    current = id;
  }, [id, extra]);
}

test('a live turn and the same events as history pages draw the same view', async () => {
  const server = new FakeServer().on('chat_history', msg => reply(chat.history(msg.session, records(TURN), false, null)));
  const stand = openStand();
  stand.server = server;
  await withPage(browser, { stand, storage: prefsOf('en', { stats: { enabled: true, fields: { tokens: true, time: true } } }) }, async ui => {
    await openConversation(ui);
    // An opened conversation with nothing stored yet, then the turn live.
    await ui.stand.emitJson('varnel-chat', chat.history('c1', [], false, null));
    for (const [kind, text] of TURN) await ui.stand.emitJson('varnel-chat', chat.event('c1', kind, text));
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'status', 'idle'));
    const live = await viewMarkup(ui);
    const shape = await ui.eval(() => ({
      user: msgs.querySelector('.m.user').firstChild.data,
      steps: msgs.querySelector('details.steps > summary').textContent,
      think: msgs.querySelector('details.think > summary').textContent,
      seeDiff: !!msgs.querySelector('details.tool[data-k="edit"] .seediff'),
      reply: msgs.querySelector('.m.ai').innerHTML.replace(/<(time|button).*$/, ''),
      stats: msgs.querySelector('.statsline').textContent,
      redo: !!msgs.querySelector('.m.user .edit'),
      turns: convStats.turns,
      steps2: convStats.steps,
      tokens: convStats.tokens,
    }));
    assert.deepEqual(shape, {
      user: 'Fix the parser', steps: 'ran 1 command(s) · edited 1 time(s) · took 8.2s', think: 'Thinking', seeDiff: true,
      reply: 'Fixed <b>the</b> parser.', stats: 'Tokens 2.0k · Time 8.2s', redo: true, turns: 1, steps2: 2, tokens: 2000,
    });

    // The newest page of the same events.
    await ui.eval(() => loadHistory('c1'));
    await ui.settle();
    await ui.page.waitForFunction(() => msgs.querySelector('.statsline'));
    assert.equal(await viewMarkup(ui), live);

    // The same records as an older page: drawn apart, so nothing that acts
    // again (see-diff) and no rewind point before its first message.
    await ui.eval(recs => {
      resetChat();
      drawHistory({ session: 'c1', events: recs, more: false, before: 99 });
    }, records(TURN));
    assert.equal(await viewMarkup(ui), live.replace(/<button class="seediff"[^>]*>[^<]*<\/button>/, ''));
  });
});

test('the intake routes each message: handlers, state and the recent-events list', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en') }, async ui => {
    await openConversation(ui);
    // The registered handlers are swapped for recorders, each named by the kind it is registered for.
    await ui.eval(() => {
      for (const [kind] of chatAnswers) chatAnswers.set(kind, (...a) => window.__harness.note(kind, a));
    });
    const step = (msg, look = () => null) => ui.eval(async ([msg, look]) => {
      const n = recent.length;
      window.__harness.emit('varnel-chat', typeof msg === 'string' ? msg : JSON.stringify(msg));
      // eslint-disable-next-line no-eval
      return { logged: recent.length - n, state: (0, eval)(`(${look})`)() };
    }, [msg, String(look)]);
    const ev = (session, kind, text) => ({ t: 'event', session, kind, text });
    const CASES = [
      // message, the handler it reaches, whether it is recorded
      [ev('c1', 'file_data', '{"data":"secret"}'), 'file_data', 0],
      [ev('c1', 'conv_part', '{"data":"secret"}'), 'conv_*', 0],
      [ev('c1', 'undo_done', '{}'), 'undo_done', 0],
      [ev('c1', 'shell_done', 'out'), 'shell_done', 0],
      [ev('', 'lbackup_chunk', '{"data":"secret"}'), 'lbackup_chunk', 0],
      [ev('', 'sub_link', '{"url":"https://pay.example"}'), 'sub_*', 0],
      [ev('c1', 'sub_link', 'x'), null, 1],
      [ev('c1', 'whatever_new', 'x'), null, 1],
      ['{not json', null, 0],
      [{ t: 'nothing_known' }, null, 1],
      [{ t: 'sessions', sessions: [{ id: 'c1', title: 'Parser work' }] }, null, 0],
    ];
    for (const [msg, hook, logged] of CASES) {
      const before = ui.stand.log().length;
      const got = await step(msg);
      const calls = ui.stand.log().slice(before).filter(e => e.startsWith('fn:')).map(e => e.slice(3).split('(')[0]);
      assert.deepEqual([calls, got.logged], [hook ? [hook] : [], logged], JSON.stringify(msg));
    }
    assert.equal(await ui.eval(() => recent.some(l => l.includes('secret') || l.includes('pay.example'))), false);
    // Content stays out of the list even when no part takes it.
    await ui.eval(() => { chatAnswers.delete('file_part'); });
    assert.equal((await step(ev('c1', 'file_part', '{"data":"secret"}'))).logged, 0);
    // An event is recorded with its session's first 8 characters.
    await step(ev('c1234567890', 'status', 'running'));
    assert.match(await ui.eval(() => recent.at(-1)), / event:status c1234567 running$/);
    assert.equal(await ui.eval(() => msgs.querySelectorAll('.m, .note').length), 0, 'nothing drawn');
  });
});

test('new conversations, echoes, errors, status and account events', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en') }, async ui => {
    await ui.eval(() => closeSettings());
    await ui.focus(false);
    const emit = (session, kind, text) => ui.stand.emitJson('varnel-chat', chat.event(session, kind, text));
    const view = () => ui.eval(() => [...msgs.children].map(n => {
      const c = n.cloneNode(true);
      c.querySelectorAll('button, time').forEach(x => x.remove());
      return n.className + ':' + c.textContent;
    }));
    const chatList = () => ui.stand.argsOf('control').filter(a => a.msg.t === 'chat_list').length;

    // A first message: plan mode set before the conversation exists moves to it.
    await ui.eval(() => {
      planBy.set('', true);
      wantNew = true;
      echoText = 'hello there';
    });
    await emit('n1', 'created', 'A title');
    assert.deepEqual(await ui.eval(() => [current, wantNew, planBy.get('n1'), planBy.get(''), lastMark, lastTitle]),
      ['n1', false, true, false, null, 'A title']);
    assert.deepEqual(await view(), ['m user:hello there', 'note starting:Starting Claude…']);
    assert.equal(chatList(), 1);
    // The server's echo is not drawn twice; the starting note goes.
    await emit('n1', 'user', 'hello there');
    assert.deepEqual(await view(), ['m user:hello there']);
    // Another user text is drawn.
    await emit('n1', 'user', 'more');
    assert.equal((await view()).length, 2);
    // A created event while a conversation is open: only the title and the list.
    await emit('n2', 'created', 'Other');
    assert.deepEqual(await ui.eval(() => [current, lastTitle]), ['n1', 'Other']);
    assert.equal(chatList(), 2);

    // Errors: "stopped by the user" drawn, silent; another conversation's
    // error rings and notifies and draws nothing.
    await ui.eval(() => { sessions = [{ id: 'n1', title: 'A title', running: true }, { id: 'n3', title: '<b>x</b>', running: true }]; });
    const notes = () => ui.stand.argsOf('notify').map(a => a.body);
    await emit('n1', 'error', 'stopped by the user');
    assert.deepEqual([(await view()).at(-1), (await ui.audio()).length, notes().length], ['note err:stopped by the user', 0, 0]);
    await emit('n3', 'error', 'quota gone');
    assert.equal((await view()).length, 3);
    assert.deepEqual(notes(), ['Something failed: quota gone']);
    assert.ok((await ui.audio()).length > 0);
    // "[Request interrupted by user" draws nothing.
    await emit('n1', 'error', '  [Request interrupted by user]');
    assert.equal((await view()).length, 3);

    // Status: idle after running chimes and notifies with the title; idle
    // when not running is quiet; the open conversation's cards expire.
    await ui.page.clock.runFor(4000);
    await emit('n3', 'status', 'idle');
    assert.equal(notes().at(-1), 'Claude finished: <b>x</b>');
    const count = notes().length;
    await emit('n3', 'status', 'idle');
    assert.equal(notes().length, count);
    await ui.eval(() => renderCard('question', JSON.stringify({ id: 'q1', questions: [{ question: 'Go?', options: [{ label: 'Yes' }] }] })));
    await emit('n1', 'status', 'idle');
    assert.equal(await ui.eval(() => msgs.querySelector('.qcard').classList.contains('done')), true);

    // Queued notes: for no session or the open one only.
    await emit('n3', 'queued', '');
    await emit('', 'queued', '');
    assert.deepEqual((await view()).filter(v => v.startsWith('note:')), ['note:The server is busy; your message is queued, please wait…']);

    // Deleted conversations: the account notice, and the open one closed
    // when it is not running.
    for (const [text, want] of [['5 2', '5 conversation(s) deleted. 2 running ones were not deleted; stop them first.'],
      ['3 0', '3 conversation(s) deleted.']]) {
      await emit('', 'deleted_all', text);
      assert.equal(await ui.eval(() => acctNotice), want);
    }
    assert.equal(await ui.eval(() => current), null);
  });
});

test('sign-in errors end the waiting sign-in, and two of them start a new one', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en') }, async ui => {
    const setAccount = () => ui.eval(() => {
      const state = { login_url: 'https://sign.example/x' };
      if (typeof account === 'undefined') window.account = state; else account = state;
      if (typeof acctBusy === 'undefined') window.acctBusy = true; else acctBusy = true;
    });
    for (const [text, again] of [['The server did not accept this code.', true], ['sign-in failed: <i>no</i>', false]]) {
      await setAccount();
      const sent = ui.stand.argsOf('control').length;
      await ui.stand.emitJson('varnel-chat', chat.event('', 'error', text));
      await ui.settle();
      assert.deepEqual(await ui.eval(() => [account.login_url, acctBusy, settingsError]), [null, again, text]);
      assert.deepEqual(ui.stand.argsOf('control').slice(sent).map(a => a.msg.t), again ? ['account_login'] : []);
    }
  });
});

test('history pages: other conversations ignored, the empty greeting, rewind points, an export in progress', async () => {
  const server = new FakeServer().on('chat_history', msg => reply(chat.history(msg.session, [], false, null)));
  const stand = openStand();
  stand.server = server;
  await withPage(browser, { stand, storage: prefsOf('en') }, async ui => {
    await openConversation(ui);
    await ui.stand.emitJson('varnel-chat', chat.history('other', records([['user', 'not here']]), false, null));
    assert.equal(await ui.eval(() => msgs.querySelectorAll('.m').length), 0);
    await ui.stand.emitJson('varnel-chat', chat.history('c1', [], false, null));
    assert.deepEqual(await ui.eval(() => [msgs.querySelector('.empty p').textContent, E('chatview').classList.contains('fresh')]),
      ['Nothing here yet.', true]);

    // The first message has a rewind point only when the page holds the start.
    for (const [more, button] of [[true, false], [false, true]]) {
      await ui.stand.emitJson('varnel-chat', chat.history('c1', records([['user', 'first'], ['mark', 'm1'], ['user', 'second']]), more, null));
      assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.m.user')].map(m => !!m.querySelector('.edit'))), [button, true]);
    }
    await ui.eval(() => msgs.querySelector('.m.user .edit').click());
    assert.deepEqual(await ui.eval(() => [rewindFrom.at, E('input').value]), [null, 'first']);
    await ui.eval(() => cancelRewind());

    // While a short export of this conversation runs, its pages go to the
    // export and the view's own request waits until the export ends.
    await ui.eval(() => { exporting = { session: 'c1', events: [], fmt: 'md' }; loadHistory('c1'); });
    await ui.settle();
    assert.equal(server.received.filter(m => m.t === 'chat_history').length, 0);
    await ui.stand.emitJson('varnel-chat', chat.history('c1', records([['user', 'exported']]), true, null));
    assert.deepEqual(await ui.eval(() => [exporting.events.length, msgs.textContent.includes('exported')]), [1, false]);
    ui.stand.answer('save_text', { value: null });
    await ui.stand.emitJson('varnel-chat', chat.history('c1', [], false, 1));
    await ui.settle();
    assert.deepEqual(server.received.filter(m => m.t === 'chat_history'), [{ t: 'chat_history', session: 'c1', before: null }]);

    // An error of the conversation whose full record is exported ends that
    // export only: no red note of its own, no chime.
    await ui.focus(false);
    await ui.eval(() => { resetChat(); fullJob = { session: 'c1', fmt: 'raw', parts: [] }; });
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'error', 'transcript gone'));
    assert.deepEqual(await ui.eval(() => [fullJob, [...msgs.querySelectorAll('.note')].map(n => n.textContent)]),
      [null, ['Export failed: transcript gone']]);
    assert.deepEqual([(await ui.audio()).length, ui.stand.argsOf('notify').length], [0, 0]);
  });
});

test('an older page keeps what the user looked at in place', async () => {
  const page = (from, n) => Array.from({ length: n }, (_, i) => ({ id: from + i, at: AT + from + i, kind: i % 2 ? 'text' : 'user',
    text: `line ${from + i}\n\nsome more text to give it height` }));
  await withPage(browser, { stand: openStand(), storage: prefsOf('en') }, async ui => {
    await openConversation(ui);
    await ui.stand.emitJson('varnel-chat', chat.history('c1', page(100, 40), true, null));
    const place = () => ui.eval(() => {
      const m = [...msgs.querySelectorAll('.m')].find(x => x.textContent.startsWith('line 110'));
      return Math.round(m.getBoundingClientRect().top);
    });
    await ui.eval(() => {
      const m = [...msgs.querySelectorAll('.m')].find(x => x.textContent.startsWith('line 110'));
      msgs.scrollTop = m.offsetTop - 100;
    });
    await ui.page.waitForTimeout(50);
    const top = await place();
    assert.equal(await ui.eval(() => oldestId), 100);
    await ui.eval(() => msgs.querySelector('button.more').click());
    await ui.stand.emitJson('varnel-chat', chat.history('c1', page(60, 40), true, 100));
    assert.ok(Math.abs(await place() - top) <= 1, 'within a pixel');
    assert.deepEqual(await ui.eval(() => [oldestId, msgs.querySelectorAll('button.more').length, msgs.firstElementChild.localName,
      msgs.querySelectorAll('.m').length]), [60, 1, 'button', 80]);
  });
});

test('the view: a table of edge cases', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en', { stats: { enabled: true, fields: { time: true } } }) }, async ui => {
    await openConversation(ui);
    const draw = (events, opts = {}) => ui.eval(([events, opts]) => {
      resetChat();
      if (opts.sink) sink = document.createElement('div');
      for (const [k, x] of events) render(k, x);
      const box = sink || msgs;
      sink = null;
      return [...box.children].map(n => {
        const c = n.cloneNode(true);
        c.querySelectorAll('time, .cpy').forEach(x => x.remove());
        return n.className + ':' + c.textContent;
      });
    }, [events, opts]);
    const long = (lines, chars) => Array.from({ length: lines }, () => 'x').join('\n') + 'y'.repeat(Math.max(0, chars - (2 * lines - 1)));
    const cases = [
      ['an interrupted turn draws nothing, its tool error does', [['error', '[Request interrupted by user]'],
        ['text', ' [Request interrupted by user for tool use]'], ['tool_error', '[Request interrupted by user]']],
      ['note err:[Request interrupted by user]']],
      ['stats without ms shows no time', [['stats', '{"input":5}']], []],
      ['sonnet chosen draws nothing', [['auto_model', 'sonnet'], ['turn_warn', ''], ['compaction', 'x']],
        ['note:Earlier conversation summarized to save context']],
      ['unknown ids and broken JSON draw nothing', [['step_done', '{"id":"x"}'], ['agent_done', '{"id":"y"}'], ['file', '{}'],
        ['tool_image', 'not json'], ['todos', '{']], []],
    ];
    for (const [name, events, want] of cases) assert.deepEqual(await draw(events), want, name);

    // A call the device could not finish is a result, in words, not a failure.
    await draw([['tool_call', 'exec({"command":"ls"})'], ['tool_error', 'the device disconnected during this call']]);
    assert.deepEqual(await ui.eval(() => {
      const d = msgs.querySelector('details.tool');
      return [d.classList.contains('err'), d.querySelector('pre').textContent.split('\n\n')[1] === serverText('the device disconnected during this call')];
    }), [false, true]);

    // Pieces of a reply are drawn by the next frame, all at once.
    await ui.eval(() => { resetChat(); render('delta', 'a **b**'); render('delta', ' c'); });
    await ui.page.clock.runFor(100);
    assert.equal(await ui.eval(() => msgs.querySelector('.m.ai').innerHTML.replace(/<time.*$/, '')), 'a <b>b</b> c');

    // Folding: past 12 lines or 1200 characters.
    for (const [text, folded] of [[long(13, 0), true], ['z'.repeat(1201), true], [long(12, 1200), false]]) {
      await draw([['user', text]]);
      assert.equal(await ui.eval(() => msgs.querySelector('.m.user').classList.contains('folded')), folded);
    }

    // The context advice once per drawing, when the mark is crossed.
    await draw([['stats', '{"context":129999}'], ['stats', '{"context":130000}'], ['stats', '{"context":140000}']]);
    assert.equal(await ui.eval(() => msgs.querySelectorAll('.note.warn').length), 1);

    // mcp_off: once per server and run; never from a stored older page.
    await draw([['mcp_off', '{"server":"old"}']], { sink: true });
    await draw([['mcp_off', '{"server":"db","error":"gone"}'], ['mcp_off', '{"server":"db"}'], ['mcp_off', '{"server":"old"}']]);
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.title)), ['gone', '']);
    // Its error is the tool server's own words: no secret in them shows.
    await draw(SECRETS.map(([text], i) => ['mcp_off', JSON.stringify({ server: 'leaky' + i, error: text })]));
    const titles = await ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.title).join('\n'));
    for (const [text, secret] of SECRETS) assert.ok(!titles.includes(secret), text);

    // Retry and Continue only outside a sink; Retry only after a send from here.
    const both = [['error', 'boom'], ['turn_cap', '']];
    const stop = 'note:This task has taken many steps, so it is pausing here. Go on?';
    assert.deepEqual(await draw(both), ['note err:boom', stop + 'Continue']);
    await ui.eval(() => { lastSent = 'do it again'; });
    assert.deepEqual(await draw(both), ['note err:boomRetry', stop + 'Continue']);
    assert.deepEqual(await draw(both, { sink: true }), ['note err:boom', stop]);

    // The task list.
    const todos = list => ui.eval(l => { drawTodos(l); return [E('todos').hidden, E('todos').querySelector('summary').textContent]; }, list);
    assert.equal((await todos([{ content: 'a', status: 'completed' }, { content: 'b', status: 'completed' }, { content: 'c', status: 'completed' }]))[0], true);
    assert.deepEqual(await todos([{ content: 'a', status: 'completed' }, { content: 'Run tests', status: 'in_progress', activeForm: 'Running tests' },
      { content: 'c' }]), [false, 'Tasks 1/3 · Running tests']);
    // A status is a class only when it is one of the three.
    await todos([{ content: 'a', status: 'in_progress' }, { content: 'b', status: 'completed hide' }, { content: 'c', status: 7 }]);
    assert.deepEqual(await ui.eval(() => [...E('todos').querySelectorAll('li')].map(l => l.className)), ['in_progress', 'pending', 'pending']);

    // A step's picture only of an image type the window takes, with base64 data.
    const pictures = await ui.eval(cases => cases.map(v => {
      resetChat();
      render('tool_call', 'read_bytes({"path":"a.png"})');
      render('tool_image', JSON.stringify(v));
      const img = msgs.querySelector('img.toolimg');
      return img && img.getAttribute('src');
    }), [{ media_type: 'image/png', data: 'iVBORw0KGgo=' }, { media_type: 'text/html', data: 'PGI+' }, { media_type: 'image/png;x', data: 'AA==' },
      { media_type: 'image/gif', data: 'AA==,<b>' }, { media_type: ['image/png'], data: 'AA==' }, { media_type: 'image/webp', data: 5 }]);
    assert.deepEqual(pictures, ['data:image/png;base64,iVBORw0KGgo=', null, null, null, null, null]);
  });
});

test('greetings by the hour, and the working row counting seconds', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en'), timezone: 'Europe/Paris' }, async ui => {
    await ui.eval(() => closeSettings());
    for (const [hour, want] of [['04:59', 'Good evening, Quarn Cloud'], ['05:00', 'Good morning, Quarn Cloud'],
      ['12:00', 'Good afternoon, Quarn Cloud'], ['18:00', 'Good evening, Quarn Cloud']]) {
      await ui.page.clock.pauseAt(new Date(`2025-03-15T${hour}:00+01:00`));
      assert.equal(await ui.eval(() => greeting()), want, hour);
    }
    assert.equal(await ui.eval(() => { activeConn().name = ''; return greeting(); }), 'Good evening');

    await ui.eval(() => { current = 'c1'; resetChat('chat.newEmpty'); setWorking(true); });
    const row = () => ui.eval(() => [live && live.isConnected && msgs.lastElementChild === live, live && live.textContent,
      E('halt').hidden, E('send').classList.contains('hide')]);
    assert.deepEqual(await row(), [true, 'Claude is working… 0s', false, true]);
    await ui.page.clock.runFor(65000);
    assert.deepEqual((await row())[1], 'Claude is working… 1m5s');
    // A reset keeps the row, which comes back after the next node and counts
    // from that message.
    await ui.eval(() => { resetChat(); render('user', 'next'); });
    await ui.page.clock.runFor(1000);
    assert.deepEqual((await row()).slice(0, 2), [true, 'Claude is working… 1s']);
    await ui.eval(() => setWorking(false));
    assert.deepEqual(await row(), [null, null, true, false]);
  });
});

test('hostile texts in titles, tool calls, errors and replies show as given and run nothing', async () => {
  await withPage(browser, { stand: openStand(), storage: prefsOf('en') }, async ui => {
    await openConversation(ui);
    const shown = await ui.eval(hostile => hostile.map(h => {
      resetChat();
      sessions = [{ id: 'c1', title: h }];
      render('user', h);
      render('tool_call', 'fs_read(' + JSON.stringify({ path: h }) + ')');
      render('tool_result', h);
      render('error', h);
      render('file', JSON.stringify({ path: '/out/' + h, name: h, note: h }));
      render('web_search', JSON.stringify({ query: h }));
      render('agent', JSON.stringify({ id: 'a', description: h, prompt: h }));
      render('text', h);
      drawTodos([{ content: h, status: 'in_progress', activeForm: h }]);
      const q = s => msgs.querySelector(s);
      return [q('.m.user').firstChild.data, q('details.tool pre').textContent.split('\n\n')[1], q('.note.err').textContent,
        q('.filecard .nm').textContent, q('.alog .aprompt').textContent, E('todos').querySelector('li').textContent,
        [...msgs.querySelectorAll('*')].some(e => [...e.attributes].some(a => /^on/i.test(a.name)) || e.localName === 'script')];
    }), HOSTILE);
    shown.forEach((s, i) => assert.deepEqual(s, [...Array(6).fill(HOSTILE[i]), false], HOSTILE[i]));
    assert.equal(await pwned(ui.page), false);
  });
});

test('screens: a live turn, a finished turn with its figures, an error with Retry, the empty view', async () => {
  for (const lang of ['zh', 'fr']) {
    await withPage(browser, { stand: openStand(), storage: prefsOf(lang, { stats: { enabled: true, fields: { tokens: true, time: true, cost: true } } }) }, async ui => {
      await openConversation(ui);
      const look = async name => {
        await ui.shot(`conversation-${name}-${lang}`);
        if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], name);
      };
      await ui.eval(() => resetChat('chat.newEmpty'));
      await look('empty');
      await ui.eval(turn => {
        resetChat();
        lastMark = null;
        for (const [k, x] of turn.slice(0, 10)) render(k, x);
        setWorking(true);
      }, TURN);
      await look('live');
      await ui.eval(turn => {
        for (const [k, x] of turn.slice(10)) render(k, x);
        setWorking(false);
      }, TURN);
      await look('done');
      await ui.eval(() => {
        lastSent = 'Fix the parser';
        render('user', 'Fix the parser');
        render('error', 'Claude Code stopped unexpectedly');
      });
      await look('error');
    });
  }
});
