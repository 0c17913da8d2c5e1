// The translation table as built: checked whole, and the checker shown to
// catch the faults it exists for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readBuilt } from './harness.mjs';
import { SCRIPTS } from './checks.mjs';
import { checkTable, keysNamed } from './table-check.mjs';

// The table as the translations script defines it; it touches nothing of the
// page while it loads.
function builtTable() {
  return vm.runInNewContext(readBuilt('i18n.js').toString() + '\n;STRINGS;', {});
}

const pageFiles = () => Object.fromEntries(['index.html', ...SCRIPTS].map(n => [n, readBuilt(n).toString()]));

test('the table: the product\'s keys in all three languages, their placeholders, plain texts and shapes', () => {
  const STRINGS = builtTable();
  const named = keysNamed(pageFiles());
  assert.ok(named.includes('err.busy') && named.includes('pm.autoD'), 'the keys named by scripts and markup are found');
  assert.deepEqual(checkTable(STRINGS, { scriptKeys: named }), []);
});

test('the checker finds planted faults', () => {
  const cases = [
    [T => { delete T.fr['conn.lost']; }, 'fr: conn.lost is missing'],
    [T => { T.zh['ckpt.ask'] = T.zh['ckpt.ask'].replace('{f}', '{n2}'); }, 'ckpt.ask: placeholders differ'],
    [T => { T.en['tk.me'] = '<b>Me</b>'; }, 'en: tk.me holds markup characters or a line break'],
    [T => { T.fr['tk.me'] = 'Moi\nmême'; }, 'fr: tk.me holds markup characters or a line break'],
    [T => { T.zh['conv.on'] = '于 {d} 和 {d}'; }, 'zh: conv.on has a placeholder twice'],
    [T => { T.zh['sw.current'] = '当前(在线)'; }, 'zh: sw.current has half-width punctuation'],
    [T => { T.fr['greet.evening'] = 'Bonsoir {n}'; }, 'fr: greet.evening must end in ", {n}"'],
    [T => { T.en['q.multi'] = '(pick any)'; }, 'en: q.multi must begin with one blank'],
    [T => { T.en['err.noSuch'] = 'No such conversation.'; }, 'en: err.noSuch is not the product\'s wording'],
    [T => { T.en['x.extra'] = 'x'; }, 'en: x.extra is not a key of the page'],
    [T => { for (const l of ['zh', 'fr', 'en']) delete T[l]['resets.no.cooldown']; }, 'family resets.no.… lacks resets.no.cooldown'],
  ];
  for (const [plant, want] of cases) {
    const T = builtTable();
    plant(T);
    const problems = checkTable(T);
    assert.ok(problems.some(p => p.includes(want)), `${want}\nnot among:\n${problems.join('\n')}`);
  }
  assert.deepEqual(checkTable(builtTable(), { scriptKeys: ['nav.nowhere'] }),
    ['zh: nav.nowhere, named by the page, is missing', 'fr: nav.nowhere, named by the page, is missing', 'en: nav.nowhere, named by the page, is missing']);
});
