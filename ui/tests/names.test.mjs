// Names from outside (file names, paths, titles, the account's name) are
// shown with their bidirectional and invisible controls visible, in each
// place that shows one, so a name cannot pose as another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, SPOOFS, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const CONTROLS = /[\u00AD\u061C\u200B\u200C\u200E\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/;

test('shownName: every control visible, emoji joiners kept, other text as it is', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    const cases = [...SPOOFS, ...HOSTILE.map(h => [h, h]), ['', ''], [null, ''], [7, '7']];
    assert.deepEqual(await ui.eval(list => list.map(([v]) => shownName(v)), cases), cases.map(c => c[1]));
  });
});

test('each place that shows an outside name shows its controls', async () => {
  const [name, shown] = SPOOFS[0];
  const path = '/home/ana/' + name;
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { value: null });
  await withPage(browser, { stand, storage: english({ folders: [path], lastFolder: path }) }, async ui => {
    const got = await ui.eval(([name, path]) => {
      closeSettings();
      const out = {};
      const grab = (key, node) => { out[key] = node ? [node.textContent, node.title || ''] : null; };
      // The conversation list, the title bar and the tab strip.
      sessions = [{ id: 'c1', title: name, folder: path, updated_at: 1741944000 }, { id: 'c2', title: 'other', updated_at: 1741944000 }];
      current = 'c1';
      drawList();
      grab('row', document.querySelector('.conv .t'));
      out.rowTip = document.querySelector('.conv').title;
      grab('titlebar', E('convtitle'));
      prefs.tabs = ['c1', 'c2'];
      current = 'c2';
      drawTabs();
      grab('tab', document.querySelector('#tabstrip .tab .t'));
      current = 'c1';
      // The folder chip and its menu.
      grab('folder', E('foldername'));
      out.folderTip = E('folderchip').title;
      E('folderchip').click();
      grab('folderMenu', document.querySelector('.menu.folders button'));
      closeMenu();
      // A file being sent, the uploads of a sent message, a handed-over file and a step's line.
      uploads.push({ id: 'f1', path, name, size: 3, sent: 0, state: 'waiting' });
      drawAttachments();
      grab('upload', document.querySelector('#attachments .filechip'));
      grab('sentFiles', fileChips([path]).firstChild);
      render('file', JSON.stringify({ path, name }));
      grab('fileCard', msgs.querySelector('.filecard'));
      out.toolLine = toolLine(JSON.stringify({}).replace('{}', 'fs_read(' + JSON.stringify({ path }) + ')'));
      // The side panel's changes and a viewer's head.
      storeRecord({ root: path, tool: 'fs_write', path: name, old: 'a', new: 'b', ok: true, at: 1 });
      ptab = 'changes';
      setPanel(true);
      grab('change', document.querySelector('#pbody .pcard .pth'));
      grab('viewer', fileHead(path, path, null).querySelector('.ptitle'));
      // A ticket's subject and the account's name.
      onBilling('tk_list', JSON.stringify({ on: true, tickets: [{ id: 5, subject: name, state: 'open', updated_at: 1 }] }));
      openSettings('support');
      grab('ticket', E('spane').querySelector('.setting b'));
      closeSettings();
      prefs.connections[0].name = name;
      drawAccount();
      grab('account', E('acctname'));
      return out;
    }, [name, path]);
    for (const [where, v] of Object.entries(got)) {
      const text = Array.isArray(v) ? v.join(' | ') : String(v);
      assert.ok(v !== null, where + ' was drawn');
      assert.ok(text.includes(shown) && !CONTROLS.test(text), where + ': ' + text);
    }
    assert.equal(await pwned(ui.page), false);
  });
});
