// The page's texts in Chinese (the default), French and English, and the
// functions every later script reaches them through. Loaded first, so all of
// this exists before any other script runs.

// Language code -> (text key -> text); one fragment fills each language.
const STRINGS = {};
let LANG = 'zh';

function setLang(lang) {
  LANG = typeof lang === 'string' && Object.hasOwn(STRINGS, lang) ? lang : 'zh';
  document.documentElement.lang = locale();
}

function locale() {
  return LANG === 'zh' ? 'zh-CN' : LANG === 'fr' ? 'fr-FR' : 'en-GB';
}

// The current language's text, else English, else the key itself. The
// placeholders of the text are filled in one pass over it, so a value holding
// "$&" or "{n}" (a path, a search) is inserted as it stands.
function t(key, vars) {
  const table = STRINGS[LANG] || {};
  const text = Object.hasOwn(table, key) ? table[key] : STRINGS.en && Object.hasOwn(STRINGS.en, key) ? STRINGS.en[key] : key;
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (mark, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : mark));
}

// Refills the marked elements inside root (not root itself); the marks stay so
// the next change of language finds them again.
function applyI18n(root) {
  const scope = root || document;
  for (const e of scope.querySelectorAll('[data-i18n]')) e.textContent = t(e.dataset.i18n);
  for (const e of scope.querySelectorAll('[data-i18n-ph]')) e.placeholder = t(e.dataset.i18nPh);
  for (const e of scope.querySelectorAll('[data-i18n-title]')) e.title = t(e.dataset.i18nTitle);
}
