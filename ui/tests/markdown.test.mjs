// The agent's text as markup: Markdown blocks and inline marks, code fences
// and their colouring, path chips, outside links, and hostile text, as golden
// tables run in the page; then the clicks, pictures, the context chip and the
// rule that keeps the view at the bottom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser, shared;
const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
before(async () => {
  browser = await launch();
  shared = await openPage(browser, { stand: new Stand().answer('is_running', { value: true }), storage: english() });
});
after(async () => {
  shared.assertClean();
  await browser.close();
});

const link = (href, label = href) => `<a class="ext" href="#" data-href="${href}">${label}</a>`;
const chip = p => `<code class="fp" data-rel="${p}">${p}</code>`;

test('md: blocks, fences and inline marks give exactly this markup', async () => {
  const cases = [
    // Fences: language only from a bare token line; an open fence runs to the end.
    ['```python\n# hi\nx = 1\n```', '<pre data-lang="python"><code><span class="tk-c"># hi</span>\nx = <span class="tk-n">1</span></code></pre>'],
    ['```js foo\nlet a\n```', '<pre><code>js foo\n<span class="tk-k">let</span> a</code></pre>'],
    ['```\nplain\n```', '<pre><code>plain</code></pre>'],
    ['```C++\nint x;\n```', '<pre data-lang="c++"><code><span class="tk-k">int</span> x;</code></pre>'],
    ['before\n```\ncode\n```\nafter', 'before<pre><code>code</code></pre>after'],
    ['open ```\nstill code', 'open <pre><code>still code</code></pre>'],
    ['```sh', '<pre data-lang="sh"><code></code></pre>'],
    // Blocks.
    ['a\n\n| h | i |\n|---|:--:|\n| 1 | 2 |\n\nafter',
      'a<table class="md"><thead><tr><th>h</th><th>i</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>after'],
    ['h | i\n--|--\n`x|` | **y**\nend', '<table class="md"><thead><tr><th>h</th><th>i</th></tr></thead><tbody><tr><td>`x</td><td>`</td><td><b>y</b></td></tr></tbody></table>end'],
    ['a | b\nnot a separator', 'a | b<br>not a separator'],
    ['---', '<hr>'],
    ['* * *\n__ _', '<hr><hr>'],
    ['--', '--'],
    ['> quoted *it*\n>plain\nnext', '<span class="quote">quoted <i>it</i></span><span class="quote">plain</span>next'],
    ['- [ ] todo\n* [x] done\n+ [X] also', '<span class="li" data-n="">☐ todo</span><span class="li" data-n="">☑ done</span><span class="li" data-n="">☑ also</span>'],
    ['1) one\n22. two', '<span class="li n" data-n="1.">one</span><span class="li n" data-n="22.">two</span>'],
    ['  - two\n   - three\n          - ten', '<span class="li" data-n="" style="margin-left:1.2em">two</span>' +
      '<span class="li" data-n="" style="margin-left:1.2em">three</span><span class="li" data-n="" style="margin-left:4.8em">ten</span>'],
    ['-no blank', '-no blank'],
    ['# Head\n###### six\n####### seven', '<b class="h">Head</b><br><b class="h">six</b><br>####### seven'],
    ['#tag', '#tag'],
    ['a\n\nb', 'a<br><br>b'],
    // Inline marks.
    ['a **b** c', 'a <b>b</b> c'],
    ['**a*b**', '**a*b**'],
    ['a*b*c', 'a*b*c'],
    ['x *it* y and (*p*)', 'x <i>it</i> y and (<i>p</i>)'],
    ['2 * 3 * 4', '2 * 3 * 4'],
    ['*a*b', '*a*b'],
    ['~~s~~ and ~~a~b~~', '<s>s</s> and ~~a~b~~'],
    ['**a\nb**', '**a<br>b**'],
    ['_not_ __marked__', '_not_ __marked__'],
    ['`**x**` and **`y`**', '<code>**x**</code> and <b><code>y</code></b>'],
    // Links.
    ['see https://a.example/x?y=1&z=2. ok', 'see ' + link('https://a.example/x?y=1&amp;z=2') + '. ok'],
    ['(https://a.example/p), next', '(' + link('https://a.example/p') + '), next'],
    ['（https://x.example/a）。', '（' + link('https://x.example/a') + '）。'],
    ['at:https://a.example', 'at:https://a.example'],
    ['[the *docs*](https://a.example/d) here', link('https://a.example/d', 'the <i>docs</i>') + ' here'],
    ['[x](http://a.example/"q")', '[x](' + link('http://a.example/') + '&quot;q&quot;)'],
    ['[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    ['https://a.example/*x* `c`', link('https://a.example/*x*') + ' <code>c</code>'],
    ['https://a.example/&lt;', link('https://a.example/&amp;lt') + ';'],
    // Paths.
    ['`src/main.rs` `1.2.3` `main.rs` `/etc/x` `~/x` `.git/x` `http://x` `build/make.sh:12` `README` `a.txt:3:4`',
      [chip('src/main.rs'), '<code>1.2.3</code>', chip('main.rs'), '<code>/etc/x</code>', '<code>~/x</code>', '<code>.git/x</code>',
        '<code>http://x</code>', chip('build/make.sh:12'), '<code>README</code>', chip('a.txt:3:4')].join(' ')],
  ];
  const got = await shared.eval(cs => cs.map(c => md(c)), cases.map(c => c[0]));
  got.forEach((g, i) => assert.equal(g, cases[i][1], JSON.stringify(cases[i][0])));
});

test('highlight: comments by language, strings, numbers and the keyword rule; long code only escaped', async () => {
  const cases = [
    [['Return return', 'js'], 'Return <span class="tk-k">return</span>'],
    [['Return SELECT', 'sql'], '<span class="tk-k">Return</span> <span class="tk-k">SELECT</span>'],
    [['True None Null SELECT', 'py'], '<span class="tk-k">True</span> <span class="tk-k">None</span> Null <span class="tk-k">SELECT</span>'],
    [['x # c\ny // d', 'py'], 'x <span class="tk-c"># c</span>\ny // d'],
    [['x # c\ny // d', 'rust'], 'x # c\ny <span class="tk-c">// d</span>'],
    [['a -- c\n/* b\nc */ d', 'lua'], 'a <span class="tk-c">-- c</span>\n<span class="tk-c">/* b\nc */</span> d'],
    [['a -- c', 'js'], 'a -- c'],
    [['"a\\"b" \'c\' `d\ne` "open\nx"', 'js'], '<span class="tk-s">&quot;a\\&quot;b&quot;</span> <span class="tk-s">&#39;c&#39;</span> <span class="tk-s">`d\ne`</span> &quot;open\nx&quot;'],
    [['1_000 0xFF 1.5e3 a1 1a', 'c'], '<span class="tk-n">1_000</span> <span class="tk-n">0xFF</span> <span class="tk-n">1.5e3</span> a1 1a'],
    [['"<b>" <i> & \'', 'js'], '<span class="tk-s">&quot;&lt;b&gt;&quot;</span> &lt;i&gt; &amp; &#39;'],
    [['for x in y', ''], '<span class="tk-k">for</span> x <span class="tk-k">in</span> y'],
  ];
  const got = await shared.eval(cs => cs.map(c => highlight(...c)), cases.map(c => c[0]));
  got.forEach((g, i) => assert.equal(g, cases[i][1], JSON.stringify(cases[i][0])));
  const long = await shared.eval(() => { const s = 'let <x> = 1;\n'.repeat(2000); return [s.length, highlight(s, 'js') === escHtml(s)]; });
  assert.deepEqual(long, [26000, true]);
});

test('isPath and the formatters', async () => {
  const paths = [['src/main.rs', true], ['build/make.sh:12', true], ['a/b:3:4', true], ['main.rs', true], ['Main.RS', true],
    ['a.txt:1', true], ['@scope/pkg', true], ['1.2.3', false], ['/etc/x', false], ['~/x', false], ['./a.js', false],
    ['http://a/b', false], ['https:x.js', false], ['README', false], ['a b.js', false], ['a//b', false], ['src/', false],
    ['a.js:x', false], ['a.js:1:2:3', false], ['.env', false], ['x.env', true]];
  assert.deepEqual(await shared.eval(ps => ps.map(isPath), paths.map(p => p[0])), paths.map(p => p[1]));
  const f = await shared.eval(() => ({
    tk: [0, undefined, 999, 1000, 1049, 999999, 1000000, 1234567].map(tk),
    usd: [undefined, 0, 0.12345, 1, 12.345].map(usd),
    secs: [0, 1234, 59999, 60000, 65000, 119600].map(secs),
    sz: [undefined, 0, 1023, 1024, 1536, 1048576, 5.5 * 1048576, 1073741824].map(sz),
  }));
  assert.deepEqual(f, {
    tk: ['0', '0', '999', '1.0k', '1.0k', '1000.0k', '1.00M', '1.23M'],
    usd: ['$0.0000', '$0.0000', '$0.1235', '$1.00', '$12.35'],
    secs: ['0.0s', '1.2s', '60.0s', '1m0s', '1m5s', '2m0s'],
    sz: ['0 B', '0 B', '1023 B', '1 KB', '2 KB', '1.0 MB', '5.5 MB', '1.0 GB'],
  });
});

test('hostile text: nothing runs, no script address, quotes stay inside their attributes', async () => {
  const extra = ['[x](javascript:alert(1))', '[a"b](https://x.example/"onmouseover="alert(1))', 'https://x.example/"onclick="alert(1)',
    '`a" onmouseover="x`', '```"><img src=x onerror=alert(1)>\n</code></pre><script>alert(1)</script>\n```',
    '| <img src=x onerror="window.__pwned=1"> | b |\n|--|--|\n| <svg onload=alert(1)> | c |'];
  const cases = [...HOSTILE, ...extra, ...HOSTILE.map(h => '**' + h + '** `' + h + '` [' + h + '](https://a.example/' + h + ')')];
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const bad = await ui.eval(cs => {
      const box = el('div', 'm ai');
      msgs.appendChild(box);
      const allowed = { A: ['class', 'href', 'data-href'], CODE: ['class', 'data-rel'], PRE: ['data-lang'], SPAN: ['class', 'data-n', 'style'],
        TABLE: ['class'], B: ['class'], I: [], S: [], BR: [], HR: [], THEAD: [], TBODY: [], TR: [], TH: [], TD: [] };
      const out = [];
      for (const c of cs) {
        box.innerHTML = md(c);
        for (const n of box.querySelectorAll('*')) {
          const ok = allowed[n.tagName];
          if (!ok) out.push(c + ': element ' + n.tagName);
          else for (const a of n.getAttributeNames()) if (!ok.includes(a)) out.push(c + ': attribute ' + a);
          if (n.tagName === 'A' && (n.getAttribute('href') !== '#' || !/^https?:\/\//.test(n.dataset.href))) out.push(c + ': link ' + n.outerHTML);
        }
      }
      return out;
    }, cases);
    assert.deepEqual(bad, []);
    await new Promise(r => setTimeout(r, 200));
    assert.equal(await pwned(ui.page), false);
  });
});

test('no pattern backtracks badly on long runs of marks, brackets or addresses', async () => {
  const ms = await shared.eval(() => {
    const runs = ['*', '~', '(', 'http', '[', '`', '**a', '~~a', 'https://', '[a](', '|', '- ', '#', '_', '*a ', '(https://a'];
    return runs.map(r => {
      const s = r.repeat(Math.ceil(20000 / r.length));
      const t0 = performance.now();
      md(s); md(s + '\n' + s); highlight(s.slice(0, 19999), 'js');
      return [r, performance.now() - t0];
    });
  });
  // Linear work on 60,000 characters takes milliseconds; a quadratic scan
  // would take minutes. The bound only catches that difference.
  for (const [r, t] of ms) assert.ok(t < 5000, `${r}: ${t} ms`);
});

test('clicks: a path chip opens the panel, or the editor with Ctrl or Cmd; a link opens through open_url only', async () => {
  const stand = new Stand().answer('is_running', { value: true }).answer('open_url', { value: null })
    .answer('open_in_editor', { error: 'no file x in /p (not in any subfolder either)' });
  await withPage(browser, { stand, storage: english({ editor: 'cursor' }) }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => {
      window.opened = [];
      window.openPanelFile = p => window.opened.push(p);
      window.shownFolder = () => '/home/me/proj';
      const box = el('div', 'm ai', md('see `src/a.rs:12:3` and [docs](https://a.example/d?x=1&y=2) or https://b.example/'));
      msgs.appendChild(box);
    });
    await ui.page.click('code.fp');
    await ui.page.click('code.fp', { modifiers: ['Control'] });
    await ui.page.click('a.ext >> nth=0');
    await ui.page.click('a.ext >> nth=1');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => window.opened), ['src/a.rs:12:3']);
    assert.deepEqual(ui.stand.argsOf('open_in_editor'), [{ editor: 'cursor', root: '/home/me/proj', rel: 'src/a.rs', line: 12 }]);
    assert.deepEqual(ui.stand.argsOf('open_url'), [{ url: 'https://a.example/d?x=1&y=2' }, { url: 'https://b.example/' }]);
    assert.equal(ui.page.url(), 'https://quarn.test/index.html', 'links never open inside the window');
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.note.err')].map(n => n.textContent)),
      ['Cursor did not open: no file x in /p (not in any subfolder either)']);
    assert.equal(await ui.eval(() => { prefs.editor = 'system'; return editorName(); }), 'System default');
  });
});

test('the view keeps to the bottom from the user\'s scrolling only; the "↓" button past 200 px', async () => {
  const SCROLLER = `document.addEventListener('DOMContentLoaded', () => document.head.append(Object.assign(document.createElement('style'),
    { textContent: '#msgs{height:300px;overflow:auto;display:block} #msgs .tall{height:2000px}' })));`;
  await withPage(browser, { storage: english(), init: [SCROLLER] }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const view = () => ui.eval(() => ({
      follow, gap: Math.round(msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight),
      btn: E('tobottom').hidden ? null : E('tobottom').className + ':' + E('tobottom').textContent,
    }));
    // Waits for the scroll event itself (the page's listener runs first): the
    // page's frames and timers run on the test's clock, not the screen's.
    const scrollTo = gap => ui.eval(g => new Promise(r => {
      const top = msgs.scrollHeight - msgs.clientHeight - g;
      if (msgs.scrollTop === top) return r();
      msgs.addEventListener('scroll', () => r(), { once: true });
      msgs.scrollTop = top;
    }), gap);
    const grow = () => ui.eval(() => new Promise(r => { msgs.appendChild(el('div', 'tall')); setTimeout(r, 20); }));
    // The empty view hides the button whatever the distance.
    await grow();
    await scrollTo(1000);
    assert.deepEqual(await view(), { follow: false, gap: 1000, btn: null });
    await ui.eval(() => E('chatview').classList.remove('fresh'));
    await scrollTo(0);
    await grow();
    assert.deepEqual(await view(), { follow: true, gap: 0, btn: null }, 'new content while following: still at the bottom');
    await scrollTo(150);
    assert.deepEqual(await view(), { follow: false, gap: 150, btn: null }, 'within 200 px: no button');
    await scrollTo(500);
    assert.deepEqual(await view(), { follow: false, gap: 500, btn: 'tobottom:↓' });
    await grow();
    assert.deepEqual(await view(), { follow: false, gap: 2500, btn: 'tobottom new:New messages ↓' }, 'the view stays where the user is');
    const top = await ui.eval(() => msgs.scrollTop);
    await ui.eval(() => new Promise(r => {
      const d = el('details', 'tool');
      msgs.appendChild(d);
      showToolImage(d, 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="400"/>'));
      d.nextElementSibling.addEventListener('load', () => setTimeout(r, 20));
    }));
    assert.deepEqual(await ui.eval(() => [follow, msgs.scrollTop]), [false, top], 'a step\'s picture does not pull the view down');
    await scrollTo(60);
    assert.deepEqual(await view(), { follow: true, gap: 60, btn: null });
    await scrollTo(900);
    await ui.page.click('#tobottom');
    await ui.page.waitForFunction(() => msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight < 1);
    assert.equal((await view()).follow, true);
    // A picture that loads later still finds the view at the bottom.
    await ui.eval(() => new Promise(r => {
      const img = document.createElement('img');
      img.addEventListener('load', () => setTimeout(r, 20));
      img.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="900"/>');
      msgs.appendChild(img);
    }));
    assert.equal((await view()).gap, 0);
  });
});

test('pictures of steps, the full-size view, the steps button and the context chip', async () => {
  const stand = new Stand().answer('is_running', { value: true })
    .answer('read_attachment', args => { if (args.path.endsWith('bad.png')) throw 'not an image'; return { media_type: 'image/png', data: 'iVBORw0KGgo=' }; });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const r = await ui.eval(() => {
      const step = call => { const d = el('details', 'tool'); d.append(el('summary'), Object.assign(el('pre'), { textContent: call })); msgs.appendChild(d); return d; };
      const d = step('x');
      showToolImage(d, 'data:image/png;base64,AAAA');
      showToolImage(d, 'data:image/png;base64,BBBB');
      window.shownFolder = () => '/home/me/proj//';
      const steps = [step('read_bytes({"path":"shots/a.png"})\nmore'), step('read_bytes({"path":"C:\\\\x\\\\b.png"})'),
        step('read_bytes({"path":"/abs/c.png"})'), step('read_bytes({"path":"bad.png"})'), step('read_bytes(not json)'),
        step('fs_read({"path":"a.png"})'), step('read_bytes({})')];
      steps.forEach(localToolImage);
      return [d.dataset.img, d.nextElementSibling.className, d.nextElementSibling.src, msgs.querySelectorAll('img.toolimg').length];
    });
    assert.deepEqual(r, ['1', 'toolimg', 'data:image/png;base64,AAAA', 1]);
    await ui.settle();
    assert.deepEqual(ui.stand.argsOf('read_attachment').map(a => a.path), ['/home/me/proj/shots/a.png', 'C:\\x\\b.png', '/abs/c.png', '/home/me/proj/bad.png']);
    assert.equal(await ui.eval(() => msgs.querySelectorAll('img.toolimg').length), 4);
    await ui.eval(() => { window.shownFolder = () => 'D:\\work\\'; localToolImage(msgs.querySelectorAll('details')[1]); });
    await ui.settle();
    assert.equal(ui.stand.argsOf('read_attachment').pop().path, 'D:\\work\\shots/a.png');

    await ui.page.click('img.toolimg >> nth=0');
    assert.deepEqual(await ui.eval(() => [document.querySelector('.lightbox').hidden, document.querySelector('.lightbox img').src]), [false, 'data:image/png;base64,AAAA']);
    await ui.page.keyboard.press('Escape');
    assert.equal(await ui.eval(() => document.querySelector('.lightbox').hidden), true);
    await ui.eval(() => { showLightbox('data:image/png;base64,AAAA'); document.querySelector('.lightbox').click(); });
    assert.equal(await ui.eval(() => document.querySelector('.lightbox').hidden), true);

    const opened = () => ui.eval(() => [...msgs.querySelectorAll('details')].map(d => d.open));
    await ui.eval(() => { E('stepsbtn').hidden = false; msgs.querySelectorAll('details')[2].open = true; });
    await ui.page.click('#stepsbtn');
    assert.ok((await opened()).every(o => !o), 'one open: all close');
    await ui.page.click('#stepsbtn');
    assert.ok((await opened()).every(o => o), 'none open: all open');

    const chip = await ui.eval(() => {
      const c = E('ctxchip');
      const look = () => [c.hidden, c.className, c.textContent, c.title];
      const out = [];
      drawContext(0); out.push(look()[0]);
      convStats.up = 0; convStats.down = 0;
      drawContext(50000); out.push(look());
      convStats.up = 1234567; convStats.down = 5600;
      drawContext(90000); out.push(look());
      drawContext(300000); out.push(look());
      return out;
    });
    assert.deepEqual(chip, [true,
      [false, 'ctxchip', 'ctx 25% / 200.0k', 'Context 50.0k — This conversation\'s context size now; every turn sends all of it again.'],
      [false, 'ctxchip warn', '↑1.23M ↓5.6k · ctx 45% / 200.0k', 'Context 90.0k — The context is getting large: every turn sends all of it again. For another topic, start a new conversation.'],
      [false, 'ctxchip high warn', '↑1.23M ↓5.6k · ctx 30% / 1.00M', 'Context 300.0k — The context is very large: every turn costs a lot of quota. Start a new conversation and carry over what matters.'],
    ]);
  });
});

// Texts whose drawing depends on what follows: a table that takes back the
// blank lines and line break before it, the blank line dropped after one,
// fences with and without a language, line breaks around fences, lists,
// quotes, rules, headings, links and marks across pieces, code too long to
// colour.
const STREAMED = [
  'intro line\n\n\n| h | i |\n|---|:--:|\n| 1 | 2 |\n\nafter the table\nmore **bold** and `src/a.rs`\n',
  'a | b\nnot a separator\n| x | y |\n|--|--|\n| 1 |\n\n\n# Head\n- item *one*\n  - nested\n1. first\n> quoted\n---\nend',
  'text before\n```python\n# hi\nx = "a\\"b"\n```\nafter fence\n```\nplain\n```\n\n```js foo\nlet a\n```',
  'see https://a.example/x?y=1&z=2. and [the docs](https://b.example/d) ~~old~~\n\n\n\n| a |\n|--|\n```\nopen fence to the end\n\nstill',
  '\n\n  \n| h |\n|---|\n\n\n\n| h2 |\n|---|\n| r |\ntext | with bar\nline\n```sh',
  // A block too long to colour, then one short enough again.
  'intro\n```js\n' + 'let a = "x"; // line\n'.repeat(1100) + '```\nafter\n```\n' + 'b\n'.repeat(10001) + '```\nend',
];

test('a reply drawn as it arrives shows at every piece exactly the Markdown of its text so far, however it is split', async () => {
  const bad = await shared.eval(texts => {
    const out = [];
    let seed = 7;
    const rand = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    // Long texts only in random pieces.
    const splits = text => {
      const ways = [];
      const long = text.length > 2000;
      if (!long) for (let at = 1; at < text.length; at++) ways.push([at]);
      for (let k = 0; k < 40; k++) {
        const cuts = new Set();
        const n = 1 + rand(long ? 60 : 12);
        for (let j = 0; j < n; j++) cuts.add(1 + rand(text.length - 1));
        ways.push([...cuts].sort((a, b) => a - b));
      }
      if (!long) ways.push(Array.from({ length: text.length - 1 }, (_, i) => i + 1));
      return ways;
    };
    const scratch = el('div', 'm ai');
    for (const text of texts) {
      for (const cuts of splits(text)) {
        resetChat();
        render('user', 'go');
        let from = 0;
        for (const at of [...cuts, text.length]) {
          render('delta', text.slice(from, at));
          flushReplies();
          from = at;
          const m = msgs.querySelector('.m.ai');
          const when = m.querySelector(':scope > time.when');
          scratch.innerHTML = md(text.slice(0, at));
          const want = scratch.innerHTML + when.outerHTML;
          if (m.innerHTML !== want) { out.push([text, cuts, at, m.innerHTML]); break; }
        }
        // The closing whole text leaves the reply as one never streamed.
        const shown = () => {
          render('text', text);
          const m = msgs.querySelector('.m.ai');
          m.querySelector(':scope > time.when').remove();
          return m.innerHTML;
        };
        const streamed = shown();
        resetChat();
        render('user', 'go');
        if (streamed !== shown()) out.push([text, cuts, 'final']);
        if (out.length > 3) return out;
      }
    }
    resetChat();
    return out;
  }, STREAMED);
  assert.deepEqual(bad, []);
});

// A block too long to colour grows in place while it arrives: its closing
// fence cut at every point around it, pieces arriving several to a frame.
test('a long code block drawn as it arrives closes where its fence ends, however the fence is cut', async () => {
  const bad = await shared.eval(() => {
    const code = 'let a = "x"; // line\n'.repeat(1200);
    const text = 'intro\n```js\n' + code + '```\nafter `x.ts` and more';
    const close = text.indexOf('```', 12);
    const out = [];
    const scratch = el('div', 'm ai');
    // Each case: the pieces' ends, and how many pieces arrive in each frame.
    const cases = [];
    for (let d = -3; d <= 5; d++) {
      cases.push([[6, 9, 3000, 24000, close + d], 1]);
      cases.push([[3000, 22000, 24000, close + d, close + d + 1], 2]);
    }
    const every = Array.from({ length: 12 }, (_, i) => close - 6 + i);
    cases.push([every, 1], [every, 2], [every.slice(1), 2]);
    for (const [cuts, perFrame] of cases) {
      resetChat();
      render('user', 'go');
      let from = 0;
      const ends = [...cuts, text.length];
      for (let i = 0; i < ends.length; i++) {
        render('delta', text.slice(from, ends[i]));
        from = ends[i];
        if ((i + 1) % perFrame && i + 1 < ends.length) continue;
        flushReplies();
        const m = msgs.querySelector('.m.ai');
        scratch.innerHTML = md(text.slice(0, from));
        const want = scratch.innerHTML + m.querySelector(':scope > time.when').outerHTML;
        if (m.innerHTML !== want) { out.push([cuts, perFrame, from]); break; }
        // The whole text is on the reply once another event comes.
        if (perFrame === 2) {
          render('attach', '1');
          if (m.dataset.raw !== text.slice(0, from)) { out.push([cuts, perFrame, from, 'raw']); break; }
        }
      }
      render('attach', '1');
      if (msgs.querySelector('.m.ai').dataset.raw !== text) out.push([cuts, perFrame, 'raw']);
    }
    resetChat();
    return out;
  });
  assert.deepEqual(bad, []);
});

test('1 MB of crafted text renders: long link starts, dots in an address, escaped quotes in code, backticks', async () => {
  const r = await shared.eval(() => {
    const MB = 1 << 20;
    const fill = unit => unit.repeat(Math.ceil(MB / unit.length)).slice(0, MB);
    const inputs = {
      links: fill('[a](https://x'),
      bare: fill('(https://x[a]('),
      dots: 'see https://a' + '.'.repeat(MB) + 'x and https://b' + '.'.repeat(MB),
      quotes: '```js\n' + fill('"\\"') + '\n```',
      quoteLines: '```js\n' + fill("'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\\'\n") + '\n```',
      backticks: fill('`'),
    };
    const out = {};
    const box = el('div', 'm ai');
    for (const [name, text] of Object.entries(inputs)) {
      const html = md(text);
      box.innerHTML = html;
      out[name] = { elements: box.getElementsByTagName('*').length, links: box.querySelectorAll('a.ext').length };
    }
    out.dotsTail = md('see https://a' + '.'.repeat(100) + 'x' + '.'.repeat(50) + ' ok');
    return out;
  });
  // No "[…](…)" closes in either run of unclosed starts: each is one bare address.
  assert.deepEqual(r.links, { elements: 1, links: 1 });
  assert.deepEqual(r.bare, { elements: 1, links: 1 });
  assert.equal(r.dots.links, 2);
  assert.equal(r.dotsTail, 'see <a class="ext" href="#" data-href="https://a' + '.'.repeat(100) + 'x">https://a' + '.'.repeat(100) + 'x</a>' + '.'.repeat(50) + ' ok');
  // A reply draws at most 1,000 code blocks; past them fences are text.
  assert.ok(r.backticks.elements <= 2000, `${r.backticks.elements} elements`);
});

// The hand-written scans against the patterns they replace, on random texts
// of the characters that matter to them.
test('links, bare addresses and quoted strings are found exactly as the patterns would find them', async () => {
  const bad = await shared.eval(() => {
    const URL_BODY = '(?:[^\\s<>"\'&)）]|&amp;)+';
    const LINK = new RegExp('\\[([^\\[\\]\\n]*)\\]\\((https?:\\/\\/' + URL_BODY + ')\\)', 'g');
    const BARE = new RegExp('(^|[\\s(（])(https?:\\/\\/' + URL_BODY + ')', 'g');
    const link = (label, href) => '{' + label + '|' + href + '}';
    const byPattern = h => h
      .replace(LINK, (_, label, href) => link(label, href))
      .replace(BARE, (_, before, href) => {
        const tail = (/[.,;:!?。，]+$/.exec(href) || [''])[0];
        const addr = href.slice(0, href.length - tail.length);
        return before + link(addr, addr) + tail;
      });
    // The colourer's string scan without its memory of unclosed quotes.
    const strings = code => {
      const found = [];
      for (let i = 0; i < code.length;) {
        const k = code.charCodeAt(i);
        if (k !== 34 && k !== 39 && k !== 96) { i++; continue; }
        let j = i + 1;
        while (j < code.length) {
          const q = code.charCodeAt(j);
          if (q === k || (k !== 96 && q === 10)) break;
          j += q === 92 ? 2 : 1;
        }
        if (j < code.length && code.charCodeAt(j) === k) { found.push(code.slice(i, j + 1)); i = j + 1; } else i++;
      }
      return found;
    };
    const parts = ['[', ']', '(', ')', 'http', 'https://', 'http://', 'a', '.', ',', ' ', '\n', '&amp;', '&', '（', '）', '"', 'x](',
      '\u00a0', '\u2028', '\u3000', '\ufeff', '\t', '。'];
    const quoteParts = ['"', "'", '`', '\\', 'a', '\n', ' '];
    // xorshift: every part can follow every other (the low bits of a plain
    // congruential generator repeat after a few draws).
    let seed = 11;
    const rand = n => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) % n; };
    const pick = (ps, n) => Array.from({ length: n }, () => ps[rand(ps.length)]).join('');
    const out = [];
    for (let k = 0; k < 20000 && out.length < 5; k++) {
      const h = pick(parts, 1 + rand(16));
      const got = markBare(markLinks(h, (label, href) => link(label, href)), link);
      if (got !== byPattern(h)) out.push(['link', h, got, byPattern(h)]);
      const code = pick(quoteParts, 1 + rand(20));
      const mine = [...new DOMParser().parseFromString('<p>' + highlight(code, 'js'), 'text/html').querySelectorAll('.tk-s')]
        .map(n => n.textContent);
      if (JSON.stringify(mine) !== JSON.stringify(strings(code))) out.push(['quotes', code, mine, strings(code)]);
    }
    return out;
  });
  assert.deepEqual(bad, []);
});

test('a block too long to colour at once is coloured in idle slices and ends as the whole colouring would draw it', async () => {
  // Units of odd lengths, so that slices end inside strings, comments and words.
  const blocks = [
    ['js', 'const s = `multi\nline ${x}`; /* a\nlong comment */ let n = 0x1F + 1.5e3;\n"esc\\"aped" + \'q\' // tail\n'],
    ['py', 'def f(x):  # hash comment\n    return "open quote\nx = 1_000 if True else None\n'],
    ['sql', "SELECT a -- note\nFROM t WHERE b = 'it''s' AND \"unclosed\n"],
    ['', '"\\'.repeat(700) + '\n'],
  ];
  const bad = await shared.eval(blocks => {
    const out = [];
    for (const [lang, unit] of blocks) {
      const code = unit.repeat(Math.ceil(45000 / unit.length));
      const whole = colourScan(colourState(code, lang), code.length);
      const box = document.body.appendChild(el('div', 'm ai', md('```' + lang + '\n' + code + '\n```')));
      const block = box.querySelector('code');
      // Plain at first, every character there.
      if (block.querySelector('span') || block.textContent !== code) out.push([lang, 'first drawing']);
      for (let n = 0; block.hasAttribute('data-later') && n < 1000; n++) colourSome();
      const want = el('div', 'm ai', (lang ? `<pre data-lang="${lang}">` : '<pre>') + '<code>' + whole + '</code></pre>');
      if (!box.isEqualNode(want)) out.push([lang, 'coloured']);
      box.remove();
    }
    return out;
  }, blocks);
  assert.deepEqual(bad, []);
});

test('the idle colouring leaves a long block alone while it arrives, and colours it once it is done', async () => {
  const stand = new Stand().answer('is_running', { value: true });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.eval(() => closeSettings());
    const code = 'let a = "x"; // line\n'.repeat(1500);
    const text = 'intro\n```js\n' + code + '```\nafter';
    for (let at = 0; at < text.length; at += 3001) {
      await ui.eval(piece => { if (!msgs.querySelector('.m.ai')) { resetChat(); render('user', 'go'); } render('delta', piece); flushReplies(); },
        text.slice(at, at + 3001));
      await ui.page.clock.runFor(1000);
    }
    await ui.page.clock.runFor(5000);
    const got = await ui.eval(code => {
      const block = msgs.querySelector('.m.ai pre code');
      const shown = code.slice(0, -1);
      return { text: block.textContent === shown, coloured: block.isEqualNode(el('code', '', colourScan(colourState(shown, 'js'), shown.length))) };
    }, code);
    assert.deepEqual(got, { text: true, coloured: true });
  });
});
