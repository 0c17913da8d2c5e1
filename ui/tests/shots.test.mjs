// Screenshots for a person to look at (build/ui-shots/): the gallery and the
// window's skeleton in each look, light and dark, at two window sizes, and
// the privacy notice in each language. Nothing compares them, so they run
// under the label "shots", which scripts/test leaves out; they fail only on
// page errors.
import { test, before, after } from 'node:test';
import { launch, withPage, inBatches } from './harness.mjs';
import { withGallery } from './style-kit.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const LOOKS = ['official', 'workbench', 'starry', 'cloud'];
const THEMES = ['light', 'dark'];
const SIZES = [[1180, 780], [560, 420]];
const CELLS = LOOKS.flatMap(look => THEMES.flatMap(theme => SIZES.map(size => [look, theme, size])));

test('the gallery in each look, theme and size', async () => {
  await inBatches(CELLS, async ([look, theme, [width, height]]) => {
    await withGallery(browser, { look, theme, viewport: { width, height }, colorScheme: theme }, async ui => {
      // Still pictures: a long page with endless animations is slow to take.
      await ui.shot(`style-gallery-${look}-${theme}-${width}x${height}`, { fullPage: true, animations: 'disabled', timeout: 120000 });
    });
  }, 2);
});

test('the window in each look, theme and size', async () => {
  await inBatches(CELLS, async ([look, theme, [width, height]]) => {
    const storage = { 'varnel-prefs': JSON.stringify({ look, theme, lang: 'zh' }) };
    await withPage(browser, { storage, viewport: { width, height }, colorScheme: theme }, async ui => {
      // The setting of the look may have moved the theme (dark looks); show the asked one.
      await ui.eval(t => { document.documentElement.dataset.theme = t; }, theme);
      await ui.shot(`style-window-${look}-${theme}-${width}x${height}`, { animations: 'disabled' });
    });
  }, 4);
});

test('the notice in each language, wide and narrow, for a person to look at', async () => {
  for (const [width, height] of [[1180, 780], [560, 420]]) {
    await withPage(browser, { privacy: false, viewport: { width, height } }, async ui => {
      for (const lang of ['fr', 'zh', 'en']) {
        await ui.page.click(`.privlangs [data-lang="${lang}"]`);
        await ui.shot(`privacy-${lang}-${width}x${height}`, { fullPage: true });
      }
    });
  }
});
