// The built page as files: the 6 files, their encoding and line ends, the
// entry page's rules, and the scripts' shared global scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readBuilt } from './harness.mjs';
import { SCRIPTS, duplicates, parse } from './checks.mjs';

const FILES = ['index.html', 'style.css', ...SCRIPTS];
const text = name => readBuilt(name).toString('utf8');

test('every page file is UTF-8 with CR LF line ends only', () => {
  for (const name of FILES) {
    const bytes = readBuilt(name);
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), name);
    const s = bytes.toString('utf8');
    assert.ok(s.endsWith('\r\n'), `${name} ends its last line`);
    assert.equal(s.match(/\r\n/g).length, s.split('\n').length - 1, `${name} has a line end other than CR LF`);
    assert.ok(!/\r(?!\n)/.test(s), `${name} has a lone CR`);
  }
});

test('index.html loads the style sheet and the 4 classic scripts in order, with nothing inline', () => {
  const html = text('index.html');
  assert.ok(html.startsWith('<!doctype html>'));
  assert.match(html, /<link rel="stylesheet" href="style\.css">/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map(m => (m[1].match(/\bsrc="([^"]+)"/) || [])[1]), SCRIPTS);
  for (const [, attrs, body] of scripts) {
    assert.equal(body, '', 'a script tag with a body');
    assert.doesNotMatch(attrs, /\b(type|defer|async)\b/, 'scripts load as classic scripts, in order');
  }
  assert.doesNotMatch(html, /<style\b/i);
  assert.doesNotMatch(html, /<[^>]*\sstyle\s*=/i, 'an inline style attribute');
  assert.doesNotMatch(html, /<[^>]*\son[a-z]+\s*=/i, 'an inline handler attribute');
  assert.doesNotMatch(html, /javascript:/i);
  assert.doesNotMatch(html, /Content-Security-Policy/i, 'the policy comes from the server, not the page');
});

test('each script parses as a classic script and no global name is declared twice', () => {
  const files = SCRIPTS.map(name => ({ name, text: text(name) }));
  for (const f of files) parse(f.text, f.name);
  assert.deepEqual(duplicates(files), []);
});

test('the duplicate check names a second declaration in another script or the same one', () => {
  const cases = [
    [[{ name: 'a.js', text: 'let x = 1;' }, { name: 'b.js', text: 'let x = 2;' }], ['x: a.js:1 (let) and b.js:1 (let)']],
    [[{ name: 'a.js', text: 'function f() {}' }, { name: 'b.js', text: 'function f() {}' }], ['f: a.js:1 (function) and b.js:1 (function)']],
    [[{ name: 'a.js', text: 'function f() {}\nvar f;' }], ['f: a.js:1 (function) and a.js:2 (var)']],
    [[{ name: 'a.js', text: 'if (1) { var v = 1; }' }, { name: 'b.js', text: 'const { q, r: [v] } = {};' }], ['v: a.js:1 (var) and b.js:1 (const)']],
    [[{ name: 'a.js', text: 'class C {}' }, { name: 'b.js', text: 'function g() { let C; var h; }' }], []],
  ];
  for (const [files, want] of cases) assert.deepEqual(duplicates(files), want);
});
