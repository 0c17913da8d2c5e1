// Turns and steps: device tool calls in words, the group summary and the end
// of a turn, changed lines, step cards and their end, the changes card, and
// the tools on messages (copy, fold, read aloud, start again from here).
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

test('toolLine: each device tool in words, MCP tools, and text of another shape unchanged', async () => {
  const call = (n, a) => n + '(' + (typeof a === 'string' ? a : JSON.stringify(a)) + ')';
  const cases = [
    [call('exec', { command: 'ls', background: true }), 'Run in background ls'],
    [call('exec', { cmd: 'git', args: ['log', '-1'] }), 'Run git log -1'],
    [call('exec', { command: 'make', cmd: 'x' }), 'Run make'],
    [call('srv__tool', { a: 1 }), 'MCP srv：tool'],
    [call('my-srv__do__it', '{'), 'MCP my-srv：do__it'],
    ['plain text (not a call)', 'plain text (not a call)'],
    ['fs_read({"path":"a"}) trailing', 'fs_read({"path":"a"}) trailing'],
    [call('fs_read', { path: 'src/a.rs', offset: 40 }), 'Read src/a.rs from line 40'],
    [call('fs_read', { path: 'src/a.rs' }), 'Read src/a.rs'],
    [call('fs_edit', { path: 'a' }), 'Edit a'],
    [call('fs_write', { path: 'b' }), 'Write b'],
    [call('fs_search', { pattern: 'todo', path: 'src' }), 'Search for “todo” in src'],
    [call('fs_search', { pattern: 'todo' }), 'Search for “todo”'],
    [call('fs_glob', { pattern: '*.rs', path: 'src' }), 'Find files *.rs in src'],
    [call('fs_glob', { pattern: '*.rs' }), 'Find files *.rs'],
    [call('fs_list', {}), 'List .'],
    [call('fs_list', { path: 'docs' }), 'List docs'],
    [call('read_bytes', { path: 'shot.png' }), 'View shot.png'],
    [call('browser_open', { url: 'https://a.example' }), 'Open page https://a.example'],
    [call('browser_read', { scroll: true }), 'Scroll and read the page'],
    [call('browser_read', {}), 'Read the page'],
    [call('browser_click', { ref: 12 }), 'Click [12]'],
    [call('browser_type', { ref: 3, text: 'x'.repeat(50) }), `Type “${'x'.repeat(40)}” into [3]`],
    [call('browser_screenshot', {}), 'Page screenshot'],
    [call('browser_close', {}), 'Close the browser'],
    [call('screen_capture', {}), 'Look at the screen'],
    [call('job_output', { job: 7 }), 'Check background job 7'],
    [call('job_kill', { job: 7 }), 'Stop background job 7'],
    [call('fs_read', 'not json'), 'Read '],
    [call('fs_read', '[1]'), 'Read '],
    [call('other_tool', { path: 'x' }), 'other_tool'],
    [call('fs_read', { path: '$& {p} <b>' }), 'Read $& {p} <b>'],
  ];
  const got = await shared.eval(cs => cs.map(toolLine), cases.map(c => c[0]));
  got.forEach((g, i) => assert.equal(g, cases[i][1], cases[i][0]));
  assert.deepEqual(await shared.eval(() => ['', '**', '  # Title *x*', '> `quote`\nnext'].map(firstLine)), ['', '', 'Title x', 'quote']);
});

test('stepDiff: head, changed lines and tail with three lines of context', async () => {
  const cases = [
    [['a\nb\nc', 'a\nB\nc'], [[' ', 'a'], ['-', 'b'], ['+', 'B'], [' ', 'c']]],
    [['', 'x'], [['+', 'x']]],
    [['x', ''], [['-', 'x']]],
    [['1\n2\n3\n4\n5', '1\n2\n3\n4\n5'], [[' ', '3'], [' ', '4'], [' ', '5']]],
    [['1\n2\n3\n4\n5\n6\n7\n8\n9', '1\n2\n3\n4\nX\n6\n7\n8\n9'],
      [[' ', '2'], [' ', '3'], [' ', '4'], ['-', '5'], ['+', 'X'], [' ', '6'], [' ', '7'], [' ', '8']]],
    [['a\nb', 'a\nb\nc'], [[' ', 'a'], [' ', 'b'], ['+', 'c']]],
    [['a\na', 'a'], [[' ', 'a'], ['-', 'a']]],
  ];
  assert.deepEqual(await shared.eval(cs => cs.map(c => stepDiff(...c)), cases.map(c => c[0])), cases.map(c => c[1]));
  assert.deepEqual(await shared.eval(() => [...diffNode('a\n<b>', 'a\nc').children].map(r => r.className + ':' + r.textContent)),
    ['ctx:  a', 'del:- <b>', 'add:+ c']);
});

test('the group: its summary by kind, the end of a turn with its time, the changes card', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const r = await ui.eval(() => {
      newTurn();
      const g = group();
      const step = (k, cls = '') => { const d = el('details', 'tool ' + cls); if (k) d.dataset.k = k; g.querySelector('.list').appendChild(d); };
      step('run'); step('run'); step('read'); step('');
      g.querySelector('.list').appendChild(el('details', 'think'));
      updateGroup();
      const open = [g.open, g.querySelector('summary').textContent];
      const empty = stepsLine(el('details', 'steps'));
      noteEdit('src/a.rs', 10);
      noteEdit('b.txt');
      noteEdit('src/a.rs', 2, 1);
      noteEdit('', 5, 5);
      closeTurn({ ms: 65000 });
      const card = msgs.querySelector('.turnchanges');
      return {
        open, empty, turn, closed: [g.open, g.dataset.closed, g.querySelector('summary').textContent],
        card: [...card.children].map(s => s.className + ':' + s.textContent), title: card.title,
      };
    });
    assert.deepEqual(r.open, [true, 'ran 2 command(s) · read 1 time(s) · 1 other step(s)']);
    assert.equal(r.empty, '0 steps');
    assert.equal(r.turn, null);
    assert.deepEqual(r.closed, [false, '1', 'ran 2 command(s) · read 1 time(s) · 1 other step(s) · took 1m5s']);
    assert.deepEqual(r.card, ['w:Changed 2 file(s)', 'plus:+12', 'minus:−1', 'go:›']);
    assert.equal(r.title, 'src/a.rs\nb.txt');

    // In the expanded view groups stay open; agents count as such; a second
    // closeTurn does nothing.
    const x = await ui.eval(() => {
      prefs.view = 'expanded';
      newTurn();
      const g = group();
      const a = el('details', 'tool agent'); a.dataset.k = 'run';
      g.querySelector('.list').append(a, Object.assign(el('details', 'tool'), { }));
      g.querySelector('.list').lastChild.dataset.k = 'mcp';
      closeTurn({ ms: 1000 });
      closeTurn();
      return [g.open, g.querySelector('summary').hidden, stepsLine(g), msgs.querySelectorAll('.turnchanges').length];
    });
    assert.deepEqual(x, [true, true, '1 tool call(s) · 1 subagent(s)', 1]);

    await ui.eval(() => {
      window.ptab = 'files'; window.panelCalls = [];
      window.setPanel = on => panelCalls.push('set:' + on);
      window.drawPanel = () => panelCalls.push('draw:' + ptab);
    });
    await ui.page.click('.turnchanges');
    assert.deepEqual(await ui.eval(() => panelCalls), ['set:true', 'draw:changes']);
  });
});

test('step cards: title split, kind, body; their end with its result line, output box and download button', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const r = await ui.eval(() => {
      window.dlButton = p => Object.assign(el('button', 'dl'), { textContent: 'dl:' + p });
      const head = v => { const d = stepCard(v); return [d.className, d.dataset.k, d.querySelector('.ccn').textContent, d.querySelector('.cca').textContent, d.dataset.path || null]; };
      const titles = [
        head({ title: 'Bash(ls -la)', name: 'Bash', command: 'ls -la' }),
        head({ title: 'Query (MCP)(q)', name: 'mcp__db__query' }),
        head({ name: 'WebFetch' }),
        head({ title: '(odd)', name: 'Grep' }),
        head({ name: 'Edit', path: 'src/a.rs' }),
        head({ name: 'Edit', path: '/etc/passwd' }),
        head({ name: 'Write', path: '~/x' }),
        head({ name: 'Edit', path: 'a/../../x' }),
        head({ name: 'Read', path: 'src/a.rs' }),
        head({ name: 'Thing' }),
      ];
      const body = d => [...d.querySelector('.ccbody').children].map(n => n.className + ':' + n.textContent);
      const end = (v, e) => {
        const d = stepCard(v);
        stepEnd(d, e);
        return { cls: d.className, sum: [...d.querySelector('summary').children].map(n => n.className + ':' + n.textContent), body: body(d) };
      };
      const five = 'l1\nl2\nl3\nl4\nl5';
      return {
        titles,
        made: body(stepCard({ name: 'Edit', command: 'c', old: 'a\nb', new: 'a\nc', input: { x: 1 } })),
        ends: [
          end({ name: 'Bash' }, { text: five, lines: 40 }),
          end({ name: 'Bash' }, { text: 'x'.repeat(170) }),
          end({ name: 'Bash' }, { summary: 'ok', text: 'ok' }),
          end({ name: 'Bash' }, {}),
          end({ name: 'Bash' }, { error: true }),
          end({ name: 'Edit', path: 'src/a.rs', old: 'a', new: 'b' }, { text: 'The file was updated\nmore' }),
          end({ name: 'Edit', path: 'src/a.rs', old: 'a', new: 'b' }, { text: 'String not found', error: true }),
          end({ name: 'Write', path: '/abs/a.rs' }, { text: 'done' }),
        ],
      };
    });
    assert.deepEqual(r.titles, [
      ['tool cc run', 'run', 'Bash', '(ls -la)', null],
      ['tool cc run', 'mcp', 'Query (MCP)', '(q)', null],
      ['tool cc run', 'web', 'WebFetch', '', null],
      ['tool cc run', 'read', '(odd)', '', null],
      ['tool cc run', 'edit', 'Edit', '', 'src/a.rs'],
      ['tool cc run', 'edit', 'Edit', '', null],
      ['tool cc run', 'edit', 'Write', '', null],
      ['tool cc run', 'edit', 'Edit', '', null],
      ['tool cc run', 'read', 'Read', '', null],
      ['tool cc run', '', 'Thing', '', null],
    ]);
    assert.deepEqual(r.made, ['cccmd:$ c', 'ccdiff:  a- b+ c', ':{\n  "x": 1\n}']);
    const [long, wide, given, none, failed, edit, editFailed, abs] = r.ends;
    assert.deepEqual(long.sum, ['ccn:Bash', 'cca:', 'ccsum:l1\nl2\nl3\n… +37 lines']);
    assert.deepEqual(long.body, ['ccout:l1\nl2\nl3\nl4\nl5\n… +35 lines']);
    assert.equal(long.cls, 'tool cc');
    assert.deepEqual(wide.sum[2], 'ccsum:' + 'x'.repeat(160) + '…');
    assert.deepEqual(wide.body, ['ccout:' + 'x'.repeat(170)]);
    assert.deepEqual([given.sum[2], given.body], ['ccsum:ok', []]);
    assert.deepEqual([none.sum[2], none.body], ['ccsum:(no output)', []]);
    assert.deepEqual([failed.cls, failed.sum[2]], ['tool cc err', 'ccsum:failed']);
    assert.deepEqual(edit.sum, ['ccn:Edit', 'cca:', 'dl:dl:src/a.rs', 'ccsum:The file was updated\nmore']);
    assert.deepEqual(edit.body, ['ccdiff:- a+ b'], 'an edit told by its diff has no output box');
    assert.deepEqual(editFailed.sum, ['ccn:Edit', 'cca:', 'ccsum:String not found']);
    assert.deepEqual(abs.sum, ['ccn:Write', 'cca:', 'ccsum:done']);
    assert.equal(await pwned(ui.page), false);
  });
});

test('copy, fold and read aloud', async () => {
  // Voices as this computer offers them: a remote Chinese one listed before
  // the local one; the utterance records the voice it was given.
  const VOICES = `
    speechSynthesis.getVoices = () => [
      { name: 'fr-remote', lang: 'fr-FR', localService: false },
      { name: 'zh-remote', lang: 'zh_CN', localService: false },
      { name: 'zh-local', lang: 'zh-HK', localService: true },
      { name: 'en-local', lang: 'en-US', localService: true }];
    window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; } };`;
  await withPage(browser, { storage: english({ lang: 'fr' }), init: [VOICES] }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => {
      const m = el('div', 'm ai', md('Voir:\n```js\nlet a = 1;\n\n\n```\net **fin** [doc](https://a.example/x)'));
      m.dataset.raw = 'Voir:\n```js\nlet a = 1;\n```\net **fin** [doc](https://a.example/x)';
      m.id = 'ai';
      msgs.appendChild(m);
      copyable(m);
      speakable(m);
      const zh = el('div', 'm ai');
      zh.textContent = '你好，世界';
      zh.id = 'zh';
      msgs.appendChild(zh);
      speakable(zh);
    });
    const clip = () => ui.page.evaluate(() => navigator.clipboard.readText());
    await ui.page.hover('#ai pre');
    await ui.page.click('#ai pre .cpy');
    assert.equal(await clip(), 'let a = 1;\n');
    assert.equal(await ui.eval(() => document.querySelector('#ai pre .cpy').textContent), 'Copié');
    await ui.page.hover('#ai');
    await ui.page.click('#ai > .cpy.whole:not(.spk)');
    assert.equal(await clip(), 'Voir:\n```js\nlet a = 1;\n```\net **fin** [doc](https://a.example/x)');

    await ui.page.hover('#ai');
    await ui.page.click('#ai .spk');
    assert.deepEqual(await ui.eval(() => [document.querySelector('#ai .spk').textContent, document.querySelector('#ai .spk').className, !!speaking]),
      ['Arrêter la lecture', 'cpy whole spk on', true]);
    await ui.page.hover('#zh');
    await ui.page.click('#zh .spk');
    const said = await ui.speech();
    assert.deepEqual(said, [
      { cancel: true }, { text: 'Voir:\n \net fin doc', lang: 'fr-FR', voice: 'fr-remote' },
      { cancel: true }, { text: '你好，世界', lang: 'zh-CN', voice: 'zh-local' },
    ]);

    const fold = await ui.eval(() => {
      const make = text => {
        const b = el('div', 'm user');
        b.append(document.createTextNode(text), el('span', 'fchips'));
        msgs.appendChild(b);
        foldable(b);
        return b;
      };
      const short = make('a\n'.repeat(11) + 'b');
      const long = make('a\n'.repeat(12) + 'b');
      const wide = make('x'.repeat(1201));
      return [short.className, [...long.children].map(n => n.className), long.querySelector('.fold').textContent.length, wide.className];
    });
    assert.deepEqual(fold, ['m user', ['fold', 'fchips', 'unfold'], 25, 'm user folded']);
    await ui.page.click('.unfold >> nth=0');
    assert.deepEqual(await ui.eval(() => { const b = document.querySelector('.unfold'); return [b.textContent, b.parentNode.className]; }),
      ['Afficher moins', 'm user']);
  });
});

test('the rewind bar: offered with the files to put back, files only, cancel', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(() => {
      window.restoreAnswer = false;
      window.changesSince = (s, since) => (since === 500 ? [1, 2, 3] : []);
      window.restoreSince = (s, since) => { window.restored = [s, since]; return Promise.resolve(window.restoreAnswer); };
      window.inputs = 0;
      E('input').addEventListener('input', () => { window.inputs++; });
      startRewind('c1', 'm7', 'again', 500);
    });
    const bar = () => ui.eval(() => ({
      bar: !E('rewind').hidden, files: !E('rwfiles').hidden, only: !E('rwonly').hidden, ticked: E('rwfiles').querySelector('input').checked,
      text: E('rwfiles').querySelector('span').textContent, input: E('input').value, focus: document.activeElement.id, from: rewindFrom, inputs,
    }));
    assert.deepEqual(await bar(), { bar: true, files: true, only: true, ticked: true, text: 'Also put the files back as they were before this message (3 changes)',
      input: 'again', focus: 'input', from: { session: 'c1', at: 'm7', since: 500 }, inputs: 1 });
    await ui.page.click('#rwonly');
    await ui.settle();
    assert.equal((await bar()).bar, true, 'a declined restore keeps the bar and the text');
    await ui.eval(() => { restoreAnswer = true; });
    await ui.page.click('#rwonly');
    await ui.settle();
    assert.deepEqual(await ui.eval(() => restored), ['c1', 500]);
    const after = await bar();
    assert.deepEqual([after.bar, after.input, after.from, after.inputs], [false, '', null, 2]);

    await ui.eval(() => { E('rwfiles').querySelector('input').checked = false; startRewind('c2', null, 'x'); });
    const none = await bar();
    assert.deepEqual([none.bar, none.files, none.only, none.ticked], [true, false, false, true]);
    await ui.page.click('#rwcancel');
    assert.deepEqual([(await bar()).bar, (await bar()).from], [false, null]);
  });
});
