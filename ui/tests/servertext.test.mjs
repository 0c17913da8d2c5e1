// Messages of the server, the device and the desktop application in the
// user's language: each rule once, in both languages, and the cases where
// order, flags or the clock decide.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, withPage } from './harness.mjs';

let browser, shared;
before(async () => { browser = await launch(); shared = await openPage(browser); });
after(async () => {
  shared.assertClean();
  await browser.close();
});

// One message per rule, in rule order, with what it captures.
const MESSAGES = [
  ['3 conversations are already working (your limit)', ['3']],
  ['the server is busy (memory); try again', []],
  ['the service is locked: unpaid invoice', ['unpaid invoice']],
  ['paused: the administrator is looking into it', ['the administrator is looking into it']],
  ['this device has used its 24 h budget ($5.00)', []],
  ['no such conversation: 5f2c', []],
  ['not connected to the server', []],
  ['stopped by the user', []],
  ['no Claude Code sign-in for this device yet', []],
  ['claude: Not logged in · Please run /login', []],
  ['tool failed: the device disconnected during this call', []],
  ['the administrator has paused your use of Claude until further notice', []],
  ['the administrator has paused your use of Claude until 2026-12-01 09:00', ['2026-12-01 09:00']],
  ['already sent; the administrator has been told', []],
  ['this button is no longer offered', []],
  ['this file is 120 MB; the largest that can be sent is 100 MB', ['120', '100']],
  ['there is no such file: src/main.rs', ['src/main.rs']],
  ['there is no such folder: build/out', ['build/out']],
  ['write failed: No space left on device (os error 28)', []],
  ['this conversation is working; it can move once it has finished', []],
  ['this conversation is still closing; try again in a moment', []],
  ['the conversation is not on its way to your computer', []],
  ['the conversation changed while it was being packed', []],
  ['this conversation is in use again; it stays on the server', []],
  ['this conversation is too large to move (812 MB)', ['812']],
  ['the conversation keeps too many files beside its record to move', []],
  ['this conversation did not leave this server for your computer', []],
  ['this conversation is already on the server', []],
  ['this file is not the package the server made', []],
  ['the file is not what the server sent', []],
  ['conversations move to the computer on a server with cloud containers', []],
  ['Claude did not accept this code: invalid_grant. Open the new link and use the code it gives.', ['invalid_grant.']],
  ['no sign-in is waiting; start again', []],
  ['Claude Code made a sign-in key, but the server could not read it', []],
  ['the sign-in did not finish; start again', []],
  ['the sign-in ended, but Claude Code does not say it is signed in', []],
  ['the sign-in ended without a token; start again', []],
  ['the file changed while it was being read', []],
  ['a part arrived damaged; send it again', []],
  ['too many downloads at once', []],
  ['no free name in the Downloads folder', []],
  ['this is not a path of the work folder', []],
  ['files are kept in cloud containers, which this server does not offer', []],
  ['your cloud storage is full: 9800 MB of 10000 MB used', ['9800', '10000']],
  ['4 files are already on their way', ['4']],
  ['no answer from the server', []],
  ['files are sent to cloud containers, which this server does not offer', []],
  ['a folder cannot be sent; compress it first', []],
  ['this file was not dropped or chosen here', []],
  ['the subscription sign-in is managed by the administrator', []],
  ['the administrator has locked this for you', []],
  ['the administrator does not allow the model opus for you (allowed: sonnet, haiku)', ['opus', 'sonnet, haiku']],
  ['the administrator allows you effort up to high', ['high']],
  ['your 5-hour subscription use is at 92% (the limit here is 90%); it resets at 14:00', ['92', '90', 'at 14:00']],
  ['your weekly subscription use is at 81% (the limit here is 80%); it resets on Monday', ['81', '80', 'on Monday']],
  ['this account is online on another computer', []],
  ['this account was signed in on another computer', []],
  ["this message was blocked: it breaks the company's usage rules (word: xyz). Warning 1 of 3", ['1', '3']],
  ['your weekly quota resets Monday 09:00 (French time); your account is paused', ['Monday 09:00']],
  ["your use is paused for breaking the company's usage rules (word: xyz)", []],
  ["You've hit your 5-hour limit · resets 4pm (UTC)", ['5']],
  ["You've hit your weekly limit · resets Mon", []],
  ['this invite expired on 2026-11-20T08:00Z without being used', ['2026-11-20T08:00Z']],
];

const decide = (ui, lang, msgs) => ui.eval(([lang, msgs]) => {
  setLang(lang);
  return msgs.map(m => [SERVER_RULES.findIndex(([re]) => re.test(m)), serverText(m)]);
}, [lang, msgs]);

test('each rule decides its own message, in Chinese and in French, with its captures in place', async () => {
  const msgs = MESSAGES.map(m => m[0]);
  const zh = await decide(shared, 'zh', msgs);
  const fr = await decide(shared, 'fr', msgs);
  const en = await decide(shared, 'en', msgs);
  assert.deepEqual(zh.map(r => r[0]), MESSAGES.map((_, i) => i), 'the first rule found is the message\'s own');
  MESSAGES.forEach(([msg, caps], i) => {
    const [z, f] = [zh[i][1], fr[i][1]];
    assert.match(z, /[\u4e00-\u9fff]/, `rule ${i + 1} in Chinese: ${z}`);
    assert.doesNotMatch(f, /[\u4e00-\u9fff]/, `rule ${i + 1} in French: ${f}`);
    assert.notEqual(f, msg, `rule ${i + 1} is translated into French`);
    for (const c of caps) assert.ok(z.includes(c) && f.includes(c), `rule ${i + 1} keeps "${c}": ${z} / ${f}`);
    assert.equal(en[i][1], msg, 'English passes unchanged');
  });
  // The French the product quotes word for word.
  assert.equal(fr[15][1], 'Ce fichier fait 120 Mo ; le plus gros envoi possible est de 100 Mo.');
  assert.equal(fr[23][1], 'Cette conversation est de nouveau utilisée ; elle reste sur le serveur.');
  assert.equal(fr[57][1], "Message bloqué : il enfreint les règles d'usage de l'entreprise (un mot que l'entreprise interdit). Avertissement 1 sur 3 : au 3e, votre accès sera suspendu.");
});

test('edge cases: passthrough, order, flags and the usage-rule reasons', async () => {
  const cases = [
    // lang, message, expected (a text, or a RegExp the result must match)
    ['zh', '', ''],
    ['fr', '', ''],
    ['zh', null, null],
    ['fr', undefined, undefined],
    ['zh', 'something nobody knows', 'something nobody knows'],
    ['fr', 'something nobody knows', 'something nobody knows'],
    ['zh', 'not logged in', 'not logged in'],
    ['zh', 'error: Not logged in · run /login', /你的 Claude 订阅尚未设置/],
    ['fr', 'the service is locked: line one\nline two', 'Le service est verrouillé : line one\nline two'],
    ['zh', 'the administrator has paused your use of Claude until Monday\nsee the console', '管理员已暂停你使用 Claude，直到 Monday。'],
    ['fr', 'there is no such folder: a\nb', "Le conteneur cloud n'a pas ce dossier : a\nb"],
    ['fr', 'YOU\'VE HIT YOUR WEEKLY LIMIT', /hebdomadaire/],
    ['fr', 'the service is locked: $& {r} $1', 'Le service est verrouillé : $& {r} $1'],
    ['fr', "this message was blocked: it breaks the company's usage rules (sexual content). Warning 2 of 3",
      "Message bloqué : il enfreint les règles d'usage de l'entreprise (contenu sexuel). Avertissement 2 sur 3 : au 3e, votre accès sera suspendu."],
    ['zh', "this message was blocked: it breaks the company's usage rules (sexual content). Warning 2 of 3", /色情内容.*第 2 次警告，共 3 次/],
    ['fr', "this message was blocked: it breaks the company's usage rules (bypassing safety rules). Your use is now paused",
      /contourner les règles de sécurité.*suspendu ; contactez/],
    ['zh', "this message was blocked: it breaks the company's usage rules (bypassing safety rules). Your use is now paused", /试图绕过安全规则.*已被暂停/],
    ['zh', "your use is paused for breaking the company's usage rules (Sexual themes)", /公司禁止使用的词语/],
    ['fr', 'this invite expired on 20/11/2026 without being used', /le 20\/11\/2026 sans avoir servi/],
  ];
  const got = await shared.eval(cases => cases.map(([lang, msg]) => { setLang(lang); return serverText(msg); }), cases);
  cases.forEach(([lang, msg, want], i) => {
    if (want instanceof RegExp) assert.match(got[i], want, `${lang} ${msg}`);
    else assert.equal(got[i], want, `${lang} ${JSON.stringify(msg)}`);
  });
});

test('the hour limit comes back at the reset time in this computer\'s own time, tomorrow once it is over an hour past', async () => {
  // The day before summer time starts in Paris: a time put on the wrong day
  // shows an hour off there.
  const now = '2025-03-29T15:30:00Z';
  const msg = t => `You've hit your 5-hour limit · resets ${t} (UTC)`;
  const cases = [
    // reset, Paris, Shanghai
    ['4pm', '17:00', '00:00'],       // ahead today
    ['3pm', '16:00', '23:00'],       // 30 minutes ago: still today
    ['1:30pm', '15:30', '21:30'],    // two hours ago: tomorrow, after the change
    ['12pm', '14:00', '20:00'],      // noon, tomorrow
    ['12:30am', '01:30', '08:30'],   // half past midnight, tomorrow before the change
    ['11:05 PM', '00:05', '07:05'],
  ];
  for (const [timezone, col] of [['Europe/Paris', 1], ['Asia/Shanghai', 2]]) {
    await withPage(browser, { time: now, timezone }, async ui => {
      await ui.page.clock.setFixedTime(now);
      const got = await ui.eval(msgs => msgs.flatMap(m => ['fr', 'zh'].map(l => { setLang(l); return serverText(m); })), cases.map(c => msg(c[0])));
      cases.forEach((c, i) => {
        assert.equal(got[2 * i], `Le quota de 5 h de l'abonnement Claude est épuisé ; il revient à ${c[col]}. Renvoyez votre message à ce moment-là.`, `${timezone} ${c[0]}`);
        assert.ok(got[2 * i + 1].includes(`将在 ${c[col]} 恢复`), `${timezone} ${c[0]}: ${got[2 * i + 1]}`);
      });
    });
  }
});
