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

// The current language's text, else English, else the key itself. Values are
// put in by plain substitution, member after member: a value holding "$&" or
// "{n}" is inserted as it stands.
function t(key, vars) {
  const table = STRINGS[LANG] || {};
  let text = Object.hasOwn(table, key) ? table[key] : STRINGS.en && Object.hasOwn(STRINGS.en, key) ? STRINGS.en[key] : key;
  if (vars) {
    for (const name of Object.keys(vars)) {
      text = text.split('{' + name + '}').join(String(vars[name]));
    }
  }
  return text;
}

// Refills the marked elements inside root (not root itself); the marks stay so
// the next change of language finds them again.
function applyI18n(root) {
  const scope = root || document;
  for (const e of scope.querySelectorAll('[data-i18n]')) e.textContent = t(e.dataset.i18n);
  for (const e of scope.querySelectorAll('[data-i18n-ph]')) e.placeholder = t(e.dataset.i18nPh);
  for (const e of scope.querySelectorAll('[data-i18n-title]')) e.title = t(e.dataset.i18nTitle);
}
