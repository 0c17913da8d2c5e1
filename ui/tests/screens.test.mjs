// Screens of the connection tab, the consent card, the update box and the
// dialogs, in Chinese and French, for a person to look at (build/ui-shots/);
// in French nothing shown may be hard-coded English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const QR = '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">' +
  '<rect width="21" height="21" fill="#fff"/><path d="M0 0h7v7H0zM14 0h7v7h-7zM0 14h7v7H0zM9 9h3v3H9zM15 15h2v2h-2z" fill="#000"/></svg>';

for (const lang of ['zh', 'fr']) {
  test(`connection tab, consent card, update box and dialogs in ${lang}`, async () => {
    const stand = new Stand().answer('pause', { value: null }).answer('start', { value: null });
    const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang }) };
    await withPage(browser, { stand, storage }, async ui => {
      await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
      const look = async name => {
        await ui.shot(`${name}-${lang}`);
        if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], name);
      };
      // Fresh: nothing to connect to, so the start-up opened the connection tab.
      assert.equal(await ui.eval(() => currentTab), 'connection');
      await look('conn-fresh');

      await ui.eval(() => {
        line('device: wss://10.0.0.7:8443 connected');
        const c = activeConn();
        c.url = 'wss://quarn.example';
        c.name = 'Atelier';
        running = true;
        renderSettings();
      });
      await ui.page.click('#spane .row button:nth-child(2)');
      await ui.stand.emit('varnel-status', 'paused');
      await look('conn-paused');

      for (let i = 0; i < 5; i++) await ui.page.click('#version');
      await ui.page.click('#spane details summary');
      await look('conn-server');

      await ui.eval(() => closeSettings());
      await ui.stand.emit('varnel-consent', { id: 1, tool: 'exec', summary: 'npm test -- --watch=false' });
      await ui.stand.emit('varnel-consent', { id: 2, tool: 'fs_write', summary: 'src/app.js (2.1 KB)' });
      await ui.stand.emitJson('varnel-update', { version: '0.2.0', current: '0.1.38', notes: 'Faster start-up.', platform: 'linux-x86_64', artifact: {} });
      await ui.page.clock.runFor(3000);
      await look('consent-update');

      const dialogs = [
        ['dlg-tell', () => { tell(t('conn.needOne')); }],
        ['dlg-asktext', () => { askText(t('conn.renameAsk'), 'Atelier'); }],
        ['dlg-confirm', () => { askConfirm(t('conn.deleteAsk', { n: 'Atelier' }), t('conv.deleteBtn'), true); }],
        ['dlg-move', () => { expectAnswer('transfer_code'); showTransfer(JSON.stringify({ code: 'QX7P-2M4K-9RTA', until: Date.now() / 1000 + 900 })); }],
        ['dlg-phone', qr => { expectAnswer('mobile_pair'); showPhonePair(JSON.stringify({ svg: qr, url: 'https://m.quarn.example/pair', expires_at: Date.now() / 1000 + 600 })); }],
        ['dlg-report', () => reportDialog()],
        ['dlg-thanks', () => { reportDialog(); reportSent(1042); }],
      ];
      // Each opener returns nothing: a dialog's answer would hold the evaluation.
      for (const [name, open] of dialogs) {
        await ui.eval(open, QR);
        await look(name);
      }
    });
  });
}
