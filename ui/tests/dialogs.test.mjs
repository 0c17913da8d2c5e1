// The window's dialogs: one at a time, their keys and focus, the text
// question and the confirmation, the move code, the phone pairing picture and
// the problem report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });

// keep(name, promise): a dialog's answer lands in answers[name].
const KEEP = 'window.answers = {}; window.keep = (n, p) => { p.then(v => { window.answers[n] = v; }); };';
// The backdrop covers the window as the style sheet makes it.
const BACKDROP = `document.addEventListener('DOMContentLoaded', () => document.head.append(Object.assign(document.createElement('style'),
  { textContent: '.dlgback{position:fixed;inset:0;display:flex;align-items:center;justify-content:center}' })));`;
const answers = ui => ui.eval(() => window.answers);
const shown = ui => ui.eval(() => [...document.querySelectorAll('.dlgback')].map(d => ({
  title: d.querySelector('.dlg > b').textContent,
  buttons: [...d.querySelectorAll('.row > button')].map(b => b.className + ':' + b.textContent),
  first: d.querySelector('.row').firstElementChild.className,
  focus: document.activeElement.localName + '.' + document.activeElement.className,
})));

test('dialog: buttons in order after the spacer, the focus, Escape, the backdrop, one at a time', async () => {
  await withPage(browser, { storage: english(), init: [KEEP, BACKDROP] }, async ui => {
    await ui.eval(h => keep('a', dialog(h[0], null, [{ label: h[2], cls: 'ghost', value: 1 }, { label: 'Go', cls: 'primary', value: 2 }, { label: 'Other', value: 3 }])), HOSTILE);
    assert.deepEqual(await shown(ui), [{ title: HOSTILE[0], buttons: ['ghost:' + HOSTILE[2], 'primary:Go', ':Other'], first: 'grow', focus: 'button.primary' }]);
    await ui.page.mouse.click(5, 5);
    assert.equal((await shown(ui)).length, 1, 'a click on the backdrop does nothing');
    await ui.page.keyboard.press('Enter');
    assert.deepEqual([await answers(ui), await shown(ui)], [{ a: 2 }, []]);

    await ui.eval(() => keep('b', dialog('T', null, [{label: 'One', cls: 'ghost', value: 1}, {label: 'Two', cls: 'danger', value: 2}])));
    assert.equal((await shown(ui))[0].focus, 'button.ghost', 'without a primary button, the first');
    await ui.page.keyboard.press('Escape');
    assert.deepEqual(await answers(ui), { a: 2, b: null });

    await ui.eval(() => keep('c', (() => { const i = el('input'); const d = el('div'); d.append(el('p', '', 'text'), i); return dialog('T', d, [{label: 'OK', cls: 'primary', value: true}]); })()));
    assert.equal((await shown(ui))[0].focus, 'input.', 'a text field first');
    // Replaced: the first dialog goes and never answers.
    await ui.eval(() => keep('d', tell('Next')));
    assert.deepEqual((await shown(ui)).map(d => d.title), ['Next']);
    await ui.page.click('.dlgback button');
    assert.deepEqual(await answers(ui), { a: 2, b: null, d: true });
    assert.equal(await pwned(ui.page), false);
  });
});

test('askText, askConfirm and tell: their answers and keys', async () => {
  await withPage(browser, { storage: english(), init: [KEEP] }, async ui => {
    const input = () => ui.eval(() => { const i = document.querySelector('.dlgback input'); return [i.value, i.selectionStart, i.selectionEnd, document.activeElement === i]; });
    await ui.eval(() => keep('t1', askText('Name?', 'Work')));
    assert.deepEqual(await input(), ['Work', 0, 4, true]);
    assert.deepEqual((await shown(ui))[0].buttons, ['ghost:Cancel', 'primary:OK']);
    await ui.page.click('.dlgback .primary');
    await ui.eval(() => keep('t2', askText('Name?')));
    await ui.page.keyboard.type('  spaced  ');
    // An input method still composing keeps its Enter.
    await ui.eval(() => document.querySelector('.dlgback input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })));
    assert.equal((await shown(ui)).length, 1);
    await ui.page.keyboard.press('Enter');
    await ui.eval(() => keep('t3', askText('Name?', 'x')));
    await ui.page.keyboard.press('Escape');
    await ui.eval(() => keep('t4', askText('Name?', 'x')));
    await ui.page.click('.dlgback .ghost');

    await ui.eval(() => keep('c1', askConfirm('Delete it?', 'Delete', true)));
    assert.deepEqual(await shown(ui), [{ title: 'Delete it?', buttons: ['ghost:Cancel', 'danger:Delete'], first: 'grow', focus: 'button.ghost' }]);
    await ui.page.keyboard.press('Enter');
    await ui.eval(() => keep('c2', askConfirm('Sure?')));
    assert.deepEqual((await shown(ui))[0].buttons, ['ghost:Cancel', 'primary:OK']);
    await ui.page.keyboard.press('Enter');
    await ui.eval(() => keep('c3', askConfirm('Sure?', 'Yes', true)));
    await ui.page.keyboard.press('Escape');
    await ui.eval(() => keep('c4', askConfirm('Sure?', 'Yes', true)));
    await ui.page.click('.dlgback .danger');
    await ui.eval(() => keep('m', tell('Done.')));
    await ui.page.keyboard.press('Enter');
    assert.deepEqual(await answers(ui), { t1: 'Work', t2: '  spaced  ', t3: null, t4: null, c1: false, c2: true, c3: false, c4: true, m: true });
  });
});

test('the move code: only when asked, once; copied as a whole, closed by OK or Escape; a text that does not parse shows an empty code', async () => {
  await withPage(browser, { storage: english(), timezone: 'Europe/Paris' }, async ui => {
    const until = Date.parse('2025-03-14T16:05:00Z') / 1000;
    const answer = () => ui.eval(t => showTransfer(JSON.stringify({ code: 'AB12-CD34', until: t })), until);
    const state = () => ui.eval(() => {
      const d = document.querySelector('.dlgback');
      return d && [d.querySelector('.dlg > b').textContent, d.querySelector('.movecode').textContent,
        d.querySelector('.movecode + .hint').textContent, [...d.querySelectorAll('.row button')].map(b => b.textContent)];
    });
    await answer();
    assert.equal(await state(), null, 'the server cannot open it unasked');
    await ui.eval(() => expectAnswer('transfer_code'));
    await answer();
    const s = await state();
    assert.deepEqual([s[0], s[1], s[3]], ['Code to change computer', 'AB12-CD34', ['Copy', 'OK']]);
    assert.match(s[2], /Good until 17:05, once\./);
    await ui.page.keyboard.press('Escape');
    assert.equal(await state(), null, 'Escape closes it');
    await answer();
    assert.equal(await state(), null, 'one ask, one dialog');
    await ui.eval(() => expectAnswer('transfer_code'));
    await answer();
    await ui.page.click('.dlgback .ghost');
    await ui.page.waitForFunction(() => document.querySelector('.dlgback .ghost').textContent !== 'Copy');
    assert.deepEqual([(await state())[3], await ui.eval(() => navigator.clipboard.readText())], [['Copied', 'OK'], 'AB12-CD34']);
    await ui.page.click('.dlgback .primary');
    assert.equal(await state(), null);

    await ui.eval(() => { expectAnswer('transfer_code'); showTransfer('{"code": '); });
    const bad = await state();
    assert.equal(bad[1], '');
    assert.match(bad[2], /Good until , once\./);
  });
});

test('the pairing picture: an image from the SVG, never markup, its scripts and handlers never run', async () => {
  const svg = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" onload="window.__pwned=1">' +
    '<title>二维码 "&amp;" #1 100%</title><script>window.__pwned=1</script><rect width="40" height="40" fill="#000"/></svg>';
  await withPage(browser, { storage: english() }, async ui => {
    const pair = s => ui.eval(x => showPhonePair(JSON.stringify({ svg: x, url: 'https://m.example/pair#k=1', expires_at: 1741950000 })), s);
    await pair(svg);
    assert.equal(await ui.eval(() => document.querySelector('.dlgback')), null, 'the server cannot open it unasked');
    await ui.eval(() => expectAnswer('mobile_pair'));
    await pair(svg);
    await ui.page.waitForFunction(() => document.querySelector('.phoneqr img').complete);
    const r = await ui.eval(() => {
      const img = document.querySelector('.phoneqr img');
      const [head, data] = img.src.split(',');
      return {
        head,
        svg: new TextDecoder().decode(Uint8Array.from(atob(data), c => c.charCodeAt(0))),
        drawn: img.naturalWidth,
        markup: document.querySelectorAll('.dlgback svg, .dlgback script, .dlgback [onload]').length,
        title: document.querySelector('.dlg > b').textContent,
        buttons: [...document.querySelectorAll('.dlgback .row button')].map(b => b.textContent),
      };
    });
    assert.deepEqual(r, {
      head: 'data:image/svg+xml;base64', svg: svg.replace(/^<\?xml[^>]*\?>/, ''), drawn: 40, markup: 0,
      title: 'Scan with your phone', buttons: ['Copy link', 'OK'],
    });
    await ui.page.click('.dlgback .ghost');
    await ui.settle();
    assert.equal(await ui.eval(() => navigator.clipboard.readText()), 'https://m.example/pair#k=1');
    assert.equal(await pwned(ui.page), false);

    await ui.page.keyboard.press('Escape');
    assert.equal(await ui.eval(() => document.querySelector('.dlgback')), null, 'Escape closes it');

    await ui.eval(() => { expectAnswer('mobile_pair'); showPhonePair('not json'); });
    assert.deepEqual(await ui.eval(() => [document.querySelectorAll('.dlgback').length, document.querySelectorAll('.phoneqr img').length]), [1, 0]);
  });
});

test('the problem report: refused empty or offline, the log with its header, unticked, a failed send, the thanks', async () => {
  const stand = new Stand().answer('control', (args, n) => {
    if (args.msg.t === 'report' && stand.argsOf('control').filter(a => a.msg.t === 'report').length === 1) throw 'not connected to the server';
    return null;
  });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(() => reportDialog());
    const err = () => ui.eval(() => document.querySelector('.dlgback .dlgerr').textContent);
    const reports = () => stand.argsOf('control').filter(a => a.msg.t === 'report').map(a => a.msg);
    assert.deepEqual(await ui.eval(() => [document.activeElement.localName, document.querySelector('.dlgback textarea').rows,
      document.querySelector('.dlgback input[type=checkbox]').checked, document.querySelector('.dlgerr').className]),
    ['textarea', 5, true, 'dlgerr hint status-err']);
    await ui.page.keyboard.type('   ');
    await ui.page.click('.dlgback .primary');
    assert.equal(await err(), 'Write what happened first');
    await ui.page.click('.dlgback textarea');
    await ui.page.keyboard.type('It froze');
    await ui.page.click('.dlgback .primary');
    assert.equal(await err(), 'Connect to the server to change these.');
    assert.deepEqual(reports(), []);

    await stand.emit('varnel-status', 'online');
    await ui.eval(() => { line('control: 10.0.0.7 said hello'); logRecent('event:text', 'a reply'); });
    await ui.page.click('.dlgback .primary');
    await ui.settle();
    assert.deepEqual([await err(), await ui.eval(() => document.querySelector('.dlgback .primary').disabled)], ['not connected to the server', false]);
    await ui.page.click('.dlgback .primary');
    await ui.settle();
    const [, sent] = reports();
    const ua = await ui.eval(() => navigator.userAgent);
    assert.deepEqual({ ...sent, log: '' }, { t: 'report', text: 'It froze', log: '', version: '0.1.38', os: ua });
    assert.equal(sent.log, [
      `Quarn Cloud 0.1.38 · ${ua} · en · 2025-03-14T10:00:00.000Z`,
      'state: online · conversation (new) · folder none',
      '--- connection log ---',
      'control: server said hello',
      '--- recent events ---',
      '10:00:00 event:text a reply',
    ].join('\n'));
    assert.equal(await ui.eval(() => document.querySelector('.dlgback .primary').disabled), true, 'waiting for the thanks');

    await ui.eval(n => reportSent(n), HOSTILE[0]);
    assert.deepEqual(await ui.eval(() => [document.querySelector('.dlg > b').textContent, document.querySelector('.dlg .hint').textContent,
      document.activeElement.textContent, document.querySelectorAll('.dlg img').length]),
    [`Sent (no. ${HOSTILE[0]}), thank you!`, 'The administrator will see your description and the log.', 'OK', 0]);
    await ui.page.keyboard.press('Enter');
    assert.deepEqual(await ui.eval(() => [document.querySelectorAll('.dlgback').length, reportDlg]), [0, null]);

    // Unticked: an empty log, still the version and the system.
    await ui.eval(() => reportDialog());
    await ui.page.keyboard.type('again');
    await ui.page.click('.dlgback input[type=checkbox]');
    await ui.page.click('.dlgback .primary');
    await ui.settle();
    assert.deepEqual(reports().at(-1), { t: 'report', text: 'again', log: '', version: '0.1.38', os: ua });
    await ui.page.keyboard.press('Escape');
    await ui.eval(() => reportSent(7));
    assert.equal(await ui.eval(() => document.querySelectorAll('.dlgback').length), 0, 'thanks after closing change nothing');
    assert.equal(await pwned(ui.page), false);
  });
});

test('the report\'s log keeps its last 350,000 characters, header lines lost first', async () => {
  const stand = new Stand();
  stand.version = { error: 'no version' };
  await withPage(browser, { stand, storage: english() }, async ui => {
    const log = await ui.eval(() => {
      for (let i = 0; i < 200; i++) line('L' + i + ' ' + '😀'.repeat(600));
      for (let i = 0; i < 300; i++) logRecent('event:delta', 'R' + i + ' ' + '😀'.repeat(200));
      return reportLog('');
    });
    assert.equal(log.length, 350000 - (/^[\uDC00-\uDFFF]/.test(log) ? 1 : 0));
    assert.ok(log.length >= 349999);
    assert.ok(!log.includes('Quarn Cloud') && !log.includes('--- connection log ---'), 'the header went first');
    assert.ok(log.includes('--- recent events ---\n') && log.includes('\nL199 '));
    assert.ok(log.endsWith('R299 ' + '😀'.repeat(200)), 'the newest event is whole');
    assert.doesNotMatch(log, /^[\uDC00-\uDFFF]/, 'never half a character');
  });
});
