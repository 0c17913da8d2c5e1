// The translation functions: lookups with their fallbacks and placeholders,
// the language and its locale, and the refilling of marked elements.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, openPage, strayEnglish } from './harness.mjs';

let browser, shared;
// One page for the checks that only read it or restore what they change.
before(async () => { browser = await launch(); shared = await openPage(browser); });
after(async () => {
  shared.assertClean();
  await browser.close();
});

// Planted keys, so the cases do not hang on the real table's wording.
const PLANT = {
  zh: { 'x.both': '{n} 个，共 {total}', 'x.plain': '没有占位符' },
  fr: { 'x.both': '{n} sur {total}' },
  en: { 'x.both': '{n} of {total}', 'x.enOnly': 'English only {n}', 'x.plain': 'No placeholder',
        'x.twice': '{n} and {n}', 'x.nested': 'a {a} b {b}' },
};

test('t: language, English, then the key; placeholders filled in one pass over the text', async () => {
  const ui = shared;
  const cases = [
    // lang, key, vars, expected
    ['zh', 'x.both', { n: 3, total: 10 }, '3 个，共 10'],
    ['fr', 'x.both', { total: 10, n: 3 }, '3 sur 10'],
    ['fr', 'x.enOnly', { n: 2 }, 'English only 2'],
    ['en', 'x.missing', { n: 1 }, 'x.missing'],
    ['zh', 'x.missing', undefined, 'x.missing'],
    ['en', 'x.both', { n: 0 }, '0 of {total}'],
    ['en', 'x.both', undefined, '{n} of {total}'],
    ['en', 'x.both', { n: 1234567, total: 0.5 }, '1234567 of 0.5'],
    ['en', 'x.plain', { n: 3 }, 'No placeholder'],
    ['en', 'x.twice', { n: 7 }, '7 and 7'],
    ['en', 'x.both', { n: '$&', total: '$1 $$ $\'' }, '$& of $1 $$ $\''],
    // One pass over the text: a value that holds a placeholder stays as it is, whatever the order.
    ['en', 'x.nested', { a: '{b}', b: 'B' }, 'a {b} b B'],
    ['en', 'x.nested', { b: 'B', a: '{b}' }, 'a {b} b B'],
    ['en', 'x.both', { n: '{total}', total: '{n}' }, '{total} of {n}'],
    ['en', 'x.both', { n: '<b>&', total: 'x' }, '<b>& of x'],
    ['en', 'toString', undefined, 'toString'],
    ['en', 'x.both', { n: 'l\u2028s' }, 'l\u2028s of {total}'],
  ];
  const got = await ui.eval(([plant, cases]) => {
    for (const l of Object.keys(plant)) Object.assign(STRINGS[l], plant[l]);
    return cases.map(([lang, key, vars]) => { setLang(lang); return t(key, vars); });
  }, [PLANT, cases]);
  assert.deepEqual(got, cases.map(c => c[3]));
});

test('setLang: the three languages and their locales, anything else is Chinese', async () => {
  const ui = shared;
  const got = await ui.eval(langs => langs.map(l => { setLang(l); return [LANG, locale(), document.documentElement.lang]; }),
    ['fr', 'en', 'zh', 'de', '', null, undefined, 'toString', 'EN']);
  assert.deepEqual(got, [
    ['fr', 'fr-FR', 'fr-FR'], ['en', 'en-GB', 'en-GB'], ['zh', 'zh-CN', 'zh-CN'],
    ...Array(6).fill(['zh', 'zh-CN', 'zh-CN']),
  ]);
});

test('applyI18n fills text, placeholder and tooltip inside its root only, and a change of language comes back whole', async () => {
  const ui = shared;
  const r = await ui.eval(() => {
    const pane = E('spane');
    pane.dataset.i18n = 'nav.back';
    pane.innerHTML = '<b data-i18n="nav.settings">old <i>markup</i></b><input data-i18n-ph="find.ph"><span data-i18n-title="quote.btn"></span>';
    setLang('en');
    applyI18n(pane);
    return { root: pane.firstChild === pane.querySelector('b') && pane.childNodes.length, html: pane.innerHTML };
  });
  assert.equal(r.root, 3, 'the root keeps its content');
  assert.equal(r.html, '<b data-i18n="nav.settings">Settings</b><input data-i18n-ph="find.ph" placeholder="Find…"><span data-i18n-title="quote.btn" title="Quote"></span>');

  // Every marked element of the page, in Chinese, English and Chinese again.
  const snap = () => ui.eval(() => [...document.querySelectorAll('[data-i18n], [data-i18n-ph], [data-i18n-title]')]
    .filter(e => !E('spane').contains(e)).map(e => [e.textContent, e.placeholder || '', e.title]));
  await ui.eval(() => { setLang('zh'); applyI18n(); });
  const zh = await snap();
  await ui.eval(() => { setLang('en'); applyI18n(); });
  const en = await snap();
  await ui.eval(() => { setLang('zh'); applyI18n(); });
  assert.deepEqual(await snap(), zh);
  assert.equal(zh.length, en.length);
  const changed = zh.filter((z, i) => JSON.stringify(z) !== JSON.stringify(en[i])).length;
  assert.ok(changed >= zh.length - 3, `only ${changed} of ${zh.length} elements changed language`);
});

test('the skeleton\'s texts exist in all three languages; the bare page in each, for a person to look at', async () => {
  const ui = shared;
  const keys = await ui.eval(() => [...new Set([...document.querySelectorAll('*')].flatMap(e =>
    ['i18n', 'i18nPh', 'i18nTitle', 'head', 'd'].map(a => e.dataset && e.dataset[a]).filter(Boolean)))]);
  const missing = await ui.eval(keys => ['zh', 'fr', 'en'].flatMap(l => keys.filter(k => !Object.hasOwn(STRINGS[l], k)).map(k => l + ':' + k)), keys);
  assert.deepEqual(missing, []);
  for (const lang of ['zh', 'fr', 'en']) {
    await ui.eval(l => { setLang(l); applyI18n(); }, lang);
    await ui.shot('bare-page-' + lang);
  }
});

test('the stray-English check: a shown English text of the table fails a French page', async () => {
  const storage = { 'varnel-prefs': JSON.stringify({ look: 'cloud', lang: 'fr' }) };
  await withPage(browser, { storage }, async ui => {
    assert.deepEqual(await strayEnglish(ui), [], 'the French page');
    await ui.eval(() => {
      E('settingsview').classList.add('show');
      E('spane').append(
        el('span', '', 'Connection log'),         // hard-coded English
        el('b', '', 'Plan'),                      // the same word in French
        el('span', '', ' Nothing here yet. '),    // outer blanks do not hide it
      );
      const hidden = el('span', '', 'Connection lost');
      hidden.hidden = true;
      const tip = el('button');
      tip.title = 'Close the panel';
      E('spane').append(hidden, tip);
    });
    assert.deepEqual(await strayEnglish(ui), ['Connection log', 'Nothing here yet.', 'Close the panel']);
    await ui.eval(() => showPrivacy('fr'));
    await ui.eval(() => E('spane').replaceChildren());
    assert.deepEqual(await strayEnglish(ui), [], 'the privacy notice in French');
  });
});
