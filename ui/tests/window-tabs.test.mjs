// The tabs that change only the window: notifications, display, shortcuts,
// and the document-wide key handler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { english, stored, texts } from './settings-kit.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Effects of the actions that are seen without other parts of the page.
const watch = ui => ui.eval(() => ({
  settings: settingsOpen,
  side: E('side').classList.contains('hidden'),
  zoom: JSON.parse(localStorage.getItem('varnel-prefs')).zoom,
  body: document.body.style.zoom,
  help: [...document.querySelectorAll('.dlgback .dlg > b')].map(b => b.textContent),
}));

test('key presses against stored combinations', async () => {
  // [stored keys, platform, key pressed, what changes]
  const cases = [
    [{}, 'linux', 'Control+KeyB', { side: true }],
    [{}, 'linux', 'Meta+KeyB', {}],
    [{}, 'mac', 'Meta+KeyB', { side: true }],
    [{}, 'mac', 'Control+KeyB', {}],
    [{}, 'linux', 'Control+Equal', { zoom: 1.1, body: '1.1' }],
    [{}, 'linux', 'Control+Shift+Equal', {}],
    [{}, 'linux', 'Control+Comma', { settings: false }],
    [{}, 'linux', 'Control+Slash', { help: ['Keyboard shortcuts'] }],
    [{ toggleSide: '' }, 'linux', 'Control+KeyB', {}],
    [{ zoomIn: 'Alt+KeyZ', toggleSide: 'Alt+KeyZ' }, 'linux', 'Alt+KeyZ', { side: true }],
    [{ zoomOut: 'Mod+Meta+KeyK' }, 'linux', 'Control+Meta+KeyK', { zoom: 0.9, body: '0.9' }],
    [{ zoomOut: 'Mod+Meta+KeyK' }, 'linux', 'Control+KeyK', {}],
  ];
  await inBatches(cases, async ([keys, os, press, changes]) => {
    await withPage(browser, { mac: os === 'mac', storage: english({ shortcuts: { enabled: true, keys } }) }, async ui => {
      await ui.eval(() => { if (settingsOpen) closeSettings(); });
      await ui.eval(() => openSettings('general'));
      const was = await watch(ui);
      await ui.page.keyboard.press(press);
      assert.deepEqual(await watch(ui), { ...was, ...changes }, `${JSON.stringify(keys)} ${os} ${press}`);
    });
  });
  await withPage(browser, { storage: english({ shortcuts: { enabled: false, keys: {} } }) }, async ui => {
    const was = await watch(ui);
    await ui.page.keyboard.press('Control+KeyB');
    assert.deepEqual(await watch(ui), was, 'switched off: nothing');
  });
});

test('recording: Shift alone waits, Backspace clears, Escape keeps, leaving the tab keeps recording; Reset', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => openSettings('shortcuts'));
    const key = action => `#spane .kbd[data-action="${action}"]`;
    const shown = action => ui.eval(s => document.querySelector(s).textContent, key(action));
    assert.deepEqual(await texts(ui, '#spane .kbd'), ['Ctrl+N', 'Ctrl+F', 'Ctrl+,', 'Ctrl+B', 'Ctrl+J', 'Ctrl+=', 'Ctrl+-', 'Ctrl+0', 'Ctrl+/']);

    await ui.page.click(key('toggleSide'));
    assert.equal(await shown('toggleSide'), 'Press the new keys…');
    await ui.page.keyboard.press('Shift');
    assert.equal(await shown('toggleSide'), 'Press the new keys…', 'a modifier alone keeps recording');
    await ui.page.keyboard.press('Control+Shift+Backspace');
    assert.equal(await shown('toggleSide'), 'none');
    assert.equal((await stored(ui)).shortcuts.keys.toggleSide, '');
    await ui.page.keyboard.press('Control+KeyB');
    assert.equal(await ui.eval(() => E('side').classList.contains('hidden')), false, 'no key reaches it any more');

    await ui.page.click(key('find'));
    await ui.page.keyboard.press('Escape');
    assert.deepEqual([await shown('find'), (await stored(ui)).shortcuts.keys.find], ['Ctrl+F', undefined]);

    await ui.page.click(key('zoomReset'));
    await ui.page.click('#snav [data-tab="general"]');
    await ui.page.keyboard.press('Alt+Shift+Digit9');
    assert.equal((await stored(ui)).shortcuts.keys.zoomReset, 'Alt+Shift+Digit9', 'the next key anywhere');
    await ui.page.click('#snav [data-tab="shortcuts"]');
    assert.equal(await shown('zoomReset'), 'Alt+Shift+9');

    await ui.page.click('#spane .setting:has(.kbd[data-action="toggleSide"]) button');
    assert.equal(await shown('toggleSide'), 'Ctrl+B');
    assert.equal('toggleSide' in (await stored(ui)).shortcuts.keys, false);
  });
});

test('zoom held to 0.6..2 in hundredths, kept across a reload', async () => {
  await withPage(browser, { storage: english({ zoom: 1.95 }) }, async ui => {
    const zoom = async () => [(await stored(ui)).zoom, await ui.eval(() => document.body.style.zoom)];
    await ui.page.keyboard.press('Control+Equal');
    assert.deepEqual(await zoom(), [2, '2']);
    await ui.page.keyboard.press('Control+Equal');
    assert.deepEqual(await zoom(), [2, '2']);
    for (let i = 0; i < 16; i++) await ui.page.keyboard.press('Control+Minus');
    assert.deepEqual(await zoom(), [0.6, '0.6'], 'no 0.6000000001 on the way down');
    await ui.reload();
    assert.deepEqual(await zoom(), [0.6, '0.6']);
    await ui.page.keyboard.press('Control+Digit0');
    assert.deepEqual(await zoom(), [1, '1']);
  });
});

test('notifications and display rows store what they show', async () => {
  await withPage(browser, { storage: english({ look: 'official', stats: { enabled: true, fields: { tokens: true, cost: true } } }) }, async ui => {
    await ui.eval(() => openSettings('notify'));
    await ui.page.click('#spane .setting:nth-child(2) input');
    assert.equal((await stored(ui)).notify.chime, false);
    assert.deepEqual(await ui.audio(), []);
    await ui.page.click('#spane .setting:nth-child(2) input');
    assert.equal((await stored(ui)).notify.chime, true);
    assert.ok((await ui.audio()).length > 0, 'switching the chime on plays it once');
    await ui.page.click('#spane .setting:nth-child(8) input');
    assert.equal((await stored(ui)).notify.connection, false);

    await ui.eval(() => openSettings('display'));
    const accent = () => ui.eval(() => document.documentElement.style.getPropertyValue('--accent'));
    // The picker: live while moving, saved only on the final change.
    await ui.eval(() => {
      const p = document.querySelector('#spane input[type=color]');
      p.value = '#112233';
      p.dispatchEvent(new Event('input'));
    });
    assert.deepEqual([await accent(), (await stored(ui)).accent ?? ''], ['#112233', '']);
    await ui.eval(() => {
      const p = document.querySelector('#spane input[type=color]');
      p.value = '#445566';
      p.dispatchEvent(new Event('input'));
      p.dispatchEvent(new Event('change'));
    });
    assert.deepEqual([await accent(), (await stored(ui)).accent], ['#445566', '#445566']);
    await ui.page.click('#spane .sw:nth-child(3)');
    assert.deepEqual([await accent(), (await stored(ui)).accent], ['#2563eb', '#2563eb']);
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#spane .sw.cur')].map(b => b.title)), ['#2563eb']);

    assert.equal((await texts(ui, '#spane .setting .what b')).includes('Frosted glass'), false, 'no glass off macOS');
    const statRows = async () => (await texts(ui, '#spane .setting .what b')).filter(x => ['Tokens', 'Time', 'Cost'].includes(x)).length;
    assert.equal(await statRows(), 3);
    await ui.eval(() => [...document.querySelectorAll('#spane .setting')].find(r => r.querySelector('b').textContent === 'Reply summary').querySelector('input').click());
    assert.equal(await statRows(), 0, 'off hides the field rows at once');
    await ui.eval(() => [...document.querySelectorAll('#spane .setting')].find(r => r.querySelector('b').textContent === 'Reply summary').querySelector('input').click());
    assert.deepEqual((await stored(ui)).stats, { enabled: true, fields: { tokens: true, cost: true } }, 'the fields keep their switches');

    await ui.page.click('#spane .look-starry');
    assert.equal((await stored(ui)).look, 'starry');
    assert.deepEqual(await texts(ui, '#spane .look.cur b'), ['Starry']);
  });
  await withPage(browser, { mac: true, storage: english({ look: 'official', glass: true }) }, async ui => {
    await ui.eval(() => openSettings('display'));
    const b = await texts(ui, '#spane .setting .what b');
    assert.ok(b.includes('Frosted glass') && b.includes('Opacity'), 'glass rows on macOS');
  });
});
