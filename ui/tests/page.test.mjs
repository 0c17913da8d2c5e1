// The window page: its skeleton, the global helpers, the version line and the
// message box, loaded clean with the later scripts' hooks absent or present.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, openPage } from './harness.mjs';
import { HOSTILE } from './hostile.mjs';
import { Stand } from './stand.mjs';

let browser, shared;
// One page for the checks that only read it or restore what they change.
// Its device loop runs, so the start-up leaves the conversation view in front.
before(async () => {
  browser = await launch();
  shared = await openPage(browser, { stand: new Stand().answer('is_running', { value: true }) });
});
after(async () => {
  shared.assertClean();
  await browser.close();
});

// id, tag, classes, hidden at load, [attribute, text key]...
const SKELETON = [
  ['rail', 'nav', 'rail', false],
  ['r-chats', 'button', 'icon', false, ['title', 'rail.chats']],
  ['r-files', 'button', 'icon', false, ['title', 'rail.files']],
  ['r-search', 'button', 'icon', false, ['title', 'side.search']],
  ['r-plugins', 'button', 'icon', false, ['title', 'rail.plugins']],
  ['r-settings', 'button', 'icon', false, ['title', 'nav.settings']],
  ['r-side', 'button', 'icon', false, ['title', 'side.collapse']],
  ['side', 'aside', 'sidebar', false],
  ['sgrip', 'div', 'sgrip', false],
  ['searchbtn', 'button', 'icon', false, ['title', 'side.search']],
  ['collapse', 'button', 'icon', false, ['title', 'side.collapse']],
  ['newconv', 'button', 'newconv', false],
  ['convsearch', 'input', 'convsearch', true, ['ph', 'side.searchPh']],
  ['projhead', 'div', 'sec projsec2', false],
  ['projn', 'span', 'cnt', false],
  ['projpick', 'div', 'convs projpick', false],
  ['convlist', 'div', 'convs', false],
  ['projsec', 'div', 'sec', true, ['text', 'side.projects']],
  ['projlist', 'div', 'convs', false],
  ['arcsec', 'div', 'sec arc', true],
  ['arcn', 'span', '', false],
  ['arclist', 'div', 'convs', true],
  ['quotabox', 'div', 'quota', false],
  ['quota', 'div', 'hint', false, ['text', 'quota.wait']],
  ['resets', 'div', '', true],
  ['update', 'div', 'update', false],
  ['updtitle', 'b', '', false],
  ['updnotes', 'div', 'hint', false],
  ['updnow', 'button', 'updbtn', false, ['text', 'upd.now']],
  ['updlater', 'button', 'ghostbtn', true, ['text', 'upd.cancel']],
  ['updres', 'div', 'hint', false],
  ['opensettings', 'button', 'icon', false, ['title', 'nav.settings']],
  ['acctbtn', 'button', 'conn acct', false, ['title', 'sw.title']],
  ['dot', 'span', 'dot', false],
  ['acctname', 'span', 'aname', false],
  ['statelabel', 'span', 'astate', false, ['text', 'app.offline']],
  ['noticebtn', 'button', 'icon nbtn', true, ['title', 'notice.title']],
  ['ndot', 'span', 'ndot', true],
  ['version', 'span', 'version', false],
  ['expand', 'button', 'icon', true],
  ['convtitle', 'span', 'convtitle', false, ['text', 'conv.newShort']],
  ['convmeta', 'span', 'convmeta', false],
  ['stepsbtn', 'button', 'icon', true, ['title', 'steps.toggle']],
  ['exportbtn', 'button', 'icon', false, ['title', 'export.button']],
  ['newconv2', 'button', 'icon', false, ['title', 'conv.newShort']],
  ['paneltoggle', 'button', 'icon ptoggle', false, ['title', 'panel.toggle']],
  ['panelbadge', 'span', 'badge', false],
  ['tabstrip', 'div', 'tabstrip', true],
  ['chatview', 'div', 'chatview fresh', false],
  ['findbar', 'div', 'findbar', true],
  ['findq', 'input', '', false, ['ph', 'find.ph']],
  ['findn', 'span', 'findn', false],
  ['findprev', 'button', 'ghost small', false],
  ['findnext', 'button', 'ghost small', false],
  ['findclose', 'button', 'ghost small', false],
  ['msgs', 'div', 'scroller', false],
  ['tobottom', 'button', 'tobottom', true],
  ['quotebtn', 'button', 'quotebtn', true, ['text', 'quote.btn']],
  ['locked', 'div', 'locked', false],
  ['lockwhy', 'span', '', false],
  ['asks', 'div', 'asks', false],
  ['rewind', 'div', 'rewind', true],
  ['rwfiles', 'label', 'rwfiles', true],
  ['rwonly', 'button', '', true, ['text', 'ckpt.only']],
  ['rwcancel', 'button', '', false, ['text', 'rewind.cancel']],
  ['todos', 'details', 'todos', true],
  ['attachments', 'div', 'attachments', false],
  ['input', 'textarea', '', false, ['ph', 'chat.placeholderShort']],
  ['attachbtn', 'button', 'chip', false, ['title', 'attach.add']],
  ['attachfile', 'input', '', true],
  ['folderchip', 'button', 'chip', false, ['title', 'conn.root']],
  ['foldername', 'span', '', false],
  // The composer's selects are hidden behind the page's own drop-downs.
  ['model', 'select', 'chip', false, ['title', 'model.title']],
  ['effort', 'select', 'chip', false, ['title', 'effort.title']],
  ['permmode', 'select', 'chip', false, ['title', 'pm.title']],
  ['placechip', 'button', 'chip placechip', true],
  ['placeic', 'path', '', false],
  ['placet', 'span', '', false],
  ['planchip', 'button', 'chip planchip', false],
  ['refine', 'button', 'chip', false, ['title', 'refine.title']],   // its label span carries refine.btn
  ['refineundo', 'button', 'chip undo', true, ['text', 'refine.undo']],
  ['ctxchip', 'span', 'ctxchip', true],
  ['quickquota', 'span', 'quickquota', false],
  ['working', 'span', 'working', false, ['text', 'chat.working']],
  ['halt', 'button', 'round stop', false, ['title', 'chat.stop']],
  ['send', 'button', 'round', false, ['title', 'chat.send']],
  ['sessionbar', 'div', 'sessionbar', false],
  ['settingsview', 'div', 'settings', false],
  ['snav', 'div', 'snav', false],
  ['closesettings', 'button', 'back', false, ['text', 'nav.back']],
  ['spane', 'div', 'spane', false],
  ['panel', 'aside', 'panel', true],
  ['pgrip', 'div', 'pgrip', false],
  ['pn-changes', 'span', 'n', false],
  ['pn-output', 'span', 'n', false],
  ['panelfloat', 'button', 'icon', false],
  ['panelclose', 'button', 'icon', false, ['title', 'panel.close']],
  ['pbody', 'div', 'pbody', false],
  ['pgripb', 'div', 'pgripb', false],
];

test('the skeleton: every id with its element, classes, hidden state and text key', async () => {
  const ui = shared;
  // The skeleton as served: the scripts change states and tooltips once they draw.
  const got = await ui.eval(async ids => {
    const doc = new DOMParser().parseFromString(await (await fetch('index.html')).text(), 'text/html');
    return ids.map(id => {
    const e = doc.getElementById(id);
    if (!e) return [id, null];
    const keys = [];
    if (e.dataset.i18nTitle) keys.push(['title', e.dataset.i18nTitle]);
    if (e.dataset.i18nPh) keys.push(['ph', e.dataset.i18nPh]);
    if (e.dataset.i18n) keys.push(['text', e.dataset.i18n]);
    return [id, e.localName, e.getAttribute('class') || '', e.hasAttribute('hidden'), ...keys];
    });
  }, SKELETON.map(r => r[0]));
  assert.deepEqual(got, SKELETON);

  const page = await ui.eval(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    frame: [...document.querySelector('.app').children].map(c => c.localName + '.' + c.className),
    notButton: [...document.querySelectorAll('button')].filter(b => b.getAttribute('type') !== 'button').map(b => b.id),
    iconsWithoutSvg: [...document.querySelectorAll('button.icon')].filter(b => !b.querySelector(':scope > svg.ic[width="24"][height="24"]')).map(b => b.id),
    inline: document.querySelectorAll('script:not([src]), style').length,
    ptabs: [...document.querySelectorAll('.ptabs [data-ptab]')].map(b => [b.dataset.ptab, b.querySelector('[data-i18n]').dataset.i18n]),
    todos: [E('todos').open, E('todos').querySelectorAll('summary, ol').length],
    halt: E('halt').disabled,
    rwfiles: E('rwfiles').querySelector('input[type=checkbox]').checked,
    attach: [E('attachfile').type, E('attachfile').multiple, E('attachfile').accept],
    input: [E('input').rows, E('findq').spellcheck],
    empty: E('msgs').innerHTML.replace(/\s+/g, ' ').trim(),
    logo: [document.querySelector('.brand .logo > svg.lmark #lgm') !== null, document.querySelector('.logo .lname').textContent],
  }));
  assert.equal(page.lang, 'zh-CN');
  assert.equal(page.title, 'Quarn Cloud');
  assert.deepEqual(page.frame, ['nav.rail', 'aside.sidebar', 'main.main', 'aside.panel']);
  assert.deepEqual(page.notButton, []);
  assert.deepEqual(page.iconsWithoutSvg, ['panelfloat', 'panelclose'], 'only the float and close glyphs are text');
  assert.equal(page.inline, 0);
  assert.deepEqual(page.ptabs, [['info', 'panel.info'], ['files', 'panel.files'], ['changes', 'panel.changes'], ['output', 'panel.output']]);
  assert.deepEqual(page.todos, [true, 2]);
  assert.equal(page.halt, true);
  assert.equal(page.rwfiles, true);
  assert.deepEqual(page.attach, ['file', true, 'image/png,image/jpeg,image/gif,image/webp']);
  assert.deepEqual(page.input, [1, false]);
  // The start-up puts the cube picture into its slot.
  assert.match(page.empty, /^<div class="empty"><span class="cubeslot"><svg class="cube3d" [^]*<\/svg><\/span><p data-i18n="chat.empty">[^<]+<\/p><\/div>$/);
  assert.deepEqual(page.logo, [true, 'Quarn Cloud']);
});

test('the three selects of the composer and their options', async () => {
  const ui = shared;
  const selects = await ui.eval(() => ['model', 'effort', 'permmode'].map(id => [...E(id).options].map(o =>
    [o.value, o.dataset.i18n || o.textContent, ...(o.dataset.d ? [o.dataset.d] : [])])));
  assert.deepEqual(selects, [
    [['', 'model.default'], ['opus', 'Opus'], ['sonnet', 'Sonnet'], ['haiku', 'Haiku'], ['fable', 'model.fable']],
    [['', 'effort.default'], ['low', 'effort.low'], ['medium', 'effort.medium'], ['high', 'effort.high'], ['xhigh', 'effort.xhigh'], ['max', 'effort.max']],
    [['manual', 'pm.manual', 'pm.manualD'], ['auto', 'pm.auto', 'pm.autoD']],
  ]);
  assert.equal(await ui.eval(() => E('permmode').dataset.head), 'pm.title');
});

test('the global helpers', async () => {
  const ui = shared;
  const r = await ui.eval(async hostile => {
    const a = el('div');
    const b = el('p', '', '');
    const c = el('span', 'x y', '<b>bold</b>');
    const d = el('div', null, escHtml(hostile.join('|')));
    let failure;
    try { await invoke('no_such_command', {}); } catch (e) { failure = e; }
    return {
      E: [E('send') === document.getElementById('send'), E('nothing-here')],
      a: [a.localName, a.hasAttribute('class'), a.innerHTML],
      b: [b.hasAttribute('class'), b.childNodes.length],
      c: [c.className, c.firstChild.localName],
      roundTrip: d.textContent === hostile.join('|') && d.children.length === 0,
      esc: escHtml(`&<>"'`),
      escNum: escHtml(0),
      failure: [typeof failure, failure],
      isMac,
    };
  }, HOSTILE);
  assert.deepEqual(r.E, [true, null]);
  assert.deepEqual(r.a, ['div', false, '']);
  assert.deepEqual(r.b, [false, 0]);
  assert.deepEqual(r.c, ['x y', 'b']);
  assert.equal(r.roundTrip, true);
  assert.equal(r.esc, '&amp;&lt;&gt;&quot;&#39;');
  assert.equal(r.escNum, '0');
  assert.deepEqual(r.failure, ['string', 'Command no_such_command not found'], 'a failure is the bare text');
  assert.equal(r.isMac, false);
  await withPage(browser, { mac: true }, async ui => assert.equal(await ui.eval(() => isMac), true));
});

test('a clean load', async () => {
  const asked = shared.stand.commands().filter(c => !c.startsWith('set_'));
  assert.deepEqual(asked.slice(0, 1), ['is_running']);
  assert.ok(!asked.slice(1).includes('is_running'));
  assert.equal(await shared.eval(() => document.querySelectorAll('[data-i18n]:empty').length), 0, 'every marked text is filled');
});

test('the version line: the shell\'s version, kept when the call fails', async () => {
  assert.equal(await shared.eval(() => E('version').textContent), 'Quarn Cloud 0.1.38');
  const stand = new Stand();
  stand.version = { error: 'no version here' };
  await withPage(browser, { stand }, async ui => {
    assert.equal(await ui.eval(() => E('version').textContent), 'Quarn Cloud');
  });
});

test('the fifth click on the version line, at any pace, shows the server fields', async () => {
  await withPage(browser, {}, async ui => {
    const clicks = async n => { for (let i = 0; i < n; i++) await ui.page.click('#version'); await ui.settle(); };
    const state = () => ui.eval(() => [showServer, settingsOpen, currentTab, !!document.querySelector('#spane details .grid')]);
    // The start-up opened the connection tab by itself (nothing to connect to).
    await ui.eval(() => closeSettings());
    await clicks(4);
    assert.deepEqual(await state(), [false, false, 'connection', false]);
    await ui.page.clock.fastForward('02:00:00');
    await clicks(1);
    assert.deepEqual(await state(), [true, true, 'connection', true]);
    await ui.eval(() => closeSettings());
    await clicks(4);
    assert.equal(await ui.eval(() => settingsOpen), false, 'the count starts again from zero');
    await clicks(1);
    assert.equal(await ui.eval(() => settingsOpen), true);
  });
});

test('the message box grows with its text up to 240 px, then scrolls', async () => {
  await withPage(browser, {}, async ui => {
    // The start-up opened the connection tab, which covers the conversation.
    await ui.eval(() => closeSettings());
    const box = ui.page.locator('#input');
    const measure = () => ui.eval(() => [E('input').style.height, E('input').scrollHeight > E('input').clientHeight]);
    await box.fill(Array.from({ length: 40 }, (_, i) => 'line ' + i).join('\n'));
    assert.deepEqual(await measure(), ['240px', true]);
    await box.fill('one\ntwo');
    const [h, scrolls] = await measure();
    assert.ok(parseFloat(h) < 240 && !scrolls, `two lines take ${h}`);
  });
});
