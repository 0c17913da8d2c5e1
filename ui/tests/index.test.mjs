// The index in ui/README.md ("Where things are") against the fragments on
// disk: every fragment listed, nothing listed that is not there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join, relative } from 'node:path';

const UI = fileURLToPath(new URL('..', import.meta.url));
const FRAGMENT_FOLDERS = ['app', 'i18n', 'style'];

function fragmentsUnder(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...fragmentsUnder(p));
    else out.push(relative(UI, p).split('\\').join('/'));
  }
  return out;
}

// The fragment paths the section names, in backticks.
function listed(readme) {
  const at = readme.indexOf('### Where things are');
  const end = readme.indexOf('\n#', at + 1);
  const section = readme.slice(at, end < 0 ? readme.length : end);
  const pattern = new RegExp('`((?:' + FRAGMENT_FOLDERS.join('|') + ')/[^`\\s]+)`', 'g');
  return [...section.matchAll(pattern)].map(m => m[1]);
}

test('the README lists every fragment of the page, and only those', () => {
  const readme = readFileSync(join(UI, 'README.md'), 'utf8');
  assert.ok(readme.includes('### Where things are'), 'the section is there');
  const names = listed(readme);
  const onDisk = FRAGMENT_FOLDERS.flatMap(f => fragmentsUnder(join(UI, f))).sort();
  assert.deepEqual(onDisk.filter(f => !names.includes(f)), [], 'fragments the README does not list');
  assert.deepEqual([...new Set(names)].filter(n => !onDisk.includes(n)), [], 'listed but not there');
});
