// The usage record: the quota box and the short line beside the message box,
// windows past their reset, the pause banner, one account's figures never
// shown for another, and the free limit resets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish, FIXED_TIME } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const NOW = Date.parse(FIXED_TIME) / 1000;
const prefsOf = (lang, extra) => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang, quotaNearComposer: true, ...extra }) });
const controlStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const usage = (ui, record) => ui.stand.emitJson('varnel-usage', record);

// Each quota row as [title, percentage, bar class, bar width, hint]; other lines as [class, text].
const quotaShape = ui => ui.eval(() => ({
  box: [...E('quota').children].map(n => (n.className === 'qrow'
    ? [n.querySelector('.top span').textContent, n.querySelector('.top b').textContent, n.querySelector('.bar i').className,
      n.querySelector('.bar i').style.width, n.querySelector('.hint').textContent]
    : [n.className, n.textContent])),
  quick: [E('quickquota').textContent, E('quickquota').classList.contains('show')],
}));

const WAIT = [['qwait', 'Shown after your first message.']];

test('a usage record gives the quota box and the short line', async () => {
  const CASES = [
    ['no record yet', null, { box: WAIT, quick: ['', false] }],
    ['no window', { quota: [] }, { box: WAIT, quick: ['', false] }],
    ['only the hidden window, with a label', { label: 'E-7', quota: [{ name: 'seven_day_oauth_apps', utilization: 40, resets_at: NOW + 99 }] },
      { box: [['hint', 'ID E-7'], ...WAIT], quick: ['', false] }],
    ['every title, the colour steps, the reset hints and the time of the figures', {
      label: HOSTILE[0], quota_at: NOW - 300, quota: [
        { name: 'five_hour', utilization: 69.4, resets_at: NOW + 3600 },
        { name: 'seven_day', utilization: 70, resets_at: 0 },
        { name: 'seven_day_opus', utilization: 89.5 },
        { name: 'seven_day_overage_included', utilization: 12 },
        { name: 'seven_day_oauth_apps', utilization: 99 },
      ],
    }, {
      box: [['hint', 'ID ' + HOSTILE[0]],
        ['5-hour window', '69%', '', '69%', 'resets Fri 18:26'],
        ['This week', '70%', 'mid', '70%', ''],
        ['This week (opus)', '90%', 'high', '90%', ''],
        ['Fable this week (included)', '12%', '', '12%', ''],
        ['hint', 'as of 17:21']],
      quick: ['5 h 69% · week 70%', true],
    }],
    ['over the limit: a full bar at 100 %, the short line as reported; a negative share held to 0', {
      quota: [{ name: 'seven_day', utilization: -3 }, { name: 'five_hour', utilization: 112.4, resets_at: NOW + 60 }],
    }, {
      box: [['This week', '0%', '', '0%', ''], ['5-hour window', '100%', 'high', '100%', 'resets Fri 17:27']],
      quick: ['week -3% · 5 h 112%', true],
    }],
    ['a window past its reset counts as 0 % until the next report', {
      quota: [{ name: 'five_hour', utilization: 97, resets_at: NOW - 1 }],
    }, { box: [['5-hour window', '0%', '', '0%', 'reset; updates after your next message']], quick: ['5 h 0%', true] }],
  ];
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    for (const [name, record, want] of CASES) {
      if (record) await usage(ui, record);
      assert.deepEqual(await quotaShape(ui), want, name);
    }
    assert.equal(await pwned(ui.page), false);

    // The short line shows only with its switch on.
    await ui.eval(() => { prefs.quotaNearComposer = false; drawQuota(); });
    assert.deepEqual((await quotaShape(ui)).quick, ['5 h 0%', false]);

    // The minute timer turns a window whose reset passes.
    await usage(ui, { quota: [{ name: 'seven_day', utilization: 50, resets_at: NOW + 90 }] });
    await ui.page.clock.runFor(60000);
    assert.equal((await quotaShape(ui)).box[0][1], '50%');
    await ui.page.clock.runFor(60000);
    assert.deepEqual((await quotaShape(ui)).box[0].slice(1), ['0%', '', '0%', 'reset; updates after your next message']);

    // Connecting forgets the figures: another account's never show.
    ui.stand.answer('start', { value: null });
    await ui.eval(() => connect());
    await ui.settle();
    assert.deepEqual([await ui.eval(() => lastUsage), (await quotaShape(ui)).box], [null, WAIT]);
  });
});

test('the pause banner, the attach tooltip and the usage tab follow each record', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('fr') }, async ui => {
    await ui.eval(() => openSettings('usage'));
    const state = () => ui.eval(() => [E('locked').classList.contains('show'), E('lockwhy').textContent, E('attachbtn').title]);
    await usage(ui, { locked: HOSTILE[1], quota: [] });
    assert.deepEqual(await state(), [true, HOSTILE[1], 'Ajouter des images (ou les coller / déposer)']);
    await usage(ui, { locked: '', quota: [], today: { requests: 7 } });
    assert.deepEqual((await state()).slice(0, 2), [false, '']);
    assert.equal(await pwned(ui.page), false);
  });
});

test('limit resets: grants, their buttons, a use with its answers and failures', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    await ui.eval(() => { closeSettings(); online = true; });
    const resetsTo = (record, kind = 'limit_resets') => ui.stand.emitJson('varnel-chat', chat.event('', kind, typeof record === 'string' ? record : JSON.stringify(record)));
    const shape = () => ui.eval(() => [E('resets').hidden, [...E('resets').querySelectorAll('.rrow')].map(r => [
      r.querySelector('.grow').firstChild.textContent, r.querySelector('.grow .hint').textContent, r.querySelector('button').disabled, r.querySelector('button').title])]);
    const lastNote = () => ui.eval(() => { const n = msgs.querySelector('.note:last-of-type'); return n && [n.className, n.textContent]; });
    const grants = [
      { id: 'g1', label: 'Pro reset', ends_at: '2025-04-02T10:00:00Z', total: 3, left: 2, usable_now: true, needs_limit: true },
      { id: 'g2', total: 1, left: 1, usable_now: false, needs_limit: true },
      { id: 'g3', total: 2, left: 0, needs_limit: false },
      { id: 'g4', label: HOSTILE[2], total: 1, left: 1, paused: true, usable_now: true },
      { id: 'g5', total: 1, left: 1, needs_limit: false, ends_at: 'not a date' },
    ];
    assert.equal((await shape())[0], true);
    await resetsTo({ grants: [] });
    assert.equal((await shape())[0], true);
    await resetsTo({ grants });
    const NOT_NOW = 'Not usable yet: usually the limit must be reached first';
    const rows = [
      ['Pro reset', 'valid until 2 April · 2/3 left', false, ''],
      ['Limit reset', '', true, NOT_NOW],
      ['Limit reset', '0/2 left', true, NOT_NOW],
      [HOSTILE[2], '', true, NOT_NOW],
      ['Limit reset', '', false, ''],
    ];
    assert.deepEqual(await shape(), [false, rows]);
    assert.equal(await ui.eval(() => E('resets').firstChild.textContent), 'Limit resets');

    // Cancel sends nothing; a confirmed use disables every button until the answer.
    const uses = () => ui.stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'limit_reset_use');
    await ui.page.click('#resets .rrow:nth-child(2) button');
    assert.deepEqual(await ui.eval(() => [document.querySelector('.dlg b').textContent, document.querySelector('.dlgbody').textContent]),
      ['Use the free reset?', 'One "Pro reset" is used and your Claude quota comes back at once. Anthropic gave it to your account; once used, it is gone.']);
    await ui.page.click('.dlg button.ghost');
    assert.deepEqual(uses(), []);
    await ui.page.click('#resets .rrow:nth-child(2) button');
    await ui.page.click('.dlg button.primary');
    await ui.settle();
    assert.deepEqual(uses(), [{ t: 'limit_reset_use', grant_id: 'g1' }]);
    assert.deepEqual((await shape())[1].map(r => r[2]), [true, true, true, true, true]);
    // An error answer releases the buttons and changes nothing else.
    await resetsTo('bad', 'limit_resets_error');
    assert.deepEqual(await shape(), [false, rows]);

    // Each answer's result is a note; a text that is not JSON changes nothing.
    const RESULTS = [
      ['reset', ['note', 'Reset: your quota is back.']],
      ['cooldown', ['note err', 'A reset was just made; try again later.']],
      ['already_used', ['note err', 'This reset was already used.']],
      ['not_limited', ['note err', 'The limit is not reached: no reset needed for now.']],
      ['ineligible', ['note err', 'This account cannot use a free reset right now.']],
      ['banana', ['note err', 'Anthropic refuses this reset for now; try again later.']],
    ];
    for (const [result, want] of RESULTS) {
      await resetsTo({ grants: grants.slice(0, 1), used: { result } });
      assert.deepEqual(await lastNote(), want, result);
    }
    await resetsTo('{not json');
    assert.equal((await shape())[1].length, 1);

    // A failing send releases the buttons.
    ui.stand.answer('control', { error: 'not connected' });
    await ui.page.click('#resets .rrow button');
    await ui.page.click('.dlg button.primary');
    await ui.settle();
    assert.deepEqual((await shape())[1].map(r => r[2]), [false]);
    assert.equal(await pwned(ui.page), false);
  });
});

test('the limit resets are asked every 15 minutes, only while connected', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    await ui.page.clock.pauseAt(new Date(Date.parse(FIXED_TIME) + 600e3));
    const asks = () => ui.stand.argsOf('control').filter(a => a.msg.t === 'limit_resets').length;
    const start = asks();
    await ui.eval(() => { online = false; });
    await ui.page.clock.runFor(15 * 60 * 1000);
    assert.equal(asks(), start);
    await ui.eval(() => { online = true; });
    await ui.page.clock.runFor(15 * 60 * 1000);
    await ui.settle();
    assert.equal(asks(), start + 1);
  });
});

test('screens: the quota box with resets, in zh and fr', async () => {
  for (const lang of ['zh', 'fr']) {
    await withPage(browser, { stand: controlStand(), storage: prefsOf(lang) }, async ui => {
      await ui.eval(() => closeSettings());
      await usage(ui, { label: 'E-1024', quota_at: NOW - 120, quota: [
        { name: 'five_hour', utilization: 64, resets_at: NOW + 7200 },
        { name: 'seven_day', utilization: 78, resets_at: NOW + 3 * 86400 },
        { name: 'seven_day_opus', utilization: 93, resets_at: NOW + 3 * 86400 },
        { name: 'five_hour', utilization: 30, resets_at: NOW - 60 },
      ] });
      await ui.stand.emitJson('varnel-chat', chat.event('', 'limit_resets', JSON.stringify({ grants: [
        { id: 'g1', label: 'Forfait Pro', ends_at: '2025-04-02T10:00:00Z', total: 3, left: 2, usable_now: true },
        { id: 'g2', total: 1, left: 1, needs_limit: true },
      ] })));
      await ui.eval(() => { current = 'c1'; resetChat(); render('user', 'Corrige le calcul'); drawContext(152000); });
      await ui.page.hover('#quotabox');
      await ui.shot(`quota-box-${lang}`);
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), []);
    });
  }
});
