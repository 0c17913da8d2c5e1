// The connection and device status: invites, the redacted connection log and
// the recent events, status events against each connection state, the
// server's member, endpoint and policy notices, starting and stopping, the
// network tick, the switches pushed at load and the sign-in reminder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, SECRETS, pwned } from './hostile.mjs';

let browser, shared;
const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
// One page for the pure functions: its loop runs, so nothing opens at start.
before(async () => {
  browser = await launch();
  shared = await openPage(browser, { stand: new Stand().answer('is_running', { value: true }), storage: english() });
});
after(async () => {
  shared.assertClean();
  await browser.close();
});

const long = obj => 'varnel1.' + Buffer.from(JSON.stringify(obj)).toString('base64url');

test('parseInvite: short codes, long invites, and plain ws only to this computer', async () => {
  const home = await shared.eval(() => HOME_SERVER);
  const homeInvite = c => ({ u: home.url, p: home.pin, c });
  const cases = [
    ['K7QM-3XPA', homeInvite('K7QM-3XPA')],
    ['k7qm3xpa', homeInvite('K7QM-3XPA')],
    ['K7QM--3XPA', null],
    ['K7QM-3XP', null],
    ['K7QM-3XPA1', null],
    ['hello', null],
    ['', null],
    [long({ u: 'wss://a.example:8443', p: 'ab'.repeat(32), c: 'C1' }), { u: 'wss://a.example:8443', p: 'ab'.repeat(32), c: 'C1' }],
    [long({ u: 'WSS://a.example', c: 'C2' }), { u: 'WSS://a.example', p: '', c: 'C2' }],
    [long({ u: 'ws://127.0.0.1:8080/ws', c: 'C3' }), { u: 'ws://127.0.0.1:8080/ws', p: '', c: 'C3' }],
    [long({ u: 'ws://localhost:9', c: 'C4' }), { u: 'ws://localhost:9', p: '', c: 'C4' }],
    [long({ u: 'ws://[::1]:9', c: 'C5' }), { u: 'ws://[::1]:9', p: '', c: 'C5' }],
    // A pin that is not text would stop the start for good; fields beyond the three are not kept.
    [long({ u: 'wss://a.example', p: 5, c: 'C11' }), false],
    [long({ u: 'wss://a.example', p: { x: 1 }, c: 'C12' }), false],
    [long({ u: 'wss://a.example', p: null, c: 'C13', extra: '<b>' }), { u: 'wss://a.example', p: '', c: 'C13' }],
    ['varnel1.' + Buffer.from('[1]').toString('base64url'), false],
    [long({ u: 'ws://public.example', c: 'C6' }), false],
    [long({ u: 'ws://127.0.0.1.evil.example', c: 'C7' }), false],
    [long({ u: 'ws://me@127.0.0.1', c: 'C8' }), false],
    [long({ u: 'https://a.example', c: 'C9' }), false],
    [long({ u: 'wss://a.example' }), false],
    [long({ u: 'wss://a.example', c: 7 }), false],
    [long({ u: 'wss://a.example', c: 'C10' }).slice(0, -6), false],
    ['varnel1.' + Buffer.from('not json').toString('base64url'), false],
    ['varnel1.' + Buffer.from([0xff, 0xfe, 0x22]).toString('base64url'), false],
    ['varnel1.!!!!', false],
    ['varnel1.', false],
  ];
  const got = await shared.eval(texts => texts.map(parseInvite), cases.map(c => c[0]));
  got.forEach((g, i) => assert.deepEqual(g, cases[i][1], cases[i][0]));
});

test('the connection log never shows where the server is, keeps 500 lines and feeds the open log box', async () => {
  const cases = [
    ['connecting to wss://1.2.3.4:8443/ws now', 'connecting to server now'],
    ['peer 10.0.0.1:443 closed', 'peer server closed'],
    ['bare 192.168.1.20 here.', 'bare server here.'],
    ['url "ws://host.example/x" quoted', 'url "server" quoted'],
    ["'wss://a.example/b' (wss://c.example) x", "'server' (server) x"],
    ['WSS://A.EXAMPLE:1/Q?x=1', 'server'],
    ['two 1.1.1.1 and 8.8.8.8:53', 'two server and server'],
    ['version 0.1.38 and 1.2.3.4.5 stay', 'version 0.1.38 and 1.2.3.4.5 stay'],
    ['server: no such conversation', 'server: no such conversation'],
    ...HOSTILE.map(h => [h, h]),
  ];
  const got = await shared.eval(texts => texts.map(x => { line(x); return logLines.at(-1); }), cases.map(c => c[0]));
  assert.deepEqual(got, cases.map(c => c[1]));
  assert.equal(await shared.eval(() => { setLang('fr'); line('to 10.1.1.1:1'); setLang('en'); return logLines.at(-1); }), 'to serveur');

  const kept = await shared.eval(() => {
    for (let i = 0; i < 501; i++) line('line ' + i);
    const box = el('section', 'log');
    box.id = 'connlog';
    document.body.append(box);
    line('line 501');
    const shown = box.textContent.split('\n');
    box.remove();
    return [logLines.length, logLines[0], shown.length, shown.at(-1)];
  });
  assert.deepEqual(kept, [500, 'line 2', 500, 'line 501']);
});

test('secrets reach neither the log, the recent events, a problem report nor the bridge, whatever carries them', async () => {
  const stand = new Stand().answer('is_running', { value: true }).answer('start', { value: null }).answer('stop', { value: null })
    .answer('bridge_reply', { value: null });
  await withPage(browser, { stand, storage: english() }, async ui => {
    for (const [text] of SECRETS) {
      await stand.emit('varnel-log', 'control: ' + text);
      await stand.emit('varnel-status', 'error|' + text);
      await stand.emitJson('varnel-chat', { t: 'event', session: '', kind: 'error', text });
      await stand.emitJson('varnel-chat', { t: 'account', state: { login_url: text } });
    }
    // Answers that are secrets as a whole are never recorded.
    await stand.emitJson('varnel-chat', { t: 'event', session: '', kind: 'transfer_code', text: JSON.stringify({ code: 'ZZ9Q-ZZ9Q', until: 1 }) });
    await stand.emitJson('varnel-chat', { t: 'event', session: '', kind: 'mobile_pair', text: JSON.stringify({ svg: '<svg/>', url: 'https://m.example/p/ZZPAIR' }) });
    await ui.eval(() => window.__bridgeInvoke({ client: 1, id: 1, cmd: '__recent', args: { n: 300 } }));
    await ui.settle();
    const kept = await ui.eval(() => [...logLines, ...recent, reportLog('0.1.38'), E('spane').textContent].join('\n'));
    const bridged = JSON.stringify(stand.argsOf('bridge_reply'));
    for (const [text, secret] of SECRETS) {
      assert.ok(!kept.includes(secret) && !bridged.includes(secret), text);
    }
    assert.ok(!/ZZ9Q|ZZPAIR|transfer_code|mobile_pair/.test(kept + bridged));
    // What is not a secret stays readable.
    assert.ok(kept.includes('control: cannot open https://pay.example/•••'));
    assert.ok(kept.includes('this invite ••••-•••• was already used'));
  });
});

test('recent events: 300 kept, the UTC time, 1500 characters, and uncaught errors and rejections', async () => {
  await withPage(browser, { storage: english(), timezone: 'America/New_York' }, async ui => {
    ui.allowErrors(/boom|nope/);
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T09:30:00Z'));
    await ui.eval(() => {
      for (let i = 0; i < 301; i++) logRecent('event:delta', 'n' + i);
      logRecent('event:text', 'x'.repeat(2000));
      // Reported, not thrown: an error out of an event listener.
      const b = el('button');
      b.addEventListener('click', () => { throw new Error('boom'); });
      b.click();
      Promise.reject(new Error('nope'));
    });
    await ui.page.waitForFunction(() => recent.at(-1).includes('nope'));
    const r = await ui.eval(() => [recent.length, recent[0], recent.at(-3).length, recent.slice(-2)]);
    assert.equal(r[0], 300);
    assert.equal(r[1], '09:30:00 event:delta n4');
    assert.equal(r[2], '09:30:00 event:text '.length + 1500);
    assert.match(r[3][0], /^09:30:00 script-error (Uncaught )?Error: boom @ .*:\d+$/);
    assert.match(r[3][1], /^09:30:00 script-error Error: nope\n/);
  });
});

// A connection of the table, the status lines it gets, and what must follow.
const base = { id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root: '' };
const moveTo = long({ u: 'wss://b.example', p: 'cd'.repeat(32), c: 'MOVE-0001' });
const STATUS_CASES = [
  {
    label: 'online registers the pending code, keeps 10 invites, and asks the daily account once',
    conn: { pending: 'K7QM-3XPA', prevProfile: 'p1', from: 'c0', needInvite: true, invites: Array.from({ length: 10 }, (_, i) => 'A' + i) },
    statuses: ['online', 'offline|session ended (served 3); reconnecting', 'online'],
    conns: [{ ...base, invites: ['A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'A7', 'A8', 'A9', 'K7QM-3XPA'] }],
    cmds: ['control:chat_list', 'control:shop_get', 'control:limit_resets', 'control:sub_get', 'control:ticket_list', 'control:account_get',
      'control:chat_list', 'control:shop_get', 'control:limit_resets', 'control:sub_get', 'control:ticket_list'],
    label_: 'online', dot: 'dot ok', log: ['session ended (served 3); reconnecting'],
  },
  {
    label: 'dropping while online notifies once; a second drop without online does not',
    blur: true,
    statuses: ['online', 'offline|session ended (served 0); reconnecting', 'error|could not reach the server within 15 s'],
    cmds: ['control:chat_list', 'control:shop_get', 'control:limit_resets', 'control:sub_get', 'control:ticket_list', 'control:account_get',
      'notify:The connection to the server dropped; reconnecting'],
    label_: 'error — retrying', dot: 'dot err',
  },
  {
    label: 'the server forgot this computer: stopped, marked, told once',
    statuses: ['error|unknown device: an invite is required to register', 'error|unknown device: an invite is required to register'],
    conns: [{ ...base, needInvite: true }],
    cmds: ['stop', 'stop'],
    dialogs: ['The server no longer knows this computer (its registration is no longer valid). Ask your administrator for a new invite, paste it below under Invite, then click Connect. Your files and settings stay as they are.'],
    settings: 'connection', label_: 'disconnected', dot: 'dot',
  },
  {
    label: 'an account just added that the server refuses is removed and the previous one returns',
    conns0: [{ ...base }, { ...base, id: 'c2', name: 'New', from: 'c1', profile: 'p2', pending: 'K7QM-3XPA' }], active: 'c2',
    statuses: ['error|unknown device: this invite was already used on PC-7, by employee Ana Li'],
    conns: [base],
    switched: 'c1',
    cmds: ['stop', 'set_folders', 'start:'],   // the previous account's folders are handed over again
    dialogs: ['This invite was already used on PC-7 by employee “Ana Li”; each invite works once. If that account is already on this computer, switch to it from the account menu; otherwise ask your administrator for a new one. Back on your previous account.'],
    label_: 'disconnected', running: true,
  },
  {
    label: 'a fresh identity refused falls back to the one before and reconnects, the reason in the open settings',
    conn: { profile: 'p9', prevProfile: 'p1', pending: 'K7QM-3XPA' }, open: 'connection',
    statuses: ['error|unknown device: no such invite'],
    conns: [{ ...base, profile: 'p1' }],
    cmds: ['stop', 'start:p1'],
    error: 'The server does not know this invite: check that you copied all of it, or ask your administrator for a new one. This connection is back on its previous account.',
    dots: ['dot', 'dot err', 'dot'],   // the error shows before the retry stops and starts again
  },
  {
    label: 'an invite of another company server moves there, keeping the identity',
    conn: { profile: 'p9', prevProfile: '', pending: 'K7QM-3XPA' },
    statuses: ['error|unknown device — this invite is for another server; another server: ' + moveTo + ' (ask there)'],
    conns: [{ ...base, url: 'wss://b.example', pin: 'cd'.repeat(32), profile: 'p9', prevProfile: '', pending: 'MOVE-0001' }],
    cmds: ['stop', 'start:p9:wss://b.example:MOVE-0001'],
    log: ['This invite belongs to another company server: connecting there…'],
  },
  {
    label: 'another server named by a plain ws invite to a public host is not followed',
    statuses: ['error|unknown device — this invite is for another server; another server: ' + long({ u: 'ws://b.example', c: 'X' })],
    conns: [base], cmds: [], label_: 'error — retrying',
  },
  {
    label: 'paused, stopped and an unknown state',
    statuses: ['paused', 'stopped', 'weird|detail'],
    cmds: [], label_: 'offline', dot: 'dot', log: ['detail'], running: false,
  },
];

test('status events against each connection state: stored connections, commands, dialogs', async () => {
  await inBatches(STATUS_CASES, async k => {
    const conns = k.conns0 || [{ ...base, ...(k.conn || {}) }];
    const stand = new Stand().answer('is_running', { value: true }).answer('start', { value: null }).answer('stop', { value: null });
    await withPage(browser, { stand, storage: english({ connections: conns, active: k.active || 'c1', autoConnect: false }) }, async ui => {
      if (k.blur) await ui.focus(false);
      if (k.open) await ui.eval(tab => openSettings(tab), k.open);
      const before = stand.calls.length;
      // Every state the dot passes through, not only the last.
      await ui.eval(() => {
        window.dotsSeen = [];
        new MutationObserver(rs => rs.forEach(r => dotsSeen.push(r.oldValue))).observe(E('dot'), { attributeFilter: ['class'], attributeOldValue: true });
      });
      for (const s of k.statuses) {
        await stand.emit('varnel-status', s);
        await ui.settle();
      }
      const got = await ui.eval(() => ({
        conns: JSON.parse(localStorage.getItem('varnel-prefs')).connections,
        active: JSON.parse(localStorage.getItem('varnel-prefs')).active,
        dialogs: [...document.querySelectorAll('.dlgback .dlg > b')].map(b => b.textContent),
        label: E('statelabel').textContent,
        dot: E('dot').className,
        settings: settingsOpen ? currentTab : null,
        error: (document.querySelector('#spane > .note.err') || {}).textContent,
        log: logLines.slice(),
        running,
        dots: [...dotsSeen, E('dot').className].filter((d, i, all) => d !== all[i - 1]),
      }));
      const cmds = stand.calls.slice(before).flatMap(c => {
        if (c.cmd === 'control') return ['control:' + c.args.msg.t];
        if (c.cmd === 'notify') return ['notify:' + c.args.body];
        if (c.cmd === 'start') return ['start:' + [c.args.profile, ...(c.args.url === base.url ? [] : [c.args.url, c.args.invite])].join(':')];
        return c.cmd ? [c.cmd] : [];
      });
      const L = k.label;
      if (k.conns) assert.deepEqual(got.conns, k.conns, L);
      if (k.cmds) assert.deepEqual(cmds, k.cmds, L);
      assert.deepEqual(got.dialogs, k.dialogs || [], L);
      if (k.label_) assert.equal(got.label, k.label_, L);
      if (k.dot) assert.equal(got.dot, k.dot, L);
      if (k.dots) assert.deepEqual(got.dots, k.dots, L);
      if (k.settings) assert.equal(got.settings, k.settings, L);
      if (k.error) assert.equal(got.error, k.error, L);
      if (k.log) for (const l of k.log) assert.ok(got.log.includes(l), `${L}: ${l} logged`);
      if (k.running !== undefined) assert.equal(got.running, k.running, L);
      if (k.switched) assert.equal(got.active, k.switched, L);
    });
  });
});

test('member, endpoint and policy notices, including payloads that do not parse', async () => {
  const conn = { id: 'c1', name: 'Work', url: 'wss://a.example', pin: 'aa', root: '' };
  const cases = [
    // event, payload, connection after (null: unchanged and nothing saved), adminNet after, log line
    ['varnel-member', '{"name": "Ana Li"}', { ...conn, name: 'Ana Li' }],
    ['varnel-member', '{"name": "Work"}', null],
    ['varnel-member', '{"name": 5}', null],
    ['varnel-endpoint', '{"url": "wss://b.example", "pin": "bb"}', { ...conn, url: 'wss://b.example', pin: 'bb' }, true, 'The server has a new address; it is used from the next connection.'],
    ['varnel-endpoint', '{"url": "wss://b.example"}', { ...conn, url: 'wss://b.example' }],
    ['varnel-endpoint', '{"url": "wss://a.example", "pin": "bb"}', null],
    ['varnel-endpoint', '{"url": "https://b.example"}', null],
    ['varnel-endpoint', '{"url": "ws://b.example"}', null],
    ['varnel-endpoint', '{"url": "ws://127.0.0.1:9"}', null],
    ['varnel-policy', '{"network": false}', null, false],
    ['varnel-policy', '{"network": "no"}', null, true],
    ...['varnel-member', 'varnel-endpoint', 'varnel-policy'].flatMap(ev =>
      ['', 'not json', '"a text"', 'null', '[1]', '{}', HOSTILE[0]].map(p => [ev, p, null, true])),
  ];
  await inBatches(cases, async ([ev, payload, after, net = true, logged]) => {
    await withPage(browser, { storage: english({ connections: [conn] }) }, async ui => {
      const stored = () => ui.eval(() => localStorage.getItem('varnel-prefs'));
      const was = await stored();
      await ui.stand.emit(ev, payload);
      const label = `${ev} ${payload}`;
      if (after) assert.deepEqual(JSON.parse(await stored()).connections, [after], label);
      else assert.equal(await stored(), was, label);
      assert.equal(await ui.eval(() => adminNet), net, label);
      if (logged) assert.equal(await ui.eval(() => logLines.at(-1)), logged);
      assert.equal(await ui.eval(() => E('acctname').textContent), (ev === 'varnel-member' && after ? after : conn).name, label);
      assert.equal(await pwned(ui.page), false);
    });
  });
});

test('an endpoint never turns a wss address into ws; a loopback ws connection may move on loopback', async () => {
  const cases = [
    ['wss://a.example', 'ws://127.0.0.1:9', 'wss://a.example'],
    ['WSS://a.example', 'ws://localhost:9', 'WSS://a.example'],
    ['ws://127.0.0.1:8', 'ws://localhost:9', 'ws://localhost:9'],
    ['ws://127.0.0.1:8', 'wss://a.example', 'wss://a.example'],
  ];
  await inBatches(cases, async ([from, to, want]) => {
    await withPage(browser, { storage: english({ connections: [{ id: 'c1', name: 'W', url: from, pin: '', root: '' }] }) }, async ui => {
      await ui.stand.emitJson('varnel-endpoint', { url: to });
      assert.equal(await ui.eval(() => activeConn().url), want, `${from} -> ${to}`);
    });
  });
});

test('connect and disconnect: the start arguments, the invite moving to pending, failures', async () => {
  const conn = { id: 'c1', name: 'W', url: ' wss://a.example ', pin: ' ab ', root: ' /home/w ', invite: 'K7QM-3XPA', inviteText: 'K7QM-3XPA', profile: 'p5' };
  const run = async (answer, conns, wait) => {
    const stand = new Stand().answer('start', answer).answer('stop', { value: null });
    let out;
    await withPage(browser, { stand, storage: english({ connections: conns, wait }) }, async ui => {
      await ui.eval(() => connect());
      out = {
        starts: stand.argsOf('start'),
        conn: await ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')).connections[0]),
        flags: await ui.eval(() => [running, paused, prefs.connected]),
        log: await ui.eval(() => logLines.slice()),
      };
      await ui.eval(() => { paused = true; return disconnect(); });
      out.after = [...await ui.eval(() => [running, prefs.connected, E('statelabel').textContent]), stand.commands().at(-1)];
    });
    return out;
  };
  let r = await run({ value: null }, [conn], 0);
  assert.deepEqual(r.starts, [{ url: 'wss://a.example', invite: 'K7QM-3XPA', root: '/home/w', pin: 'ab', wait: 15, profile: 'p5' }]);
  const { invite, inviteText, ...rest } = conn;
  assert.deepEqual(r.conn, { ...rest, pending: 'K7QM-3XPA' });
  assert.deepEqual(r.flags, [true, false, true]);
  assert.deepEqual(r.after, [false, false, 'disconnected', 'stop']);

  r = await run({ error: 'already running — stop first' }, [{ id: 'c1', name: 'W', url: 'wss://a.example' }], 40);
  assert.deepEqual(r.starts, [{ url: 'wss://a.example', invite: '', root: '', pin: '', wait: 40, profile: '' }]);
  assert.deepEqual(r.flags, [true, false, false], 'Disconnect is offered');
  assert.equal(r.log.at(-1), 'start: already running — stop first');

  r = await run({ error: 'create root: denied' }, [{ id: 'c1', name: 'W', url: 'wss://a.example' }], 15);
  assert.deepEqual(r.flags, [false, false, false]);

  for (const url of ['', 'wss://', undefined]) {
    r = await run({ value: null }, [{ id: 'c1', name: 'W', url }], 15);
    assert.deepEqual(r.starts, [], String(url));
    assert.equal(r.log.at(-1), 'No server yet: paste the invite your administrator sent first.');
  }
});

test('the stored switches are pushed at load in order, unawaited, failures logged with their prefixes', async () => {
  const stand = new Stand()
    .answer('set_consent', { error: 'unknown permission mode odd', delay: 60000 })
    .answer('set_hooks', { error: 'hooks failed' })
    .answer('set_network', { error: 'no sandbox' })
    .answer('set_mcp', { error: 'bad server' });
  const mcp = [{ name: 'a', command: 'run-a', env: { K: 'v' } }, { name: 'b', url: 'http://127.0.0.1:7', off: true }, { name: 'c', url: 'http://127.0.0.1:8', off: false }];
  const prefs = { consent: 'odd', hooks: true, net: false, denyAsk: true, writesInFolder: true, keepRunning: true, mcp };
  await withPage(browser, { stand, storage: english(prefs) }, async ui => {
    assert.deepEqual(stand.calls.slice(0, 7).map(c => [c.cmd, c.args]), [
      ['set_consent', { mode: 'odd' }],
      ['set_hooks', { on: true }],
      ['set_network', { allowed: false }],
      ['set_consent_deny', { on: true }],
      ['set_writes_in_folder', { on: true }],
      ['set_keep_running', { on: true }],
      ['set_mcp', { servers: [mcp[0], mcp[2]] }],
    ]);
    assert.deepEqual(await ui.eval(() => logLines.slice()), ['network: no sandbox', 'mcp: bad server']);
    await ui.page.clock.runFor(60000);
    assert.deepEqual((await ui.eval(() => logLines.slice())).at(-1), 'permissions: unknown permission mode odd');
  });
});

test('the network tick: a gap over 30 s or the online event sends network_back', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    const backs = () => ui.stand.commands().filter(c => c === 'network_back').length;
    await ui.page.clock.runFor(60000);
    assert.equal(backs(), 0, 'a steady tick');
    await ui.page.clock.fastForward(45000);
    await ui.settle();
    assert.equal(backs(), 1, 'the computer slept');
    await ui.page.clock.runFor(20000);
    await ui.eval(() => window.dispatchEvent(new Event('online')));
    await ui.settle();
    assert.equal(backs(), 2);
  });
});

test('the sign-in reminder: at most 10 days ahead, once a day, on its own storage key', async () => {
  const now = Date.parse('2025-03-14T10:00:00Z') / 1000;
  const day = 86400;
  await withPage(browser, { storage: english() }, async ui => {
    await ui.page.clock.pauseAt(now * 1000);
    const remind = account => ui.eval(a => {
      const before = document.querySelectorAll('#msgs > .note').length;
      loginReminder(a);
      const notes = document.querySelectorAll('#msgs > .note');
      return [loginDaysLeft(a), notes.length > before ? notes[notes.length - 1].textContent : null];
    }, account);
    const signed = at => ({ logged_in: true, login_expires_at: at });
    assert.deepEqual(await remind(null), [null, null]);
    assert.deepEqual(await remind({ logged_in: false, login_expires_at: now + day }), [null, null]);
    assert.deepEqual(await remind({ logged_in: true }), [null, null]);
    assert.deepEqual(await remind(signed(now + 11 * day)), [11, null]);
    assert.deepEqual(await remind(signed(now + 10 * day + 5)), [10, 'The Claude sign-in ends in 10 day(s); after that no conversation works. Ask the administrator to sign you in again.']);
    assert.deepEqual(await remind(signed(now + 3 * day)), [3, null], 'once a day');
    assert.equal(await ui.eval(() => localStorage.getItem('loginNoteDay')), '2025-03-14');
    await ui.page.clock.fastForward('24:00:00');
    assert.deepEqual(await remind(signed(now + day - 10)), [-1, 'The Claude sign-in has ended: ask the administrator to sign you in again.']);
    assert.equal(await ui.eval(() => Object.keys(localStorage).filter(k => k.startsWith('login')).sort().join()), 'loginNoteDay');
  });
});
