// The linter over the page: the built scripts joined in load order, and each
// fragment of the main script on its own for what it may assign.
import { ESLint } from 'eslint';
import globals from 'globals';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join, relative } from 'node:path';
import { parse, globalNames } from './checks.mjs';

const UI = fileURLToPath(new URL('..', import.meta.url));
const CONFIG = join(UI, 'eslint.config.mjs');

// files: [{name, text}] in load order. Each message as "name:line: text (rule)".
export async function lintJoined(files) {
  const starts = [];
  let line = 1;
  let joined = '';
  for (const f of files) {
    const text = f.text.endsWith('\n') ? f.text : f.text + '\n';
    starts.push({ name: f.name, line });
    joined += text;
    line += text.split('\n').length - 1;
  }
  const eslint = new ESLint({ cwd: UI, overrideConfigFile: CONFIG });
  const [result] = await eslint.lintText(joined, { filePath: join(UI, 'page.js') });
  return result.messages.map(m => {
    const at = starts.filter(s => s.line <= (m.line || 1)).at(-1);
    return `${at.name}:${(m.line || 1) - at.line + 1}: ${m.message} (${m.ruleId || 'parse'})`;
  });
}

// The main script's fragments under ui/app, in load order: [{name, text}].
export function appFragments(dir = join(UI, 'app')) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...appFragments(p));
    else if (/^\d{3}-.*\.js(\.in)?$/.test(e.name)) out.push({ name: relative(UI, p), text: readFileSync(p, 'utf8') });
  }
  return out;
}

// Each assignment of a fragment to a top-level variable that another
// fragment (or another script, `others`: [{name, text}]) declares, with the
// linter's own scoping: a local of the same name is the fragment's.
export async function foreignAssignments(fragments, others = []) {
  const owners = [...fragments, ...others].map(f => ({ name: f.name, names: globalNames(parse(f.text, f.name)).map(d => d.name) }));
  const found = [];
  for (const f of fragments) {
    const theirs = {};
    for (const o of owners) if (o.name !== f.name) for (const n of o.names) theirs[n] = 'readonly';
    for (const n of owners.find(o => o.name === f.name).names) delete theirs[n];
    const eslint = new ESLint({
      cwd: UI,
      overrideConfigFile: true,
      overrideConfig: {
        languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser, ...theirs } },
        rules: { 'no-global-assign': 'error' },
      },
    });
    const [result] = await eslint.lintText(f.text, { filePath: join(UI, 'fragment.js') });
    for (const m of result.messages) found.push(`${f.name}:${m.line}: ${m.message}`);
  }
  return found;
}
