// Helpers of the style sheet's tests: the gallery page (ui/tests/gallery.html,
// the markup of every styled class and state, served beside the built
// style.css), switching looks without the page script, and reading computed
// colours as numbers.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, ORIGIN } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const GALLERY = readFileSync(join(here, 'gallery.html'), 'utf8');

// The gallery in a fresh page. look: 'official' | 'workbench' | 'starry' |
// 'cloud'; theme: the root's data-theme.
export async function openGallery(browser, opts = {}) {
  const ui = await openPage(browser, { ...opts, load: false, files: { 'gallery.html': GALLERY } });
  await ui.page.goto(ORIGIN + '/gallery.html');
  await setLook(ui, opts.look || 'official', opts.theme || 'system');
  return ui;
}

export async function withGallery(browser, opts, fn) {
  const ui = await openGallery(browser, opts);
  try {
    await fn(ui);
    ui.assertClean();
  } finally {
    await ui.close();
  }
}

// What the page script does for a look (classes on the body, the theme on
// the root), done directly so the sheet is checked on its own.
export function setLook(ui, look, theme) {
  return ui.eval(([look, theme]) => {
    document.documentElement.dataset.theme = theme;
    const b = document.body.classList;
    b.toggle('cloud', look === 'cloud');
    b.toggle('starry', look === 'starry');
    b.toggle('glass', look === 'starry');
  }, [look, theme]);
}

// Installs window.__css in the page: colour parsing, token resolution and
// computed-style reading, shared by the tests' page-side functions.
export function installKit(ui) {
  return ui.eval(() => {
    // Any computed colour as [r, g, b, a] with r, g, b in 0..255.
    const rgba = text => {
      let m = text.match(/^rgba?\(([^)]+)\)$/);
      if (m) {
        const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
      }
      m = text.match(/^color\(srgb ([^)]+)\)$/);
      if (m) {
        const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
        return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
      }
      throw new Error('unreadable colour: ' + text);
    };
    const round = c => c.map((v, i) => (i < 3 ? Math.round(v) : Math.round(v * 1000) / 1000));
    // A token's colour as it resolves at an element (the body by default).
    const token = (name, at = document.body) => {
      const probe = document.createElement('i');
      probe.style.color = `var(${name})`;
      at.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return round(rgba(c));
    };
    const style = (sel, pseudo) => {
      const e = typeof sel === 'string' ? document.querySelector(sel) : sel;
      if (!e) throw new Error('no element ' + sel);
      return getComputedStyle(e, pseudo || null);
    };
    const colour = (sel, prop = 'color', pseudo) => round(rgba(style(sel, pseudo)[prop]));
    const rect = sel => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, right: r.right, bottom: r.bottom };
    };
    window.__css = { rgba, round, token, style, colour, rect };
  });
}
