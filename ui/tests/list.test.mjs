// The side bar's conversation list (day groups from local midnight, pinned,
// shared projects, archive, search), the conversation menu, the tab strip and
// the project folders, and what of them survives a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish, FIXED_TIME } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const prefsOf = (lang, extra) => ({ 'varnel-prefs': JSON.stringify({ look: 'workbench', lang, ...extra }) });
const controlStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const sessionsTo = (ui, list) => ui.stand.emitJson('varnel-chat', chat.sessions(list));
const sentOf = (ui, tag) => ui.stand.argsOf('control').map(a => a.msg).filter(m => m.t === tag);

const NOW = Date.parse(FIXED_TIME) / 1000;
const DAY = 86400;
// Local midnight of the fixed instant (2025-03-14 09:26:53 UTC).
const MIDNIGHT = {
  'Asia/Shanghai': Date.UTC(2025, 2, 13, 16) / 1000,        // 14 March 00:00 at UTC+8
  'America/Los_Angeles': Date.UTC(2025, 2, 14, 7) / 1000,   // 14 March 00:00 at UTC-7 (summer time)
};
const SH = MIDNIGHT['Asia/Shanghai'];
const LA = MIDNIGHT['America/Los_Angeles'];

// 40 conversations. Titles are their ids unless said otherwise, so rows map back.
function fixture() {
  const list = [];
  const add = (id, at, extra = {}) => list.push({ id, title: id, created_at: at - 100, updated_at: at, running: false, ...extra });
  add('a1', SH + 3600);              // today in Shanghai, yesterday in Los Angeles
  add('a2', NOW - 60, { running: true });
  add('a3', SH - 1);                 // just before midnight: yesterday
  add('a4', SH - 7 * DAY);           // exactly 7 days before Shanghai's midnight
  add('a5', LA - 7 * DAY);           // exactly 7 days before Los Angeles' midnight
  add('a6', SH - 30 * DAY);
  add('a7', SH - 30 * DAY - 1);
  add('a8', LA - 1);
  add('a9', LA);
  for (let k = 1; k <= 20; k++) add('b' + String(k).padStart(2, '0'), NOW - k * 2.5 * DAY, { folder: k % 2 ? '/home/ana/alpha' : '/home/ana/beta/' });
  add('arc1', NOW - 2 * DAY, { archived: true });
  add('arc2', NOW - 3 * DAY, { archived: true, project_id: 'P1', project: 'Team' });
  add('sh1', NOW - 4000, { project_id: 'P1', project: 'Team', device: 'build-box' });
  add('sh2', NOW - 500 * DAY, { project_id: 'P2' });
  add('sh3', NOW - 5000, { project_id: 'P1', project: 'Team' });
  add('loc1', NOW - 7000, { local: true });
  HOSTILE.slice(0, 4).forEach((title, i) => add('h' + i, NOW - (200 + i) * DAY, { title }));
  add('u1', NOW - 300 * DAY, { title: '' });
  return list;
}

function expectedGroups(mid, list) {
  const group = u => (u >= mid ? 'Today' : u >= mid - DAY ? 'Yesterday' : u >= mid - 7 * DAY ? 'Previous 7 days'
    : u >= mid - 30 * DAY ? 'Previous 30 days' : 'Older');
  const out = [];
  let last = '';
  for (const c of list) {
    const g = group(c.updated_at);
    if (g !== last) out.push('# ' + g);
    last = g;
    out.push(c.title || '(untitled)');
  }
  return out;
}

const listShape = ui => ui.eval(() => [...E('convlist').children].map(n => (n.classList.contains('day') ? '# ' + n.textContent
  : n.classList.contains('conv') ? n.querySelector('.t').textContent : '? ' + n.textContent)));

test('the list at a fixed clock in two time zones: headings, pinned, shared groups, archive, classes', async () => {
  for (const timezone of Object.keys(MIDNIGHT)) {
    const prefs = { pinned: ['b05', 'arc1', 'a2', 'gone', 'sh1'], projList: true };
    await withPage(browser, { stand: controlStand(), storage: prefsOf('en', prefs), timezone }, async ui => {
      await ui.eval(() => closeSettings());
      const all = fixture();
      await sessionsTo(ui, all);
      await ui.eval(() => openConv('b03'));
      const mine = all.filter(c => !c.archived && !c.project_id);
      const rest = mine.filter(c => !['b05', 'a2'].includes(c.id)).sort((a, b) => b.updated_at - a.updated_at);
      assert.deepEqual(await listShape(ui), ['# Pinned', 'b05', 'a2', ...expectedGroups(MIDNIGHT[timezone], rest)], timezone);

      const rows = await ui.eval(() => Object.fromEntries([...document.querySelectorAll('.conv')].map(n =>
        [n.querySelector('.t').textContent, [n.className, ['run', 'loc', 'more'].filter(c => n.querySelector('.' + c)).join(' ')]])));
      assert.deepEqual(rows.a2, ['conv', 'run more']);
      assert.deepEqual(rows.b03, ['conv cur', 'more']);
      assert.deepEqual(rows.loc1, ['conv local', 'loc more']);
      assert.deepEqual(rows.sh1, ['conv', '']);
      for (const h of HOSTILE.slice(0, 4)) assert.deepEqual(rows[h], ['conv', 'more']);

      // Shared projects in order of first occurrence, each in list order, no menu.
      const groups = () => ui.eval(() => [...E('projlist').querySelectorAll('.group')].map(g => [g.className,
        g.querySelector('.ghead').textContent, [...g.querySelectorAll('.conv .t')].map(n => n.textContent)]));
      assert.deepEqual(await groups(), [['group', '▾★ Team', ['sh1', 'sh3']], ['group', '▾★ P2', ['sh2']]]);
      assert.equal(await ui.eval(() => E('projsec').hidden), false);
      await ui.page.click('#projlist .group .ghead');
      assert.deepEqual((await groups())[0].slice(0, 2), ['group closed', '▸★ Team']);

      // The archive: own and shared, shown only once opened; a shared row has no menu there either.
      assert.deepEqual(await ui.eval(() => [E('arcsec').hidden, E('arcsec').textContent, E('arclist').hidden]), [false, '▸ Archived  (2)', true]);
      await ui.page.click('#arcsec');
      assert.deepEqual(await ui.eval(() => [...E('arclist').children].map(n => [n.className, !!n.querySelector('.more')])),
        [['conv arc', true], ['conv arc', false]]);
      await ui.page.click('#arclist .conv:nth-child(2)', { button: 'right' });
      assert.equal(await ui.eval(() => document.querySelectorAll('.cmenu').length), 0);

      // Tooltips: folder, local time, device, kept here.
      const tip = id => ui.eval(t => [...document.querySelectorAll('.conv')].find(n => n.querySelector('.t').textContent === t).title, id);
      const b01 = all.find(c => c.id === 'b01');
      const when = new Date(b01.updated_at * 1000).toLocaleString('en-GB', { timeZone: timezone });
      assert.equal(await tip('b01'), 'alpha · ' + when);
      assert.match(await tip('b02'), /^beta · /);
      await ui.page.click('#projlist .group .ghead');
      assert.match(await tip('sh1'), / · on build-box$/);
      assert.match(await tip('loc1'), / · kept on this computer$/);
      assert.deepEqual(await ui.eval(() => [E('convtitle').textContent, E('convmeta').textContent, E('exportbtn').hidden, E('stepsbtn').hidden]),
        ['b03', '', false, false]);
      await ui.eval(() => openConv('sh1'));
      assert.deepEqual(await ui.eval(() => [E('convtitle').textContent, E('convmeta').textContent]), ['sh1', '★ Team · on build-box']);
      assert.equal(await pwned(ui.page), false);
    });
  }
});

test('search, pinned outside the filter or project, and the project picker', async () => {
  const prefs = { pinned: ['b01', 'b02'], projList: true };
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', prefs) }, async ui => {
    await ui.eval(() => { closeSettings(); online = true; });
    // Typing must not let the page's clock run on its own.
    await ui.page.clock.pauseAt(new Date(Date.parse(FIXED_TIME) + 3600e3));
    await sessionsTo(ui, fixture());
    const searches = () => sentOf(ui, 'chat_search').map(m => m.q);

    // One character filters titles only and asks nothing.
    await ui.page.click('#searchbtn');
    await ui.page.keyboard.type('B');
    await ui.page.clock.runFor(1000);
    assert.deepEqual(searches(), []);
    assert.equal((await listShape(ui))[0], '# Pinned');

    // Two characters: asked 250 ms after the last key, with the filter's text.
    await ui.page.keyboard.type('0');
    await ui.page.clock.runFor(249);
    assert.deepEqual(searches(), []);
    await ui.page.keyboard.type('2');
    await ui.page.clock.runFor(249);
    assert.deepEqual(searches(), []);
    await ui.page.clock.runFor(1);
    await ui.settle();
    assert.deepEqual(searches(), ['b02']);
    // b01 is pinned but filtered out; a hit for an older text is ignored, one for this text adds its row with the snippet.
    assert.deepEqual(await listShape(ui), ['# Pinned', 'b02']);
    await ui.stand.emitJson('varnel-chat', chat.searchHits('b0', [{ session: 'a9', snippet: 'old', at: 1 }]));
    assert.deepEqual(await listShape(ui), ['# Pinned', 'b02']);
    await ui.stand.emitJson('varnel-chat', chat.searchHits('b02', [{ session: 'a9', snippet: HOSTILE[0], at: 1 }]));
    assert.deepEqual(await listShape(ui), ['# Pinned', 'b02', '# Today', 'a9']);
    assert.equal(await ui.eval(() => document.querySelector('#convlist .conv .snip') && document.querySelector('.conv .snip').textContent), HOSTILE[0]);

    // Offline: no question to the server; a cleared box drops the hits.
    await ui.eval(() => { online = false; });
    await ui.page.fill('#convsearch', 'zz-nothing');
    await ui.page.clock.runFor(1000);
    assert.deepEqual(searches(), ['b02']);
    assert.deepEqual(await listShape(ui), ['? No matching conversations']);
    await ui.page.fill('#convsearch', '');
    assert.deepEqual(await ui.eval(() => [filter, hits.size, hitsFor]), ['', 0, '']);
    await ui.page.click('#searchbtn');
    assert.equal(await ui.eval(() => E('convsearch').hidden), true);

    // The project picker: All, then folders by name, the empty key last; picking narrows the list and the pinned.
    // The empty key sorts as "~" in the locale's order, which puts symbols before letters.
    const picker = () => ui.eval(() => [...E('projpick').children].map(b => [b.className, b.textContent, b.title]));
    assert.deepEqual(await picker(), [
      ['proj cur', '◎All35', 'All'],
      ['proj cur', '▢No folder15', 'No folder'],   // the empty pick marks the empty key too
      ['proj', '▢alpha10', '/home/ana/alpha'],
      ['proj', '▢beta10', '/home/ana/beta/'],
    ]);
    assert.equal(await ui.eval(() => E('projn').textContent), '3');
    const beta = '#projpick .proj[title="/home/ana/beta/"]';
    await ui.page.click(beta);
    const shape = (await listShape(ui)).filter(x => !x.startsWith('#'));
    assert.equal((await listShape(ui))[0], '# Pinned');
    assert.deepEqual(shape, ['b02', 'b04', 'b06', 'b08', 'b10', 'b12', 'b14', 'b16', 'b18', 'b20']);
    assert.deepEqual(await ui.eval(sel => [JSON.parse(localStorage.getItem('varnel-prefs')).proj, document.querySelector(sel).className], beta),
      ['/home/ana/beta/', 'proj cur']);
    await ui.page.click(beta);
    assert.equal(await ui.eval(() => prefs.proj), '');
    // A pick whose project has no conversation left is cleared; projList off hides the picker.
    await ui.eval(() => { prefs.proj = '/gone'; drawList(); });
    assert.equal(await ui.eval(() => prefs.proj), '');
    await ui.eval(() => { prefs.projList = false; prefs.proj = '/home/ana/alpha'; drawList(); });
    assert.deepEqual(await ui.eval(() => [E('projpick').hidden, E('projhead').hidden, prefs.proj]), [true, true, '']);
    // An account with a cloud container: its conversations are the cloud project, listed first.
    await ui.eval(() => { prefs.projList = true; window.cloudOn = () => true; drawList(); });
    assert.deepEqual((await picker()).map(p => p[1]), ['◎All35', '☁Cloud34', '▢No folder1']);
  });
});

test('a long list: the rows at any place of the sidebar, the open one, a click far down, search and hits', async () => {
  const list = Array.from({ length: 3000 }, (_, i) => ({ id: 'k' + i, title: 'k' + i, created_at: NOW - i * 3600 - 60, updated_at: NOW - i * 3600,
    running: i === 1500, ...(i % 700 === 5 ? { archived: true } : {}) }));
  const prefs = { pinned: ['k2000', 'k10'] };
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', prefs) }, async ui => {
    // The clock runs: the view's frames come on it.
    await ui.eval(() => { closeSettings(); online = true; });
    await sessionsTo(ui, list);
    await ui.eval(() => openConv('k2500'));
    const mine = list.filter(c => !c.archived);
    const rest = mine.filter(c => !['k2000', 'k10'].includes(c.id));
    const whole = ['# Pinned', 'k2000', 'k10', ...expectedGroups(SH, rest)];
    // The list's rows that cross the sidebar's view, and whether they cover it.
    const view = top => ui.eval(async top => {
      const scroller = E('convlist').parentNode;
      scroller.scrollTop = top;
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const box = scroller.getBoundingClientRect();
      const list = E('convlist').getBoundingClientRect();
      const seen = [...E('convlist').children].filter(n => !n.classList.contains('wspace')).filter(n => {
        const b = n.getBoundingClientRect();
        return b.bottom > box.top && b.top < box.bottom;
      });
      const first = seen[0].getBoundingClientRect(), last = seen.at(-1).getBoundingClientRect();
      return {
        shape: seen.map(n => (n.classList.contains('day') ? '# ' + n.textContent : n.querySelector('.t').textContent)),
        cur: seen.filter(n => n.classList.contains('cur')).map(n => n.querySelector('.t').textContent),
        run: seen.filter(n => n.querySelector('.run')).map(n => n.querySelector('.t').textContent),
        covered: (first.top <= Math.max(box.top, list.top) + 12) && (last.bottom >= Math.min(box.bottom, list.bottom) - 12),
        drawn: E('convlist').children.length, height: scroller.scrollHeight,
      };
    }, top);
    const start = await view(0);
    assert.ok(start.drawn < 300, `${start.drawn} rows drawn for one view`);
    for (const y of [0, 0.1, 0.5, 0.83, 0.999]) {
      const got = await view(y * start.height);
      const at = whole.indexOf(got.shape[0]);
      assert.ok(at >= 0, got.shape[0]);
      assert.deepEqual(got.shape, whole.slice(at, at + got.shape.length), 'rows in order at ' + y);
      assert.ok(got.covered, 'rows cover the view at ' + y);
      assert.deepEqual(got.cur, got.shape.includes('k2500') ? ['k2500'] : [], 'the open row at ' + y);
      assert.deepEqual(got.run, got.shape.includes('k1500') ? ['k1500'] : [], 'the running row at ' + y);
    }
    // The last row is reached, and a click on a row far down opens it.
    const end = await view(start.height);
    assert.equal(end.shape.at(-1), whole.at(-1));
    await ui.page.click('#convlist .conv:has(.t:text-is("' + end.shape.at(-2) + '"))');
    assert.equal(await ui.eval(() => current), end.shape.at(-2));

    // A search narrows the list to what it matches, with the hits' rows and snippets in their places.
    await ui.page.click('#searchbtn');
    await ui.page.keyboard.type('k29');
    await ui.stand.waitFor(() => sentOf(ui, 'chat_search').length === 1);
    await ui.settle();
    await ui.stand.emitJson('varnel-chat', chat.searchHits('k29', [{ session: 'k7', snippet: 'in k7', at: 1 }]));
    const found = mine.filter(c => c.id.includes('k29') || c.id === 'k7');
    assert.deepEqual(await listShape(ui), expectedGroups(SH, found));
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#convlist .snip')].map(n => n.textContent)), ['in k7']);
    await ui.page.fill('#convsearch', '');
    assert.equal((await view(0)).shape[0], '# Pinned');
  });
});

// Rows are kept between drawings: whatever changes, every row shown is the row
// that would be made now, and the short list is what a drawing from nothing gives.
test('kept rows follow every change: status, the open one, hits, language, moves, repeated pins, a long shared list', async () => {
  const stale = ui => ui.eval(() => {
    const byTitle = new Map(listed().map(c => [titleText(c), c]));
    return [...document.querySelectorAll('#side .conv')].map(row => [row.outerHTML, convRow(byTitle.get(row.querySelector('.t').textContent)).outerHTML])
      .filter(([shown, made]) => shown !== made);
  });
  const fromNothing = ui => ui.eval(() => {
    const side = () => [...document.querySelectorAll('#projpick, #convlist, #projlist, #arclist')].map(n => n.innerHTML).join('\n');
    const shown = side();
    keptRows.clear();
    drawList();
    return [shown, side()];
  });
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { pinned: ['b05'], projList: true }) }, async ui => {
    await ui.eval(() => { closeSettings(); online = true; showArchived = true; });
    await sessionsTo(ui, fixture());
    const steps = [
      ['running', () => ui.stand.emitJson('varnel-chat', chat.event('a3', 'status', 'running'))],
      ['idle', () => ui.stand.emitJson('varnel-chat', chat.event('a2', 'status', 'idle'))],
      ['opened', () => ui.eval(() => openConv('a3'))],
      ['search', () => ui.eval(() => { E('convsearch').hidden = false; E('convsearch').value = 'b0'; takeSearch('b0'); })],
      ['hits', () => ui.stand.emitJson('varnel-chat', chat.searchHits('b0', [{ session: 'b07', snippet: 'in b07', at: 1 }, { session: 'a1', snippet: 'in a1', at: 1 }]))],
      ['other search', () => ui.eval(() => takeSearch('b'))],
      ['moving', () => ui.eval(() => { moving = 'b02'; drawList(); })],
      ['language', () => ui.eval(() => { setLang('fr'); takeSearch(''); })],
      ['pinned twice', () => ui.eval(() => { prefs.pinned = ['b05', 'a9', 'b05']; drawList(); })],
      ['renamed', () => sessionsTo(ui, fixture().map(c => (c.id === 'b05' ? { ...c, title: 'b05 renamed' } : c)))],
    ];
    for (const [name, step] of steps) {
      await step();
      assert.deepEqual(await stale(ui), [], name);
      const [shown, drawn] = await fromNothing(ui);
      assert.equal(shown, drawn, name);
    }
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#convlist .conv.cur .t')].map(n => n.textContent)), ['a3']);
    assert.equal(await ui.eval(() => [...document.querySelectorAll('#convlist .conv .t')].filter(n => n.textContent === 'b05 renamed').length), 2);
  });

  // Shared projects long enough to be drawn for the view: the rows scrolled to are the rows, in order.
  const long = Array.from({ length: 900 }, (_, i) => ({ id: 'q' + i, title: 'q' + i, updated_at: NOW - i * 600,
    ...(i % 2 ? { project_id: 'P' + (i % 3), project: 'Team ' + (i % 3) } : {}) }));
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    await ui.eval(() => closeSettings());
    await sessionsTo(ui, long);
    await ui.stand.emitJson('varnel-chat', chat.event('q301', 'status', 'running'));
    const groups = await ui.eval(async () => {
      const scroller = E('projlist').parentNode;
      const out = [];
      for (const y of [0.5, 0.75, 1]) {
        scroller.scrollTop = y * scroller.scrollHeight;
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const box = scroller.getBoundingClientRect();
        out.push([...E('projlist').querySelectorAll('.conv')].filter(n => {
          const b = n.getBoundingClientRect();
          return b.bottom > box.top && b.top < box.bottom;
        }).map(n => n.querySelector('.t').textContent + (n.querySelector('.run') ? ' running' : '')));
      }
      return { out, drawn: E('projlist').querySelectorAll('.conv').length };
    });
    assert.ok(groups.drawn < 300, `${groups.drawn} shared rows drawn`);
    // The groups in order of first occurrence, each in list order.
    const ids = [...new Set(long.filter(c => c.project_id).map(c => c.project_id))];
    const whole = ids.flatMap(id => long.filter(c => c.project_id === id)).map(c => c.title + (c.id === 'q301' ? ' running' : ''));
    for (const seen of groups.out) {
      assert.ok(seen.length > 3, 'rows in view');
      const at = whole.indexOf(seen[0]);
      assert.deepEqual(seen, whole.slice(at, at + seen.length));
    }
    assert.deepEqual(await stale(ui), []);
  });
});

test('the conversation menu: rename, pin, archive and delete, running and open conversations', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    await ui.eval(() => closeSettings());
    const list = [
      { id: 'r1', title: 'Running one', updated_at: NOW - 10, running: true },
      { id: 'o1', title: 'Open one', updated_at: NOW - 20 },
      { id: 'x1', title: '  Spaced  ', updated_at: NOW - 30 },
    ];
    await sessionsTo(ui, list);
    await ui.eval(() => openConv('o1'));
    const menuOf = async title => {
      const at = await ui.eval(t => [...document.querySelectorAll('#convlist .conv')].findIndex(n => n.querySelector('.t').textContent === t), title);
      const row = ui.page.locator('#convlist .conv').nth(at);
      await row.hover();
      await row.locator('.more').click();
      return ui.eval(() => [...document.querySelector('.cmenu').children].map(b => b.className + ':' + b.textContent));
    };
    assert.deepEqual(await menuOf('Running one'), [':Rename…', ':Pin', ':Archive', 'bad:Delete…']);
    // The menu stays 8 px inside the window.
    const box = await ui.eval(() => { const r = document.querySelector('.cmenu').getBoundingClientRect(); return [r.right <= innerWidth - 8, r.bottom <= innerHeight - 8]; });
    assert.deepEqual(box, [true, true]);
    await ui.page.keyboard.press('Escape');
    assert.equal(await ui.eval(() => document.querySelectorAll('.cmenu').length), 0);

    // Deleting a running conversation is refused.
    await menuOf('Running one');
    await ui.page.click('.cmenu button.bad');
    assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent), 'This conversation is running; stop it before deleting it.');
    await ui.page.click('.dlg button.primary');
    assert.deepEqual(sentOf(ui, 'chat_delete'), []);

    // Rename: trimmed; the same title after trimming or a blank answer sends nothing.
    for (const [answer, want] of [['Spaced', []], ['   ', []], ['  Better name ', [{ t: 'chat_rename', session: 'x1', title: 'Better name' }]]]) {
      await menuOf('  Spaced  ');
      await ui.page.click('.cmenu button >> text=Rename…');
      assert.equal(await ui.eval(() => document.querySelector('.dlg input').value), '  Spaced  ');
      await ui.page.fill('.dlg input', answer);
      await ui.page.click('.dlg button.primary');
      await ui.settle();
      assert.deepEqual(sentOf(ui, 'chat_rename'), want, answer);
    }

    // Pin puts the id first; unpin removes it.
    await menuOf('Running one');
    await ui.page.click('.cmenu button >> text=Pin');
    await menuOf('  Spaced  ');
    await ui.page.click('.cmenu button >> text=Pin');
    assert.deepEqual(await ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')).pinned), ['x1', 'r1']);
    assert.deepEqual((await listShape(ui)).slice(0, 3), ['# Pinned', '  Spaced  ', 'Running one']);
    assert.deepEqual((await menuOf('Running one'))[1], ':Unpin');
    await ui.page.click('.cmenu button >> text=Unpin');
    assert.deepEqual(await ui.eval(() => prefs.pinned), ['x1']);

    // Archiving the open conversation starts a new one; deleting it after confirmation too.
    await menuOf('Open one');
    await ui.page.click('.cmenu button >> text=Archive');
    await ui.settle();
    assert.deepEqual(sentOf(ui, 'chat_archive'), [{ t: 'chat_archive', session: 'o1', archived: true }]);
    assert.deepEqual(await ui.eval(() => [current, E('convtitle').textContent]), [null, 'New conversation']);
    await ui.eval(() => openConv('x1'));
    await menuOf('  Spaced  ');
    await ui.page.click('.cmenu button.bad');
    assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent),
      'Delete the conversation “  Spaced  ”? Its history goes too; this cannot be undone.');
    await ui.page.click('.dlg button.danger');
    await ui.settle();
    assert.deepEqual(sentOf(ui, 'chat_delete'), [{ t: 'chat_delete', session: 'x1' }]);
    assert.equal(await ui.eval(() => current), null);
  });
});

test('tabs: opening nine, closing the open one and the last, the strip\'s visibility, and a reload', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { tabsOn: true }) }, async ui => {
    await ui.eval(() => closeSettings());
    await sessionsTo(ui, Array.from({ length: 10 }, (_, i) => ({ id: 'c' + (i + 1), title: 'T' + (i + 1), updated_at: NOW - i })));
    const strip = () => ui.eval(() => [E('tabstrip').hidden, [...E('tabstrip').children].map(n => n.querySelector('.t').textContent + (n.classList.contains('cur') ? '*' : '')), current, prefs.tabLast]);
    const STEPS = [
      // [action, hidden, tabs, current]
      [() => ui.eval(() => openConv('c1')), true, ['T1*'], 'c1'],
      [() => ui.eval(() => openConv('c2')), false, ['T1', 'T2*'], 'c2'],
      [() => ui.eval(() => openConv('c1')), false, ['T1*', 'T2'], 'c1'],
      [() => ui.eval(() => openConv('c3')), false, ['T1', 'T3*', 'T2'], 'c3'],   // right of the tab last used
      [async () => { for (const id of ['c4', 'c5', 'c6', 'c7', 'c8']) await ui.eval(i => openConv(i), id); }, false,
        ['T1', 'T3', 'T4', 'T5', 'T6', 'T7', 'T8*', 'T2'], 'c8'],
      [() => ui.eval(() => openConv('c9')), false, ['T3', 'T4', 'T5', 'T6', 'T7', 'T8', 'T9*', 'T2'], 'c9'],   // the ninth drops the leftmost
      [() => ui.page.click('.tab.cur .x'), false, ['T3', 'T4', 'T5', 'T6', 'T7', 'T8', 'T2*'], 'c2'],       // its right neighbour opens
      [() => ui.page.click('.tab.cur .x'), false, ['T3', 'T4', 'T5', 'T6', 'T7', 'T8*'], 'c8'],             // the last: the new last opens
      [() => ui.page.click('.tab:nth-child(2)', { button: 'middle' }), false, ['T3', 'T5', 'T6', 'T7', 'T8*'], 'c8'],
      [() => ui.page.click('.tab:nth-child(1)'), false, ['T3*', 'T5', 'T6', 'T7', 'T8'], 'c3'],
    ];
    for (const [i, [act, hidden, tabs, cur]] of STEPS.entries()) {
      await act();
      const [h, shown, c] = await strip();
      assert.deepEqual([h, h ? [] : shown, c], [hidden, hidden ? [] : tabs, cur], 'step ' + i);
    }
    // A single tab that is not the open conversation shows; closing the only tab starts a new conversation.
    await ui.eval(() => { prefs.tabs = ['c5']; newConversation(); });
    assert.deepEqual((await strip()).slice(0, 2), [false, ['T5']]);
    await ui.eval(() => openConv('c5'));
    assert.equal((await strip())[0], true);
    await ui.eval(() => tabsClose('c5'));
    assert.deepEqual(await ui.eval(() => [current, prefs.tabs]), [null, []]);

    // Tabs, the last one used, folders and the sidebar's width survive a reload.
    await ui.eval(() => { openConv('c2'); openConv('c7'); openConv('c4'); useFolder('/w/one'); });
    const side = await ui.eval(() => E('sgrip').getBoundingClientRect());
    await ui.page.mouse.move(side.x + 3, 300);
    await ui.page.mouse.down();
    await ui.page.mouse.move(side.x + 63, 300);
    await ui.page.mouse.up();
    await ui.reload();
    await sessionsTo(ui, Array.from({ length: 10 }, (_, i) => ({ id: 'c' + (i + 1), title: 'T' + (i + 1), updated_at: NOW - i })));
    assert.deepEqual(await ui.eval(() => [prefs.tabs, prefs.tabLast, prefs.folders, E('side').getBoundingClientRect().width]),
      [['c2', 'c7', 'c4'], 'c4', ['/w/one'], 264 + 60]);
    // Conversations no longer listed lose their tabs.
    await sessionsTo(ui, [{ id: 'c7', title: 'T7', updated_at: NOW }]);
    assert.deepEqual(await ui.eval(() => prefs.tabs), ['c7']);
  });
});

test('the sidebar\'s width stays within 200 and 480 px at any zoom', async () => {
  for (const zoom of [1, 2]) {
    await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { zoom }) }, async ui => {
      await ui.eval(() => closeSettings());
      const drag = async dx => {
        const g = await ui.eval(() => { const r = E('sgrip').getBoundingClientRect(); return [r.x + r.width / 2, r.y + 100]; });
        await ui.page.mouse.move(g[0], g[1]);
        await ui.page.mouse.down();
        await ui.page.mouse.move(g[0] + dx, g[1], { steps: 2 });
        await ui.page.mouse.up();
        return ui.eval(() => [parseFloat(getComputedStyle(E('side')).width), prefs.sideWidth]);
      };
      assert.deepEqual(await drag(40 * zoom), [304, 304], 'zoom ' + zoom);
      assert.deepEqual(await drag(-1000), [200, 200], 'zoom ' + zoom);
      assert.deepEqual(await drag(2000), [480, 480], 'zoom ' + zoom);
    });
  }
  // A stored width outside the bounds is held to them.
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { sideWidth: 9000 }) }, async ui => {
    assert.equal(await ui.eval(() => parseFloat(getComputedStyle(E('side')).width)), 480);
  });
});

test('project folders: the chip, pending versus last folder, twelve kept, the worktree, the sync', async () => {
  const stand = controlStand().answer('pick_folder', (args, n) => (n === 0 ? '/p/picked' : Promise.reject('dialog failed')))
    .answer('new_worktree', (args, n) => (n === 0 ? '/p/repo-wt-1' : Promise.reject('not a git repository')));
  const conn = { id: 'c1', name: 'W', url: 'wss://example.test', pin: '', root: '/root/dir' };
  await withPage(browser, { stand, storage: prefsOf('en', { connections: [conn], folders: ['/root/dir'] }) }, async ui => {
    await ui.eval(() => closeSettings());
    await sessionsTo(ui, [{ id: 's1', title: 'S', folder: '/srv/s1', updated_at: NOW }]);
    const chip = () => ui.eval(() => [E('foldername').textContent, E('folderchip').title, prefs.lastFolder, pendingFolder]);
    assert.deepEqual(await chip(), ['dir', '/root/dir', '/root/dir', null]);
    assert.deepEqual(ui.stand.argsOf('set_folders')[0], { folders: ['/root/dir'] }, 'the root once');

    // No conversation open: the last folder and the chip change at once.
    await ui.eval(() => useFolder('/a/b/'));
    assert.deepEqual(await chip(), ['b', '/a/b/', '/a/b/', null]);
    assert.deepEqual(ui.stand.argsOf('set_folders').at(-1), { folders: ['/a/b/', '/root/dir'] });
    // One open: only the chip (pending, for its next message); a new conversation shows the last folder again.
    await ui.eval(() => openConv('s1'));
    assert.deepEqual(await chip(), ['s1', '/srv/s1', '/a/b/', null]);
    await ui.eval(() => useFolder('/c'));
    assert.deepEqual(await chip(), ['c', '/c', '/a/b/', '/c']);
    await ui.eval(() => newConversation());
    assert.deepEqual(await chip(), ['b', '/a/b/', '/a/b/', null]);

    // Twelve kept, the latest first; using a listed one moves it to the front.
    await ui.eval(() => { for (let i = 0; i < 14; i++) useFolder('/f' + i); useFolder('/f5'); });
    assert.deepEqual(await ui.eval(() => prefs.folders), ['/f5', '/f13', '/f12', '/f11', '/f10', '/f9', '/f8', '/f7', '/f6', '/f4', '/f3', '/f2']);

    // The chip's menu: folders, the shown one marked, then choose and worktree.
    await ui.page.click('#folderchip');
    const items = await ui.eval(() => [...document.querySelectorAll('.crow .menu.folders button')].map(b => b.className + ':' + b.textContent));
    assert.deepEqual([items[0], items[1], ...items.slice(-2)], ['cur:📁 f5/f5', ':📁 f13/f13', 'pick:Choose a folder…', 'pick:🌿 Start in a new Git worktree…']);
    await ui.page.click('#folderchip');
    assert.equal(await ui.eval(() => document.querySelectorAll('.crow .menu').length), 0, 'a click on the chip closes its menu');
    await ui.page.click('#folderchip');
    await ui.page.click('.crow .menu.folders button:nth-child(3)');
    assert.equal(await ui.eval(() => prefs.lastFolder), '/f12');

    // Choose a folder: a pick goes in; a failure is logged and changes nothing.
    await ui.eval(() => pickFolder());
    await ui.settle();
    assert.equal(await ui.eval(() => prefs.lastFolder), '/p/picked');
    await ui.eval(() => pickFolder());
    await ui.settle();
    assert.equal(await ui.eval(() => [prefs.lastFolder, logLines.at(-1).endsWith('folder: dialog failed')].join()), '/p/picked,true');

    // A worktree: a new conversation whose first message works there; a failure is a note and starts nothing.
    await ui.eval(() => openConv('s1'));
    await ui.page.click('#folderchip');
    await ui.page.click('.crow .menu.folders button >> text=Start in a new Git worktree');
    await ui.settle();
    assert.deepEqual(ui.stand.argsOf('new_worktree'), [{ root: '/srv/s1' }]);
    assert.equal(await ui.eval(() => current), null);
    assert.match(await ui.eval(() => msgs.lastElementChild.textContent), /^New worktree \/p\/repo-wt-1 \(a new branch\)/);
    await ui.page.fill('#input', 'go');
    await ui.page.press('#input', 'Enter');
    await ui.settle();
    assert.equal(sentOf(ui, 'chat_send').at(-1).folder, '/p/repo-wt-1');
    await ui.eval(() => { current = 's1'; newWorktree('/srv/s1'); });
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [current, msgs.lastElementChild.className, msgs.lastElementChild.textContent]),
      ['s1', 'note err', 'Could not make a worktree: not a git repository']);
  });
});

test('screens: the sidebar with groups, pinned and search hits, and the tab strip', async () => {
  for (const lang of ['zh', 'fr']) {
    const prefs = { pinned: ['b05', 'a2'], projList: true, tabsOn: true, rail: true };
    await withPage(browser, { stand: controlStand(), storage: prefsOf(lang, prefs) }, async ui => {
      await ui.eval(() => { closeSettings(); online = true; });
      const all = fixture().map(c => (c.id.startsWith('h') ? { ...c, title: 'Titre ' + c.id } : c));
      await sessionsTo(ui, all);
      for (const id of ['a1', 'sh1', 'b03', 'a2']) await ui.eval(i => openConv(i), id);
      await ui.page.click('#arcsec');
      await ui.shot(`list-groups-${lang}`);
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), []);
      await ui.page.click('#searchbtn');
      await ui.page.keyboard.type('a1');
      await ui.page.clock.runFor(300);
      await ui.stand.emitJson('varnel-chat', chat.searchHits('a1', [{ session: 'b07', snippet: '… le calcul a1 échoue …', at: 1 }]));
      await ui.shot(`list-search-${lang}`);
      const strip = await ui.eval(() => { const r = E('tabstrip').getBoundingClientRect(); return { x: r.x, y: 0, width: r.width, height: r.bottom + 4 }; });
      await ui.shot(`list-tabs-${lang}`, { clip: strip });
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), []);
    });
  }
});
