// The page's own drop-down, which every select of the page uses: following
// the select, picking from the menu, and where the menu opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { english } from './settings-kit.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const MENU_STYLE = `.selwrap{position:relative;display:inline-block}.menu{position:absolute;bottom:100%;left:0;white-space:nowrap}
.menu.down{top:100%;bottom:auto}.menu button{display:block}`;
const build = (ui, { chip = false, where = 'top:10px;left:10px', head, labels = ['Alpha', 'Beta', 'Gamma'] } = {}) => ui.eval(o => {
  document.head.append(Object.assign(document.createElement('style'), { textContent: o.style }));
  const holder = el('div');
  holder.id = 'probe';
  holder.style.cssText = 'position:fixed;' + o.where;
  const sel = el('select');
  if (o.head) sel.dataset.head = o.head;
  o.labels.forEach((l, i) => {
    const opt = el('option');
    opt.value = 'v' + i;
    opt.textContent = l;
    if (o.head) opt.dataset.d = o.head;
    sel.append(opt);
  });
  holder.append(sel);
  document.body.append(holder);
  window.changes = [];
  sel.addEventListener('change', () => window.changes.push(sel.value));
  window.sel = sel;
  window.wrap = ownSelect(sel, o.chip);
  return [wrap.className, wrap.parentNode === holder, sel.parentNode === wrap, sel.hidden, wrap.lastChild.className,
    wrap.lastChild.textContent, wrap.lastChild.querySelector('svg.ic path').getAttribute('d')];
}, { chip, where, head, labels, style: MENU_STYLE });
const menu = ui => ui.eval(() => {
  const m = wrap.querySelector('.menu');
  if (!m) return null;
  return [m.className, [...m.querySelectorAll('button')].map(b => [b.className, b.querySelector('.mname').firstChild.textContent,
    b.querySelector('.tick').textContent]), document.activeElement.textContent];
});

test('ownSelect: the button follows the select; the menu picks, marks and closes', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    assert.deepEqual(await build(ui), ['selwrap selfield', true, true, true, 'selbox', 'Alpha', 'M6 9l6 6 6-6']);
    const label = () => ui.eval(() => [wrap.lastChild.textContent, wrap.lastChild.disabled, wrap.lastChild.title]);
    await ui.eval(() => { sel.value = 'v2'; sel.dispatchEvent(new Event('sync')); });
    assert.deepEqual(await label(), ['Gamma', false, '']);
    await ui.eval(() => { sel.options[2].textContent = 'Gamma 2'; sel.title = 'Pick one'; });
    assert.deepEqual(await label(), ['Gamma 2', false, 'Pick one'], 'content and attribute changes');
    await ui.eval(() => { sel.disabled = true; });
    assert.deepEqual(await label(), ['Gamma 2', true, 'Pick one']);
    await ui.eval(() => { sel.disabled = false; });

    await ui.page.click('.selbox');
    assert.deepEqual(await menu(ui), ['menu sel down', [['', 'Alpha', ''], ['', 'Beta', ''], ['cur', 'Gamma 2', '✓']], 'Gamma 2✓']);
    await ui.page.click('.menu button:nth-child(1)');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, changes]), (await label())[0]], [null, ['v0', ['v0']], 'Alpha']);
    await ui.page.click('.selbox');
    await ui.page.click('.menu button:nth-child(1)');
    assert.deepEqual(await ui.eval(() => changes), ['v0'], 'the same choice raises no change');

    await ui.page.click('.selbox');
    await ui.page.click('.selbox');
    assert.equal(await menu(ui), null, 'a second click closes');
    await ui.page.click('.selbox');
    await ui.page.mouse.click(600, 500);
    assert.equal(await menu(ui), null, 'a click elsewhere closes');

    // Keys: arrows move, Enter picks, Escape closes and gives the focus back.
    await ui.eval(() => wrap.lastChild.focus());
    await ui.page.keyboard.press('ArrowDown');
    assert.equal((await menu(ui))[2], 'Alpha✓');
    await ui.page.keyboard.press('ArrowUp');
    assert.equal((await menu(ui))[2], 'Gamma 2');
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('Enter');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, document.activeElement === wrap.lastChild])], [null, ['v1', true]]);
    await ui.page.keyboard.press('Enter');
    await ui.page.keyboard.press('Escape');
    assert.deepEqual([await menu(ui), await ui.eval(() => [sel.value, document.activeElement === wrap.lastChild])], [null, ['v1', true]]);

    // One menu at a time, and Escape in a menu leaves the dialog around it.
    await ui.eval(() => {
      const other = el('select');
      other.append(el('option', '', 'one'));
      const w = ownSelect(other, false);
      tell('around');
      document.querySelector('.dlgback .dlgbody, .dlgback .dlg').append(w);
      window.other = w;
    });
    await ui.page.click('.dlgback .selbox');
    assert.equal(await ui.eval(() => document.querySelectorAll('.menu').length), 1);
    await ui.page.keyboard.press('Escape');
    assert.deepEqual(await ui.eval(() => [document.querySelectorAll('.menu').length, document.querySelectorAll('.dlgback').length]), [0, 1]);
  });
});

test('ownSelect placement: chips open upward, fields downward when they fit, 8 px inside the right edge', async () => {
  const cases = [
    // options, chip, where, opens down
    [{ where: 'top:10px;left:10px' }, true],
    [{ where: 'top:600px;left:10px' }, true],
    [{ where: 'top:660px;left:10px' }, false],
    [{ chip: true, where: 'top:10px;left:10px' }, false],
    [{ chip: true, where: 'top:400px;right:0', labels: ['Short', 'A very long label that would pass the right edge of the window'] }, false],
    [{ where: 'top:10px;left:10px', head: 'pm.title', labels: ['Manual', 'Auto'] }, true],
  ];
  await inBatches(cases, async ([opts, down]) => {
    await withPage(browser, { storage: english() }, async ui => {
      await build(ui, opts);
      await ui.page.click(opts.chip ? '#probe .selchip' : '#probe .selbox');
      const r = await ui.eval(() => {
        const m = wrap.querySelector('.menu');
        const box = m.getBoundingClientRect();
        return [m.classList.contains('down'), box.right <= innerWidth - 8 + 0.5, m.classList.contains('described'),
          (m.querySelector('.mhead') || {}).textContent, (m.querySelector('.mdesc') || {}).textContent];
      });
      const label = JSON.stringify(opts);
      assert.equal(r[0], down, label);
      assert.equal(r[1], true, label);
      assert.deepEqual(r.slice(2), opts.head ? [true, 'Permission mode', 'Permission mode'] : [false, undefined, undefined], label);
    });
  });
});
