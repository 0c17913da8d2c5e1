// The tabs drawn from the server's answers: Claude Code settings,
// instructions, plugins, the account with its sign-in, and usage. The
// answers are put where the chat intake stores them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { english, runningStand, texts } from './settings-kit.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const sent = stand => stand.argsOf('control').map(a => a.msg);
const lastSent = stand => sent(stand).at(-1);

test('Claude Code settings: each change sends its one key with the value of its kind', async () => {
  const stand = runningStand();
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => { online = true; openSettings('claude'); });
    assert.deepEqual(lastSent(stand), { t: 'settings_get' });
    // The answer comes through the chat intake, which redraws the tab.
    await stand.emitJson('varnel-chat', { t: 'settings', values: { autoCompactWindow: 200000, bashOutputMaxChars: 12345, fallbackModel: ['a', 'b'] } });
    const shown = key => ui.eval(k => {
      const s = document.querySelector(`#spane select[data-key="${k}"]`);
      return s.parentNode.querySelector('.selbox').textContent;
    }, key);
    assert.equal(await shown('autoCompactWindow'), '200K tokens');
    assert.equal(await shown('bashOutputMaxChars'), '', 'a value not offered shows no entry');
    assert.equal(await ui.eval(() => document.querySelector('#spane input[data-key="fallbackModel"]').value), 'a, b');

    const pick = (key, value) => ui.eval(([k, v]) => {
      const s = document.querySelector(`#spane select[data-key="${k}"]`);
      s.value = v;
      s.dispatchEvent(new Event('change'));
    }, [key, value]);
    const type = (key, value) => ui.eval(([k, v]) => {
      const f = document.querySelector(`#spane input[data-key="${k}"]`);
      f.value = v;
      f.dispatchEvent(new Event('change'));
    }, [key, value]);
    // [how, key, chosen or typed, value sent]
    const cases = [
      [pick, 'autoCompactEnabled', 'false', false],
      [pick, 'autoCompactEnabled', '', null],
      [pick, 'autoCompactWindow', '1000000', 1000000],
      [pick, 'bashOutputMaxChars', '30000', 30000],
      [pick, 'promptCacheTtl', '1h', '1h'],
      [pick, 'attribution', 'false', false],
      [pick, 'askUserQuestionTimeout', 'never', 'never'],
      [type, 'fallbackModel', ' sonnet，haiku  opus ', ['sonnet', 'haiku', 'opus']],
      [type, 'fallbackModel', 'a,b, c d,e f', ['a', 'b', 'c', 'd', 'e']],
      [type, 'fallbackModel', ' ,， ', null],
      [type, 'language', '  ', null],
      [type, 'language', ' french ', 'french'],
    ];
    for (const [how, key, input, value] of cases) {
      await ui.eval(() => { ccSaving = false; renderSettings(); });
      await how(key, input);
      await ui.settle();
      assert.deepEqual(lastSent(stand), { t: 'settings_set', values: { [key]: value } }, `${key} ${input}`);
      assert.equal(await ui.eval(() => [...document.querySelectorAll('#spane select, #spane input')].every(c => c.disabled)), true,
        'everything waits for the answer');
    }

    // Typed text outlives a redraw; a failed send frees the controls.
    await ui.eval(() => { ccSaving = false; renderSettings(); });
    await ui.eval(() => {
      const f = document.querySelector('#spane input[data-key="language"]');
      f.value = 'jap';
      f.dispatchEvent(new Event('input'));
      renderSettings();
    });
    assert.equal(await ui.eval(() => document.querySelector('#spane input[data-key="language"]').value), 'jap');
    stand.answer('control', { error: 'not connected to the server' });
    await pick('toolSearch', 'true');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [ccSaving, document.querySelector('#spane > .note.err').textContent]), [false, 'not connected to the server']);
  });
});

test('instructions and plugins: sends, busy buttons, an error shown once', async () => {
  const stand = runningStand();
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => { online = true; openSettings('instructions'); });
    assert.deepEqual(lastSent(stand), { t: 'instructions_get' });
    await ui.eval(() => { instText = 'old'; renderSettings(); });
    await ui.page.fill('#spane textarea.instructions', 'Be brief.');
    await ui.page.click('#spane .row button');
    assert.deepEqual(lastSent(stand), { t: 'instructions_set', text: 'Be brief.' });
    assert.deepEqual(await ui.eval(() => [document.querySelector('#spane .row button').textContent, document.querySelector('#spane .row button').disabled]), ['Saving…', true]);

    // The server without plugins refuses: shown once, not asked again on redraws.
    stand.answer('control', args => { if (args.msg.t === 'plugins_get') throw 'plugins need a cloud container'; });
    await ui.page.click('#snav [data-tab="plugins"]');
    await ui.settle();
    for (let i = 0; i < 3; i++) await ui.eval(() => renderSettings());
    assert.equal(sent(stand).filter(m => m.t === 'plugins_get').length, 1);
    assert.deepEqual(await texts(ui, '#spane > .note.err, #spane > .hint'), ['plugins need a cloud container', await ui.eval(() => t('plug.hint'))]);
    await ui.page.click('#snav [data-tab="plugins"]');
    await ui.settle();
    assert.equal(sent(stand).filter(m => m.t === 'plugins_get').length, 2, 'asked again when the tab is opened anew');

    stand.answer('control', { value: null });
    await ui.eval(() => {
      plugins = { installed: [{ id: 'a', name: 'A', version: '1.0', official: true }, { id: 'o', name: 'O' }],
        found: [{ id: 'b', name: 'B', installed: false }, { id: 'a', name: 'A', installed: true }], total: 9, notice: 'done' };
      plugBusy = '';
      renderSettings();
    });
    await ui.page.locator('#spane .plugrow button').first().click();
    assert.deepEqual(lastSent(stand), { t: 'plugin_remove', id: 'a' });
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#spane button')].filter(b => b.closest('.plugrow') || b.textContent === 'Search')
      .map(b => [b.textContent, b.disabled])), [['Working…', true], ['Remove', true], ['Search', true], ['Install', true], ['Installed', true]]);
    const n = sent(stand).length;
    await ui.page.fill('#spane .row input', 'lint');
    await ui.page.press('#spane .row input', 'Enter');
    assert.equal(sent(stand).length, n, 'no search while anything is busy');
    await ui.eval(() => { plugBusy = ''; renderSettings(); });
    await ui.page.press('#spane .row input', 'Enter');
    assert.deepEqual(lastSent(stand), { t: 'plugins_get', q: 'lint' });
  });
});

test('the token: trimmed, the field emptied, its form checked, sent once and never shown', async () => {
  const stand = runningStand();
  const body = 'A'.repeat(20);
  // [pasted, sent]
  const cases = [
    [`  sk-ant-oat01-${body}  `, `sk-ant-oat01-${body}`],
    [`sk-ant-oat01-${'A'.repeat(19)}`, null],
    [`sk-ant-api01-${body}`, null],
    [`sk-ant-oat1-${body}`, null],
    [`sk-ant-oat01-${body}!`, null],
    [`sk-ant-oat01-${'x_-9'.repeat(120)}`, `sk-ant-oat01-${'x_-9'.repeat(120)}`],
    [`sk-ant-oat01-${'x'.repeat(481)}`, null],
  ];
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => { online = true; account = { cloud: true, logged_in: false }; cloud = {}; openSettings('account'); });
    for (const [pasted, token] of cases) {
      await ui.eval(() => { acctBusy = false; settingsError = ''; renderSettings(); document.querySelector('#spane details').open = true; });
      const before = sent(stand).length;
      await ui.page.fill('#spane details input[type=password]', pasted);
      await ui.page.click('#spane details button');
      await ui.settle();
      const now = sent(stand).slice(before).filter(m => m.t === 'account_token');
      assert.deepEqual(now, token ? [{ t: 'account_token', token }] : [], pasted);
      assert.equal(await ui.eval(() => document.querySelector('#spane details input[type=password]').value), '', 'emptied');
      if (!token) assert.equal(await ui.eval(() => document.querySelector('#spane > .note.err').textContent), 'This does not look like a sign-in token (they begin with sk-ant-oat).');
      assert.equal(await ui.eval(t => document.body.innerText.includes(t) || recent.join('\n').includes(t) || logLines.join('\n').includes(t), pasted.trim()), false);
    }
  });
});

test('the clipboard code on focus: only while a link waits, each code once, failures ignored', async () => {
  let clip = null;
  const stand = runningStand().answer('clipboard_code', () => { if (clip === 'fail') throw 'no clipboard'; return clip; });
  await withPage(browser, { stand, storage: english() }, async ui => {
    const focusNow = async () => { await ui.focus(false); await ui.focus(true); await ui.settle(); };
    const codes = () => sent(stand).filter(m => m.t === 'account_code').map(m => m.code);
    clip = 'a'.repeat(20) + '#' + 'b'.repeat(20);
    await focusNow();
    assert.equal(stand.argsOf('clipboard_code').length, 0, 'no account known: the clipboard is not read');
    await ui.eval(() => { account = { cloud: true, logged_in: false }; });
    await focusNow();
    assert.equal(stand.argsOf('clipboard_code').length, 0, 'no link waits');
    await ui.eval(() => { account.login_url = 'https://claude.example/x'; acctBusy = true; });
    await focusNow();
    assert.equal(stand.argsOf('clipboard_code').length, 0, 'busy');
    await ui.eval(() => { acctBusy = false; });
    await focusNow();
    assert.deepEqual(codes(), [clip]);
    assert.equal(await ui.eval(() => acctBusy), true);
    await ui.eval(() => { acctBusy = false; });
    await focusNow();
    assert.deepEqual(codes(), [clip], 'the same code is not sent again');
    clip = 'fail';
    await focusNow();
    clip = null;
    await focusNow();
    clip = 'c'.repeat(20) + '#' + 'd'.repeat(20);
    await focusNow();
    assert.deepEqual(codes(), ['a'.repeat(20) + '#' + 'b'.repeat(20), clip]);
  });
});

test('account facts, tier, dates, warnings; usage figures; server strings as text', async () => {
  const stand = runningStand();
  await withPage(browser, { stand, storage: english(), timezone: 'America/Los_Angeles' }, async ui => {
    const now = await ui.eval(() => Date.now() / 1000);
    const facts = () => ui.eval(() => [...document.querySelectorAll('#spane .acctfacts > div')].map(d => d.querySelector('span').textContent + '=' + d.querySelector('code').textContent));
    const warn = () => texts(ui, '#spane .status-warn');
    await ui.eval(a => { online = true; account = a; openSettings('account'); },
      { logged_in: true, subscription: 'max', tier: 'default_claude_MAX_20x', renews_on: '2025-04-02', login_expires_at: now + 10 * 86400 + 60 });
    assert.deepEqual(await facts(), ['Plan=Max 20x', 'Subscription renews=02/04/2025', 'Claude sign-in valid until=24/03/2025'], 'the renewal date is the same date in any time zone');
    assert.deepEqual(await warn(), ['The Claude sign-in ends in 10 day(s); after that no conversation works. Ask the administrator to sign you in again.']);
    await ui.eval(e => { account.login_expires_at = e; account.renews_on = ''; renderSettings(); }, now + 11 * 86400 + 60);
    assert.deepEqual(await warn(), []);
    assert.ok((await texts(ui, '#spane > .hint')).includes('The renewal date shows once the subscription is active.'));
    await ui.eval(e => { account.login_expires_at = e; renderSettings(); }, now - 3600);
    assert.deepEqual(await warn(), ['The Claude sign-in has ended: ask the administrator to sign you in again.']);
    await ui.eval(() => { account = { logged_in: true, subscription: 'pro' }; renderSettings(); });
    assert.deepEqual(await facts(), ['Plan=Pro']);
    await ui.eval(() => { account = { logged_in: true }; renderSettings(); });
    assert.equal(await ui.eval(() => document.querySelector('#spane .acctfacts')), null);

    const h = HOSTILE.join(' ');
    await ui.eval(h => {
      account = { logged_in: true, method: h, subscription: h, org_name: h, org_id: h, ask_button: h };
      shop = { plans: [{ id: 'p', name: h, days: 30, price: h }], orders: Array.from({ length: 7 }, (_, i) => ({ id: i, plan: h, at: 1.7e9, status: i ? 'done' : 'odd' })) };
      renderSettings();
    }, h);
    assert.equal(await ui.eval(() => document.querySelectorAll('#spane .orders > div').length), 5);
    assert.equal(await ui.eval(() => document.querySelector('#spane .orders > div .status-warn').textContent), 'waiting for the administrator');
    assert.equal(await ui.eval(() => [...document.querySelectorAll('#spane button')].filter(b => b.textContent === 'Order').length), 1);
    assert.ok(await ui.eval(h => [...document.querySelectorAll('#spane button')].some(b => b.textContent === h), h), 'the administrator\'s button');
    assert.equal(await pwned(ui.page), false);

    await ui.eval(() => {
      const s = (input, cw, cr, cost) => ({ requests: 3, input, cache_write: cw, cache_read: cr, output: 1500, compactions: 0, cost_usd: cost });
      lastUsage = { today: s(0, 0, 0, 0), week: s(1000, 500, 4500, 0.5), month: s(2000, 1000, 1000, 12), budget_usd: 5 };
      openSettings('usage');
    });
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#spane table.usage tr')].map(r => [...r.children].map(c => c.textContent))), [
      ['', '24 h', '7 d', '30 d'],
      ['cost', '$0.0000', '$0.5000', '$12.00'],
      ['requests', '3', '3', '3'],
      ['input', '0', '1.5k', '3.0k'],
      ['cache read', '0', '4.5k', '1.0k'],
      ['output', '1.5k', '1.5k', '1.5k'],
      ['cache hit', '—', '75%', '25%'],
      ['24 h budget', '$0.0000 of $5.00'],
    ]);
  });
});
