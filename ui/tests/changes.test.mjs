// The Changes tab: the line diff and its folding, undo on this computer
// through the real command host on a temporary project folder (a created
// file, a file changed since, Undo all stopping at a failure, the
// checkpoints of a rewind), the changes that cannot be undone, and undo in
// the cloud container with its single 30 s wait.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';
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

test('diffLines and diffView: shared ends, the table limit, the tie, and where runs fold', async () => {
  await withPage(browser, { stand: running(), storage: prefsFor('/p') }, async ui => {
    const got = await ui.eval(() => {
      const signs = ops => ops.map(o => o[0]).join('');
      const x = Array.from({ length: 2000 }, (_, i) => 'l' + i);
      const y = Array.from({ length: 999 }, (_, j) => 'l' + (2 * j + 1)).concat(['zz']);
      const big = diffLines(['H', ...x, 'T'], ['H', ...y, 'T']);
      const bigger = diffLines(['H', ...x, 'T'], ['H', ...y, 'zz2', 'T']);
      const count = (ops, s) => ops.filter(o => o[0] === s).length;
      const rows = ops => [...diffView(ops).children].map(d => d.className + ':' + d.textContent);
      const same = n => Array.from({ length: n }, (_, i) => [' ', 's' + i]);
      return {
        swap: diffLines(['A', 'B'], ['B', 'A']),
        ends: signs(diffLines(['a', 'b', 'c', 'd'], ['a', 'x', 'c', 'd'])),
        overlap: signs(diffLines(['a', 'a'], ['a'])),
        equal: diffLines(['a', 'b'], ['a', 'b']),
        big: [count(big, ' '), count(big, '-'), count(big, '+')],
        bigger: [count(bigger, ' '), signs(bigger).slice(1, 2001) === '-'.repeat(2000), signs(bigger).slice(2001, 3002) === '+'.repeat(1001)],
        split: [splitLines(null), splitLines(''), splitLines('a\r\nb\n'), splitLines('a\n\n'), splitLines('\n')],
        seven: rows([['-', 'x'], ...same(7), ['+', 'y']]).length,
        eight: rows([['-', 'x'], ...same(8), ['+', 'y']]),
        start4: rows([...same(4), ['+', 'y']]).length,
        start5: rows([...same(5), ['+', 'y']]),
        end4: rows([['+', 'y'], ...same(4)]).length,
        end5: rows([['+', 'y'], ...same(5)]),
        changed: [changedLine({ old: 'a\nb\nc', new: 'a\nB\nc' }), changedLine({ old: 'a\nb', new: 'a\nb\nc' })],
      };
    });
    assert.deepEqual(got.swap, [['-', 'A'], [' ', 'B'], ['+', 'A']]);
    assert.equal(got.ends, ' -+  ');
    assert.equal(got.overlap, ' -');
    assert.deepEqual(got.equal, [[' ', 'a'], [' ', 'b']]);
    assert.deepEqual(got.big, [1001, 1001, 1], '2000 × 1000 is diffed line by line');
    assert.deepEqual(got.bigger, [2, true, true], '2000 × 1001 falls back');
    assert.deepEqual(got.split, [[], [], ['a\r', 'b'], ['a', ''], ['']]);
    assert.equal(got.seven, 9);
    assert.deepEqual(got.eight, ['del:- x', 'same:  s0', 'same:  s1', 'same:  s2', 'fold:⋯ 2 unchanged lines',
      'same:  s5', 'same:  s6', 'same:  s7', 'add:+ y']);
    assert.equal(got.start4, 5);
    assert.deepEqual(got.start5, ['fold:⋯ 2 unchanged lines', 'same:  s2', 'same:  s3', 'same:  s4', 'add:+ y']);
    assert.equal(got.end4, 5);
    assert.deepEqual(got.end5, ['add:+ y', 'same:  s0', 'same:  s1', 'same:  s2', 'fold:⋯ 2 unchanged lines']);
    assert.deepEqual(got.changed, [2, 3]);
  });
});

// The shortest script's length by the full table, for comparison.
function editDistance(a, b) {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) row[j] = a[i - 1] === b[j - 1] ? prev[j - 1] : 1 + Math.min(prev[j], row[j - 1]);
    prev = row;
  }
  return prev[b.length];
}

test('diffLines: a shortest script with removals first on random pairs; large and pathological middles finish', async () => {
  let seed = 7;
  const rnd = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const pairs = Array.from({ length: 400 }, () => {
    const letters = 1 + rnd(4);
    const line = () => 'abcd'[rnd(letters)];
    return [Array.from({ length: rnd(14) }, line), Array.from({ length: rnd(14) }, line)];
  });
  await withPage(browser, { stand: running(), storage: prefsFor('/p') }, async ui => {
    const got = await ui.eval(pairs => pairs.map(([a, b]) => diffLines(a, b)), pairs);
    pairs.forEach(([a, b], i) => {
      const ops = got[i];
      const what = JSON.stringify([a, b, ops]);
      assert.deepEqual(ops.filter(o => o[0] !== '+').map(o => o[1]), a, what);
      assert.deepEqual(ops.filter(o => o[0] !== '-').map(o => o[1]), b, what);
      assert.equal(ops.filter(o => o[0] !== ' ').length, editDistance(a, b), what);
      assert.ok(!ops.some((o, k) => o[0] === '+' && ops[k + 1]?.[0] === '-'), 'removals first: ' + what);
    });

    const big = await ui.eval(() => {
      const signs = ops => ({ ' ': ops.filter(o => o[0] === ' ').length, '-': ops.filter(o => o[0] === '-').length, '+': ops.filter(o => o[0] === '+').length });
      const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i));
      // 50,000 lines with 25 lines changed far apart: diffed line by line.
      const a = lines(50000, i => 'line ' + i);
      const few = signs(diffLines(a, a.map((l, i) => (i % 2000 === 7 ? 'changed ' + i : l))));
      // Nothing shared: removed, then added.
      const apart = diffLines(lines(30000, i => 'a' + i), lines(30000, i => 'b' + i));
      // One line against a long repetitive file, and repetitive files that differ everywhere.
      const one = signs(diffLines(['q'], lines(200000, i => 'm' + (i % 3))));
      const rep = signs(diffLines(lines(40000, () => 'x'), lines(40000, i => (i % 2 ? 'x' : 'y'))));
      return { few, apart: [apart.length, apart[0][0], apart[29999][0], apart[30000][0]], one, rep };
    });
    assert.deepEqual(big.few, { ' ': 49975, '-': 25, '+': 25 });
    assert.deepEqual(big.apart, [60000, '-', '-', '+']);
    assert.deepEqual(big.one, { ' ': 0, '-': 1, '+': 200000 });
    assert.equal(big.rep[' '] + big.rep['-'], 40000);
    assert.equal(big.rep[' '] + big.rep['+'], 40000);
  });
});

test('cards: kind, counts and time; an empty diff gives the hint; rows built on first opening; diffs kept per record', async () => {
  await withPage(browser, { stand: running(), storage: prefsFor('/p', { panel: true }) }, async ui => {
    const got = await ui.eval(() => {
      const at = 1741944413000;
      const base = { root: '/p', ok: true, at };
      storeRecord({ ...base, tool: 'fs_write', path: 'same.txt', old: 'a\n', new: 'a\n' });
      storeRecord({ ...base, tool: 'fs_write', path: 'new.txt', old: null, new: 'x\ny\n', at: at + 1000 });
      storeRecord({ ...base, tool: 'fs_edit', path: 'multi.txt', old: null, new: null, at: at + 2000 });
      storeRecord({ ...base, tool: 'fs_write', path: 'big.txt', old: 'a', new: 'b', cut: true, at: at + 3000 });
      storeRecord({ ...base, tool: 'fs_write', path: 'bad.txt', ok: false, error: 'denied', at: at + 4000 });
      ptab = 'changes';
      drawPanel();
      const cards = [...document.querySelectorAll('#pbody .pcard')];
      const summary = c => [c.querySelector('.pth').textContent, [...c.querySelectorAll('.stat > span')].map(s => s.textContent).join(' '), c.open,
        c.querySelectorAll('pre, .pnote').length, [...c.querySelectorAll('button')].map(b => b.textContent)];
      const closed = summary(cards[4]);
      cards[4].open = true;
      return new Promise(r => setTimeout(() => {
        const kept = diffOf(activity[1]);
        drawPanel();
        r({ cards: cards.map(summary), closed, hint: cards[4].querySelector('.pnote').textContent, kept: diffOf(activity[1]) === kept,
          bar: !!document.querySelector('#pbody .pbar') });
      }, 0));
    });
    assert.deepEqual(got.cards, [
      ['bad.txt', 'failed 17:26:57', true, 1, []],
      ['big.txt', 'rewritten +1 −1 17:26:56', false, 0, ['VS Code']],
      ['multi.txt', 'edited +0 −0 17:26:55', false, 0, ['VS Code']],
      ['new.txt', 'new +2 −0 17:26:54', false, 0, ['VS Code', 'Undo']],
      ['same.txt', 'rewritten +0 −0 17:26:53', true, 1, ['VS Code', 'Undo']],
    ]);
    assert.deepEqual(got.closed, ['same.txt', 'rewritten +0 −0 17:26:53', false, 0, ['VS Code', 'Undo']]);
    assert.equal(got.hint, 'This step did not bring the changed text.');
    assert.equal(got.kept, true);
    assert.equal(got.bar, true);
  });
});

test('400 changes: the cards at any place of the view; a new change goes on top without drawing the tab again', async () => {
  await withPage(browser, { stand: running(), storage: prefsFor('/p', { panel: true }) }, async ui => {
    const got = await ui.eval(async () => {
      const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const file = i => Array.from({ length: 1000 }, (_, k) => `line ${k} of ${i}`).join('\n') + '\n';
      const record = i => ({ root: '/p', tool: 'fs_write', ok: true, at: 1741944413000 + i * 1000, path: `f${i}.txt`, old: file(i),
        new: file(i).replace(`line 200 of ${i}\n`, '').replace(`line 800 of ${i}`, 'changed') });
      for (let i = 0; i < 400; i++) storeRecord(record(i));
      ptab = 'changes';
      drawPanel();
      const body = E('pbody');
      // The cards crossing the view: their paths, and whether they cover it.
      const view = async top => {
        body.scrollTop = top;
        await frame();
        const box = body.getBoundingClientRect();
        const seen = [...body.querySelectorAll('.pcard')].filter(c => {
          const b = c.getBoundingClientRect();
          return b.bottom > box.top && b.top < box.bottom;
        });
        const last = seen.at(-1).getBoundingClientRect();
        return { paths: seen.map(c => c.querySelector('.pth').textContent), open: seen.filter(c => c.open).map(c => c.querySelector('.pth').textContent),
          counts: seen.map(c => c.querySelector('.plus').textContent + c.querySelector('.minus').textContent),
          covered: seen[0].getBoundingClientRect().top <= Math.max(box.top, body.querySelector('.plist').getBoundingClientRect().top) + 8 &&
            (last.bottom >= box.bottom - 8 || seen.at(-1).querySelector('.pth').textContent === 'f0.txt') };
      };
      const drawn = body.querySelectorAll('.pcard').length;
      const views = [];
      for (const y of [0, 0.3, 0.7, 1]) views.push(await view(y * body.scrollHeight));
      // One opened by the user stays open; the newest one closes when a newer one comes.
      body.scrollTop = 0;
      await frame();
      const second = body.querySelectorAll('.pcard')[1];
      second.open = true;
      await frame();
      const bar = body.querySelector('.undoall').textContent;
      onActivity(JSON.stringify(record(400)));
      const top = [...body.querySelectorAll('.pcard')].slice(0, 3).map(c => [c.querySelector('.pth').textContent, c.open, !!c.querySelector('pre.diff')]);
      const after = { top, same: body.querySelectorAll('.pcard')[2] === second, bar: [bar, body.querySelector('.undoall').textContent] };
      after.end = await view(body.scrollHeight);
      return { drawn, views, after };
    });
    assert.ok(got.drawn < 100, `${got.drawn} cards drawn for one view`);
    for (const [k, v] of got.views.entries()) {
      const n0 = Number(v.paths[0].slice(1, -4));
      assert.deepEqual(v.paths, v.paths.map((_, j) => `f${n0 - j}.txt`), 'newest first, view ' + k);
      assert.deepEqual(v.open, k === 0 ? ['f399.txt'] : [], 'only the newest open, view ' + k);
      assert.ok(v.counts.every(c => c === '+1−2'), 'counts, view ' + k);
      assert.ok(v.covered, 'cards cover the view ' + k);
    }
    assert.equal(got.views[3].paths.at(-1), 'f0.txt');
    assert.deepEqual(got.after.top, [['f400.txt', true, true], ['f399.txt', false, true], ['f398.txt', true, true]]);
    assert.equal(got.after.same, true, 'the cards already drawn are kept');
    assert.deepEqual(got.after.bar, ['Undo all 400 changes…', 'Undo all 400 changes…']);
    assert.equal(got.after.end.paths.at(-1), 'f1.txt', 'the change the store let go is gone');
  });
});

// ---- Undo on this computer, through the real command host.

const skipHost = hostMissing;

async function withHostFolder(fn) {
  const host = new CommandHost();
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'varnel-undo-')));
  try {
    await host.call('set_folders', { folders: [dir] });
    await fn(host, dir);
  } finally {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

test('undo on this computer: a created file is deleted, a file changed since stays and says so', { skip: skipHost }, async () => {
  await withHostFolder(async (host, dir) => {
    writeFileSync(join(dir, 'new.txt'), 'hello\n');
    writeFileSync(join(dir, 'moved.txt'), 'third\n');
    const stand = running().forward(['undo_change'], host.call);
    await withPage(browser, { stand, storage: prefsFor(dir, { panel: true }) }, async ui => {
      await ui.eval(dir => {
        storeRecord({ root: dir, tool: 'fs_write', path: 'new.txt', old: null, new: 'hello\n', ok: true, at: 1 });
        storeRecord({ root: dir, tool: 'fs_edit', path: 'moved.txt', old: 'first', new: 'second', ok: true, at: 2 });
        ptab = 'changes';
        drawPanel();
      }, dir);
      const undoOf = path => `#pbody .pcard:has(.pth:text-is("${path}")) button.undo:text-is("Undo")`;
      await ui.page.click(undoOf('moved.txt'));
      await ui.settle();
      assert.equal(readFileSync(join(dir, 'moved.txt'), 'utf8'), 'third\n');
      assert.equal(await ui.eval(() => [...document.querySelectorAll('#msgs .note.err')].map(n => n.textContent).join('|')),
        'moved.txt: not undone (the file has changed since; nothing was undone)');
      assert.equal(await ui.page.locator(undoOf('moved.txt')).isEnabled(), true, 'the Undo button stays');

      await ui.page.click(undoOf('new.txt'));
      await ui.settle();
      assert.equal(existsSync(join(dir, 'new.txt')), false);
      assert.deepEqual(await ui.eval(() => [activity[0].undone, document.querySelector('#pbody .pcard:last-child .k').textContent,
        document.querySelectorAll('#pbody .pcard:last-child button.undo').length]), [true, 'undone', 1]);
      assert.deepEqual(stand.argsOf('undo_change')[1], { root: dir, rel: 'new.txt', old: null, new: 'hello\n', edit: false, all: false });
    });
  });
});

test('Undo all: newest first, stopping at the first failure; what cannot be undone is named, not promised', { skip: skipHost }, async () => {
  await withHostFolder(async (host, dir) => {
    for (const [f, text] of [['f1', 'one\n'], ['f2', 'changed by hand\n'], ['f3', 'three b\n'], ['f4', 'big\n']]) writeFileSync(join(dir, f), text);
    const stand = running().forward(['undo_change'], host.call);
    await withPage(browser, { stand, storage: prefsFor(dir, { panel: true }) }, async ui => {
      await ui.eval(dir => {
        const base = { root: dir, ok: true };
        storeRecord({ ...base, tool: 'fs_write', path: 'f1', old: null, new: 'one\n', at: 1 });
        storeRecord({ ...base, tool: 'fs_edit', path: 'f2', old: 'two a', new: 'two b', at: 2 });
        storeRecord({ ...base, tool: 'fs_edit', path: dir + '/./f3', old: 'three a', new: 'three b', at: 3 });
        storeRecord({ ...base, tool: 'fs_write', path: 'f4', old: 'x', new: 'big\n', cut: true, at: 4 });
        storeRecord({ ...base, tool: 'fs_edit', path: 'f5', old: null, new: null, at: 5 });
        // Outside the folder and the device root: the undo command would refuse them.
        storeRecord({ ...base, tool: 'fs_write', path: 'sub/../../outside.txt', old: 'a', new: 'b', at: 6 });
        storeRecord({ ...base, tool: 'fs_write', path: '/etc/hostname', old: 'a', new: 'b', at: 7 });
        storeRecord({ ...base, root: '', tool: 'fs_write', path: dir + '-other/f', old: 'a', new: 'b', at: 8 });
        ptab = 'changes';
        drawPanel();
      }, dir);
      assert.equal(await ui.eval(() => document.querySelector('#pbody .undoall').textContent), 'Undo all 3 changes…');
      assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#pbody .pcard')].filter(c => c.querySelector('button.undo:not([title^="Open"])'))
        .map(c => c.querySelector('.pth').textContent)), [dir + '/./f3', 'f2', 'f1']);
      await ui.page.click('#pbody .undoall');
      const dlg = await ui.eval(() => [document.querySelector('.dlg b').textContent, [...document.querySelectorAll('.dlg .ckptfiles li')].map(l => l.textContent)]);
      assert.deepEqual(dlg, ["Undo 3 of Claude's changes in this folder? Some files cannot go back to how they were when Quarn Cloud started.",
        [dir + '-other/f', '/etc/hostname', 'sub/../../outside.txt', 'f5', 'f4']]);
      await ui.page.click('.dlg button.primary');
      await ui.settle();
      assert.equal(readFileSync(join(dir, 'f3'), 'utf8'), 'three a\n');
      assert.equal(readFileSync(join(dir, 'f2'), 'utf8'), 'changed by hand\n');
      assert.equal(existsSync(join(dir, 'f1')), true, 'the older change stays');
      assert.deepEqual(stand.argsOf('undo_change').map(a => a.rel), [dir + '/./f3', 'f2']);
      assert.deepEqual(await ui.eval(() => activity.map(r => !!r.undone)), [false, false, true, false, false, false, false, false]);
    });
  });
});

test('checkpoints: the first 20 files listed, everything put back, a note; nothing after the moment asks nothing', { skip: skipHost }, async () => {
  await withHostFolder(async (host, dir) => {
    const stand = running().forward(['undo_change'], host.call);
    await withPage(browser, { stand, storage: prefsFor(dir) }, async ui => {
      for (let i = 0; i < 22; i++) writeFileSync(join(dir, 'n' + i), 'v' + i);
      await ui.eval(dir => {
        for (let i = 0; i < 22; i++) storeRecord({ root: dir, conv: 's1', tool: 'fs_write', path: 'n' + i, old: null, new: 'v' + i, ok: true, at: 1000 + i });
        storeRecord({ root: dir, conv: 's2', tool: 'fs_write', path: 'other', old: null, new: '', ok: true, at: 5000 });
        window.__restored = restoreSince('s1', 1000);
      }, dir);
      const dlg = await ui.eval(() => [document.querySelector('.dlg b').textContent, document.querySelector('.dlg p').textContent,
        [...document.querySelectorAll('.dlg .ckptfiles li')].map(l => l.textContent)]);
      assert.equal(dlg[0], 'Put files back');
      assert.equal(dlg[1], 'The 22 changes made after it will be undone, in 22 files:');
      assert.deepEqual(dlg[2], [...Array.from({ length: 20 }, (_, i) => 'n' + (21 - i)), '…']);
      await ui.page.click('.dlg button.primary');
      assert.equal(await ui.eval(() => window.__restored), true);
      for (let i = 0; i < 22; i++) assert.equal(existsSync(join(dir, 'n' + i)), false);
      assert.equal(await ui.eval(() => [...document.querySelectorAll('#msgs .note')].at(-1).textContent), '22 changes undone.');
      assert.deepEqual(await ui.eval(async () => [changesSince('s1', 0).length, await restoreSince('s1', 99999)]), [0, true]);
      assert.equal(await ui.eval(() => !!document.querySelector('.dlg')), false);
    });
  });
});

// ---- Undo in the cloud container: one wait of 30 s for the server's answer.

test('cloud undo: asks when later changes exist; answered, failed, an empty error, no answer in 30 s', async () => {
  const stand = running().answer('control', { value: null });
  await withPage(browser, { stand, storage: prefsFor('/p', { panel: true }) }, async ui => {
    await ui.eval(() => {
      window.convCloud = () => true;
      current = 'c1';
      for (const [id, path] of [[1, 'a.txt'], [2, 'a.txt'], [3, 'a.txt'], [4, 'b.txt'], [5, 'c.txt'], [6, 'd.txt']]) {
        cloudStep({ id, name: 'Edit', path, old: 'x', new: 'y', added: 1, removed: 1 }, 1741944000 + id);
        cloudStepDone({ id, text: 'ok' }, false);
      }
      ptab = 'changes';
      drawPanel();
    });
    const undos = () => stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'cloud_undo');
    const answer = (kind, fields) => stand.emitJson('varnel-chat', chat.event('c1', kind, JSON.stringify(fields)));
    const notes = () => ui.eval(() => [...document.querySelectorAll('#msgs .note.err')].map(n => n.textContent));
    const undo = id => ui.eval(id => { window.__undo = undoChange(cloudSteps.get(String(id)), false); }, id);

    // The oldest change of a.txt: two later ones, so it asks first.
    await undo(1);
    assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent),
      'a.txt was changed 2 more time(s) after this. Undoing this change puts the file back as it was before it: the later changes are undone too. Go on?');
    await ui.page.click('.dlg button.danger');
    await stand.waitFor(() => undos().length === 1);
    const first = undos()[0];
    assert.deepEqual({ ...first, id: undefined }, { t: 'cloud_undo', id: undefined, session: 'c1', step: '1' });
    assert.match(first.id, /^u/);
    await answer('undo_done', { id: 'someone-else' });
    await answer('undo_done', { id: first.id });
    assert.equal(await ui.eval(() => window.__undo), true);
    assert.deepEqual(await ui.eval(() => [1, 2, 3, 4].map(i => !!cloudSteps.get(String(i)).undone)), [true, true, true, false]);

    const failWith = async (id, fields) => {
      await undo(id);
      await stand.waitFor(() => undos().length > 0 && undos().at(-1).step === String(id));
      await answer('undo_error', { id: undos().at(-1).id, ...fields });
      return ui.eval(() => window.__undo);
    };
    assert.equal(await failWith(4, { error: 'the step has no copy' }), false);
    assert.equal(await failWith(5, {}), false, 'an empty error is a failure too');
    assert.deepEqual(await notes(), ['b.txt: not undone (the step has no copy)', 'c.txt: not undone ()']);

    await undo(6);
    await stand.waitFor(() => undos().at(-1).step === '6');
    await ui.page.clock.runFor(30000);
    assert.equal(await ui.eval(() => window.__undo), false);
    await answer('undo_done', { id: undos().at(-1).id });   // too late: ignored
    assert.equal(await ui.eval(() => [cloudSteps.get('6').undone, requestsWaiting.size].join()), ',0');
    assert.equal((await notes()).at(-1), 'd.txt: not undone (The server did not answer.)');
  });
});
