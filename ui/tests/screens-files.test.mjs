// Screens of files and kept conversations in French, for a person to look
// at, each checked for stray English: uploads under way and failed, download
// buttons in each state, a stored conversation, and the backup tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const AT = Date.parse('2025-03-14T08:00:00Z') / 1000;

test('files, downloads, a stored conversation and the backup tab in French', async () => {
  const stand = new Stand()
    .answer('is_running', { value: true })
    .answer('conv_events', { value: [[AT, 'user', 'Peux-tu relire le module de paiement ?'], [AT + 5, 'text', 'Voici ce que j’ai trouvé : trois fonctions sans test.']] })
    .answer('backup_list', { value: [{ name: 'quarn-backup-20250314-092653.tgz', size: 3250000 }, { name: 'quarn-backup-20250313-080102.tgz', size: 3100000 }] });
  const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'fr', backupDir: '/home/u/Sauvegardes', backupKeep: 5, backupDay: '20250313' }) };
  await withPage(browser, { stand, storage }, async ui => {
    await ui.eval(() => {
      closeSettings();
      account = { cloud: true };
      online = true;
      const rec = (name, state, sent, size, error) => ({ id: newId('f'), path: '/home/u/' + name, name, size, sent, state, remote: '', error, node: null });
      uploads.push(rec('rapport-annuel.pdf', 'sending', 1200000, 2600000, ''), rec('donnees.csv', 'waiting', 0, 52000, ''),
        rec('archive.zip', 'error', 0, 9000000, serverText('no answer from the server')));
      const done = rec('notes.txt', 'done', 2048, 2048, '');
      done.remote = 'uploads/notes.txt';
      uploads.push(done);
      drawAttachments();
    });
    await ui.shot('files-uploads-fr');
    assert.deepEqual(await strayEnglish(ui), []);

    await ui.eval(() => {
      for (const [p, rec] of [['out/a.zip', null], ['out/b.zip', { state: 'getting', got: 400000, size: 1000000 }],
        ['out/c.zip', { state: 'done', got: 1, size: 1, local: '/home/u/Téléchargements/c.zip' }],
        ['out/d.zip', { state: 'error', error: serverText('a part arrived damaged; download the file again') }]]) {
        if (rec) downloads.set(p, rec);
        drawFile({ path: p, name: p.slice(4), size: 1000000 });
      }
      drawDownloads();
    });
    await ui.shot('files-downloads-fr');
    assert.deepEqual(await strayEnglish(ui), []);

    await ui.eval(id => {
      try { lastUsage = { me: 'owner_7', cloud: true, move_min: 30 }; } catch (e) { window.lastUsage = { me: 'owner_7', cloud: true, move_min: 30 }; }
      localConvs = [{ id, title: 'Relecture du paiement', updated_at: 1, created_at: 1, folder: null, archived: false, size: 5300000, local: true }];
      current = id;
      // The list marks it as kept here.
      if (typeof drawList === 'function') drawList();
      return openLocal(id);
    }, ID);
    await ui.settle();
    await ui.shot('files-stored-conversation-fr');
    assert.deepEqual(await strayEnglish(ui), []);

    await ui.eval(() => { lb.error = serverText('a part arrived damaged'); openSettings('backup'); });
    await ui.settle();
    await ui.shot('files-backup-tab-fr');
    assert.deepEqual(await strayEnglish(ui), []);
  });
});
