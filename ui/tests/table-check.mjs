// Checks of the translation table: the same keys in the three languages as the
// product defines them, the same placeholders, plain one-line texts, the
// shapes callers rely on, the families built at run time, and every key the
// page's own files name.
import { TABLE_GROUPS, QUOTED_EN } from './table-keys.mjs';

export const LANGS = ['zh', 'fr', 'en'];
export const TABLE_KEYS = Object.values(TABLE_GROUPS).flat();

// Keys the page forms at run time from a fixed first part and a value.
export const FAMILIES = {
  'resets.no.': ['already_used', 'not_limited', 'cooldown', 'ineligible', 'other'],
  'sum.': ['run', 'read', 'edit', 'web', 'mcp', 'agent', 'other'],
  'stat.': ['tokens', 'time', 'requests', 'input', 'output', 'cacheRead', 'cacheWrite', 'cost', 'turns', 'steps'],
  'side.': ['today', 'yesterday', 'week', 'month', 'older'],
  'set.': ['general', 'connection', 'permissions', 'mcp', 'notify', 'display', 'shortcuts', 'snippets', 'schedules',
    'claude', 'instructions', 'plugins', 'account', 'subscription', 'support', 'usage', 'backup'],
  'mcp.': ['connecting', 'ready', 'failed'],
  'ntf.': ['done', 'failed', 'approval', 'question', 'connection'],
  'look.': ['cloud', 'official', 'workbench', 'starry', 'cloudD', 'officialD', 'workbenchD', 'starryD'],
  'disp.': ['standard', 'expanded', 'standard.d', 'expanded.d'],
  'sc.': ['newSession', 'find', 'settings', 'toggleSide', 'togglePanel', 'zoomIn', 'zoomOut', 'zoomReset', 'help'],
};

const placeholders = text => [...text.matchAll(/\{([a-z]+)\}/g)].map(m => m[1]);
const sameSet = (a, b) => a.length === b.length && a.every(x => b.includes(x));
// Chinese prose takes full-width punctuation: an ASCII mark touching a Han
// character is a half-width one in a Chinese sentence.
const HALF_WIDTH_IN_CHINESE = /[\u3400-\u9fff][,;:?!()]|[()][\u3400-\u9fff]/;

// Each problem as one line of text; none for a sound table.
export function checkTable(STRINGS, { keys = TABLE_KEYS, scriptKeys = [] } = {}) {
  const problems = [];
  const langs = Object.keys(STRINGS);
  if (!sameSet(langs, LANGS)) problems.push(`languages: ${langs.join(', ')} instead of ${LANGS.join(', ')}`);
  for (const lang of LANGS) {
    const table = STRINGS[lang] || {};
    for (const k of keys) if (!Object.hasOwn(table, k)) problems.push(`${lang}: ${k} is missing`);
    for (const k of Object.keys(table)) if (!keys.includes(k)) problems.push(`${lang}: ${k} is not a key of the page`);
    for (const [k, text] of Object.entries(table)) {
      if (typeof text !== 'string') { problems.push(`${lang}: ${k} is not a text`); continue; }
      if (/[<>&\r\n\u2028\u2029]/.test(text)) problems.push(`${lang}: ${k} holds markup characters or a line break`);
      const names = placeholders(text);
      if (new Set(names).size !== names.length) problems.push(`${lang}: ${k} has a placeholder twice`);
      if (lang === 'zh' && text !== text.trim()) problems.push(`zh: ${k} has outer blanks`);
      if (lang === 'zh' && HALF_WIDTH_IN_CHINESE.test(text)) problems.push(`zh: ${k} has half-width punctuation`);
    }
  }
  for (const k of keys) {
    const texts = LANGS.map(l => STRINGS[l] && STRINGS[l][k]);
    if (texts.some(x => typeof x !== 'string')) continue;
    const [zh, fr, en] = texts.map(placeholders);
    if (!sameSet(zh, en) || !sameSet(fr, en)) problems.push(`${k}: placeholders differ: zh {${zh}} fr {${fr}} en {${en}}`);
  }
  const en = STRINGS.en || {};
  for (const [k, text] of Object.entries(QUOTED_EN)) {
    if (Object.hasOwn(en, k) && en[k] !== text) problems.push(`en: ${k} is not the product's wording "${text}"`);
  }
  problems.push(...checkShapes(STRINGS));
  for (const [prefix, members] of Object.entries(FAMILIES)) {
    for (const m of members) {
      for (const lang of LANGS) if (!Object.hasOwn(STRINGS[lang] || {}, prefix + m)) problems.push(`${lang}: family ${prefix}… lacks ${prefix + m}`);
    }
  }
  for (const k of new Set(scriptKeys)) {
    for (const lang of LANGS) if (!Object.hasOwn(STRINGS[lang] || {}, k)) problems.push(`${lang}: ${k}, named by the page, is missing`);
  }
  return [...new Set(problems)];
}

function checkShapes(STRINGS) {
  const problems = [];
  const each = (keys, langs, test, what) => {
    for (const k of keys) for (const lang of langs) {
      const text = STRINGS[lang] && STRINGS[lang][k];
      if (typeof text === 'string' && !test(text)) problems.push(`${lang}: ${k} must ${what}`);
    }
  };
  const greetings = ['greet.morning', 'greet.afternoon', 'greet.evening'];
  each(greetings, ['en', 'fr'], s => s.endsWith(', {n}'), 'end in ", {n}"');
  each(greetings, ['zh'], s => s.endsWith('，{n}'), 'end in "，{n}"');
  each(['shop.line'], LANGS, s => s.endsWith(' · {p}'), 'end in " · {p}"');
  each(['cc.mayNot'], ['en', 'fr'], s => /: ?$/.test(s), 'end in a colon');
  each(['cc.mayNot'], ['zh'], s => s.endsWith('：'), 'end in "："');
  each(['q.multi', 'export.fullSuffix'], ['en', 'fr'], s => s.startsWith(' ') && !s.startsWith('  '), 'begin with one blank');
  each(['q.answered', 'cc.mayNot'], ['en', 'fr'], s => s.endsWith(' ') && !s.endsWith('  '), 'end with one blank');
  return problems;
}

// The keys the page's own files name: t("…") in the scripts, and the key
// attributes of the markup.
export function keysNamed(files) {
  const keys = [];
  for (const [name, text] of Object.entries(files)) {
    if (name.endsWith('.js')) for (const m of text.matchAll(/\bt\(\s*(['"])([a-z]+\.[A-Za-z0-9_.]+)\1/g)) keys.push(m[2]);
    if (name.endsWith('.html')) for (const m of text.matchAll(/\sdata-(?:i18n|i18n-ph|i18n-title|head|d)="([^"]+)"/g)) keys.push(m[1]);
  }
  return keys;
}
