// The linter (ui/eslint.config.mjs) over the built page, and the fragments'
// ownership of their state: no fragment assigns what another declares.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readBuilt } from './harness.mjs';
import { SCRIPTS } from './checks.mjs';
import { lintJoined, appFragments, foreignAssignments } from './lint-kit.mjs';

const built = name => ({ name, text: readBuilt(name).toString('utf8') });

test('the built scripts, joined in load order, have nothing the linter finds', async () => {
  assert.deepEqual(await lintJoined(SCRIPTS.map(built)), []);
});

test('no fragment of the main script assigns a top-level variable another declares', async () => {
  const others = SCRIPTS.filter(n => n !== 'app.js').map(built);
  assert.deepEqual(await foreignAssignments(appFragments(), others), []);
});

test('the linter finds an undefined name, a name declared twice, an unused function and a foreign assignment', async () => {
  const cases = [
    [[{ name: 'a.js', text: 'nothingHere();' }], ["a.js:1: 'nothingHere' is not defined. (no-undef)"]],
    [[{ name: 'a.js', text: 'function f() {}\nf();' }, { name: 'b.js', text: 'function f() {}' }],
      ["b.js:1: 'f' is already defined. (no-redeclare)"]],
    [[{ name: 'a.js', text: 'function used() {}\nfunction forgotten() {}\nused();' }],
      ["a.js:2: 'forgotten' is defined but never used. (no-unused-vars)"]],
  ];
  for (const [files, want] of cases) assert.deepEqual(await lintJoined(files), want, files.map(f => f.text).join(' | '));
  const fragments = [
    { name: 'app/100-a.js', text: 'let mine = 1;\nlet theirsToo = 0;\n' },
    { name: 'app/200-b.js', text: 'function f(mine) { mine = 2; }\nfunction g() { mine = 3; theirsToo++; }\n' },
  ];
  assert.deepEqual(await foreignAssignments(fragments), [
    "app/200-b.js:2: Read-only global 'mine' should not be modified.",
    "app/200-b.js:2: Read-only global 'theirsToo' should not be modified.",
  ]);
});
