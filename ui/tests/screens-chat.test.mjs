// Screens of the conversation's rendering, in French, for a person to look at
// (build/ui-shots/): a rich reply, a step group open and closed, a step card
// with its diff, and each kind of card; nothing shown may be hard-coded English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const REPLY = [
  '## Ce que j\'ai changé',
  '',
  'J\'ai corrigé **le calcul** dans `src/parse.rs:42` et ajouté un test à `tests/parse_test.rs`. Voir aussi la [documentation](https://docs.example/parse) ou https://docs.example/faq.',
  '',
  '- la fonction *parse* refuse une entrée vide',
  '  - message d\'erreur plus clair',
  '- [x] tests verts',
  '1. construire',
  '2. lancer',
  '',
  '| fichier | lignes | état |',
  '|---|---:|:--|',
  '| `src/parse.rs` | +12 | ~~ancien~~ corrigé |',
  '| `README.md` | +3 | ok |',
  '',
  '```rust',
  '// lit un nombre',
  'pub fn parse(s: &str) -> Result<u32, Error> {',
  '    let n = s.trim().parse::<u32>()?;',
  '    if n > 0xFF { return Err(Error::new("trop grand")); }',
  '    Ok(n * 2)',
  '}',
  '```',
  '> Remarque : rien d\'autre n\'a bougé.',
].join('\n');

test('a rich reply, steps, a step card with its diff and each card kind in fr', async () => {
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { value: null });
  const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'fr' }) };
  await withPage(browser, { stand, storage }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    const look = async name => {
      await ui.shot(`${name}-fr`);
      assert.deepEqual(await strayEnglish(ui), [], name);
    };
    await ui.eval(text => {
      E('chatview').classList.remove('fresh');
      msgs.textContent = '';
      const user = el('div', 'm user');
      user.textContent = 'Corrige le calcul dans parse.rs, il plante sur une entrée vide.';
      msgs.appendChild(user);
      newTurn();
      const g = group();
      const call = (raw, k) => {
        const d = el('details', 'tool');
        d.dataset.k = k;
        const s = el('summary');
        s.textContent = toolLine(raw);
        const pre = el('pre');
        pre.textContent = raw;
        d.append(s, pre);
        g.querySelector('.list').appendChild(d);
      };
      call('fs_read({"path":"src/parse.rs"})', 'read');
      call('fs_search({"pattern":"parse(","path":"src"})', 'read');
      call('exec({"command":"cargo test","background":false})', 'run');
      const card = stepCard({ title: 'Edit(src/parse.rs)', name: 'Edit', path: 'src/parse.rs',
        old: 'pub fn parse(s: &str) -> u32 {\n    s.parse().unwrap()\n}', new: 'pub fn parse(s: &str) -> Result<u32, Error> {\n    let n = s.trim().parse::<u32>()?;\n    Ok(n * 2)\n}' });
      g.querySelector('.list').appendChild(card);
      stepEnd(card, { text: 'Le fichier src/parse.rs a été modifié.' });
      const bash = stepCard({ title: 'Bash(cargo test)', name: 'Bash', command: 'cargo test' });
      g.querySelector('.list').appendChild(bash);
      stepEnd(bash, { text: 'running 4 tests\ntest parse_empty ... ok\ntest parse_big ... ok\ntest parse_ok ... ok\ntest result: ok', lines: 9 });
      bash.open = true;
      card.open = true;
      updateGroup();
      closeTurnGroup();
      const m = el('div', 'm ai', md(text));
      m.dataset.raw = text;
      addToView(m);
      copyable(m);
      speakable(m);
      noteEdit('src/parse.rs', 12, 3);
      noteEdit('tests/parse_test.rs', 20);
    }, REPLY);
    await look('chat-reply-steps-open');
    await ui.eval(() => closeTurn({ ms: 65000 }));
    await look('chat-steps-closed');

    await ui.eval(() => {
      msgs.textContent = '';
      current = 'c1';
      renderCard('question', JSON.stringify({ id: 1, questions: [
        { header: 'Base', question: 'Quelle base de données ?', options: [{ label: 'PostgreSQL', description: 'déjà installée' }, { label: 'SQLite' }] },
        { question: 'Quelles tables migrer ?', multiSelect: true, options: [{ label: 'users' }, { label: 'orders' }, { label: 'logs' }] },
      ] }));
      renderCard('question', JSON.stringify({ id: 2, questions: [{ question: 'On continue ?', options: [{ label: 'Oui' }, { label: 'Non' }] }] }));
    });
    await ui.page.click('.qcard[data-qid="1"] .opt >> nth=0');
    await ui.page.click('.qcard[data-qid="1"] .opt >> nth=3');
    await look('card-questions');
    await ui.eval(() => {
      closeCard(JSON.stringify({ id: 2, answers: { 'On continue ?': 'Oui' } }));
      renderCard('plan', JSON.stringify({ id: 3, plan: '1. Lire `src/parse.rs`\n2. Ajouter le cas **vide**\n3. Lancer les tests' }));
      renderCard('approve', JSON.stringify({ id: 4, title: 'Bash(rm -rf target)', name: 'Bash', command: 'rm -rf target' }));
      renderCard('approve', JSON.stringify({ id: 5, title: 'Edit(src/lib.rs)', name: 'Edit', old: 'mod a;\nmod b;', new: 'mod a;\nmod parse;\nmod b;' }));
    });
    await ui.page.click('.qcard[data-qid="3"] .ghost');
    await look('card-plan-approve');
    await ui.eval(() => { expireCards(); });
    await look('card-settled');
  });
});
