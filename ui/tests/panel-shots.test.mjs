// Screenshots of the side panel for a person to look at (build/ui-shots/
// panel-*.png): each tab docked and floating, a long diff with folds, and the
// tree with touched files, in Chinese and French. In French every screen is
// checked for English left in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ROOT = '/home/ana/quarn-demo';
const TREE = {
  '': [['src', true], ['docs', true], ['README.md', false], ['package.json', false]],
  src: [['app.js', false], ['util.js', false]],
};
const OLD = Array.from({ length: 40 }, (_, i) => `const value${i} = compute(${i});`).join('\n') + '\n';
const NEW = OLD.replace('compute(3)', 'computeFast(3)').replace('compute(30)', 'compute(30, { cache: true })') + 'export default value0;\n';

for (const lang of ['zh', 'fr']) {
  test(`the panel in ${lang}: each tab docked and floating, folds, touched files`, async () => {
    const stand = new Stand().answer('is_running', { value: true })
      .answer('list_dir', args => TREE[args.rel] || [])
      .answer('read_text', args => (args.rel === '.git/HEAD' ? 'ref: refs/heads/main\n' : OLD))
      .answer('mcp_status', { value: [] });
    const storage = {
      'varnel-prefs': JSON.stringify({
        look: 'official', lang, active: 'c1', panel: true,
        connections: [{ id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root: ROOT }],
      }),
    };
    await withPage(browser, { stand, storage }, async ui => {
      await ui.eval(([root, o, n]) => {
        current = 's1';
        sessions = [{ id: 's1', title: 'demo', running: true }];
        convStats.context = 92000;
        const at = Date.now() - 600000;
        const rec = (r, i) => storeRecord({ id: i, root, ok: true, conv: 's1', at: at + i * 30000, ...r });
        rec({ tool: 'exec', command: 'npm test', code: 0, stdout: 'PASS src/app.test.js\nTests: 12 passed\n' }, 1);
        rec({ tool: 'fs_write', path: 'src/util.js', old: null, new: 'export const id = x => x;\n' }, 2);
        rec({ tool: 'exec', command: 'npm run lint', code: 1, stdout: '', stderr: 'src/app.js:3 unused variable\n' }, 3);
        rec({ tool: 'fs_edit', path: 'README.md', old: 'old line', new: 'new line\nsecond line' }, 4);
        rec({ tool: 'exec', command: 'npm run build', job: 2 }, 5);
        rec({ tool: 'fs_write', path: 'src/app.js', old: o, new: n }, 6);
        openDirs.add('src');
        unseen.output = 3;
      }, [ROOT, OLD, NEW]);
      for (const mode of ['docked', 'floating']) {
        if (mode === 'floating') await ui.eval(() => { prefs.panelFloat = { x: null, y: null, h: null }; drawFloatButton(); placeFloat(); });
        for (const tab of ['info', 'files', 'changes', 'output']) {
          await ui.eval(tab => { ptab = tab; drawPanel(); }, tab);
          await ui.settle();
          if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], `${tab} ${mode}`);
          await ui.shot(`panel-${lang}-${tab}-${mode}`, { animations: 'disabled' });
        }
      }
      // The closed panel with its badge, and the file viewer.
      await ui.eval(() => { viewing = 'src/app.js'; ptab = 'files'; drawPanel(); });
      await ui.settle();
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], 'viewer');
      await ui.shot(`panel-${lang}-viewer-floating`, { animations: 'disabled' });
      await ui.eval(() => { unseen.changes = 120; setPanel(false); });
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], 'closed');
      await ui.shot(`panel-${lang}-closed`, { animations: 'disabled', clip: { x: 880, y: 0, width: 300, height: 80 } });
    });
  });
}
