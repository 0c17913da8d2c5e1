// The conversation export: file names, the three converters against expected
// files, the gathering of history pages and transcript parts, failures, and
// the web page form's safety (no script, no handler, everything escaped).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, withPage } from './harness.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FIX = join(here, 'fixtures', 'export');
const HISTORY = JSON.parse(readFileSync(join(FIX, 'history.json'), 'utf8'));
const TRANSCRIPT = readFileSync(join(FIX, 'transcript.jsonl'), 'utf8');
// VARNEL_EXPORT_WRITE=1 writes the expected files from the page's output, for
// a person to read through before they are kept.
const WRITE = process.env.VARNEL_EXPORT_WRITE === '1';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const EN = { storage: { 'varnel-prefs': JSON.stringify({ lang: 'en', look: 'official', theme: 'light' }) } };
const SESSIONS = [{ id: 's1', title: 'Build:fix/ci', folder: '/home/ana/proj' }];
// The open conversation the export reads.
const OPEN = `window.addEventListener('DOMContentLoaded', () => { current = 's1'; sessions = ${JSON.stringify(SESSIONS)}; });`;

// The export time is now: the files hold a marker.
const NOW = /(Exported )[^·\n]*?(?= ·|\n|$)/;

function expected(name, got) {
  got = got.replace(NOW, '$1{{now}}');
  const path = join(FIX, name);
  if (WRITE) writeFileSync(path, got);
  return readFileSync(path, 'utf8');
}

test('fileName: forbidden runs become one blank, trimmed, cut at 80, never empty', async () => {
  const CASES = [
    ['Build:fix/ci', 'Build fix ci'],
    ['Build: fix', 'Build  fix'],
    ['a\\b*c?d"e<f>g|h\ni\tj', 'a b c d e f g h i j'],
    ['/:*?', 'conversation'],
    ['', 'conversation'],
    ['  spaced  ', 'spaced'],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['中文标题：第二部分', '中文标题：第二部分'],
  ];
  await withPage(browser, EN, async ui => {
    const got = await ui.eval(cases => cases.map(([title]) => fileName(title)), CASES);
    assert.deepEqual(got, CASES.map(([, want]) => want));
  });
});

test('the Markdown and full forms against expected files; the web page form parsed', async () => {
  await withPage(browser, { ...EN, init: [OPEN] }, async ui => {
    const info = { title: 'Build: fix/ci', folder: '/home/ana/proj' };
    const [markdown, full, html] = await ui.eval(([h, tr, info]) => [toMarkdown(h, info), fullMarkdown(tr, info), toHtml(h, info)],
      [HISTORY, TRANSCRIPT, info]);
    assert.equal(markdown.replace(NOW, '$1{{now}}'), expected('history.md', markdown));
    assert.equal(full.replace(NOW, '$1{{now}}'), expected('transcript.md', full));

    // The web page: one document, no script, no handler, lang from the prefs,
    // the steps in one list.
    const doc = await ui.eval(text => {
      const d = new DOMParser().parseFromString(text, 'text/html');
      return {
        lang: d.documentElement.lang,
        scripts: d.querySelectorAll('script').length,
        handlers: [...d.querySelectorAll('*')].flatMap(e => [...e.attributes].filter(a => /^on/i.test(a.name)).map(a => a.name)),
        lists: [...d.querySelectorAll('ul.steps')].map(u => u.children.length),
        errs: d.querySelectorAll('ul.steps li.err').length,
        title: d.title, h1: d.querySelector('h1').textContent,
        user: d.querySelector('.m.user').firstChild.textContent,
        sys: [...d.querySelectorAll('p.sys')].map(p => p.className),
        notes: [...d.querySelectorAll('.m.user.note')].map(n => n.textContent),
      };
    }, html);
    assert.deepEqual(doc, {
      lang: 'en', scripts: 0, handlers: [], lists: [3], errs: 1, title: info.title, h1: info.title,
      user: 'Look at a/b:c and tell me', sys: ['sys', 'sys err'],
      notes: ['🖼 2 image(s)', 'Not answered: Claude decides', 'Sent back：think again', 'denied'],
    });
  });
});

test('hostile texts are shown exactly and run nothing in the web page form; only http(s) links get an address', async () => {
  await withPage(browser, { ...EN, init: [OPEN] }, async ui => {
    const records = HOSTILE.flatMap((h, i) => [
      { id: 3 * i + 1, at: 1741944000, kind: 'user', text: h },
      { id: 3 * i + 2, at: 1741944000, kind: 'tool_error', text: h },
      { id: 3 * i + 3, at: 1741944000, kind: 'error', text: h },
    ]);
    const shown = await ui.eval(([records, title]) => {
      const d = new DOMParser().parseFromString(toHtml(records, { title, folder: title }), 'text/html');
      return {
        title: d.title,
        users: [...d.querySelectorAll('.m.user')].map(e => e.firstChild ? e.firstChild.textContent : ''),
        steps: [...d.querySelectorAll('ul.steps code')].map(e => e.textContent),
        scripts: d.querySelectorAll('script, iframe, object').length,
        handlers: [...d.querySelectorAll('*')].some(e => [...e.attributes].some(a => /^on/i.test(a.name))),
      };
    }, [records, HOSTILE[0]]);
    assert.equal(shown.title, HOSTILE[0]);
    assert.deepEqual(shown.users, HOSTILE);
    assert.deepEqual(shown.steps, HOSTILE.map(h => h.slice(0, 300)));
    assert.deepEqual([shown.scripts, shown.handlers], [0, false]);
    assert.equal(await pwned(ui.page), false);

    const links = await ui.eval(() => exportLinks(
      '<a class="ext" href="#" data-href="https://example.com/?a=1&amp;b=&quot;x&quot;">a</a>' +
      '<a class="ext" href="#" data-href="javascript:alert(1)">b</a>'));
    assert.equal(links, '<a class="ext" href="https://example.com/?a=1&amp;b=&quot;x&quot;" rel="noopener noreferrer">a</a>' +
      '<a class="ext" href="#" data-href="javascript:alert(1)">b</a>');
  });
});

test('gathering: pages put in front, ended by `more` false or an empty page; saved, copied, or failed with a note', async () => {
  const pages = [HISTORY.slice(8), HISTORY.slice(0, 8)];
  await withPage(browser, { ...EN, init: [OPEN] }, async ui => {
    ui.stand.answer('save_text', ({ name }) => (name.endsWith('.html') ? null : '/home/ana/' + name));
    const run = (fmt, msgs) => ui.eval(([fmt, msgs]) => {
      exporting = { session: 's1', events: [], fmt };
      exportBusy(true);
      return msgs.map(m => [exportPage(m), !!exporting, E('exportbtn').disabled]);
    }, [fmt, msgs]);
    // Another conversation's page is not taken; the last page (no more) ends it.
    assert.deepEqual(await run('md', [
      { session: 's2', events: pages[0], more: true, before: null },
      { session: 's1', events: pages[0], more: true, before: null },
      { session: 's1', events: pages[1], more: false, before: 9 },
    ]), [[false, true, true], [true, true, true], [true, false, false]]);
    await ui.settle();
    const saved = ui.stand.argsOf('save_text');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].name, 'Build fix ci.md');
    const whole = await ui.eval(([h]) => toMarkdown(h, exportTitleOf('s1')), [HISTORY]);
    assert.equal(saved[0].text.replace(/Exported [^\n·]*/, ''), whole.replace(/Exported [^\n·]*/, ''), 'the pages in order, oldest first');
    const notes = () => ui.eval(() => [...document.querySelectorAll('#msgs .note')].map(n => [n.className, n.textContent]));
    assert.deepEqual((await notes()).at(-1), ['note', 'Exported to /home/ana/Build fix ci.md']);

    // An empty page with `more` ends the gathering too; a cancelled save says nothing.
    const before = (await notes()).length;
    assert.deepEqual(await run('html', [{ session: 's1', events: pages[0], more: true }, { session: 's1', events: [], more: true }]),
      [[true, true, true], [true, false, false]]);
    await ui.settle();
    assert.equal(ui.stand.argsOf('save_text')[1].name, 'Build fix ci.html');
    assert.equal((await notes()).length, before);

    // Copy: the Markdown on the clipboard.
    await run('copy', [{ session: 's1', events: HISTORY, more: false }]);
    await ui.page.waitForFunction(() => document.querySelector('#msgs .note:last-child').textContent.includes('clipboard'));
    const clip = await ui.eval(() => navigator.clipboard.readText());
    assert.ok(clip.startsWith('# Build:fix/ci\n'));

    // A failure ends the export with a note; with none running nothing happens.
    await ui.eval(() => { exporting = { session: 's1', events: [], fmt: 'md' }; });
    assert.deepEqual(await ui.eval(() => [exportFailed('network down'), exportFailed('again')]), [true, false]);
    assert.deepEqual((await notes()).at(-1), ['note err', 'Export failed: network down']);
    ui.stand.answer('save_text', { error: 'disk full' });
    await run('md', [{ session: 's1', events: HISTORY, more: false }]);
    await ui.settle();
    assert.deepEqual((await notes()).at(-1), ['note err', 'Export failed: disk full']);
  });
});

test('the full forms: parts joined in order, raw saved exactly, failures end the job', async () => {
  await withPage(browser, { ...EN, init: [OPEN] }, async ui => {
    ui.stand.answer('save_text', ({ name }) => '/tmp/' + name);
    const cut = [TRANSCRIPT.slice(0, 100), TRANSCRIPT.slice(100, 101), TRANSCRIPT.slice(101)];
    const feed = fmt => ui.eval(([fmt, cut]) => {
      fullJob = { session: 's1', fmt, parts: [] };
      return [transcriptPart({ session: 's2', text: 'x', done: true }),
        ...cut.map((text, i) => transcriptPart({ session: 's1', text, done: i === cut.length - 1 })), !!fullJob];
    }, [fmt, cut]);
    assert.deepEqual(await feed('raw'), [false, true, true, true, false]);
    await feed('full');
    await ui.settle();
    const [raw, full] = ui.stand.argsOf('save_text');
    assert.deepEqual([raw.name, raw.text], ['Build fix ci.jsonl', TRANSCRIPT]);
    assert.equal(full.name, 'Build fix ci (full).md');
    const want = await ui.eval(tr => fullMarkdown(tr, exportTitleOf('s1')), TRANSCRIPT);
    assert.equal(full.text.replace(NOW, '$1{{now}}'), want.replace(NOW, '$1{{now}}'));
    await ui.eval(() => { fullJob = { session: 's1', fmt: 'raw', parts: [] }; });
    assert.deepEqual(await ui.eval(() => [transcriptFailed('gone'), transcriptFailed('gone'), transcriptPart({ session: 's1', text: 'late', done: true })]),
      [true, false, false]);
  });
});
