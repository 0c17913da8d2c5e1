// The harness itself: the stand-in shell's contract, the scripted server, the
// per-test environment and the tripwire, on which every page test relies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, openPage, readBuilt } from './harness.mjs';
import { Stand, SHELL } from './stand.mjs';
import { FakeServer, chat, reply, answer, parts, fault, sha256hex } from './server.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

test('the stand-in is exactly the shell\'s object: answers, bare failure texts, delays on the page\'s clock, events', async () => {
  const stand = new Stand()
    .answer('value', { value: { a: [1, 'x'] } })
    .answer('fails', { error: 'not connected to the server' })
    .answer('slow', { value: 'late', delay: 1000 })
    .answer('counted', (args, n) => (n === 0 ? args.k : Promise.reject('second call')))
    .answer('thrown', () => { throw new Error('boom'); });
  await withPage(browser, { stand }, async ui => {
    const r = await ui.eval(async name => {
      const shell = window[name];
      const settle = p => p.then(v => ['ok', v], e => ['err', typeof e, e]);
      return {
        keys: Object.keys(shell).sort(),
        frozen: Object.isFrozen(shell),
        answers: await Promise.all([
          invoke('value', {}), invoke('fails'), invoke('counted', { k: 5 }), invoke('counted', { k: 6 }),
          invoke('thrown', {}), invoke('nope', {}), invoke('is_running', {}),
        ].map(settle)),
      };
    }, SHELL.global);
    assert.deepEqual(r.keys, Object.values(SHELL.functions).sort());
    assert.equal(r.frozen, true);
    assert.deepEqual(r.answers, [
      ['ok', { a: [1, 'x'] }], ['err', 'string', 'not connected to the server'], ['ok', 5],
      ['err', 'string', 'second call'], ['err', 'string', 'boom'], ['err', 'string', 'Command nope not found'], ['ok', false],
    ]);

    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(() => { window.slow = 'waiting'; invoke('slow', {}).then(v => { window.slow = v; }); });
    await ui.settle();
    assert.equal(await ui.eval(() => window.slow), 'waiting');
    await ui.page.clock.runFor(1000);
    assert.equal(await ui.eval(() => window.slow), 'late');

    // Events: the handler gets {payload}; the promise gives an unsubscribe function.
    await ui.eval(async () => {
      window.got = [];
      window.off = await listen('varnel-log', e => window.got.push(e.payload));
      listen('varnel-consent', e => window.got.push(e.payload));
    });
    await stand.emit('varnel-log', 'control: hello');
    await stand.emit('varnel-consent', { id: 1, tool: 'exec', summary: 'ls' });
    await ui.eval(() => window.off());
    await stand.emit('varnel-log', 'not heard');
    assert.deepEqual(await ui.eval(() => window.got), ['control: hello', { id: 1, tool: 'exec', summary: 'ls' }]);
    assert.deepEqual((await stand.listened()).slice(-2), ['varnel-log', 'varnel-consent']);

    // The record: in order, with arguments, across a reload (the page's own
    // switches and network tick left out).
    await ui.reload();
    assert.deepEqual(stand.commands().filter(c => !c.startsWith('set_') && c !== 'network_back' && c !== 'installer_code'), ['is_running', 'value', 'fails', 'counted', 'counted', 'thrown', 'nope', 'is_running', 'slow', 'is_running']);
    assert.deepEqual(stand.argsOf('counted'), [{ k: 5 }, { k: 6 }]);
    assert.deepEqual(stand.argsOf('fails'), [null]);
  });
});

test('the scripted server answers control messages with chat events, late, repeated, damaged or not at all', async () => {
  const file = Buffer.from('0123456789abcdef'.repeat(5));
  const server = new FakeServer()
    .on('chat_list', () => reply(chat.sessions([{ id: 's1', title: HOSTILE[0] }]), 50))
    .on('file_get', (msg, n) => {
      const ps = parts(file, { partSize: 32 }).map(p => answer('s1', 'file_data', { id: msg.id, ...p }));
      const mine = [ps[msg.offset / 32]];
      return [fault.drop, () => fault.repeat(2, mine), () => fault.wrongOffset(1, mine), () => fault.damaged(mine),
        () => fault.late(200, mine), () => fault.errorKind('s1', 'file_error', msg.id, 'no such file')][n]();
    });
  const stand = new Stand();
  stand.server = server;
  await withPage(browser, { stand }, async ui => {
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(() => { window.chats = []; listen('varnel-chat', e => window.chats.push(JSON.parse(e.payload))); });
    const send = msg => ui.eval(m => invoke('control', { msg: m }), msg);
    await send({ t: 'chat_list' });
    for (let i = 0; i < 6; i++) await send({ t: 'file_get', id: 'd' + i, path: 'a.txt', offset: 32 });
    await ui.settle();
    await ui.page.clock.runFor(100);
    let chats = await ui.eval(() => window.chats);
    assert.deepEqual(chats.at(-1), { t: 'sessions', sessions: [{ id: 's1', title: HOSTILE[0] }] }, 'sent 50 ms after its call');
    const parts1 = chats.slice(0, -1).map(c => [c.kind, JSON.parse(c.text)]);
    assert.deepEqual(parts1.map(([k, f]) => [k, f.id, f.offset]), [
      ['file_data', 'd1', 32], ['file_data', 'd1', 32], ['file_data', 'd2', 33], ['file_data', 'd3', 32],
      ['file_error', 'd5', undefined],
    ]);
    const [, good] = parts1[0];
    assert.deepEqual([good.size, good.last, good.sum], [80, false, sha256hex(file.subarray(32, 64))]);
    assert.equal(Buffer.from(good.data, 'base64').toString(), file.subarray(32, 64).toString());
    // The damaged part keeps its sum, which no longer matches its bytes: the page's digest sees it.
    const digest = await ui.eval(async b64 => [...new Uint8Array(await crypto.subtle.digest('SHA-256',
      Uint8Array.from(atob(b64), c => c.charCodeAt(0))))].map(b => b.toString(16).padStart(2, '0')).join(''), parts1[3][1].data);
    assert.notEqual(digest, parts1[3][1].sum);
    assert.equal(parts1[4][1].error, 'no such file');
    await ui.page.clock.runFor(200);
    chats = await ui.eval(() => window.chats);
    assert.equal(JSON.parse(chats.at(-1).text).id, 'd4', 'the late answer comes after the others');
    assert.deepEqual(server.received.map(m => m.t), ['chat_list', ...Array(6).fill('file_get')]);
  });
  assert.deepEqual(parts(Buffer.alloc(0)), [{ offset: 0, data: '', sum: sha256hex(Buffer.alloc(0)), size: 0, last: true }]);
});

test('each test chooses its clock, time zone, locale, colours, motion, focus, platform and hears sounds and speech', async () => {
  const opts = { time: '2025-06-01T22:30:00Z', timezone: 'Europe/Paris', locale: 'fr-FR', colorScheme: 'dark', reducedMotion: 'reduce', mac: true };
  await withPage(browser, opts, async ui => {
    const env = await ui.eval(() => ({
      hour: new Date().getHours(),
      number: (1234.5).toLocaleString(),
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      still: matchMedia('(prefers-reduced-motion: reduce)').matches,
      mac: isMac,
      secure: isSecureContext,
    }));
    assert.deepEqual(env, { hour: 0, number: '1\u202f234,5', dark: true, still: true, mac: true, secure: true });

    await ui.focus(false);
    const focus = await ui.eval(() => new Promise(r => {
      window.addEventListener('focus', () => r([document.hasFocus(), 'focus']), { once: true });
      window.__harness.setFocus(true);
    }));
    assert.deepEqual(focus, [true, 'focus']);

    await ui.eval(async () => {
      await navigator.clipboard.writeText('copied');
      const ctx = new AudioContext();
      const g = ctx.createGain();
      g.gain.setValueAtTime(0, 0);
      g.gain.linearRampToValueAtTime(0.2, 0.02);
      g.gain.exponentialRampToValueAtTime(0.001, 0.5);
      const o = ctx.createOscillator();
      o.type = 'sine';
      o.frequency.value = 880;
      o.connect(g);
      g.connect(ctx.destination);
      o.start(0);
      o.stop(0.5);
      const u = new SpeechSynthesisUtterance('bonjour');
      u.lang = 'fr-FR';
      speechSynthesis.speak(u);
    });
    assert.equal(await ui.eval(() => navigator.clipboard.readText()), 'copied');
    assert.deepEqual(await ui.audio(), [{
      type: 'sine', frequency: 880, freqSteps: [], start: 0, stop: 0.5,
      gain: [['setValueAtTime', 0, 0], ['linearRampToValueAtTime', 0.2, 0.02], ['exponentialRampToValueAtTime', 0.001, 0.5]],
    }]);
    assert.deepEqual(await ui.speech(), [{ text: 'bonjour', lang: 'fr-FR', voice: null }]);
  });
});

test('the tripwire: script smuggled in as markup is refused by the policy and fails the test', async () => {
  const app = readBuilt('app.js').toString() + '\r\ndocument.body.append(el("div", "", ' + JSON.stringify(HOSTILE.slice(0, 3).join('')) + '));\r\n';
  const ui = await openPage(browser, { files: { 'app.js': app } });
  try {
    await ui.settle();
    assert.equal(await pwned(ui.page), false);
    assert.ok(ui.errors.some(e => /Content Security Policy|policy violation/.test(e)), ui.errors.join('\n'));
    assert.throws(() => ui.assertClean());
  } finally {
    await ui.close();
  }
});
