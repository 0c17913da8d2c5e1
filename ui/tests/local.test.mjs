// Conversations kept on this computer: whole moves and returns written and
// read by the real conversation commands (command-host on a temporary home)
// against a scripted server, a fault at each step with what stays on disk,
// a confirmation that never comes and its settling, the automatic move's
// choice, and a stored conversation drawn 400 events at a time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { FakeServer, answer, parts, sha256hex, chat } from './server.mjs';
import { CommandHost, hostMissing } from './command-host.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ME = 'owner_7';
const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const CONV_CMDS = ['conv_begin', 'conv_write', 'conv_end', 'conv_digest', 'conv_read', 'conv_remove', 'conv_list', 'conv_events'];
const prefs = (extra = {}) => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const NOW = Date.parse('2025-03-14T09:26:53Z') / 1000;

// A stored conversation as the server packs it: the marker line, a head
// line, then one event a line.
function pack(n, id = ID, title = 'Parser work') {
  const lines = ['QuarnCONV1', JSON.stringify({ id, events: n, title, updated_at: NOW - 7200, created_at: NOW - 9000, folder: null })];
  for (let i = 0; i < n; i++) lines.push(JSON.stringify([NOW - 8000 + i, 'user', `message ${i} ` + 'x'.repeat(700)]));
  return Buffer.from(lines.join('\n') + '\n');
}

async function quiet(ui) {
  for (let n = -1; n !== ui.stand.calls.length;) {
    n = ui.stand.calls.length;
    await ui.settle();
    await ui.page.clock.runFor(1);
    await ui.settle();
  }
}

// Runs the page's clock on past the waits until `done` holds (at most `steps` times).
async function until(ui, done, steps = 10, ms = 63000) {
  await quiet(ui);
  for (let i = 0; i < steps && !(await done()); i++) {
    await ui.page.clock.runFor(ms);
    await quiet(ui);
  }
}

// The usage record with the owner and the idle minutes; works whether or not
// the page declares lastUsage itself.
const setUsage = (ui, u) => ui.eval(v => {
  try { lastUsage = v; } catch (e) { window.lastUsage = v; }
  account = { cloud: true };
  online = true;
}, u);

// A server that packs `bytes` for a move and takes a conversation back;
// `faults[tag](msg, n, normal)` may replace the normal replies.
function convServer(bytes, faults = {}) {
  const partsAt = new Map(parts(bytes).map(p => [p.offset, p]));
  const back = [];
  const rule = (tag, normal) => (msg, n) => (faults[tag] ? faults[tag](msg, n, normal(msg)) : normal(msg));
  const server = new FakeServer()
    .on('conv_move', rule('conv_move', msg => answer(msg.session, 'conv_ready', { session: msg.session, digest: sha256hex(bytes), size: bytes.length })))
    .on('conv_get', rule('conv_get', msg => {
      const p = partsAt.get(msg.offset);
      return p ? answer(msg.session, 'conv_data', { session: msg.session, offset: p.offset, data: p.data, sum: p.sum, last: p.last }) : [];
    }))
    .on('conv_stored', rule('conv_stored', msg => answer(msg.session, 'conv_cleared', { session: msg.session })))
    .on('conv_put', rule('conv_put', msg => {
      assert.equal(sha256hex(Buffer.from(msg.data, 'base64')), msg.sum);
      back.push(msg);
      const end = msg.offset + Buffer.from(msg.data, 'base64').length;
      return msg.last ? answer(msg.session, 'conv_back', { session: msg.session }) : answer(msg.session, 'conv_part', { session: msg.session, next: end });
    }));
  server.back = back;
  server.tags = () => server.received.map(m => m.t);
  return server;
}

const stored = (host, account = ME) => (existsSync(host.convFolder(account)) ? readdirSync(host.convFolder(account)).sort() : []);
const notes = ui => ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.className + ': ' + n.textContent));

test('a whole move, drawing the stored conversation, typing in it and its return', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  const bytes = pack(1000);
  try {
    const stand = host.serve(new Stand().answer('is_running', { value: true }), CONV_CMDS);
    stand.server = convServer(bytes);
    await withPage(browser, { stand, storage: prefs() }, async ui => {
      await ui.eval(() => closeSettings());
      await setUsage(ui, { me: ME, cloud: true, move_min: 0 });
      await ui.eval(id => { sessions = [{ id, title: 'Parser work', updated_at: 1 }]; }, ID);
      const moved = ui.eval(id => moveConv(id, 'hand'), ID);
      await quiet(ui);
      assert.equal(await moved, true);
      assert.deepEqual(stand.server.tags(), ['conv_move', 'conv_get', 'conv_get', 'conv_stored']);
      assert.equal(stand.server.received.at(-1).digest, sha256hex(bytes));
      assert.deepEqual(stored(host), [ID + '.quarnconv']);
      assert.deepEqual(await ui.eval(() => [moving, localConvs.map(c => [c.id, c.title, c.size, c.local])]),
        [null, [[ID, 'Parser work', bytes.length, true]]]);
      assert.deepEqual(await notes(ui), ['note: This conversation is now on this computer and was removed from the server.']);
      assert.deepEqual(JSON.parse(await ui.eval(() => localStorage.getItem('varnel-prefs'))).me, { [await ui.eval(() => activeConn().id)]: ME });

      // The server no longer lists it: it is read from this computer, 400 events at a time.
      await ui.eval(id => { sessions = []; current = id; return openLocal(id); }, ID);
      const view = () => ui.eval(() => [msgs.querySelectorAll('.m.user').length, !!msgs.querySelector(':scope > button.more'),
        msgs.querySelector('.m.user') && msgs.querySelector('.m.user').textContent.split(' ').slice(0, 2).join(' ')]);
      assert.deepEqual(await view(), [400, true, 'message 600']);
      assert.equal(await ui.eval(() => isLocal(current) && allConvs().length), 1);
      assert.ok((await notes(ui)).includes('note: This conversation is kept on this computer. When you type in it, it goes back to the server by itself.'));
      await ui.page.click('#msgs > button.more');
      assert.deepEqual(await view(), [800, true, 'message 200']);
      await ui.page.click('#msgs > button.more');
      assert.deepEqual(await view(), [1000, false, 'message 0']);

      // Typing in it sends it back first, then the message goes.
      await ui.eval(() => { E('input').value = 'carry on'; return sendMsg(); });
      await quiet(ui);
      const back = Buffer.concat(stand.server.back.map(m => Buffer.from(m.data, 'base64')));
      assert.ok(back.equals(bytes), 'the server got the stored bytes back');
      assert.deepEqual(stand.server.back.map(m => [m.offset, m.last]), [[0, false], [524288, true]]);
      assert.deepEqual(stored(host), []);
      assert.equal(await ui.eval(() => [localConvs.length, returning, localEvents].join()), '0,,');
      assert.deepEqual(stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send').map(m => [m.session, m.text]), [[ID, 'carry on']]);
      assert.ok(!(await notes(ui)).some(n => n.includes('Sending the conversation back')), 'the returning note is gone');
    });
  } finally {
    await host.close();
  }
});

test('a fault at each step of a move: what is left on disk and what the server is told', { skip: hostMissing }, async () => {
  const bytes = pack(900);
  const wrong = { conv_move: msg => answer(msg.session, 'conv_ready', { session: msg.session, digest: sha256hex(bytes), size: bytes.length + 1 }) };
  const refuse = (tag, text) => ({ [tag]: msg => answer(msg.session, 'conv_error', { session: msg.session, error: text }) });
  const CASES = [
    // name, faults, messages the server got, files left, the error
    ['a refused move', refuse('conv_move', 'this conversation is running'), ['conv_move', 'conv_cancel'], [], 'this conversation is running'],
    ['a damaged part', { conv_get: (msg, n, r) => (n === 1 ? answer(msg.session, 'conv_data', { ...JSON.parse(JSON.parse(r.payload).text), sum: '0'.repeat(64) }) : r) },
      ['conv_move', 'conv_get', 'conv_get', 'conv_cancel'], [], 'a part arrived damaged'],
    ['an early end', { conv_get: (msg, n, r) => (n === 1 ? answer(msg.session, 'conv_data', { session: msg.session, offset: msg.offset, data: '', sum: sha256hex(Buffer.alloc(0)), last: false }) : r) },
      ['conv_move', 'conv_get', 'conv_get', 'conv_cancel'], [], 'the package ended early'],
    ['a different size on disk', wrong, ['conv_move', 'conv_get', 'conv_get'], [], 'what was written is not what the server sent'],
    ['a refused confirmation', refuse('conv_stored', 'changed during the move; it stays on the server'),
      ['conv_move', 'conv_get', 'conv_get', 'conv_stored'], [], 'changed during the move; it stays on the server'],
  ];
  const host = new CommandHost();
  try {
    for (const [name, faults, tags, left, error] of CASES) {
      const stand = host.serve(new Stand().answer('is_running', { value: true }), CONV_CMDS);
      stand.server = convServer(bytes, faults);
      await withPage(browser, { stand, storage: prefs() }, async ui => {
        await ui.eval(() => closeSettings());
        await setUsage(ui, { me: ME, cloud: true });
        const moved = ui.eval(id => moveConv(id, 'hand'), ID);
        await quiet(ui);
        assert.equal(await moved, false, name);
        assert.deepEqual(stand.server.tags(), tags, name);
        assert.deepEqual(stored(host), left, name);
        assert.deepEqual(await ui.eval(() => [moving, [...moveFailed]]), [null, [ID]], name);
        assert.deepEqual(await notes(ui), ['note err: Not moved; the conversation is still on the server: ' + error], name);
      });
    }
  } finally {
    await host.close();
  }
});

test('a confirmation that never comes: the copy stays, and the next settling decides', { skip: hostMissing }, async () => {
  const bytes = pack(10);
  for (const [settle, left] of [['refused', []], ['cleared', [ID + '.quarnconv']]]) {
    const host = new CommandHost();
    try {
      const stand = host.serve(new Stand().answer('is_running', { value: true }), CONV_CMDS);
      stand.server = convServer(bytes, {
        conv_stored: (msg, n, r) => (n < 8 ? [] : settle === 'refused'
          ? answer(msg.session, 'conv_error', { session: msg.session, error: 'the server has it' }) : r),
      });
      await withPage(browser, { stand, storage: prefs() }, async ui => {
        await ui.eval(() => closeSettings());
        await setUsage(ui, { me: ME, cloud: true });
        await ui.eval(id => { sessions = [{ id, updated_at: 1 }]; }, ID);
        const moved = ui.eval(id => { window.__moved = moveConv(id, 'auto'); }, ID);
        await moved;
        await until(ui, () => ui.eval(() => moving === null));
        assert.equal(await ui.eval(() => window.__moved), false);
        assert.equal(stand.server.tags().filter(t => t === 'conv_stored').length, 8);
        assert.deepEqual(stored(host), [ID + '.quarnconv'], 'the copy stays');
        assert.deepEqual(await notes(ui), [], 'an automatic move shows nothing');
        assert.equal(await ui.eval(id => isLocal(id), ID), false, 'the server still lists it');
        // The next list from the server settles it 4 s later.
        await ui.stand.emitJson('varnel-chat', chat.sessions([{ id: ID, title: 't', updated_at: 1 }]));
        await ui.page.clock.runFor(4000);
        await until(ui, () => ui.eval(() => !settling), 3);
        assert.equal(stand.server.tags().filter(t => t === 'conv_stored').length, 9, settle);
        assert.deepEqual(stored(host), left, settle);
        assert.equal(await ui.eval(() => localConvs.length), left.length, settle);
      });
    } finally {
      await host.close();
    }
  }
});

test('sending back: a refusal keeps the copy and the message, a next beyond the size, a server that keeps asking', { skip: hostMissing }, async () => {
  const bytes = pack(20);
  const host = new CommandHost();
  try {
    // A kept conversation to send back.
    await host.call('conv_begin', { account: ME, id: ID });
    await host.call('conv_write', { account: ME, id: ID, data: bytes.toString('base64') });
    await host.call('conv_end', { account: ME, id: ID, ok: true });
    const CASES = [
      ['refused', { conv_put: msg => answer(msg.session, 'conv_error', { session: msg.session, error: 'the owner changed' }) }, false, [[0, true]]],
      // Asked for an offset past the end: the part from the size, empty and last.
      ['next beyond', { conv_put: (msg, n) => (n === 0 ? answer(msg.session, 'conv_part', { session: msg.session, next: 1e9 }) : answer(msg.session, 'conv_back', { session: msg.session })) },
        true, [[0, true], [bytes.length, true]]],
    ];
    for (const [name, faults, ok, sentParts] of CASES) {
      const stand = host.serve(new Stand().answer('is_running', { value: true }), CONV_CMDS);
      stand.server = convServer(bytes, faults);
      await withPage(browser, { stand, storage: prefs() }, async ui => {
        await ui.eval(() => closeSettings());
        await setUsage(ui, { me: ME, cloud: true });
        await ui.eval(() => loadLocal());
        await ui.eval(id => { current = id; E('input').value = 'go on'; sendMsg(); }, ID);
        await quiet(ui);
        const puts = stand.server.received.filter(m => m.t === 'conv_put');
        assert.deepEqual(puts.map(m => [m.offset, m.last]), sentParts, name);
        const sends = stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send');
        assert.equal(sends.length, ok ? 1 : 0, name);
        assert.deepEqual(stored(host), ok ? [] : [ID + '.quarnconv'], name);
        if (!ok) {
          assert.deepEqual(await notes(ui), ['note err: It could not go back; the conversation is still on this computer: the owner changed']);
          assert.equal(await ui.eval(() => E('input').value), 'go on', 'the box keeps its text');
        }
      });
    }
  } finally {
    await host.close();
  }
});

test('a server that keeps asking for the same part: 8193 parts, then the return fails', async () => {
  const stand = new Stand()
    .answer('conv_digest', { value: { digest: 'd', size: 3 } })
    .answer('conv_read', { value: 'YWJj' });
  await withPage(browser, { stand, storage: prefs() }, async ui => {
    const got = await ui.eval(async () => {
      try { lastUsage = { me: 'owner_7' }; } catch (e) { window.lastUsage = { me: 'owner_7' }; }
      let n = 0;
      // The server's answers, in the page: always the same offset again.
      convAsk = async () => { n++; return { kind: 'conv_part', next: 0 }; };
      try {
        await sendBack('0f8fad5b-d9cb-469f-a165-70867728950e');
        return 'returned';
      } catch (e) {
        return [n, e.message, returning];
      }
    });
    assert.deepEqual(got, [8193, 'the server keeps asking for the same part', null]);
  });
});

test('the automatic move: the oldest idle candidate first, the next 2 s after a success', async () => {
  const conv = (id, ago, extra = {}) => ({ id, title: id, updated_at: NOW - ago * 60, ...extra });
  const LIST = [
    conv('new', 5), conv('old', 60), conv('older', 90), conv('proj', 500, { project_id: 'p' }), conv('run', 500, { running: true }),
    conv('pin', 400), conv('failed', 300), conv('open', 200),
  ];
  const CASES = [
    // name, setup, the ids moved in turn
    ['the oldest eligible first, then the next', {}, ['open', 'older', 'old']],
    ['the open one with text in the box stays', { typed: 'draft' }, ['older', 'old']],
    ['no idle minutes set', { min: 0 }, []],
    ['switched off', { autoMove: false }, []],
    ['offline', { offline: true }, []],
    ['no container', { cloud: false }, []],
  ];
  for (const [name, c, want] of CASES) {
    await withPage(browser, { storage: prefs({ pinned: ['pin'], autoMove: c.autoMove }) }, async ui => {
      await ui.eval(() => closeSettings());
      const moved = await ui.eval(([list, c]) => {
        try { lastUsage = { me: 'owner_7', move_min: c.min ?? 10 }; } catch (e) { window.lastUsage = { me: 'owner_7', move_min: c.min ?? 10 }; }
        account = { cloud: c.cloud ?? true };
        online = !c.offline;
        sessions = list;
        current = 'open';
        E('input').value = c.typed || '';
        moveFailed.add('failed');
        const out = [];
        moveConv = async id => { out.push(id); sessions = sessions.filter(s => s.id !== id); return true; };
        window.__out = out;
        moveTick();
        return out.length;
      }, [LIST, c]);
      assert.ok(moved <= 1);
      for (let i = 0; i < 4; i++) await ui.page.clock.runFor(2000);
      assert.deepEqual(await ui.eval(() => window.__out), want, name);
    });
  }
});

test('the settings section and stored titles shown as text', async () => {
  await withPage(browser, { stand: new Stand().answer('is_running', { value: true }), storage: prefs() }, async ui => {
    await setUsage(ui, { me: ME, move_min: 0 });
    await ui.eval(h => {
      localConvs = h.map((title, i) => ({ id: 'id' + i, title, updated_at: 0, created_at: 0, folder: null, archived: false, size: 1048576, local: true }));
      openSettings('backup');
    }, HOSTILE);
    const rows = () => ui.eval(() => [...E('spane').querySelectorAll('.setting')].slice(0, 2).map(r =>
      [r.querySelector('b').textContent, r.querySelector('small').textContent, r.querySelector('input') && [r.querySelector('input').checked, r.querySelector('input').disabled]]));
    assert.deepEqual(await rows(), [
      ['Move to this computer automatically', 'The administrator has switched automatic moves off.', [false, true]],
      ['On this computer', '10 conversation(s), 10.0 MB', null],
    ]);
    await setUsage(ui, { me: ME, move_min: 30 });
    await ui.eval(() => renderSettings());
    assert.deepEqual((await rows())[0], ['Move to this computer automatically',
      'After 30 idle minutes (the administrator\'s setting). Pinned conversations stay on the server.', [true, false]]);
    // Stored titles reach the list as text through allConvs.
    assert.deepEqual(await ui.eval(() => allConvs().map(c => c.title)), HOSTILE);
    assert.equal(await pwned(ui.page), false);
  });
});
