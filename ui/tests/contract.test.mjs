// The page against the program: every command the built scripts call is in
// the command table's catalogue (written from the table by the build), with
// only keys its row takes and every key it needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { readBuilt } from './harness.mjs';
import { SCRIPTS, commandCalls, callProblems } from './checks.mjs';

const CATALOGUE = process.env.VARNEL_COMMAND_CATALOGUE;
const missing = !CATALOGUE || !existsSync(CATALOGUE) ? 'the catalogue is not built (target command_catalogue)' : false;

// Calls that pass a name through: the helper itself, and the bridge, whose
// callers the table answers for.
const PASS_THROUGH = ['SHELL.invoke(cmd, args)', 'invoke(cmd, args === null ? {} : args)'];

test('every command call of the page is one the table takes', { skip: missing }, () => {
  const catalogue = JSON.parse(readFileSync(CATALOGUE, 'utf8'));
  const calls = SCRIPTS.flatMap(name => commandCalls(readBuilt(name).toString('utf8'), name));
  assert.ok(calls.length > 60, `${calls.length} calls found`);
  assert.deepEqual(callProblems(calls, catalogue, PASS_THROUGH), []);
});

test('the contract check names an unknown command, a stray key, a missing key and a call it cannot read', () => {
  const catalogue = { commands: [
    { name: 'list_dir', kind: 'task', args: [{ key: 'root', type: 'text' }, { key: 'rel', type: 'text' }] },
    { name: 'start', kind: 'at_once', args: [{ key: 'url', type: 'text' }, { key: 'wait', type: 'optional_u64' }] },
    { name: 'pause', kind: 'at_once', args: [] },
  ] };
  const src = [
    "invoke('list_dir', { root, rel: '' });",           // 1 fine
    "invoke('start', { url });",                         // 2 fine: wait is optional
    "invoke(on ? 'pause' : 'resume', {});",              // 3 resume is no command
    "invoke('list_dir', { root, rel, depth: 2 });",      // 4 a stray key
    "SHELL.invoke('start', { wait: 5 });",               // 5 url is missing
    "invoke(name, {});",                                 // 6 the name cannot be read
    "invoke('pause', { ...more });",                     // 7 the keys cannot be read
    "invoke(cmd, args);",                                // 8 a pass-through named as such
  ].join('\n');
  assert.deepEqual(callProblems(commandCalls(src, 'a.js'), catalogue, ['invoke(cmd, args)']), [
    'a.js:3: resume is not a command',
    'a.js:4: list_dir takes no "depth"',
    'a.js:5: start needs "url"',
    "a.js:6: cannot be read: invoke(name, {})",
    "a.js:7: cannot be read: invoke('pause', { ...more })",
  ]);
});
