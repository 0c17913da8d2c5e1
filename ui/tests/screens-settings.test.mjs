// Screens of the settings tabs, the account menu and the add dialog, in
// Chinese and French, for a person to look at (build/ui-shots/); in French
// nothing shown may be hard-coded English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { runningStand, conn } from './settings-kit.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const NOW = Date.parse('2025-03-14T10:00:00Z') / 1000;

// The server's answers as the chat intake stores them.
function fill(now) {
  const summary = k => ({ requests: 12 * k, input: 40000 * k, cache_write: 9000 * k, cache_read: 310000 * k, output: 7000 * k, compactions: 0, cost_usd: 0.84 * k });
  online = true;
  account = {
    cloud: true, logged_in: true, method: 'claude.ai', subscription: 'max', tier: 'default_claude_max_20x',
    org_name: 'Atelier Nord', org_id: 'org_0123456789abcdef', renews_on: '2025-04-02', login_expires_at: now + 8 * 86400,
    token: { tail: 'x9Qa', saved_at: now - 86400, ends_about: now + 300 * 86400 }, ask_button: 'Demander un accès',
  };
  cloud = { running: true, folder: '/work/ana', files: { used: 734003200, quota: 10737418240, file_max: 104857600 } };
  shop = {
    plans: [{ id: 'm1', name: '30 jours', days: 30, price: '9 €' }, { id: 'm3', name: '90 jours', days: 90, price: '' }],
    orders: [{ id: 41, plan: 'm1', at: now - 3 * 86400, status: 'pending' }, { id: 40, plan: 'm1', at: now - 40 * 86400, status: 'done' }],
  };
  ccValues = { autoCompactEnabled: true, autoCompactWindow: 200000, fallbackModel: ['sonnet', 'haiku'], language: 'french', attribution: false };
  instText = 'Réponds toujours brièvement.\nLance les tests avant de conclure.';
  instNotice = t('set.saved');
  plugins = {
    installed: [{ id: 'review', name: 'code-review', version: '1.2.0', official: true }, { id: 'x', name: 'local-tools', version: '' }],
    found: [{ id: 'lint', name: 'lint-fix', version: '0.4.1', description: 'Fixes lint errors after each edit.', installed: false },
      { id: 'review', name: 'code-review', version: '1.2.0', description: 'Reviews the changes before each commit.', installed: true }],
    total: 57, q: '', notice: '',
  };
  lastUsage = { today: summary(1), week: summary(6), month: summary(21), budget_usd: 5 };
  prefs.mcp = [{ name: 'files', command: 'npx -y files-mcp --root /home/ana' }, { name: 'web', url: 'http://127.0.0.1:9000/mcp', env: { A: '1' } },
    { name: 'off one', command: 'x', off: true }, { name: 'unity', command: '' }];
}

function fillBilling(now) {
  onBilling('sub_state', JSON.stringify({
    ends_on: '2025-05-01', days_left: 48, can_upgrade: true, can_renew: true, expires_at: now + 48 * 86400,
    plan: { name: 'Standard', tier: 's', cpus: 2, mem_gb: 4, disk_gb: 20, fits: 'web projects' },
    orders: [{ plan: 'Standard', months: 1, price: '9 €', paid_at: now - 86400, state: 'paid', end: now + 29 * 86400, invoice: 'F-2025-0042' },
      { plan: 'Standard', months: 3, price: '25 €', paid_at: now - 2 * 86400, test: true, state: 'review' }],
  }));
  onBilling('tk_list', JSON.stringify({
    on: true,
    tickets: [{ id: 12, subject: 'Le conteneur ne démarre pas', state: 'open', last_by: 'support', updated_at: now - 3600, unread: 2 },
      { id: 9, subject: 'Facture', state: 'closed', last_by: 'me', updated_at: now - 9 * 86400, unread: 0 }],
  }));
}

for (const lang of ['zh', 'fr']) {
  test(`settings tabs, account menu and add dialog in ${lang}`, async () => {
    const stand = runningStand().answer('mcp_status', {
      value: [{ name: 'files', state: 'ready', tools: ['read_file', 'write_file', 'list_dir'] },
        { name: 'web', state: 'failed', error: 'connect ECONNREFUSED 127.0.0.1:9000', tools: [] }, { name: 'unity', state: 'connecting', tools: [] }],
    });
    const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang, connections: [conn({ name: 'Atelier' }), conn({ id: 'c2', name: 'Test' })] }) };
    await withPage(browser, { stand, storage }, async ui => {
      await ui.page.clock.pauseAt(NOW * 1000);
      await ui.eval(fill, NOW);
      await ui.eval(fillBilling, NOW);
      // The Claude Code table speaks English to a French page, by design.
      const ccEnglish = new Set(await ui.eval(() => CC.flatMap(g => [g.name, ...(g.tips || []), ...g.fields.flatMap(f => [f.title, f.detail])]).map(x => x.en)));
      const look = async name => {
        await ui.shot(`settings-${name}-${lang}`);
        if (lang === 'fr') assert.deepEqual((await strayEnglish(ui)).filter(s => !ccEnglish.has(s)), [], name);
      };
      for (const tab of ['mcp', 'notify', 'display', 'shortcuts', 'claude', 'plugins', 'instructions', 'account', 'subscription', 'support', 'usage']) {
        await ui.eval(tab => openSettings(tab), tab);
        await ui.settle();
        await look(tab);
      }
      await ui.eval(() => openSettings('shortcuts'));
      await ui.page.click('#spane .kbd');
      await look('shortcuts-recording');
      await ui.page.keyboard.press('Escape');

      await ui.eval(() => { account.cloud = false; account.logged_in = false; openSettings('account'); });
      await look('account-admin');
      await ui.eval(() => { account.cloud = true; account.login_url = 'https://claude.example/oauth'; renderSettings(); document.querySelector('#spane details').open = true; });
      await look('account-signin');

      await ui.eval(() => onBilling('tk_thread', JSON.stringify({
        ticket: { id: 12, subject: 'Le conteneur ne démarre pas', state: 'open' },
        msgs: [{ by: 'me', at: Date.now() / 1000 - 7200, text: 'Depuis ce matin le conteneur reste en « préparation ».' },
          { by: 'support', at: Date.now() / 1000 - 3600, text: 'Merci, nous regardons. Pouvez-vous réessayer maintenant ?' }],
      })));
      await ui.eval(() => openSettings('support'));
      await look('support-thread');

      await ui.eval(() => closeSettings());
      await ui.page.click('#acctbtn');
      await look('account-menu');
      await ui.eval(() => addAccount());
      await look('account-add');
      await ui.eval(() => showShortcuts());
      await look('shortcut-card');
    });
  });
}
