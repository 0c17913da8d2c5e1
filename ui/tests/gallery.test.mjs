// The components of the style sheet, on the gallery page (gallery.html holds
// the markup of every styled class and state): computed values and geometry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { withGallery, installKit, setLook } from './style-kit.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const near = (a, b, what, tol = 0.6) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a}, want ${b}`);

test('shared controls: menus and drop-downs in place, switches, role classes only where they mean something', async () => {
  await withGallery(browser, { theme: 'light' }, async ui => {
    await installKit(ui);
    const g = await ui.eval(() => {
      const r = id => __css.rect(id);
      const sw = on => {
        const e = document.querySelector(on);
        return { w: e.getBoundingClientRect().width, h: e.getBoundingClientRect().height,
          bg: __css.colour(e, 'backgroundColor'), knob: getComputedStyle(e, '::before').transform };
      };
      return {
        anchor: r('#g-menu-anchor'), menu: r('#g-menu'), menuZ: __css.style('#g-menu').zIndex,
        chip: r('#g-sel-chip .selchip'), chipMenu: r('#g-sel-menu'),
        field: r('#g-selfield'), fieldBox: r('#g-selfield .selbox'), fieldMenu: r('#g-selfield-menu'),
        off: sw('#g-switch-off'), on: sw('#g-switch-on'), plain: r('#g-plain-check'),
        accent: __css.token('--accent'), line: __css.token('--line'),
        nativeShown: __css.style('#g-native-select').display, hiddenNative: __css.style('#g-sel-chip select').display,
        plainGhost: __css.colour('#g-find-ghost', 'backgroundColor'), plainPrimary: __css.colour('#g-plain-primary', 'backgroundColor'),
        dlgPrimary: __css.colour('#g-dlg-inline .primary', 'backgroundColor'),
        dlgDanger: [__css.colour('#g-dlg-inline .danger', 'backgroundColor'), __css.colour('#g-dlg-inline .danger')],
        err: __css.token('--err'),
      };
    });
    near(g.menu.bottom, g.anchor.bottom - 38, 'a menu rises from 38 px above its parent\'s bottom');
    near(g.menu.x, g.anchor.x, 'at its left edge');
    assert.ok(g.menu.w >= 280 && g.menu.w <= 420, `menu width ${g.menu.w}`);
    assert.equal(g.menuZ, '10');
    near(g.chipMenu.bottom, g.chip.y - 6, 'a chip\'s menu opens upward, 6 px above');
    near(g.chipMenu.x, g.chip.x, 'aligned to the chip\'s left');
    near(g.fieldMenu.y, g.fieldBox.bottom + 4, 'a field\'s menu with `down` opens 4 px below');
    near(g.fieldMenu.right, g.field.right, 'aligned to the field\'s right');
    assert.ok(g.field.w >= 200);
    assert.deepEqual([g.off.w, g.off.h, g.on.w, g.on.h], [36, 21, 36, 21], 'switches are 36 × 21');
    assert.deepEqual(g.off.bg, g.line);
    assert.deepEqual(g.on.bg, g.accent);
    assert.equal(g.off.knob, 'none');
    assert.equal(g.on.knob, 'matrix(1, 0, 0, 1, 15, 0)', 'the knob slides 15 px');
    assert.ok(g.plain.w < 20, 'a checkbox outside settings rows stays a checkbox');
    assert.equal(g.hiddenNative, 'none', 'the native select hides behind the page\'s drop-down');
    assert.notEqual(g.nativeShown, 'none');
    assert.deepEqual(g.plainGhost, [0, 0, 0, 0], 'ghost outside dialogs, pane and cards is plain');
    assert.deepEqual(g.plainPrimary, [0, 0, 0, 0], 'primary outside dialogs, pane and cards is plain');
    assert.deepEqual(g.dlgPrimary, g.accent);
    assert.deepEqual(g.dlgDanger, [g.err, [255, 255, 255, 1]]);
  });
});

test('a dialog in a 400 px window is 368 px wide; the privacy notice in a 400 px high window fits and scrolls its body', async () => {
  await withGallery(browser, { viewport: { width: 400, height: 400 } }, async ui => {
    await installKit(ui);
    await ui.eval(() => { document.getElementById('g-dlgback').hidden = false; });
    assert.equal(await ui.eval(() => __css.rect('#g-dlgback .dlg').w), 368);
    await ui.eval(() => { document.getElementById('g-dlgback').hidden = true; document.getElementById('g-privback').hidden = false; });
    const p = await ui.eval(() => ({
      priv: __css.rect('#g-privback .priv'), h2: __css.rect('#g-privback h2'), yes: __css.rect('#g-privyes'),
      scrolls: (b => b.scrollHeight > b.clientHeight && getComputedStyle(b).overflowY === 'auto')(document.getElementById('g-privbody')),
    }));
    assert.ok(p.priv.h <= 368, `notice height ${p.priv.h}`);
    assert.ok(p.scrolls, 'its body scrolls');
    assert.ok(p.h2.y >= 0 && p.yes.bottom <= 400, 'heading and buttons in view');
  });
});

test('stacking: with every overlay open over one point, each covers the ones below it', async () => {
  await withGallery(browser, {}, async ui => {
    // Top to bottom; the quote button and the context menu share level 60.
    const ORDER = ['#g-lightbox', '#g-privback', '#g-quotebtn', '#g-cmenu', '#g-dlgback', '#g-float', '#g-menu'];
    const seen = await ui.eval(order => {
      const m = document.getElementById('g-menu').getBoundingClientRect();
      const x = m.x + 30, y = m.y + 20;
      for (const id of ['#g-cmenu', '#g-quotebtn', '#g-float']) {
        const e = document.querySelector(id);
        e.hidden = false;
        e.style.left = (x - 10) + 'px';
        e.style.top = (y - 10) + 'px';
      }
      for (const id of order) document.querySelector(id).hidden = false;
      const out = [];
      for (const id of order) {
        const hit = document.elementFromPoint(x, y);
        out.push(order.find(o => hit && hit.closest(o)) || (hit && hit.className));
        document.querySelector(id).hidden = true;
      }
      return out;
    }, ORDER);
    assert.deepEqual(seen, ORDER);
  });
});

test('conversation: hover controls keep or take no place, the read-aloud button stays while reading, code labels, wrapping', async () => {
  await withGallery(browser, { theme: 'dark' }, async ui => {
    await installKit(ui);
    const state = () => ui.eval(() => {
      const v = sel => ({ vis: __css.style(sel).visibility, op: __css.style(sel).opacity, pos: __css.style(sel).position });
      return {
        aiH: __css.rect('#g-ai').h, userH: __css.rect('#g-user').h,
        aiCopy: v('#g-ai > .cpy.whole'), aiCopyH: __css.rect('#g-ai > .cpy.whole').h, spk: v('#g-spk'), spkOn: v('#g-spk-on'),
        aiWhen: v('#g-ai > .when'), userCopy: v('#g-user > .cpy.whole:not(.edit)'), userWhen: v('#g-user > .when'),
        whenClicks: __css.style('#g-ai > .when').pointerEvents,
      };
    });
    // A fresh page can start with the pointer over the answer: take it away first.
    await ui.page.mouse.move(0, 0);
    await ui.page.waitForTimeout(250);
    const rest = await state();
    assert.deepEqual([rest.aiCopy.vis, rest.spk.vis, rest.aiCopy.pos], ['hidden', 'hidden', 'static'], 'answer buttons: invisible but placed');
    assert.ok(rest.aiCopyH > 0);
    assert.deepEqual([rest.userCopy.pos, rest.aiWhen.pos, rest.userWhen.pos], ['absolute', 'absolute', 'absolute'], 'time and bubble buttons take no place');
    assert.deepEqual([rest.aiWhen.op, rest.whenClicks], ['0', 'none']);
    assert.equal(rest.spkOn.vis, 'visible', 'reading aloud keeps its button shown');
    await ui.page.hover('#g-ai', { position: { x: 20, y: 10 } });
    await ui.page.waitForTimeout(250);
    const over = await state();
    assert.deepEqual([over.aiCopy.vis, over.aiCopy.op, over.spk.vis, over.aiWhen.op], ['visible', '1', 'visible', '1']);
    assert.equal(over.aiH, rest.aiH, 'nothing moves when they show');
    await ui.page.hover('#g-user', { position: { x: 10, y: 10 } });
    await ui.page.waitForTimeout(250);
    const user = await state();
    assert.deepEqual([user.userCopy.vis, user.userWhen.op], ['visible', '1']);
    assert.equal(user.userH, rest.userH);

    const code = await ui.eval(() => ({
      lang: [__css.style('#g-pre-lang').paddingTop, __css.style('#g-pre-lang', '::before').content,
        __css.style('#g-pre-lang', '::before').textTransform, __css.style('#g-pre-lang', '::before').top],
      plain: [__css.style('#g-pre-plain').paddingTop, __css.style('#g-pre-plain', '::before').content],
      scrolls: (p => p.scrollWidth > p.clientWidth)(document.getElementById('g-pre-lang')),
    }));
    assert.deepEqual(code.lang.slice(0, 1).concat(code.lang.slice(2)), ['24px', 'uppercase', '5px']);
    assert.match(code.lang[1], /cpp|attr\(data-lang\)/);
    assert.deepEqual(code.plain, ['12px', 'none'], 'no language: no label, the normal padding');
    assert.ok(code.scrolls, 'a long code line scrolls sideways');
    const wrapped = await ui.eval(() => {
      document.body.classList.add('wrapcode');
      const p = document.getElementById('g-pre-lang');
      return [getComputedStyle(p).whiteSpace, p.scrollWidth > p.clientWidth];
    });
    assert.deepEqual(wrapped, ['pre-wrap', false], 'wrapcode wraps instead');
  });
});

test('steps: seven icons by kind, failures, the shimmer with its button left plain, cc result lines, find hits', async () => {
  await withGallery(browser, { theme: 'light' }, async ui => {
    await installKit(ui);
    const s = await ui.eval(() => {
      const ids = ['none', 'read', 'edit', 'run', 'web', 'screen', 'mcp'];
      const masks = ids.map(k => __css.style('#g-k-' + k + ' > summary', '::before').maskImage);
      return {
        masks, distinct: new Set(masks).size,
        err: [__css.colour('#g-k-err > summary'), __css.style('#g-k-err > summary', '::before').opacity, __css.style('#g-k-read > summary', '::before').opacity],
        tokens: { err: __css.token('--err'), faint: __css.token('--faint'), accent: __css.token('--accent'), ok: __css.token('--ok'), hit: __css.token('--hit') },
        live: [__css.style('#g-live > summary').webkitTextFillColor, __css.style('#g-live > summary').backgroundClip],
        liveBtn: __css.round(__css.rgba(__css.style('#g-live-btn').webkitTextFillColor)),
        liveIcon: __css.colour('#g-live > summary', 'backgroundColor', '::before'),
        ccEmpty: __css.style('#g-cc-run .ccsum').display, ccErr: __css.colour('#g-cc-err .ccsum'),
        ccDone: __css.colour('#g-cc-done > summary', 'backgroundColor', '::before'),
        hit: __css.colour('#g-user mark.hit', 'backgroundColor'), cur: __css.colour('#g-ai mark.hit.cur', 'backgroundColor'),
      };
    });
    assert.equal(s.distinct, 7, 'seven different icons');
    assert.ok(s.masks.every(m => m.startsWith('url("data:image/svg+xml')), 'drawn as masks');
    assert.deepEqual(s.err, [s.tokens.err, '1', '0.75'], 'a failed step: red text, its icon at full opacity');
    assert.deepEqual(s.live, ['rgba(0, 0, 0, 0)', 'text'], 'the live summary is painted through its letters');
    assert.deepEqual(s.liveBtn, s.tokens.faint, 'its see-change button stays plainly drawn');
    assert.deepEqual(s.liveIcon, s.tokens.accent);
    assert.equal(s.ccEmpty, 'none', 'an empty result line shows nothing');
    assert.deepEqual(s.ccErr, s.tokens.err);
    assert.deepEqual(s.ccDone, s.tokens.ok);
    assert.deepEqual(s.hit, s.tokens.hit);
    assert.deepEqual(s.cur, s.tokens.accent);
  });
});

test('a new conversation stands in the middle; the first message sends the composer to the bottom', async () => {
  await withPage(browser, {}, async ui => {
    await ui.eval(() => closeSettings());
    const place = () => ui.eval(() => {
      const v = E('chatview').getBoundingClientRect();
      const c = document.querySelector('.composer').getBoundingClientRect();
      return { gapBelow: v.bottom - c.bottom, scroller: getComputedStyle(E('msgs')).flexGrow };
    });
    const fresh = await place();
    assert.ok(fresh.gapBelow > 150 && fresh.scroller === '0', `fresh: ${JSON.stringify(fresh)}`);
    await ui.eval(() => E('chatview').classList.remove('fresh'));
    const used = await place();
    assert.ok(used.gapBelow < 60 && used.scroller === '1', `after the first message: ${JSON.stringify(used)}`);
  });
});

test('sidebar, tabs and composer: quota colours, hidden-but-placed buttons, the tab strip, the send button inside the card', async () => {
  await withGallery(browser, { theme: 'dark' }, async ui => {
    await installKit(ui);
    const s = await ui.eval(() => ({
      bars: [...document.querySelectorAll('#g-quota .bar i')].map(i => __css.colour(i, 'backgroundColor')),
      tokens: ['--ok', '--warn', '--err'].map(t => __css.token(t)),
      hints: __css.style('#g-quota .qrow .hint').display,
      more: [__css.style('#g-conv-row .more').visibility, __css.rect('#g-conv-row .more').w],
      curMore: __css.style('#g-conv-cur .more').visibility,
      x: [__css.style('#g-tab-x').visibility, __css.rect('#g-tab-x').w],
      strip: (t => ({ over: t.scrollWidth > t.clientWidth, bar: t.offsetHeight - t.clientHeight - parseFloat(getComputedStyle(t).borderBottomWidth) }))(document.getElementById('g-tabstrip')),
      longTab: __css.rect('#g-tab-run').w,
      send: __css.style('#g-composer #send').display, stop: __css.style('#g-composer .round.stop').display,
    }));
    assert.deepEqual(s.bars, s.tokens, '69% green, 70% amber, 90% red');
    assert.equal(s.hints, 'none', 'reset times wait for the pointer');
    assert.deepEqual([s.more[0], s.more[1] > 0, s.curMore], ['hidden', true, 'visible']);
    assert.deepEqual([s.x[0], s.x[1] > 0], ['hidden', true]);
    assert.deepEqual(s.strip, { over: true, bar: 0 }, 'the strip scrolls with no visible bar');
    assert.equal(s.longTab, 220);
    assert.deepEqual([s.send, s.stop !== 'none'], ['none', true], 'while working: send gone, stop shown');

    await ui.page.hover('#g-quota');
    assert.equal(await ui.eval(() => __css.style('#g-quota .qrow .hint').display), 'block');
    await ui.page.hover('#g-conv-row');
    assert.equal(await ui.eval(() => __css.style('#g-conv-row .more').visibility), 'visible');

    // A narrowing composer: chips give way, the send button stays in the card.
    const attachWide = await ui.eval(() => __css.rect('#g-composer #attachbtn').w);
    for (const width of [900, 700, 580]) {
      const c = await ui.eval(w => {
        document.getElementById('g-chatview').style.width = w + 'px';
        document.querySelector('#g-composer #send').classList.remove('hide');
        document.querySelector('#g-composer .round.stop').classList.remove('show');
        const card = __css.rect('#g-composer');
        return { card, send: __css.rect('#g-composer #send'), folder: __css.rect('#g-composer #folderchip').w,
          attach: __css.rect('#g-composer #attachbtn').w, wrap: __css.style('#g-composer .crow').flexWrap };
      }, width);
      assert.equal(c.wrap, 'wrap', `${width}: a row too narrow wraps rather than cut a control`);
      assert.ok(c.send.right <= c.card.right - 1, `${width}: send at ${c.send.right}, card ends at ${c.card.right}`);
      assert.ok(c.folder >= 64 && c.folder <= 220, `${width}: folder chip ${c.folder}`);
      assert.equal(c.attach, attachWide, `${width}: the attach chip never shrinks`);
    }
    const drop = await ui.eval(() => {
      document.getElementById('g-composer').classList.add('drop');
      return [__css.style('#g-composer').borderTopStyle, __css.colour('#g-composer', 'borderTopColor'), __css.token('--accent')];
    });
    assert.deepEqual(drop.slice(0, 2), ['dashed', drop[2]]);
  });
});

test('settings pane buttons in and out of the cloud look', async () => {
  // id -> [official look, cloud look]: the token of its background, 'grad' (the cloud's gradient) or 'own'
  const MATRIX = {
    'g-pane-btn': ['--accent', 'grad'], 'g-pane-small': ['--accent', '--accent'], 'g-pane-ghost': ['--panel2', '--panel2'],
    'g-pane-danger': ['--errbg', '--errbg'], 'g-row-btn': ['--panel2', 'grad'], 'g-row-small': ['--panel2', '--panel2'],
    'g-row-danger': ['--errbg', '--errbg'], 'g-row-ghost': ['--panel2', '--panel2'], 'g-pane-selbox': ['--field', 'grad'],
    'g-pane-look': ['--panel', '--panel'], 'g-pane-sw': ['own', 'own'], 'g-fact-copy': ['--panel', '--panel'],
  };
  const SMALL = ['g-pane-small', 'g-row-small', 'g-fact-copy'];
  for (const [i, look] of ['official', 'cloud'].entries()) {
    await withGallery(browser, { look, theme: 'light' }, async ui => {
      await installKit(ui);
      const got = await ui.eval(([matrix, i]) => Object.fromEntries(Object.entries(matrix).map(([id, want]) => {
        const st = __css.style('#' + id);
        const bg = __css.colour('#' + id, 'backgroundColor');
        const grad = st.backgroundImage.startsWith('linear-gradient');
        const w = want[i];
        const ok = w === 'grad' ? grad
          : w === 'own' ? !grad && JSON.stringify(bg) === JSON.stringify(__css.rgba(document.getElementById(id).style.backgroundColor).map((v, k) => (k < 3 ? Math.round(v) : v)))
          : !grad && JSON.stringify(bg) === JSON.stringify(__css.token(w));
        return [id, [ok, st.fontSize, grad ? 'gradient' : JSON.stringify(bg)]];
      })), [MATRIX, i]);
      for (const [id, want] of Object.entries(MATRIX)) {
        assert.ok(got[id][0], `${look}: ${id} should be ${want[i]}, is ${got[id][2]}`);
        if (SMALL.includes(id)) assert.equal(got[id][1], '12px', `${look}: ${id} stays small`);
      }
    });
  }
});

test('settings and panel: the look grid, badges, fixed ambers, plugin and ticket layout, numbered lines copied without numbers', async () => {
  await withGallery(browser, { theme: 'dark' }, async ui => {
    await installKit(ui);
    const s = await ui.eval(() => {
      const cards = [...document.querySelectorAll('#g-looks-grid .look')].map(c => c.getBoundingClientRect());
      const desc = document.getElementById('g-plug-desc');
      const thread = document.querySelector('.tkthread').getBoundingClientRect();
      const me = __css.rect('#g-tk-me');
      return {
        rows: cards.map(c => Math.round(c.y)), cols: new Set(cards.map(c => Math.round(c.x))).size,
        badge: [__css.style('#g-badge-empty').display, __css.style('#g-ptab-n-empty').display,
          (b => b.scrollWidth <= b.clientWidth && b.textContent === '99+')(document.getElementById('g-badge')),
          (b => b.scrollWidth <= b.clientWidth)(document.getElementById('g-ptab-n'))],
        amber: __css.colour('#g-status-warn'), meter: __css.colour('.imeter.warn i', 'backgroundColor'),
        desc: Math.round(desc.getBoundingClientRect().height / parseFloat(getComputedStyle(desc).lineHeight)),
        me: [Math.round(thread.right - me.right), me.w <= thread.width * 0.85 + 0.5],
        touched: [__css.colour('#g-trow-touched .n'), __css.style('#g-trow-touched .n', '::after').content, __css.token('--accent')],
        rm: __css.style('#g-rm').visibility, dl: __css.style('#g-tree-dl').visibility, going: __css.style('#g-tree-going').visibility,
        done: __css.style('#g-qcard-done').opacity,
      };
    });
    assert.equal(s.cols, 3);
    assert.deepEqual([s.rows[0] === s.rows[2], s.rows[3] > s.rows[0]], [true, true], 'the starry card alone on the second row');
    assert.deepEqual(s.badge, ['none', 'none', true, true], 'empty counts hide; "99+" shows whole');
    assert.deepEqual(s.amber, [208, 138, 28, 1]);
    assert.deepEqual(s.meter, [217, 164, 0, 1]);
    assert.equal(s.desc, 2, 'a five-line plugin description shows two');
    assert.deepEqual(s.me, [0, true], 'the owner\'s ticket messages at the right, within 85%');
    assert.deepEqual(s.touched, [s.touched[2], '" ●"', s.touched[2]]);
    assert.deepEqual([s.rm, s.dl, s.going], ['hidden', 'hidden', 'visible']);
    assert.equal(s.done, '0.85');
    await ui.page.hover('#g-opt-done', { force: true });
    assert.deepEqual(await ui.eval(() => __css.colour('#g-opt-done', 'backgroundColor')), [0, 0, 0, 0], 'an answered option gets no hover tint');

    // The status amber is the same in the light theme.
    await setLook(ui, 'official', 'light');
    assert.deepEqual(await ui.eval(() => __css.colour('#g-status-warn')), [208, 138, 28, 1]);

    // Copying numbered lines: the numbers are generated, so they stay behind.
    await ui.eval(() => {
      const sel = getSelection();
      sel.removeAllRanges();
      const r = document.createRange();
      r.selectNodeContents(document.getElementById('g-numbered'));
      sel.addRange(r);
    });
    await ui.page.keyboard.press('Control+C');
    const copied = await ui.eval(() => navigator.clipboard.readText());
    assert.equal(copied.replace(/\r/g, '').trim(), 'int main() {\n  return 0;\n}');
  });
});

test('in a window of 760 px the look cards stack; an MCP card in a narrow pane keeps its actions together at the right', async () => {
  await withGallery(browser, { viewport: { width: 760, height: 780 } }, async ui => {
    await installKit(ui);
    const s = await ui.eval(() => {
      document.getElementById('g-spane').style.width = '360px';
      document.getElementById('g-spane').style.flex = 'none';
      const cards = [...document.querySelectorAll('#g-looks-grid .look')].map(c => Math.round(c.getBoundingClientRect().x));
      const acts = __css.rect('#g-mcpacts');
      const row = __css.rect('#g-mcpcard .mcprow');
      const btn = __css.rect('#g-mcpacts .danger');
      return { cols: new Set(cards).size, actsRight: Math.round(row.right - acts.right), oneLine: acts.h < 40, btnLine: btn.h < 30 };
    });
    assert.deepEqual(s, { cols: 1, actsRight: 0, oneLine: true, btnLine: true });
  });
});
