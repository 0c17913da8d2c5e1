// The composer's terminal habits: the input history and its keys, the Ctrl+R
// search, Shift+Tab, "!" commands here and in the cloud container with their
// notes for the next message, the project's commands and skills, and the
// context figures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';
import { Tree } from './tree.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ROOT = '/home/ana/proj';
const prefsOf = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', lastFolder: ROOT, ...extra }) });
const baseStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const sentTexts = stand => stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send').map(m => m.text);

async function ready(ui) {
  await ui.eval(() => {
    closeSettings();
    if (typeof shownFolder !== 'function') window.shownFolder = () => prefs.lastFolder || '';
  });
  await ui.page.focus('#input');
}

const box = ui => ui.eval(() => [E('input').value, E('input').selectionStart]);

test('history: kept once in a row, 300 at most, across a reload; ↑ and ↓ by the caret\'s line', async () => {
  const storage = { ...prefsOf(), 'varnel-history': JSON.stringify(['old one', 'old two']) };
  await withPage(browser, { stand: baseStand(), storage }, async ui => {
    await ready(ui);
    await ui.eval(() => { remember('  same  '); remember('same'); remember(''); remember('last'); });
    assert.deepEqual(await ui.eval(() => JSON.parse(localStorage.getItem('varnel-history'))), ['old one', 'old two', 'same', 'last']);
    await ui.reload();
    await ready(ui);

    // A three-line box: ↑ on the second line moves the caret; on the first it recalls the newest.
    await ui.page.fill('#input', 'line one\nline two\nline three');
    await ui.eval(() => E('input').setSelectionRange(12, 12));
    await ui.page.keyboard.press('ArrowUp');
    assert.equal((await box(ui))[0], 'line one\nline two\nline three');
    assert.ok((await box(ui))[1] < 9, 'the caret went to the first line');
    await ui.page.keyboard.press('ArrowUp');
    assert.deepEqual(await box(ui), ['last', 4]);
    await ui.page.keyboard.press('ArrowUp');
    await ui.page.keyboard.press('ArrowUp');
    await ui.page.keyboard.press('ArrowUp');
    assert.equal((await box(ui))[0], 'old one');
    // At the oldest, ↑ does nothing special.
    await ui.page.keyboard.press('ArrowUp');
    assert.equal((await box(ui))[0], 'old one');
    for (const want of ['old two', 'same', 'last', 'line one\nline two\nline three']) {
      await ui.page.keyboard.press('ArrowDown');
      assert.equal((await box(ui))[0], want);
    }
    // ↓ with a line break after the selection is the box's own.
    await ui.eval(() => E('input').setSelectionRange(0, 0));
    await ui.page.keyboard.press('ArrowDown');
    assert.equal((await box(ui))[0], 'line one\nline two\nline three');

    // Typing ends browsing: the shown entry is what is edited, and ↓ brings nothing back.
    await ui.page.fill('#input', 'draft');
    await ui.page.keyboard.press('ArrowUp');
    await ui.page.keyboard.type('!');
    await ui.page.keyboard.press('ArrowDown');
    assert.equal((await box(ui))[0], 'last!');

    // 301 texts keep the newest 300; an unreadable value is an empty history.
    await ui.eval(() => { for (let i = 0; i < 301; i++) remember('m' + i); });
    const kept = await ui.eval(() => JSON.parse(localStorage.getItem('varnel-history')));
    assert.deepEqual([kept.length, kept[0], kept.at(-1)], [300, 'm1', 'm300']);
    await ui.eval(() => localStorage.setItem('varnel-history', '{not json'));
    await ui.reload();
    assert.deepEqual(await ui.eval(() => hist), []);
  });
});

test('Ctrl+R: narrowing, twice for the next older match, Escape gives the box back; Shift+Tab', async () => {
  const texts = ['fix the parser', 'run the tests', 'fix the lexer', 'deploy', 'fix the parser'];
  const storage = { ...prefsOf(), 'varnel-history': JSON.stringify(texts) };
  await withPage(browser, { stand: baseStand(), storage }, async ui => {
    await ready(ui);
    const pop = () => ui.eval(() => (histPop ? [...histPop.children].map(c => (c.classList.contains('cur') ? '*' : '') + c.textContent) : null));
    await ui.page.fill('#input', 'half typed');
    await ui.eval(() => E('input').select());
    await ui.page.keyboard.press('Control+r');
    assert.deepEqual(await pop(), ['History: type to narrow, ↑↓ to choose, Enter to use, Esc to close', 'No matching message']);
    await ui.page.keyboard.type('fix');
    assert.deepEqual(await pop(), [ 'History: type to narrow, ↑↓ to choose, Enter to use, Esc to close', '*fix the parser', 'fix the lexer']);
    await ui.page.keyboard.press('Control+r');
    assert.deepEqual((await pop()).slice(1), ['fix the parser', '*fix the lexer']);
    await ui.page.keyboard.press('Control+Shift+R');
    assert.deepEqual((await pop()).slice(1), ['*fix the parser', 'fix the lexer']);
    await ui.page.keyboard.press('Escape');
    assert.deepEqual([await pop(), (await box(ui))[0]], [null, 'half typed']);
    // Escape was the popup's: the agent at work was not stopped.
    assert.equal(ui.stand.argsOf('control').filter(a => a.msg.t === 'chat_stop').length, 0);

    // ↑ inside the popup goes from the first to the last; Enter uses the entry.
    await ui.page.fill('#input', '');
    await ui.page.keyboard.press('Control+r');
    await ui.page.keyboard.press('ArrowUp');
    assert.deepEqual((await pop()).slice(1), ['fix the parser', 'deploy', 'fix the lexer', '*run the tests']);
    await ui.page.keyboard.press('Enter');
    assert.deepEqual([await pop(), (await box(ui))[0]], [null, 'run the tests']);
    assert.deepEqual(sentTexts(ui.stand), [], 'Enter in the popup sends nothing');

    // Shift+Tab toggles plan mode with its note; not while a popup is open.
    await ui.page.keyboard.press('Shift+Tab');
    assert.deepEqual(await ui.eval(() => [planOn(), msgs.lastElementChild.textContent]), [true, 'Plan mode is on: Claude reads only and presents a plan first (click to turn off)']);
    await ui.page.keyboard.press('Control+r');
    await ui.page.keyboard.press('Shift+Tab');
    assert.equal(await ui.eval(() => planOn()), true);
  });
});

test('"!": the bar follows the box when code fills it: the draft restored at load, a conversation switch, Refine', async () => {
  const storage = { ...prefsOf(), 'varnel-drafts': JSON.stringify({ '': '!ls', c1: 'hello', c2: '!pwd' }) };
  await withPage(browser, { stand: baseStand(), storage }, async ui => {
    await ready(ui);
    const bar = () => ui.eval(() => [E('input').value, !document.querySelector('.bangbar').hidden, E('input').classList.contains('bang')]);
    assert.deepEqual(await bar(), ['!ls', true, true], 'restored at load');
    await ui.eval(() => switchDraft('c1'));
    assert.deepEqual(await bar(), ['hello', false, false]);
    await ui.eval(() => switchDraft('c2'));
    assert.deepEqual(await bar(), ['!pwd', true, true]);
    await ui.eval(() => setInput('Show the log'));
    assert.deepEqual(await bar(), ['Show the log', false, false], 'refined');
  });
});

test('"!": when it is a command, where it runs, the notes for the next message, Escape', async () => {
  const stand = baseStand().answer('run_shell', (a, n) => {
    if (a.command === 'false') return { code: 2, out: 'usage: false\n\n' };
    if (a.command === 'slow') throw 'stopped after 2 minutes';
    return { code: 0, out: '' };
  });
  const img = { media_type: 'image/png', data: 'AA==', url: 'data:image/png;base64,AA==' };
  await withPage(browser, { stand, storage: prefsOf() }, async ui => {
    await ready(ui);
    await ui.eval(() => { current = 'c1'; });
    const bar = () => ui.eval(() => [document.querySelector('.bangbar').hidden, document.querySelector('.bangbar').textContent, E('input').classList.contains('bang')]);
    const send = async (text, withImage) => {
      await ui.eval(p => { pending = p ? [p] : []; drawAttachments(); }, withImage ? img : null);
      await ui.page.fill('#input', text);
      await ui.page.keyboard.press('Enter');
      await ui.settle();
    };
    // Not commands: a space first, the full-width mark, an image pending.
    await send(' !ls');
    await send('！ls');
    await ui.page.fill('#input', '!ls');
    await ui.eval(p => { pending = [p]; drawAttachments(); }, img);
    assert.deepEqual([(await bar())[0], (await bar())[2]], [true, false], 'an image makes it a message');
    await send('!ls', true);
    assert.deepEqual(sentTexts(stand), ['!ls', '！ls', '!ls']);
    assert.deepEqual(stand.argsOf('run_shell'), []);

    // The bar says where it runs.
    await ui.page.fill('#input', '!git status');
    assert.deepEqual(await bar(), [false, '! This runs as a command on your computer (folder proj) · Esc to cancel', true]);
    await ui.eval(() => { window.shownFolder = () => 'C:\\work\\app\\'; drawBang(); });
    assert.equal((await bar())[1], '! This runs as a command on your computer (folder app) · Esc to cancel');
    await ui.eval(() => { window.shownFolder = () => ''; drawBang(); });
    assert.equal((await bar())[1], 'Pick a project folder first: the command runs there.');
    await ui.eval(() => { window.convCloud = () => true; drawBang(); });
    assert.equal((await bar())[1], '! This runs as a command in your cloud container (work folder, 2 minutes at most) · Esc to cancel');
    await ui.eval(() => { window.convCloud = () => false; window.shownFolder = () => prefs.lastFolder; drawBang(); });

    // Escape takes only the "!" off, also while the agent works.
    await ui.eval(() => setWorking(true));
    await ui.page.keyboard.press('Escape');
    assert.deepEqual([(await box(ui))[0], (await bar())[0]], ['git status', true]);
    assert.equal(stand.argsOf('control').filter(a => a.msg.t === 'chat_stop').length, 0);
    await ui.eval(() => setWorking(false));

    // Three runs: silent success, exit code 2, a failure of the command itself.
    for (const c of ['!true', '!false', '!slow']) await send(c);
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('details.bangrun')].map(d => [d.className, d.querySelector('summary').textContent, d.querySelector('pre').textContent])), [
      ['tool bangrun', '! true', '(no output)'],
      ['tool bangrun err', '! false', 'usage: false\n\nExit code 2'],
      ['tool bangrun err', '! slow', 'stopped after 2 minutes'],
    ]);
    assert.deepEqual(stand.argsOf('run_shell'), ['true', 'false', 'slow'].map(command => ({ root: ROOT, command })));
    assert.equal((await box(ui))[0], '', 'the box is emptied after each run');
    assert.equal(await ui.eval(() => msgs.querySelectorAll('.note').length - msgs.querySelectorAll('.note.err').length), 3);

    // The next message carries all three, then nothing more.
    ui.stand.answer('control', { error: 'not connected' });
    await send('and now?');
    ui.stand.answer('control', { value: null });
    await ui.page.keyboard.press('Enter');
    await ui.settle();
    await send('again');
    assert.deepEqual(sentTexts(stand).slice(-2), [
      '<bash-input>true</bash-input>\n<bash-stdout></bash-stdout>\n\n' +
      '<bash-input>false</bash-input>\n<bash-stdout>usage: false</bash-stdout>\n<bash-exit-code>2</bash-exit-code>\n\n' +
      '<bash-input>slow</bash-input>\n<bash-stdout>stopped after 2 minutes</bash-stdout>\n\nand now?',
      'again',
    ]);
    // Without a folder nothing runs.
    await ui.eval(() => { window.shownFolder = () => ''; });
    await send('!ls');
    assert.deepEqual([await ui.eval(() => msgs.lastElementChild.className), stand.argsOf('run_shell').length, (await box(ui))[0]], ['note err', 3, '!ls']);
  });
});

test('"!" in the cloud container: matched by id, sent once, 140 s without an answer', async () => {
  await withPage(browser, { stand: baseStand(), storage: prefsOf() }, async ui => {
    await ready(ui);
    await ui.eval(() => { current = 'c1'; window.convCloud = () => true; });
    const shellRuns = () => ui.stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'shell_run');
    const send = async text => {
      await ui.page.fill('#input', text);
      await ui.page.keyboard.press('Enter');
      await ui.settle();
    };
    const lastRun = () => ui.eval(() => { const d = [...msgs.querySelectorAll('details.bangrun')].at(-1); return [d.className, d.querySelector('pre').textContent]; });

    await send('!ls');
    const [first] = shellRuns();
    assert.match(first.id, /^s[0-9a-z]+$/);
    assert.equal(first.command, 'ls');
    // Answers for another id or unreadable ones are ignored; its own ends the wait.
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'shell_done', JSON.stringify({ id: 'other', code: 0, out: 'no' })));
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'shell_done', 'not json'));
    assert.equal((await lastRun())[0], 'tool bangrun live');
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'shell_done', JSON.stringify({ id: first.id, code: 0, out: 'a.txt\n', timed_out: true })));
    await ui.settle();
    assert.deepEqual(await lastRun(), ['tool bangrun', 'a.txt\n\n(stopped after 2 minutes)']);
    assert.equal((await box(ui))[0], '');

    // A refusal: shown, nothing for the next message, the box keeps the command.
    await send('!make');
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'shell_done', JSON.stringify({ id: shellRuns()[1].id, error: 'another command is still running' })));
    await ui.settle();
    assert.deepEqual(await lastRun(), ['tool bangrun err', 'another command is still running']);
    assert.equal((await box(ui))[0], '!make');

    // No answer: 140 s, then the reason; never sent again.
    await send('!sleep 500');
    await ui.page.clock.runFor(139000);
    assert.equal((await lastRun())[0], 'tool bangrun live');
    await ui.page.clock.runFor(1000);
    await ui.settle();
    assert.deepEqual(await lastRun(), ['tool bangrun err', 'The server did not answer.']);
    assert.equal(shellRuns().filter(m => m.command === 'sleep 500').length, 1);
    // A late answer changes nothing.
    await ui.stand.emitJson('varnel-chat', chat.event('c1', 'shell_done', JSON.stringify({ id: shellRuns()[2].id, code: 0, out: 'late' })));
    assert.deepEqual(await lastRun(), ['tool bangrun err', 'The server did not answer.']);

    await ui.eval(() => { E('input').value = ''; });
    await send('next');
    assert.deepEqual(sentTexts(ui.stand), ['<bash-input>ls</bash-input>\n<bash-stdout>a.txt\n\n(stopped after 2 minutes)</bash-stdout>\n\nnext']);
  });
});

test('project commands and skills: expansion, arguments, a skill without its file, hostile names', async () => {
  const tree = new Tree({
    '.claude/commands/review.md': 'Review the change carefully.',
    '.claude/commands/fix.md': '---\ndescription: Fix one\r\n---\r\nFix $1 in $2 ($ARGUMENTS)',
    '.claude/commands/a/b/x.md': 'Deep $ARGUMENTS',
    '.claude/commands/a/b/c/too-deep.md': 'never',
    '.claude/commands/notes.txt': 'not a command',
    '.claude/skills/pdf/SKILL.md': '---\ndescription: Read PDFs\n---\nbody',
    '.claude/skills/bare/README': 'no skill file',
  });
  for (const h of HOSTILE.filter(x => !x.includes('/'))) tree.add(`.claude/commands/${h}.md`, `---\ndescription: ${h}\n---\n${h}`);
  const stand = tree.serve(baseStand(), ROOT);
  await withPage(browser, { stand, storage: prefsOf() }, async ui => {
    await ready(ui);
    const cmds = await ui.eval(r => customCommands(r), ROOT);
    const plain = cmds.filter(c => !HOSTILE.some(h => c.name === h));
    assert.deepEqual(plain.map(c => [c.name, c.kind, c.rel, c.desc]), [
      ['a:b:x', 'cmd', '.claude/commands/a/b/x.md', 'Deep $ARGUMENTS'],
      ['fix', 'cmd', '.claude/commands/fix.md', 'Fix one'],
      ['review', 'cmd', '.claude/commands/review.md', 'Review the change carefully.'],
      ['bare', 'skill', '.claude/skills/bare/SKILL.md', ''],
      ['pdf', 'skill', '.claude/skills/pdf/SKILL.md', 'Read PDFs'],
    ]);
    for (const h of HOSTILE.filter(x => !x.includes('/'))) assert.ok(cmds.some(c => c.name === h), h);

    const CASES = [
      ['/review', 'Review the change carefully.'],
      ['/review   the parser ', 'Review the change carefully.\n\nthe parser'],
      ['/fix a.rs b.rs', 'Fix a.rs in b.rs (a.rs b.rs)'],
      ['/fix $1 $2', 'Fix $1 in $2 ($1 $2)'],            // an argument holding "$1" is not replaced again
      ['/fix only', 'Fix only in  (only)'],
      ['/a:b:x two words', 'Deep two words'],
      ['/pdf', 'Use the "pdf" skill.'],
      ['/bare look here', 'Use the "bare" skill.\n\nlook here'],
      ['/Review', null],                                  // case counts
      ['/a:b:c:too-deep', null],
      ['/notes', null],
      ['/cost', null],
    ];
    for (const [text, want] of CASES) assert.equal(await ui.eval(x => expandCustom(x), text), want, text);

    // Sent as what it stands for; the window's own commands come first; not with an image.
    const send = async (text, image) => {
      await ui.eval(i => { pending = i ? [{ media_type: 'image/png', data: 'AA==', url: 'data:image/png;base64,AA==' }] : []; }, image);
      await ui.page.fill('#input', text);
      await ui.page.keyboard.press('Enter');
      await ui.settle();
    };
    await send('/fix a b');
    await send('/bare', true);
    assert.deepEqual(sentTexts(stand), ['Fix a in b (a b)', '/bare']);
    assert.equal(await pwned(ui.page), false);
    // Read again only after 30 s.
    const reads = stand.argsOf('read_text').length;
    await ui.eval(r => customCommands(r), ROOT);
    assert.equal(stand.argsOf('read_text').length, reads);
    await ui.page.clock.runFor(30000);
    await ui.eval(r => customCommands(r), ROOT);
    assert.equal(stand.argsOf('read_text').length, reads * 2);
  });
});

test('front matter and the context figures', async () => {
  await withPage(browser, { stand: baseStand(), storage: prefsOf() }, async ui => {
    const FM = [
      ['---\nname: x\ndescription: \'quoted\'\n---\nbody\n', { name: 'x', description: 'quoted' }, 'body\n'],
      ['---\r\ndescription:   "a: b"\r\nbad line\r\n---\r\nrest', { description: 'a: b' }, 'rest'],
      ['---\nno end\nbody', {}, '---\nno end\nbody'],
      ['text first\n---\nx: y\n---\n', {}, 'text first\n---\nx: y\n---\n'],
      ['---\n---\n', {}, ''],
    ];
    for (const [text, meta, body] of FM) {
      assert.deepEqual(await ui.eval(x => { const f = frontMatter(x); return [{ ...f.meta }, f.body]; }, text), [meta, body], JSON.stringify(text));
    }
    assert.deepEqual(await ui.eval(() => [150000, 200000, 200001, 250000, 5000000].map(n => [ctxWindow(n), ctxPct(n)])),
      [[200000, 75], [200000, 100], [1000000, 20], [1000000, 25], [1000000, 100]]);
    await ui.eval(() => { closeSettings(); current = 'c1'; resetChat(); contextNote(); convStats.context = 150000; contextNote(); });
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.textContent)), [
      'No figures for this conversation yet: send a message first.',
      'Context about 150.0k, 75% of the 200.0k window. Claude Code compacts it by itself when it is nearly full; /compact does it now.',
    ]);
  });
});
