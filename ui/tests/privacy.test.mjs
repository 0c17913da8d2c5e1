// The privacy notice: the gate before the start step, accepting, declining,
// reading it again, and the notice in each language for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches, privacyVersion, FIXED_TIME } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser, VERSION;
before(async () => { browser = await launch(); VERSION = privacyVersion(); });
after(() => browser.close());

const notice = ui => ui.eval(() => {
  const back = document.querySelector('.privback');
  if (!back) return null;
  return {
    lang: back.querySelector('.privlangs .on').dataset.lang,
    title: back.querySelector('h2').textContent,
    sections: back.querySelectorAll('.privbody h3').length,
    buttons: [...back.querySelectorAll('.privacts button')].map(b => b.className),
    must: back.querySelector('.privmust') !== null,
    version: back.querySelector('.privver').textContent,
  };
});
// What the page asks besides the stored switches, which go out before the gate.
const asked = ui => ui.stand.commands().filter(c => !c.startsWith('set_') && c !== 'installer_code');
const stored = ui => ui.eval(() => [localStorage.getItem('varnel-privacy'), localStorage.getItem('varnel-privacy-at')]);

test('the gate: no acceptance or an older one shows the notice and holds the start; the current one starts at once', async () => {
  const cases = [['none', undefined], ['older', '2025-01-01'], ['current', 'CURRENT']];
  await inBatches(cases, async ([label, accepted]) => {
    const storage = accepted ? { 'varnel-privacy': accepted === 'CURRENT' ? VERSION : accepted } : {};
    await withPage(browser, { privacy: false, storage }, async ui => {
      const shown = await notice(ui);
      if (label === 'current') {
        assert.equal(shown, null);
        assert.deepEqual(asked(ui), ['is_running']);
        return;
      }
      assert.deepEqual(shown, { lang: 'zh', title: '隐私与个人数据', sections: 9, buttons: ['privno', 'privyes'], must: true, version: `版本 ${VERSION}` }, label);
      assert.deepEqual(asked(ui), [], `${label}: nothing before acceptance`);
    });
  });
});

test('accepting in another language than the page\'s stores the version and the time, then starts', async () => {
  await withPage(browser, { privacy: false }, async ui => {
    await ui.page.click('.privlangs [data-lang="en"]');
    assert.deepEqual(await notice(ui), { lang: 'en', title: 'Privacy and personal data', sections: 9, buttons: ['privno', 'privyes'], must: true, version: `Version ${VERSION}` });
    assert.deepEqual(await stored(ui), [null, null], 'the language is not stored');
    assert.equal(await ui.eval(() => LANG), 'zh', 'nor is the page\'s changed');
    // Escape and the backdrop leave the notice where it is.
    await ui.page.keyboard.press('Escape');
    await ui.eval(() => document.querySelector('.privback').click());
    assert.notEqual(await notice(ui), null);
    await ui.page.clock.setFixedTime(FIXED_TIME);
    await ui.page.click('.privyes');
    await ui.settle();
    assert.equal(await notice(ui), null);
    assert.deepEqual(await stored(ui), [VERSION, '2025-03-14T09:26:53.000Z']);
    assert.deepEqual(asked(ui), ['is_running']);
  });
});

test('nothing behind the notice takes a key, the focus or a dialog over it; the installer\'s add-account dialog waits for acceptance', async () => {
  const stand = new Stand().answer('installer_code', { value: 'K7QM-3XPA' });
  await withPage(browser, { privacy: false, stand }, async ui => {
    const focus = () => ui.eval(() => {
      const a = document.activeElement;
      return a && a.closest('.privback') ? 'notice:' + a.className : a.id || a.tagName;
    });
    await ui.page.clock.runFor(2000);
    assert.deepEqual(await ui.eval(() => document.querySelector('.dlgback')), null, 'no add dialog over the notice');
    assert.equal(await focus(), 'notice:privyes');
    // Tab walks the notice only; a shortcut and a dialog raised behind it do nothing to it.
    const seen = new Set();
    for (let i = 0; i < 12; i++) {
      await ui.page.keyboard.press('Tab');
      seen.add(await focus());
    }
    assert.deepEqual([...seen].filter(f => !f.startsWith('notice:') && f !== 'BODY'), []);
    await ui.page.keyboard.press('Control+Comma');
    await ui.eval(() => { E('acctbtn').focus(); tell('from behind'); });
    await ui.settle();
    assert.deepEqual([await ui.eval(() => settingsOpen), await focus()], [false, 'notice:privyes']);
    await ui.eval(() => document.querySelector('.dlgback').remove());

    await ui.page.click('.privyes');
    await ui.settle();
    await ui.page.clock.runFor(600);
    assert.deepEqual(await ui.eval(() => [document.querySelector('.dlgback textarea').value, document.activeElement.textContent,
      document.querySelectorAll('[inert]').length]), ['K7QM-3XPA', '登录', 0]);
  });
});

test('a language the notice lacks shows it in French; reading it again shows only Close and stores nothing', async () => {
  await withPage(browser, {}, async ui => {
    await ui.eval(() => { localStorage.removeItem('varnel-privacy'); showPrivacy('de'); });
    assert.deepEqual(await notice(ui), { lang: 'fr', title: 'Confidentialité et données personnelles', sections: 9, buttons: ['privyes'], must: false, version: `Version ${VERSION}` });
    await ui.page.click('.privyes');
    assert.equal(await notice(ui), null);
    assert.deepEqual(await stored(ui), [null, null]);
  });
});

test('declining quits; when quitting fails the window closes', async () => {
  const closing = ['window.close = () => window.__harness.note("close");'];
  for (const quit of [{ value: null }, { error: 'the shell refused' }]) {
    const stand = new Stand().answer('quit_app', quit);
    await withPage(browser, { privacy: false, stand, init: closing }, async ui => {
      await ui.page.click('.privno');
      await ui.settle();
      assert.deepEqual(stand.log().filter(c => !c.startsWith('cmd:set_') && c !== 'cmd:installer_code'), quit.error ? ['cmd:quit_app', 'fn:close'] : ['cmd:quit_app']);
      assert.deepEqual(await stored(ui), [null, null]);
    });
  }
});

test('acceptance that cannot be stored holds for this run', async () => {
  const noWrites = ['Storage.prototype.setItem = function () { throw new DOMException("full", "QuotaExceededError"); };'];
  await withPage(browser, { privacy: false, init: noWrites }, async ui => {
    await ui.page.click('.privyes');
    await ui.settle();
    assert.deepEqual(asked(ui), ['is_running']);
    assert.equal(await ui.eval(() => privacyAccepted()), false);
  });
});
