// The Files tab: the project folder read through the real command host
// (levels one after another, indents, touched files, the viewer, opening a
// clicked path), drawings that arrive too late, the container's tree and
// viewer, deleting there, and hostile names and contents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';
import { CommandHost, hostMissing } from './command-host.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const prefsFor = (root, extra) => ({
  'varnel-prefs': JSON.stringify({
    look: 'official', lang: 'en', active: 'c1',
    connections: [{ id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root }], ...extra,
  }),
});
const running = () => new Stand().answer('is_running', { value: true });
const skipHost = hostMissing;

const rows = ui => ui.eval(() => [...document.querySelectorAll('#pbody .trow')].map(r =>
  [r.querySelector('.caret').textContent + r.querySelector('.n').textContent, r.style.paddingLeft, r.classList.contains('touched')]));

test('computer tree: levels in order, indents, touched files, the viewer, clicked paths, a new folder', { skip: skipHost }, async () => {
  const host = new CommandHost();
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'varnel-tree-')));
  const other = realpathSync(mkdtempSync(join(tmpdir(), 'varnel-tree2-')));
  try {
    mkdirSync(join(dir, 'src', 'deep'), { recursive: true });
    mkdirSync(join(dir, 'docs'));
    const hostile = HOSTILE.filter(h => !h.includes('/'));
    writeFileSync(join(dir, 'src', 'main.c'), 'int main() {\n\n  return 0; // <b>done</b>\n}\n');
    writeFileSync(join(dir, 'src', 'deep', 'x.txt'), 'x');
    writeFileSync(join(dir, 'docs', 'x.txt'), 'x');
    writeFileSync(join(dir, 'docs', 'wide.txt'), 'y'.repeat(2500) + '\n');
    writeFileSync(join(dir, 'a.txt'), HOSTILE.join('\n'));
    for (const h of hostile) writeFileSync(join(dir, 'h' + h), '');
    await host.call('set_folders', { folders: [dir, other] });
    const stand = running().forward(['list_dir', 'read_text', 'find_file'], host.call);
    await withPage(browser, { stand, storage: prefsFor(dir) }, async ui => {
      await ui.eval(dir => {
        storeRecord({ root: dir, tool: 'fs_write', path: dir + '/src/main.c', old: '', new: 'x', ok: true, at: 1 });
        storeRecord({ root: dir, tool: 'fs_write', path: 'a.txt', old: '', new: 'x', ok: true, undone: true, at: 2 });
        storeRecord({ root: dir, tool: 'fs_write', path: 'docs/x.txt', ok: false, at: 3 });
        ptab = 'files';
        setPanel(true);
      }, dir);
      await ui.settle();
      const top = await rows(ui);
      assert.deepEqual(top.slice(0, 3), [['▸docs', '8px', false], ['▸src', '8px', false], ['a.txt', '8px', true]]);
      assert.deepEqual(top.slice(3).map(r => r[0]).sort(), hostile.map(h => 'h' + h).sort(), 'hostile names shown as they are');
      assert.equal(await ui.eval(() => document.querySelector('#pbody .ptitle').textContent), '📁 ' + dir.split('/').pop());

      await ui.page.click('#pbody .trow.dir:has(.n:text-is("src"))');
      await ui.settle();
      await ui.page.click('#pbody .trow.dir:has(.n:text-is("deep"))');
      await ui.settle();
      assert.deepEqual((await rows(ui)).slice(0, 6), [['▸docs', '8px', false], ['▾src', '8px', false], ['▾deep', '22px', false],
        ['x.txt', '36px', false], ['main.c', '22px', true], ['a.txt', '8px', true]]);
      assert.deepEqual(stand.argsOf('list_dir').map(a => a.rel), ['', '', 'src', '', 'src', 'src/deep']);

      await ui.page.click('#pbody .trow:has(.n:text-is("main.c"))');
      await ui.settle();
      const view = await ui.eval(() => ({
        title: document.querySelector('#pbody .ptitle').textContent,
        rows: [...document.querySelectorAll('#pbody pre.numbered .ln')].map(r => [r.dataset.n, r.textContent]),
        marked: !!document.querySelector('#pbody pre.numbered b'),
      }));
      assert.deepEqual(view, { title: 'src/main.c', marked: false,
        rows: [['1', 'int main() {'], ['2', ' '], ['3', '  return 0; // <b>done</b>'], ['4', '}']] });
      await ui.page.click('#pbody .back');
      await ui.settle();
      assert.equal(await ui.eval(() => viewing), null);

      // Clicked paths: a line and column dropped; a bare name found once; one found twice stays as given.
      for (const [clicked, want, ok] of [['main.c:12:3', 'src/main.c', true], ['./a.txt:4', 'a.txt', true], ['x.txt', 'x.txt', false]]) {
        await ui.eval(p => openPanelFile(p), clicked);
        await ui.settle();
        const got = await ui.eval(() => [viewing, !!document.querySelector('#pbody pre.numbered'), document.querySelector('#pbody .pnote.err')?.textContent ?? '']);
        assert.deepEqual(got.slice(0, 2), [want, ok], clicked);
        if (!ok) assert.notEqual(got[2], '', 'the viewer says why');
      }
      await ui.eval(() => openPanelFile('a.txt'));
      await ui.settle();
      assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#pbody .ln')].map(r => r.textContent)),
        HOSTILE.join('\n').split('\n').map(l => l || ' '));
      assert.equal(await pwned(ui.page), false);
      // A file on this computer shows its long lines whole (only container files are cut).
      await ui.eval(() => openPanelFile('docs/wide.txt'));
      await ui.settle();
      assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#pbody .ln')].map(r => r.textContent)), ['y'.repeat(2500)]);

      // Another folder shown: the file closes and the tree folds up.
      await ui.eval(o => { prefs.connections[0].root = o; prefs.folders = [o]; prefs.lastFolder = o; panelSync(); }, other);
      await ui.settle();
      assert.deepEqual(await ui.eval(() => [viewing, [...openDirs], document.querySelector('#pbody .pempty').textContent]), [null, [''], 'The folder is empty.']);
      await ui.eval(() => { prefs.connections[0].root = ''; prefs.folders = []; prefs.lastFolder = ''; panelSync(); });
      assert.equal(await ui.eval(() => document.querySelector('#pbody').textContent), 'This conversation has no project folder yet.');
    });
  } finally {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(other, { recursive: true, force: true });
  }
});

test('a long file: the lines at any place of the view, the longest line\'s width, a copy past the drawn lines', async () => {
  const lines = Array.from({ length: 20000 }, (_, i) => (i === 15000 ? 'w'.repeat(3000) : `line ${i} <b>&amp;</b>`));
  const stand = running().answer('read_text', { value: lines.join('\n') + '\n' });
  await withPage(browser, { stand, storage: prefsFor('/p/a', { panel: true }) }, async ui => {
    await ui.eval(() => { viewing = 'big.txt'; ptab = 'files'; drawPanel(); });
    await ui.settle();
    // What the view shows at a scroll position: the line numbers and texts of
    // the rows that cross it, and whether rows cover it from edge to edge.
    const at = top => ui.eval(async top => {
      const body = E('pbody');
      body.scrollTop = top;
      const box = body.getBoundingClientRect();
      const crossing = () => [...body.querySelectorAll('.ln')].filter(r => {
        const b = r.getBoundingClientRect();
        return b.bottom > box.top && b.top < box.bottom;
      });
      // The rows follow the scroll event, a frame or more later on a busy machine.
      let seen = [];
      for (let i = 0; i < 60 && !seen.length; i++) {
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        seen = crossing();
      }
      const first = seen[0].getBoundingClientRect(), last = seen.at(-1).getBoundingClientRect();
      return { n: seen.map(r => Number(r.dataset.n)), text: seen.map(r => r.textContent), covered: (first.top <= box.top || body.scrollTop === 0) && (last.bottom >= box.bottom || seen.at(-1).dataset.n === '20000'),
        drawn: body.querySelectorAll('.ln').length, wide: body.querySelector('pre').scrollWidth, scrollTop: body.scrollTop, height: body.scrollHeight };
    }, top);
    const top = await at(0);
    assert.ok(top.drawn < 500, `${top.drawn} lines drawn for one view`);
    assert.ok(top.wide > 3000 * 7, 'the widest line sets the width though it is not drawn');
    for (const y of [0, 0.25, 0.5, 0.75, 1]) {
      const view = await at(y * top.height);
      const n0 = view.n[0];
      assert.deepEqual(view.n, view.n.map((_, k) => n0 + k), 'consecutive lines at ' + y);
      assert.deepEqual(view.text, view.n.map(n => lines[n - 1]), 'their texts at ' + y);
      assert.ok(view.covered, 'rows cover the view at ' + y);
      if (y === 1) assert.equal(view.n.at(-1), 20000);
    }
    // From the middle of line 3 to a place below the drawn lines.
    const copied = await ui.eval(async () => {
      const body = E('pbody');
      body.scrollTop = 0;
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const pre = body.querySelector('pre');
      const range = document.createRange();
      range.setStart(pre.querySelector('.ln[data-n="3"]').firstChild, 2);
      range.setEnd(pre.lastElementChild, 0);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      const data = new DataTransfer();
      pre.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
      return data.getData('text/plain');
    });
    assert.equal(copied, lines.slice(2).join('\n').slice(2));
  });
});

test('late answers: a tree or a file that arrives after the tab or the folder changed replaces nothing', async () => {
  const holds = [];
  const hold = () => new Promise(r => holds.push(r));
  const stand = running();
  await withPage(browser, { stand, storage: prefsFor('/p/a') }, async ui => {
    stand.answer('list_dir', () => hold());
    stand.answer('read_text', () => hold());
    // The tab switched before the listing came.
    await ui.eval(() => { ptab = 'files'; setPanel(true); });
    await stand.waitFor(() => holds.length === 1);
    await ui.eval(() => { ptab = 'output'; drawPanel(); });
    holds[0]([['late.txt', false]]);
    await ui.settle();
    assert.equal(await ui.eval(() => !!document.querySelector('#pbody .trow')), false);
    // The folder changed before the file came.
    await ui.eval(() => { viewing = 'f.txt'; ptab = 'files'; drawPanel(); });
    await stand.waitFor(() => holds.length === 2);
    await ui.eval(() => { prefs.connections[0].root = '/p/b'; prefs.folders = ['/p/b']; prefs.lastFolder = '/p/b'; panelSync(); });
    await stand.waitFor(() => holds.length === 3);
    holds[1]('old folder text');
    holds[2]([['b.txt', false]]);
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [E('pbody').textContent.includes('old folder text'), [...document.querySelectorAll('#pbody .trow .n')].map(n => n.textContent)]),
      [false, ['b.txt']]);
  });
});

// ---- The container, with its requests answered in the page (the server's
// part is tested with the container's own functions).

const cloudInit = () => {
  window.convCloud = () => true;
  window.cloudOn = () => true;
  window.__files = {};
  window.__revoked = [];
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.revokeObjectURL = u => { window.__revoked.push(u); revoke(u); };
  window.cloudPeek = async path => {
    const f = window.__files[path];
    if (!f) throw 'no such file: ' + path;
    const bytes = typeof f.bytes === 'string' ? new TextEncoder().encode(f.bytes) : new Uint8Array(f.bytes);
    return { bytes, size: f.size ?? bytes.length, whole: f.whole ?? true };
  };
  window.__tree = {};
  window.__removed = [];
  window.cloudList = async path => window.__tree[path] || { entries: [] };
  window.cloudRemove = async path => { window.__removed.push(path); };
  window.dlButton = path => {
    const b = document.createElement('button');
    b.className = 'dl';
    b.type = 'button';
    b.textContent = '↓';
    b.addEventListener('click', ev => { ev.preventDefault(); ev.stopPropagation(); window.__dl = path; });
    return b;
  };
  current = 'c1';
};

test('container viewer: pictures, binary and partial texts, long files and lines, failures', async () => {
  await withPage(browser, { stand: running(), storage: prefsFor('/p/a') }, async ui => {
    await ui.eval(cloudInit);
    const show = (path, file) => ui.eval(async ([path, file]) => {
      window.__files[path] = file;
      cloudViewing = path;
      ptab = 'files';
      setPanel(true);
      await new Promise(r => setTimeout(r, 0));
      await new Promise(r => setTimeout(r, 0));
      // A long file draws the lines near the view: its first line read at the
      // top, its last and their count (line numbers) at the bottom.
      const firstLine = document.querySelector('#pbody .ln');
      E('pbody').scrollTop = E('pbody').scrollHeight;
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const lines = [...document.querySelectorAll('#pbody .ln')];
      return {
        img: document.querySelector('#pbody .pimg img')?.getAttribute('src')?.slice(0, 5) ?? null,
        alt: document.querySelector('#pbody .pimg img')?.alt ?? null,
        empty: document.querySelector('#pbody .pempty')?.textContent ?? null,
        err: document.querySelector('#pbody .pnote.err')?.textContent ?? null,
        note: document.querySelector('#pbody .pnote.hint')?.textContent ?? null,
        n: lines.length ? Number(lines[lines.length - 1].dataset.n) : 0,
        last: lines.length ? lines[lines.length - 1].textContent : null,
        first: firstLine ? firstLine.textContent : null,
      };
    }, [path, file]);
    const png = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0];
    const none = { img: null, alt: null, empty: null, err: null, note: null, n: 0, last: null, first: null };
    assert.deepEqual(await show('a.png', { bytes: png }), { ...none, img: 'blob:', alt: 'a.png' });
    assert.deepEqual(await show('b.PNG', { bytes: png }), { ...none, img: 'blob:', alt: 'b.PNG' });
    assert.equal(await ui.eval(() => window.__revoked.length), 1, 'the first picture is released');
    assert.deepEqual(await show('c.png', { bytes: png, size: 3 * 1048576, whole: false }),
      { ...none, empty: 'The image is too large (3.0 MB): download it to see it.' });
    const zeroAt = n => { const b = new Array(9000).fill(65); b[n] = 0; return b; };
    assert.deepEqual(await show('d.bin', { bytes: zeroAt(7999) }), { ...none, empty: 'This is not a text file (9 KB): download it to see it.' });
    assert.equal((await show('e.txt', { bytes: zeroAt(8000) })).n, 1, 'a zero byte past 8000 is still text');
    // A part that ends inside a line and inside a character.
    const partial = [...new TextEncoder().encode('one\ntwo\nthr€'.slice(0, 12))].slice(0, 13);
    assert.deepEqual(await show('f.txt', { bytes: partial, size: 2048, whole: false }),
      { ...none, n: 2, first: 'one', last: 'two', note: 'Only the start is shown (13 B of 2 KB). Download the file to see all of it.' });
    const many = Array.from({ length: 6000 }, (_, i) => 'l' + i).join('\n') + '\n';
    assert.deepEqual(await show('g.txt', { bytes: many }), { ...none, n: 5000, first: 'l0', last: 'l4999',
      note: `Only the start is shown (5000 lines of ${await ui.eval(n => sz(n), many.length)}). Download the file to see all of it.` });
    const long = await show('h.js', { bytes: 'x'.repeat(2500) + '\n\n' });
    assert.deepEqual([long.n, long.first.length, long.first.endsWith('x…'), long.last], [2, 2001, true, ' ']);
    assert.deepEqual(await show('i.txt', { bytes: HOSTILE.join('\n') }), { ...none, n: HOSTILE.join('\n').split('\n').length, first: HOSTILE[0], last: HOSTILE.at(-1) });
    assert.equal(await pwned(ui.page), false);
    assert.deepEqual(await show('missing.txt', undefined), { ...none, err: 'no such file: missing.txt' });
  });
});

test('container tree: sizes, more, deleting a folder that holds the open file; buttons do not open the row; hostile names', async () => {
  await withPage(browser, { stand: running(), storage: prefsFor('/p/a') }, async ui => {
    await ui.eval(cloudInit);
    await ui.eval(hostile => {
      window.__tree[''] = { entries: [{ name: 'out', dir: true }, { name: 'r.txt', dir: false, size: 2048 }, ...hostile.map(h => ({ name: h, dir: false, size: 1 }))] };
      window.__tree.out = { entries: [{ name: 'deep.txt', dir: false, size: 5 }], more: true };
      window.__files['out/deep.txt'] = { bytes: 'inside' };
      cloudDirs.add('out');
      ptab = 'files';
      setPanel(true);
    }, HOSTILE);
    await ui.settle();
    const tree = await ui.eval(() => [...document.querySelectorAll('#pbody .trow')].map(r => [r.querySelector('.n').textContent, r.querySelector('.sz')?.textContent ?? '', r.style.paddingLeft]));
    assert.deepEqual(tree.slice(0, 3), [['out', '', '8px'], ['deep.txt', '5 B', '22px'], ['r.txt', '2 KB', '8px']]);
    assert.deepEqual(tree.slice(3).map(r => r[0]), HOSTILE);
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#pbody .pnote.hint')].map(n => n.textContent)),
      ['This folder holds too many files to show them all.', 'Click a file to look at it; the download button saves it to this computer\'s Downloads folder.']);

    // The download button and the delete button do not open the file.
    await ui.page.click('#pbody .trow:has(.n:text-is("r.txt")) button.dl', { force: true });
    await ui.page.click('#pbody .trow:has(.n:text-is("r.txt")) button.rm', { force: true });
    await ui.page.click('.dlg button.ghost');
    assert.deepEqual(await ui.eval(() => [cloudViewing, window.__dl, window.__removed.length]), [null, 'r.txt', 0]);

    // Open the file inside the folder, then delete the folder from the tree.
    await ui.page.click('#pbody .trow:has(.n:text-is("deep.txt"))');
    await ui.settle();
    assert.equal(await ui.eval(() => document.querySelector('#pbody .ln').textContent), 'inside');
    await ui.eval(() => { cloudViewing = null; drawPanel(); });
    await ui.settle();
    await ui.eval(() => { cloudViewing = 'out/deep.txt'; });   // the viewer's file, with the tree on screen
    await ui.page.click('#pbody .trow.dir:has(.n:text-is("out")) button.rm', { force: true });
    assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent), 'Delete the folder out and everything in it? It cannot be brought back.');
    await ui.page.click('.dlg button.danger');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [window.__removed, cloudViewing]), [['out'], null]);
    assert.equal(await pwned(ui.page), false);
  });
});
