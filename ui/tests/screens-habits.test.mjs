// Screens of the composer's popups, the history search, the "!" bar and run,
// the handover notes and the saved-prompt and scheduled-task tabs, in zh and
// fr, for a person to look at (build/ui-shots/); nothing shown in French may
// be hard-coded English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';
import { Tree } from './tree.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ROOT = '/home/ana/quarn-desktop';
const tree = new Tree({
  '.claude/commands/review.md': '---\ndescription: Relire le diff\n---\nRelis $ARGUMENTS',
  '.claude/skills/pdf/SKILL.md': '---\ndescription: Lire des PDF\n---\n',
  'src/parse.rs': '', 'src/parser/mod.rs': '', 'tests/parse_test.rs': '', 'docs/parsing.md': '', 'README.md': '',
});

async function page(lang, fn) {
  const stand = tree.serve(new Stand().answer('is_running', { value: true }).answer('control', { value: null })
    .answer('run_shell', { value: { code: 1, out: 'error: could not compile `parse`\n' } }), ROOT);
  const storage = {
    'varnel-prefs': JSON.stringify({
      look: 'official', lang, lastFolder: ROOT, folders: [ROOT],
      snippets: [{ n: 'relire', v: 'Relis ce changement avec attention' }, { n: 'tests', v: 'Écris les tests qui manquent' }],
      schedules: [{ id: 's1', n: 'Vérification du matin', v: 'Lance les tests et résume', folder: ROOT, at: '09:00', days: 'weekdays', on: true, last: '2025-03-13' }],
    }),
    'varnel-history': JSON.stringify(['corrige le calcul', 'lance les tests', 'corrige le lexeur']),
  };
  await withPage(browser, { stand, storage }, async ui => {
    await ui.eval(() => {
      closeSettings();
      if (typeof shownFolder !== 'function') window.shownFolder = () => prefs.lastFolder || '';
      current = 'c1';
      sessions = [{ id: 'c1', title: 'Parser', running: false, folder: prefs.lastFolder }];
      resetChat();
      render('user', 'Corrige le calcul dans parse.rs');
      render('text', 'C\'est fait : le calcul est corrigé.');
    });
    await ui.page.focus('#input');
    await fn(ui);
  });
}

const settled = async ui => {
  for (let i = 0; i < 20; i++) {
    await ui.settle();
    if (await ui.eval(() => !fileWalks.size && !customReads.size)) return;
    await new Promise(r => setTimeout(r, 20));
  }
};

for (const lang of ['zh', 'fr']) {
  test(`the composer's popups, the history search and the "!" bar in ${lang}`, async () => {
    await page(lang, async ui => {
      const look = async name => {
        await ui.shot(`${name}-${lang}`);
        if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], name);
      };
      for (const [name, typed] of [['popup-slash', '/'], ['popup-at', 'voir @pars'], ['popup-snip', ';'], ['popup-none', '@zzz']]) {
        await ui.eval(() => { E('input').value = ''; closePopup(); });
        await ui.page.keyboard.type(typed);
        await settled(ui);
        assert.ok(await ui.eval(() => !!popup), name);
        await look(name);
      }
      await ui.eval(() => { E('input').value = ''; closePopup(); });
      await ui.page.keyboard.press('Control+r');
      await ui.page.keyboard.type('corrige');
      await look('history-search');
      await ui.page.keyboard.press('Escape');
      await ui.page.fill('#input', '!cargo build');
      await ui.page.keyboard.press('Enter');
      await ui.settle();
      await ui.page.keyboard.type('!cargo test');
      await look('bang-bar');
    });
  });

  test(`the handover notes and the two tabs in ${lang}`, async () => {
    await page(lang, async ui => {
      const look = async name => {
        await ui.shot(`${name}-${lang}`);
        if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], name);
      };
      await ui.eval(() => {
        render('stats', JSON.stringify({ context: 132000 }));
        idleFor = { id: 'c1', at: Date.now() - 2.5 * 3600000, said: false };
        idleCheck();
        note(t('handoff.ready'));
      });
      await look('handoff-notes');
      await ui.eval(() => openSettings('snippets'));
      await look('tab-snippets');
      await ui.eval(() => openSettings('schedules'));
      await look('tab-schedules');
    });
  });
}
