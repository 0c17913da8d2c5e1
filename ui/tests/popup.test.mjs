// The composer's popup: which word it is about, what each kind offers, the
// file ranking, the bounded folder walks, stale results, and its keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { Tree } from './tree.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ROOT = '/home/ana/proj';
const prefsOf = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', lastFolder: ROOT, ...extra }) });
const standOf = tree => tree.serve(new Stand().answer('is_running', { value: true }).answer('control', { value: null }), ROOT);

// The folder of the next conversation, until the conversation list provides it.
async function ready(ui) {
  await ui.eval(() => {
    closeSettings();
    if (typeof shownFolder !== 'function') window.shownFolder = () => prefs.lastFolder || '';
  });
  await ui.page.focus('#input');
}

const popupShown = ui => ui.eval(() => (popup ? [...popup.querySelectorAll('button')].map(b =>
  (b.classList.contains('cur') ? '*' : '') + b.querySelector('span').textContent + (b.querySelector('small') ? ' | ' + b.querySelector('small').textContent : '')) : null));

// Reading a project's commands takes several calls in a row: settle until the
// popup has taken its answers.
async function typeIn(ui, text) {
  await ui.page.keyboard.type(text);
  for (let i = 0; i < 20; i++) {
    await ui.settle();
    if (await ui.eval(() => !fileWalks.size && !customReads.size)) return;
    await new Promise(r => setTimeout(r, 20));
  }
}

test('which word the popup is about', async () => {
  const stand = standOf(new Tree({ 'a.txt': '' }));
  await withPage(browser, { stand, storage: prefsOf({ snippets: [{ n: 'review', v: 'Review it' }] }) }, async ui => {
    await ready(ui);
    const CASES = [
      // box, caret, {start, w, kind} or null
      ['@src', 4, { start: 0, w: '@src', kind: 'at' }],
      ['see @src/ma', 11, { start: 4, w: '@src/ma', kind: 'at' }],
      ['one\n@x', 6, { start: 4, w: '@x', kind: 'at' }],
      ['a\t@x', 4, null],                      // a tab does not start a word
      ['a\u00a0@x', 4, null],                  // nor does a no-break space
      ['/co', 3, { start: 0, w: '/co', kind: 'slash' }],
      ['/co   ', 3, { start: 0, w: '/co', kind: 'slash' }],
      ['/co more', 3, null],                   // text after the caret
      ['fix /co', 7, null],                    // not at the very start
      [' /co', 4, null],
      [';rev', 4, { start: 0, w: ';rev', kind: 'snip' }],
      ['@src more', 4, { start: 0, w: '@src', kind: 'at' }],
      ['plain', 5, null],
    ];
    for (const [box, caret, want] of CASES) {
      const got = await ui.eval(([b, c]) => { E('input').value = b; E('input').setSelectionRange(c, c); return popWord(); }, [box, caret]);
      assert.deepEqual(got, want, JSON.stringify(box));
    }
    // Without saved prompts ";" is ordinary text.
    assert.equal(await ui.eval(() => { prefs.snippets = []; E('input').value = ';rev'; return popWord(); }), null);
  });
});

test('slash: the window\'s commands, then the project\'s; snippets; keys and mouse', async () => {
  const tree = new Tree({
    '.claude/commands/review.md': '---\ndescription: "Review the diff"\n---\nReview $ARGUMENTS',
    '.claude/commands/a/b/x.md': '# Deep one\nbody',
    '.claude/skills/pdf/SKILL.md': '---\nname: pdf\ndescription: Read PDF files\n---\nUse it',
  });
  const snippets = [{ n: 'review', v: 'Please   review\nthis change carefully' }, { n: 'Tests', v: 'Write tests' }];
  await withPage(browser, { stand: standOf(tree), storage: prefsOf({ snippets }) }, async ui => {
    await ready(ui);
    await typeIn(ui, '/');
    const all = await popupShown(ui);
    const own = await ui.eval(() => SLASH.map(([c, k]) => c + ' | ' + t(k)));
    assert.deepEqual(all, ['*' + own[0], ...own.slice(1),
      '/a:b:x | Project command · Deep one', '/review | Project command · Review the diff', '/pdf | Skill · Read PDF files']);

    // ↓ wraps, ↑ wraps back; Tab picks and ends with a space.
    await ui.page.keyboard.type('re');
    await ui.settle();
    assert.deepEqual(await popupShown(ui), ['*/review | Project command · Review the diff']);
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('ArrowUp');
    await ui.page.keyboard.press('Tab');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [E('input').value, E('input').selectionStart, popup]), ['/review ', 8, null]);

    // Enter on a partly typed command picks the highlighted one.
    await ui.eval(() => { E('input').value = ''; });
    await typeIn(ui, '/co');
    assert.deepEqual((await popupShown(ui)).map(s => s.split(' | ')[0]), ['*/compact', '/cost', '/context']);
    await ui.page.keyboard.press('ArrowDown');
    await ui.page.keyboard.press('Enter');
    await ui.settle();
    assert.equal(await ui.eval(() => E('input').value), '/cost ');
    assert.equal(ui.stand.argsOf('control').filter(a => a.msg.t === 'chat_send').length, 0);

    // Enter on a command typed in full closes the popup and the same Enter sends it.
    await ui.eval(() => { E('input').value = ''; });
    await typeIn(ui, '/cost');
    assert.ok(await popupShown(ui));
    await ui.page.keyboard.press('Enter');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [E('input').value, popup, msgs.lastElementChild.textContent.startsWith('This conversation:')]), ['', null, true]);

    // Escape closes the popup and does not stop the agent at work.
    await ui.eval(() => { current = 'c1'; setWorking(true); });
    await typeIn(ui, '/');
    await ui.page.keyboard.press('Escape');
    assert.equal(await ui.eval(() => popup), null);
    assert.equal(ui.stand.argsOf('control').filter(a => a.msg.t === 'chat_stop').length, 0);
    await ui.eval(() => { setWorking(false); current = null; E('input').value = ''; });

    // Snippets: the name contains the query; the text goes in as it is, by mouse, and the box keeps the focus.
    await typeIn(ui, 'Look: ;E');
    assert.deepEqual(await popupShown(ui), ['*review | Please review this change carefully', 'Tests | Write tests']);
    await ui.page.click('.menu.popup button:nth-child(2)');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [E('input').value, document.activeElement.id, popup]), ['Look: Write tests', 'input', null]);

    // The popup goes 150 ms after the box loses the focus.
    await ui.eval(() => { E('input').value = ''; });
    await typeIn(ui, '/');
    await ui.eval(() => E('input').blur());
    await ui.page.clock.runFor(200);
    assert.equal(await ui.eval(() => popup), null);
  });
});

test('project commands with hostile names and descriptions show as text', async () => {
  const files = {};
  HOSTILE.filter(h => !h.includes('/')).forEach((h, i) => { files[`.claude/commands/${h}.md`] = `---\ndescription: ${h}\n---\nbody ${i}`; });
  HOSTILE.forEach((h, i) => { files[`.claude/commands/d${i}.md`] = `${h}\n`; });
  await withPage(browser, { stand: standOf(new Tree(files)), storage: prefsOf() }, async ui => {
    await ready(ui);
    await typeIn(ui, '/');
    const shown = await popupShown(ui);
    for (const h of HOSTILE) {
      const first = h.split('\n')[0].replace(/[*`#>]/g, '').trim();
      assert.ok(shown.some(s => s.endsWith('Project command · ' + first)), h);
      if (!h.includes('/')) assert.ok(shown.some(s => s.startsWith('/' + h + ' | ')), h);
    }
    assert.equal(await pwned(ui.page), false);
  });
});

test('@: the ranking, the empty query, no match, and a cloud walk', async () => {
  const tree = new Tree({
    'parser/notes.md': '', 'tests/reparse_test.rs': '', 'docs/parse_guide.md': '', 'lib/myparse.rs': '',
    'src/parse.rs': '', 'parse.md': '', 'a/parse.c': '', 'b/parse.c': '', 'README.md': '',
  });
  await withPage(browser, { stand: standOf(tree), storage: prefsOf() }, async ui => {
    await ready(ui);
    const ask = async q => {
      await ui.eval(() => { E('input').value = ''; closePopup(); });
      await typeIn(ui, q);
      return (await popupShown(ui) || []).map(s => s.replace(/^\*/, '').split(' | ').pop());
    };
    const CASES = [
      // the name starts with it, then contains it, then only the folder path does; shorter first, ties in walk order
      ['@PARSE', ['parse.md', 'a/parse.c', 'b/parse.c', 'src/parse.rs', 'docs/parse_guide.md', 'lib/myparse.rs', 'tests/reparse_test.rs', 'parser/notes.md']],
      ['@notes', ['parser/notes.md']],
      ['@er/no', ['parser/notes.md']],
      ['@', ['parse.md', 'README.md', 'a/parse.c', 'b/parse.c', 'src/parse.rs', 'lib/myparse.rs', 'parser/notes.md', 'docs/parse_guide.md', 'tests/reparse_test.rs']],
    ];
    for (const [q, want] of CASES) assert.deepEqual(await ask(q), want, q);
    // The pick puts the path with a space after it.
    await ask('see @guide');
    await ui.page.keyboard.press('Enter');
    assert.equal(await ui.eval(() => E('input').value), 'see @docs/parse_guide.md ');
    // Nothing matches: one entry that cannot be picked.
    assert.deepEqual(await ask('@zzz'), ['No file in the folder matches']);
    await ui.page.keyboard.press('Enter');
    assert.deepEqual(await ui.eval(() => [E('input').value, popup]), ['@zzz', null]);
    // The folder was walked once for all of these.
    assert.equal(ui.stand.argsOf('list_dir').filter(a => a.rel === '').length, 1);

    // The cloud container: 4 folders at a time, the skipped names, fresh for 30 s, one shared walk.
    await ui.eval(() => {
      window.__asked = [];
      window.__batches = [];
      let open = 0;
      const kids = { '': ['src', 'node_modules', 'vendor', 'build2'], src: ['a', 'b', 'c', 'd', 'e'] };
      window.convCloud = () => true;
      window.cloudList = async path => {
        window.__asked.push(path);
        open += 1;
        window.__batches.push(open);
        await new Promise(r => setTimeout(r, 10));
        open -= 1;
        if (path === 'src/e') throw 'The server did not answer.';
        const dirs = (kids[path] || []).map(name => ({ name, dir: true, size: 0 }));
        return { entries: [...dirs, { name: 'f.txt', dir: false, size: 1 }], more: false };
      };
    });
    const both = ui.eval(() => Promise.all([crawlCloud(), crawlCloud()]));
    await ui.page.clock.runFor(100);
    const [one, two] = await both;
    assert.deepEqual(one, two);
    assert.deepEqual(await ui.eval(() => [window.__asked, Math.max(...window.__batches)]),
      [['', 'src', 'build2', 'src/a', 'src/b', 'src/c', 'src/d', 'src/e'], 4]);
    assert.ok(one.includes('src/d/f.txt') && !one.some(p => p.startsWith('node_modules') || p.startsWith('vendor')));
    await ui.eval(() => crawlCloud());
    assert.equal(await ui.eval(() => window.__asked.length), 8, 'fresh for 30 s');
    await ui.page.clock.runFor(30000);
    const again = ui.eval(() => crawlCloud());
    await ui.page.clock.runFor(100);
    await again;
    assert.equal(await ui.eval(() => window.__asked.length), 16);
  });
});

test('the folder walk is bounded: 5 levels, 3000 files, 400 listings, once per page', async () => {
  // Seven levels deep with a file at each, beside 50 folders of 100 files.
  const files = {};
  // The bulk sits four levels down, so the deep chain is walked before the files run over.
  for (let d = 1; d <= 7; d++) files['deep/' + 'abcdefg'.slice(0, d).split('').join('/') + `/level${d + 1}.txt`] = '';
  for (let f = 0; f < 50; f++) for (let i = 0; i < 100; i++) files[`zbulk/q/r/s/p${String(f).padStart(2, '0')}/f${i}.txt`] = '';
  const tree = new Tree(files);
  const wide = new Tree();
  for (let i = 0; i < 600; i++) wide.add(`w${String(i).padStart(3, '0')}`, null);
  const stand = standOf(tree);
  stand.answer('list_dir', a => (a.root === ROOT ? tree : wide).list(a.rel));
  await withPage(browser, { stand, storage: prefsOf() }, async ui => {
    await ready(ui);
    const list = await ui.eval(r => crawl(r), ROOT);
    const asked = stand.argsOf('list_dir').map(a => a.rel);
    assert.ok(list.length >= 3000 && list.length < 3100, String(list.length));
    // The last listing's files all count: the list ends on a whole folder.
    assert.equal(list.filter(p => p.startsWith('zbulk/')).length % 100, 0);
    assert.ok(Math.max(...asked.map(r => (r ? r.split('/').length : 0))) <= 5);
    assert.ok(list.includes('deep/a/b/c/d/level5.txt'));
    assert.ok(!asked.includes('deep/a/b/c/d/e'), 'the sixth level is not walked');
    assert.ok(!list.some(p => /level[678]\.txt$/.test(p)));
    // Kept for the page's life.
    await ui.eval(r => crawl(r), ROOT);
    assert.equal(stand.argsOf('list_dir').length, asked.length);
    // 400 listings at most.
    assert.deepEqual(await ui.eval(() => crawl('/wide')), []);
    assert.equal(stand.argsOf('list_dir').filter(a => a.root === '/wide').length, 400);
  });
});

test('a slow walk finishing after the user typed on leaves the popup alone', async () => {
  const tree = new Tree({ 'main.rs': '', 'lib.rs': '' });
  const stand = standOf(tree);
  stand.answer('list_dir', { value: tree.list(''), delay: 1000 });
  await withPage(browser, { stand, storage: prefsOf() }, async ui => {
    await ready(ui);
    await ui.page.keyboard.type('@ma');
    await ui.page.keyboard.type(' and ');
    await ui.page.clock.runFor(1000);
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [popup, E('input').value]), [null, '@ma and ']);
    // The next word of the same kind uses the walk that finished.
    await typeIn(ui, '@li');
    assert.deepEqual(await popupShown(ui), ['*lib.rs | lib.rs']);
    assert.equal(stand.argsOf('list_dir').length, 1);
    // With no folder shown there are no files to offer.
    await ui.eval(() => { window.shownFolder = () => ''; E('input').value = ''; closePopup(); });
    await typeIn(ui, '@');
    assert.equal(await ui.eval(() => popup), null);
  });
});
