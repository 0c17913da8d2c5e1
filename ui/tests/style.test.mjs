// The style sheet: how it is written, the tokens of each theme and look, the
// accent, glass, the window frame's geometry and reduced motion. Components
// are checked in gallery.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches, readBuilt } from './harness.mjs';
import { withGallery, installKit } from './style-kit.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const SHEET = readBuilt('style.css').toString();

// Declarations of the built sheet as [selector, property, value].
function declarations(css) {
  const out = [];
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const stack = [];
  let buf = '';
  for (const ch of text) {
    if (ch === '{') { stack.push(buf.trim()); buf = ''; }
    else if (ch === '}') {
      for (const d of buf.split(';')) {
        const i = d.indexOf(':');
        if (i > 0) out.push([stack.at(-1), d.slice(0, i).trim(), d.slice(i + 1).trim()]);
      }
      stack.pop();
      buf = '';
    } else if (ch === ';' && stack.length && /^@/.test(buf.trim()) && !stack.at(-1)) { buf = ''; }
    else buf += ch;
  }
  return out;
}

test('the sheet: colours only from tokens, the -webkit- forms beside the standard ones, !important only for [hidden]', () => {
  const decls = declarations(SHEET);
  assert.ok(decls.length > 500, 'the sheet parsed');
  const literal = /#[0-9a-f]{3,8}\b|\b(rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|\b(white|black|red|green|blue|gray|grey|orange|yellow)\b/i;
  const colourProps = /^(color|background|background-color|background-image|border(-(top|right|bottom|left))?(-color)?|outline(-color)?|box-shadow|text-shadow|fill|stroke|caret-color|accent-color|text-decoration(-color)?|column-rule|-webkit-text-fill-color|filter)$/;
  const offenders = decls.filter(([, p, v]) => !p.startsWith('--') && colourProps.test(p) && literal.test(v.replace(/url\([^)]*\)|var\([^)]*\)/g, '')));
  assert.deepEqual(offenders, [], 'a rule writes a colour of its own instead of a token');

  // WebKitGTK needs the prefixed forms; a rule with only one form works in one engine.
  const pairs = [['background-clip', '-webkit-background-clip', /text/], ['mask', '-webkit-mask', /./],
    ['mask-image', '-webkit-mask-image', /./], ['backdrop-filter', '-webkit-backdrop-filter', /./]];
  for (const [std, pre, when] of pairs) {
    const bySel = sel => decls.filter(([s, p, v]) => s === sel && when.test(v));
    for (const [sel, p] of decls) {
      if (p === std && bySel(sel).some(([, q]) => q === std)) {
        assert.ok(bySel(sel).some(([, q]) => q === pre), `${sel}: ${std} without ${pre}`);
      }
      if (p === pre) assert.ok(bySel(sel).some(([, q]) => q === std), `${sel}: ${pre} without ${std}`);
    }
  }
  const important = decls.filter(([, , v]) => /!important/.test(v));
  assert.deepEqual(important.map(([s]) => s), ['[hidden]']);
  // The cloud look's tokens live on the body, never on the root.
  assert.ok(!decls.some(([s, p]) => /:root|html/.test(s) && p === '--grad'));
});

// The colour tokens of each set, as the sheet must resolve them.
const DARK = {
  '--bg': '#1f1e1c', '--side': '#181816', '--sidefg': '#e6e4df', '--panel': '#2a2926', '--panel2': '#33322e',
  '--line': '#34332f', '--fg': '#ecebe7', '--muted': '#a8a59e', '--faint': '#77746d', '--field': '#2a2926',
  '--code': '#262522', '--userbg': '#33322e', '--sel': 'rgba(255,255,255,.08)', '--hover': 'rgba(255,255,255,.05)',
  '--accent': '#f0823a', '--accentfg': '#1b1a18', '--ok': '#4cc38a', '--warn': '#e2b53d', '--err': '#ff6b72',
  '--errbg': 'rgba(255,107,114,.1)', '--warnbg': 'rgba(226,181,61,.1)', '--tk-k': '#d38ad0', '--tk-s': '#8fca8a',
  '--tk-n': '#e8a66a',
};
const LIGHT = {
  '--bg': '#fbfaf8', '--side': '#f3f2ee', '--sidefg': '#2a2925', '--panel': '#ffffff', '--panel2': '#f1efea',
  '--line': '#e7e4de', '--fg': '#22211e', '--muted': '#6f6c65', '--faint': '#a19e96', '--field': '#ffffff',
  '--code': '#f4f2ee', '--userbg': '#efede8', '--sel': 'rgba(0,0,0,.065)', '--hover': 'rgba(0,0,0,.04)',
  '--accent': '#e5702a', '--accentfg': '#ffffff', '--ok': '#1f9d5c', '--warn': '#a87300', '--err': '#d23a43',
  '--errbg': '#fdeced', '--warnbg': '#fff6e0', '--tk-k': '#a8458f', '--tk-s': '#2f7d42', '--tk-n': '#a85a16',
};
const CLOUD = {
  '--bg': '#0a0a0a', '--side': 'rgba(12,12,15,.82)', '--sidefg': '#d4d4d8', '--panel': '#131317', '--panel2': '#1b1b21',
  '--line': '#232329', '--fg': '#f4f4f5', '--muted': '#a1a1aa', '--faint': '#63636b', '--field': '#111114',
  '--code': '#141418', '--userbg': '#1c1a22', '--sel': 'rgba(255,94,142,.12)', '--hover': 'rgba(255,255,255,.05)',
  '--accent': '#ff5e8e', '--accentfg': '#ffffff',
};

// Equal colours; alpha is stored in 8 bits.
const same = (a, b) => a.slice(0, 3).every((v, i) => v === b[i]) && Math.abs(a[3] - b[3]) <= 0.004;

function rgba(text) {
  const h = text.match(/^#([0-9a-f]{6})$/i);
  if (h) return [0, 2, 4].map(i => parseInt(h[1].slice(i, i + 2), 16)).concat(1);
  const m = text.match(/^rgba\((\d+),(\d+),(\d+),([\d.]+)\)$/);
  return [+m[1], +m[2], +m[3], +m[4]];
}

test('tokens in every cell of theme × colour scheme × look; the system theme follows the computer at once', async () => {
  await withGallery(browser, {}, async ui => {
    await installKit(ui);
    for (const look of ['official', 'cloud']) {
      for (const theme of ['system', 'light', 'dark']) {
        for (const scheme of ['light', 'dark']) {
          // The scheme changes under a loaded page, with no script of ours running.
          await ui.emulate({ colorScheme: scheme });
          await ui.eval(([look, theme]) => {
            document.documentElement.dataset.theme = theme;
            document.body.classList.toggle('cloud', look === 'cloud');
          }, [look, theme]);
          const light = theme === 'light' || (theme === 'system' && scheme === 'light');
          const want = { ...(light ? LIGHT : DARK), ...(look === 'cloud' ? CLOUD : {}) };
          const cell = `${look} look, ${theme} theme, ${scheme} computer`;
          const got = await ui.eval(names => Object.fromEntries(names.map(n => [n, __css.token(n)])), Object.keys(want));
          for (const [name, value] of Object.entries(want)) {
            assert.ok(same(got[name], rgba(value)), `${cell}: ${name} is ${got[name]}, want ${value}`);
          }
          // The cloud's tokens sit on the body: the root keeps the theme's.
          const root = await ui.eval(() => __css.token('--bg', document.documentElement));
          assert.ok(same(root, rgba((light ? LIGHT : DARK)['--bg'])), `${cell}: the root's --bg`);
          // And components take them: the body's own background.
          const bodyBg = await ui.eval(() => __css.colour('body', 'backgroundColor'));
          if (look === 'official') assert.ok(same(bodyBg, rgba(want['--bg'])), `${cell}: body background`);
        }
      }
    }
  });
});

test('a chosen accent reaches every use, with dark text on it above luminance 0.4; the cloud look keeps its own', async () => {
  // #aaaaaa has luminance 0.402, #a9a9a9 0.397.
  const CASES = [['#aaaaaa', 'official', [27, 26, 24, 1]], ['#a9a9a9', 'official', [255, 255, 255, 1]],
    ['#aaaaaa', 'cloud', null]];
  await inBatches(CASES, async ([accent, look, fg]) => {
    await withPage(browser, { storage: { 'varnel-prefs': JSON.stringify({ look, theme: 'dark', accent }) } }, async ui => {
      await installKit(ui);
      const got = await ui.eval(() => ({
        send: __css.colour('#send', 'backgroundColor'),
        sendImage: __css.style('#send').backgroundImage,
        sendFg: __css.colour('#send'),
        link: __css.token('--accent'),
        root: document.documentElement.style.getPropertyValue('--accent'),
      }));
      assert.equal(got.root, accent, 'the page script wrote the choice on the root');
      if (look === 'cloud') {
        assert.deepEqual(got.link, [255, 94, 142, 1], 'the cloud keeps its pink');
        assert.match(got.sendImage, /^linear-gradient/, 'the send button wears the gradient');
        assert.deepEqual(got.sendFg, [255, 255, 255, 1]);
      } else {
        assert.deepEqual(got.send, rgba(accent), `${accent}: the send button`);
        assert.deepEqual(got.link, rgba(accent));
        assert.deepEqual(got.sendFg, fg, `${accent}: text on the accent`);
      }
    });
  });
});

test('glass: each surface mixed by the opacity, every raised mix capped at 100%', async () => {
  // surface -> [token, offset from G in points]
  const SURFACES = {
    '.rail': ['--side', -10], '.sidebar': ['--side', -10], '.main': ['--bg', 0], '#panel': ['--side', -6],
    '.snav': ['--side', -6], '.settings': ['--bg', 8], '#tabstrip .tab.cur': ['--panel', null],
  };
  await withPage(browser, { storage: { 'varnel-prefs': JSON.stringify({ look: 'official', theme: 'dark' }) } }, async ui => {
    await installKit(ui);
    await ui.eval(() => {
      document.body.classList.add('glass');
      E('panel').hidden = false;
      E('settingsview').classList.add('show');
      E('tabstrip').hidden = false;
      E('tabstrip').innerHTML = '<div class="tab cur"><span class="t">a</span></div>';
    });
    for (const g of [40, 78, 100]) {
      await ui.eval(g => document.documentElement.style.setProperty('--glassop', g + '%'), g);
      for (const [sel, [token, off]] of Object.entries(SURFACES)) {
        const [got, base] = await ui.eval(([sel, token]) => [__css.colour(sel, 'backgroundColor'), __css.token(token)], [sel, token]);
        const alpha = off === null ? 0.85 : Math.min(100, g + off) / 100;
        assert.deepEqual(got.slice(0, 3), base.slice(0, 3), `${sel} at ${g}%: the token's colour`);
        assert.ok(Math.abs(got[3] - alpha) < 0.002, `${sel} at ${g}%: opacity ${got[3]}, want ${alpha}`);
      }
      // The floating panel: G + 10, capped, over a blur.
      await ui.eval(() => E('panel').classList.add('float'));
      const [fl, bg, blur] = await ui.eval(() => [__css.colour('#panel', 'backgroundColor'), __css.token('--bg'), __css.style('#panel').backdropFilter]);
      assert.ok(Math.abs(fl[3] - Math.min(100, g + 10) / 100) < 0.002, `floating panel at ${g}%: ${fl[3]}`);
      assert.deepEqual(fl.slice(0, 3), bg.slice(0, 3));
      assert.equal(blur, 'blur(24px) saturate(1.3)');
      await ui.eval(() => E('panel').classList.remove('float'));
    }
    // Reading comes first: the composer stays solid.
    const composer = await ui.eval(() => __css.colour('.composer', 'backgroundColor'));
    assert.equal(composer[3], 1);
  });
});

// The frame at several window sizes, on the real page.
test('the frame: sidebar widths, the message column, the panel cap, the narrow-column rules', async () => {
  const prefs = { 'varnel-prefs': JSON.stringify({ look: 'official', theme: 'light' }) };
  const CASES = [
    ['sidebar at 1000 px', 1000, () => ({ side: E('side').getBoundingClientRect().width }), { side: 220 }],
    ['sidebar at 1001 px', 1001, () => ({ side: E('side').getBoundingClientRect().width }), { side: 264 }],
    ['a dragged sidebar at 1000 px', 1000, () => { E('side').style.width = '300px'; return { side: E('side').getBoundingClientRect().width }; }, { side: 300 }],
    ['a dragged sidebar at 1600 px', 1600, () => { E('side').style.width = '300px'; return { side: E('side').getBoundingClientRect().width }; }, { side: 300 }],
    ...[[1400, 760, 320], [700, 644, 28]].map(([main, col, pad]) => [`a ${main} px main area`, main + 52 + 264, () => {
      const m = document.createElement('div');
      m.className = 'm ai';
      m.textContent = '回答';
      E('msgs').append(m);
      const r = m.getBoundingClientRect();
      const v = E('chatview').getBoundingClientRect();
      return { main: document.querySelector('.main').getBoundingClientRect().width, col: r.width, left: r.left - v.left, right: v.right - r.right };
    }, { main, col, left: pad, right: pad }]),
    ['a docked panel saved at 700 px in a 1200 px window', 1200, () => {
      E('panel').hidden = false;
      E('panel').style.width = '700px';
      const docked = E('panel').getBoundingClientRect().width;
      E('panel').classList.add('float');
      return { docked, floating: E('panel').getBoundingClientRect().width };
    }, { docked: 504, floating: 700 }],
    ...[[560, true], [561, false]].map(([w, narrow]) => [`a ${w} px conversation view in a wide window`, 1180, w => {
      E('panel').hidden = false;
      E('panel').style.width = (1180 - 52 - 264 - w) + 'px';
      E('quickquota').classList.add('show');
      const crow = getComputedStyle(document.querySelector('.crow'));
      return {
        view: E('chatview').getBoundingClientRect().width,
        wrap: crow.flexWrap,
        quota: getComputedStyle(E('quickquota')).display,
        pad: getComputedStyle(E('msgs')).paddingLeft,
      };
    }, { view: w, wrap: 'wrap', quota: narrow ? 'none' : 'block', pad: narrow ? '14px' : '28px' }, w]),
    ['a 460 px window', 460, () => ({
      wrap: getComputedStyle(document.querySelector('.crow')).flexWrap,
      meta: getComputedStyle(E('convmeta')).display,
    }), { wrap: 'wrap', meta: 'none' }],
    ['the settings page over the tab strip', 1180, () => {
      E('tabstrip').hidden = false;
      E('tabstrip').innerHTML = '<div class="tab cur"><span class="t">a</span></div>';
      E('settingsview').classList.add('show');
      const main = document.querySelector('.main').getBoundingClientRect();
      const s = E('settingsview').getBoundingClientRect();
      const t = E('tabstrip').getBoundingClientRect();
      const hit = document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2);
      return { top: s.top - main.top, covered: E('settingsview').contains(hit) };
    }, { top: 50, covered: true }],
  ];
  await inBatches(CASES, async ([label, width, measure, want, arg]) => {
    await withPage(browser, { storage: prefs, viewport: { width, height: 780 } }, async ui => {
      // The start-up opened the connection tab, which hides the conversation.
      await ui.eval(() => closeSettings());
      assert.deepEqual(await ui.eval(measure, arg), want, label);
    });
  });
});

test('the hidden attribute beats every class that shows', async () => {
  await withPage(browser, {}, async ui => {
    const shown = await ui.eval(() => {
      const pairs = [['update', 'show'], ['settingsview', 'show'], ['halt', 'show'], ['quickquota', 'show'],
        ['working', 'show'], ['locked', 'show'], ['sessionbar', 'show']];
      return pairs.map(([id, cls]) => {
        const e = E(id);
        e.classList.add(cls);
        const before = getComputedStyle(e).display;
        e.hidden = true;
        return [id, before !== 'none', getComputedStyle(e).display];
      });
    });
    for (const [id, showsWithClass, display] of shown) {
      assert.ok(showsWithClass, `${id} shows with its class`);
      assert.equal(display, 'none', `${id} with the hidden attribute`);
    }
  });
});

test('reduced motion: skies and cube stop, work under way slows to 3 s, the tab pulse is still', async () => {
  // [element, pseudo, property, normal, reduced]
  const ROWS = [
    ['body', '::before', 'animationName', 'cloudtw', 'none'],
    ['body', '::after', 'animationName', 'cloudtw', 'none'],
    ['body', '::before', 'opacity', null, '1'],
    ['.cube3d .c3body', null, 'animationName', 'c3float', 'none'],
    ['.cube3d .c3sp.s3', null, 'animationName', 'c3sp', 'none'],
    ['#g-live > summary', null, 'animationDuration', '1.8s', '3s'],
    ['#g-live > summary', '::before', 'animationDuration', '1.2s', '3s'],
    ['#g-think-live > summary', '::before', 'animationDuration', '1.2s', '3s'],
    ['#g-agent > summary', '::before', 'animationDuration', '1.2s', '3s'],
    ['#g-cc-run > summary', '::before', 'animationDuration', '1.2s', '3s'],
    ['#g-bang > summary', '::before', 'animationDuration', '1.2s', '3s'],
    ['#g-liverow .dots i:nth-child(3)', null, 'animationDuration', '1.2s', '3s'],
    ['#g-liverow .dots i:nth-child(3)', null, 'animationDelay', '0.3s', '0.3s'],
    ['#g-tab-run .dot', null, 'animationName', 'tabpulse', 'none'],
  ];
  for (const reducedMotion of ['no-preference', 'reduce']) {
    await withGallery(browser, { look: 'cloud', reducedMotion }, async ui => {
      const got = await ui.eval(rows => rows.map(([sel, pseudo, prop]) =>
        getComputedStyle(document.querySelector(sel), pseudo)[prop]), ROWS);
      ROWS.forEach(([sel, pseudo, prop, normal, reduced], i) => {
        const want = reducedMotion === 'reduce' ? reduced : normal;
        if (want !== null) assert.equal(got[i], want, `${reducedMotion}: ${sel}${pseudo || ''} ${prop}`);
      });
    });
  }
});
