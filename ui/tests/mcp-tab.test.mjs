// The local MCP servers tab: what each control change sends, the import,
// the 2-second poll against a changing state while the owner types.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { english, commit, stored, texts, runningStand } from './settings-kit.mjs';
import { HOSTILE, SECRETS, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// The intro hint comes first.
const card = n => `#spane > .mcpcard:nth-child(${n + 1})`;
const lines = ui => ui.eval(() => [...document.querySelectorAll('#spane .mcpcard')].map(c => [
  c.querySelector('.dot').className, c.querySelector('.mcprow + div').className, c.querySelector('.mcprow + div').textContent,
  c.querySelector('.mcpacts button').disabled]));

test('control changes: the list sent, the state each entry shows', async () => {
  let status = [];
  const stand = runningStand().answer('set_mcp', { value: null }).answer('mcp_status', () => status)
    .answer('mcp_reconnect', args => { status = [{ name: args.name, state: 'ready', tools: ['a', 'b'] }]; return status; });
  const mcp = [{ name: 'my files!', command: 'npx files' }, { name: 'web', url: 'http://127.0.0.1:9000/mcp', env: { A: '1', B: '2' } }];
  status = [{ name: 'myfiles', state: 'failed', error: 'spawn ENOENT', tools: [] }, { name: 'web', state: 'ready', tools: ['x'] }];
  await withPage(browser, { stand, storage: english({ mcp }) }, async ui => {
    await ui.eval(() => openSettings('mcp'));
    await ui.settle();
    assert.deepEqual(await lines(ui), [
      ['dot err', 'hint status-err', 'Failed, retrying automatically', false],
      ['dot ok', 'hint status-ok', 'Connected · 1 tools · 2 environment variables', false],
    ], 'matched by key: punctuation and blanks dropped');
    assert.deepEqual(await texts(ui, '#spane .mcperr'), ['spawn ENOENT']);

    // [field, typed text, what the entry keeps]
    const cases = [
      ['.mcphow', 'https://127.0.0.1:7000/x', { url: 'https://127.0.0.1:7000/x' }],
      ['.mcphow', '  node server.js --port 3 ', { command: 'node server.js --port 3' }],
      ['.mcphow', 'http://localhost:1/m', { url: 'http://localhost:1/m' }],
      ['.mcphow', '   ', {}],
    ];
    for (const [field, typed, kept] of cases) {
      await commit(ui, `${card(1)} ${field}`, typed);
      await ui.settle();
      const e = (await stored(ui)).mcp[0];
      assert.deepEqual({ command: e.command, url: e.url }, { command: undefined, url: undefined, ...kept }, typed);
      assert.deepEqual(stand.argsOf('set_mcp').at(-1).servers[0], (await stored(ui)).mcp[0]);
    }
    assert.deepEqual((await lines(ui))[0], ['dot', 'hint', 'No command line or address yet', true]);

    await commit(ui, `${card(1)} .mcphow`, 'npx files');
    await commit(ui, `${card(1)} .mcpname`, '  my files ');
    await ui.settle();
    assert.equal((await stored(ui)).mcp[0].name, 'my files');

    // Off: out of the list sent, no dot colour, even with a row reported.
    await ui.page.click(`${card(2)} input[type=checkbox]`);
    await ui.settle();
    assert.deepEqual(stand.argsOf('set_mcp').at(-1).servers.map(s => s.name), ['my files']);
    assert.deepEqual((await lines(ui))[1], ['dot', 'hint', 'Off · 2 environment variables', true]);
    assert.equal((await stored(ui)).mcp[1].off, true);
    await ui.page.click(`${card(2)} input[type=checkbox]`);
    await ui.settle();
    assert.equal('off' in (await stored(ui)).mcp[1], false);

    await ui.page.click(`${card(1)} .mcpacts button`);
    await ui.settle();
    assert.deepEqual(stand.argsOf('mcp_reconnect'), [{ name: 'myfiles' }]);
    assert.deepEqual(await texts(ui, `${card(1)} .mcptools`), ['a, b']);

    const sets = stand.argsOf('set_mcp').length;
    await ui.page.click('#spane .row button:first-child');
    await ui.settle();
    assert.deepEqual((await stored(ui)).mcp.at(-1), { name: 'unity', command: '' });
    assert.equal(stand.argsOf('set_mcp').length, sets, 'Add saves the preferences only');
    await ui.page.click(`${card(3)} .mcpacts button.danger`);
    await ui.settle();
    assert.equal((await stored(ui)).mcp.length, 2);
  });
});

test('import: present keys kept out, the summary; a failure shown unchanged', async () => {
  const stand = runningStand().answer('set_mcp', { value: null }).answer('mcp_status', { value: [] })
    .answer('import_mcp', (args, n) => {
      if (n === 2) throw 'cannot read C:\\Users\\x\\.claude.json';
      return n === 0
        ? { servers: [{ name: 'my.files', command: 'x' }, { name: 'git', command: 'git-mcp' }, { name: 'g i t', command: 'other' }], skipped: ['remote'], found: ['/h/.claude.json'] }
        : { servers: [], skipped: [], found: [] };
    });
  await withPage(browser, { stand, storage: english({ mcp: [{ name: 'my files', command: 'y' }] }) }, async ui => {
    await ui.eval(() => openSettings('mcp'));
    const importBtn = '#spane .row button:nth-child(2)';
    await ui.page.click(importBtn);
    await ui.settle();
    assert.deepEqual((await stored(ui)).mcp.map(m => m.name), ['my files', 'git'], 'a key present or just added is not added again');
    assert.deepEqual(stand.argsOf('set_mcp').at(-1).servers.map(m => m.name), ['my files', 'git']);
    assert.deepEqual(await texts(ui, '#spane > .hint.status-ok, #spane > .hint:nth-last-child(-n+3)'),
      ['Imported 1 from Claude: git', 'Remote servers, not supported yet: remote', 'New or changed tools reach Claude from the next conversation.']);
    await ui.page.click(importBtn);
    await ui.settle();
    assert.ok((await texts(ui, '#spane > .hint')).includes('No MCP configuration from Claude Desktop or Claude Code on this computer.'));
    await ui.page.click(importBtn);
    await ui.settle();
    assert.equal(await ui.eval(() => document.querySelector('#spane > .note.err').textContent), 'cannot read C:\\Users\\x\\.claude.json');
  });
});

test('the poll: no redraw under typing, stopped at the first tick after the tab is left; 40 tool names of more', async () => {
  let status = [{ name: 'files', state: 'connecting', tools: [] }];
  const stand = runningStand().answer('set_mcp', { value: null }).answer('mcp_status', () => status);
  await withPage(browser, { stand, storage: english({ mcp: [{ name: 'files', command: 'x' }] }) }, async ui => {
    await ui.eval(() => openSettings('mcp'));
    await ui.settle();
    assert.equal((await lines(ui))[0][2], 'Connecting…');
    await ui.page.click(`${card(1)} .mcphow`);
    await ui.page.keyboard.type(' --new');
    const tools = Array.from({ length: 45 }, (_, i) => 't' + i);
    status = [{ name: 'files', state: 'ready', tools }];
    await ui.page.clock.runFor(2000);
    await ui.settle();
    assert.deepEqual([(await lines(ui))[0][2], await ui.eval(() => document.activeElement.value)], ['Connecting…', 'x --new'],
      'the typing stays, the new state waits');
    await ui.eval(() => document.activeElement.blur());
    await ui.eval(() => renderSettings());
    assert.equal((await lines(ui))[0][2], 'Connected · 45 tools');
    assert.deepEqual((await texts(ui, '.mcptools'))[0].split(', '), tools.slice(0, 40));

    const polls = () => stand.argsOf('mcp_status').length;
    await ui.page.click('#snav [data-tab="general"]');
    const left = polls();
    await ui.page.clock.runFor(2000);
    await ui.settle();
    await ui.page.clock.runFor(6000);
    await ui.settle();
    assert.equal(polls(), left, 'the tick after leaving stops the poll');
    assert.equal(await ui.eval(() => mcpPoll), null);
    await ui.page.click('#snav [data-tab="mcp"]');
    await ui.settle();
    await ui.page.clock.runFor(2000);
    await ui.settle();
    assert.equal(polls(), left + 2, 'drawn again: a refresh at once and the poll');
  });
});

test('a failed server\'s words show without the secrets they carry', async () => {
  const status = SECRETS.map(([text], i) => ({ name: 's' + i, state: 'failed', error: text, tools: [] }));
  const stand = runningStand().answer('set_mcp', { value: null }).answer('mcp_status', { value: status });
  const mcp = SECRETS.map((_, i) => ({ name: 's' + i, command: 'c' }));
  await withPage(browser, { stand, storage: english({ mcp }) }, async ui => {
    await ui.eval(() => openSettings('mcp'));
    await ui.settle();
    const shown = await texts(ui, '#spane .mcperr');
    assert.equal(shown.length, SECRETS.length);
    SECRETS.forEach(([text, secret], i) => assert.ok(!shown[i].includes(secret), text));
    assert.ok(shown.includes('https://mcp.example/••• answered HTTP/1.1 401 Unauthorized'), 'the rest stays readable');
  });
});

test('names, commands, errors and tool names show as text', async () => {
  const h = HOSTILE.join(' ');
  const stand = runningStand().answer('set_mcp', { value: null })
    .answer('mcp_status', { value: [{ name: 'x', state: 'failed', error: h, tools: [] }, { name: 'y', state: 'ready', tools: HOSTILE }] });
  const mcp = [{ name: 'x', command: h }, { name: 'y', command: 'c' }];
  await withPage(browser, { stand, storage: english({ mcp }) }, async ui => {
    await ui.eval(() => openSettings('mcp'));
    await ui.settle();
    assert.deepEqual(await texts(ui, '.mcperr'), [h]);
    assert.deepEqual(await texts(ui, '.mcptools'), [HOSTILE.join(', ')]);
    assert.equal(await ui.eval(() => document.querySelector('.mcphow').value), h);
    assert.equal(await pwned(ui.page), false);
  });
});
