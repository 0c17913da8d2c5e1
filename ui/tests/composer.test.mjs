// The composer's chips: Refine with its answers and undo, the permission
// mode against the device's consent, the model and effort drop-downs, and the
// row at the window's default width with every label whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, strayEnglish } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const prefsOf = (lang, extra) => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang, ...extra }) });
const controlStand = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });

test('refine: the answers, the user typing meanwhile, undo and failures', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en') }, async ui => {
    await ui.eval(() => closeSettings());
    const state = () => ui.eval(() => ({
      box: E('input').value,
      sel: [E('input').selectionStart, E('input').selectionEnd],
      undo: !E('refineundo').hidden,
      busy: E('refine').disabled,
      label: E('refine').textContent,
      notes: [...msgs.querySelectorAll('.refinenote')].map(n => n.className + ':' + n.textContent),
    }));
    const ask = async (draft, answer, typed) => {
      await ui.eval(d => { msgs.querySelectorAll('.note').forEach(n => n.remove()); E('input').value = d; E('refine').click(); }, draft);
      assert.equal((await state()).label, 'Refining…');
      if (typed !== undefined) await ui.eval(x => { E('input').value = x; }, typed);
      await ui.stand.emitJson('varnel-chat', chat.event('', 'refined', JSON.stringify(answer)));
      return state();
    };
    const CASES = [
      ['fix it', { verdict: 'missing', text: 'Fix [which file] in [module]' }, undefined,
        { box: 'Fix [which file] in [module]', sel: [4, 16], undo: true, notes: ['note refinenote:Some details are missing: fill in the brackets'] }],
      ['fix it', { verdict: 'missing', text: 'Fix the parser' }, undefined, { box: 'Fix the parser', sel: [14, 14], undo: true }],
      ['fix it', { verdict: 'better', text: 'Fix the parser in src/parse.rs' }, undefined, { box: 'Fix the parser in src/parse.rs', undo: true, notes: [] }],
      ['fix it', { verdict: 'clear', text: '' }, undefined, { box: 'fix it', undo: false, notes: ['note refinenote:Already clear, send it as it is'] }],
      ['fix it', { verdict: 'better', text: 'replaced' }, 'fix it and more', { box: 'fix it and more', undo: false, notes: [] }],
      ['fix it', { verdict: 'failed', text: '<b>quota</b>' }, undefined, { box: 'fix it', notes: ['note refinenote err:Could not refine: <b>quota</b>'] }],
    ];
    for (const [draft, answer, typed, want] of CASES) {
      await ui.eval(() => undoRefine() || showUndo(null));
      const got = await ask(draft, answer, typed);
      const pick = Object.fromEntries(Object.keys(want).map(k => [k, got[k]]));
      assert.deepEqual(pick, want, JSON.stringify(answer));
      assert.deepEqual([got.busy, got.label], [false, 'Refine']);
    }
    assert.deepEqual(ui.stand.argsOf('control').map(a => a.msg).find(m => m.t === 'chat_refine'), { t: 'chat_refine', session: null, text: 'fix it' });

    // Escape and the button take the draft back; an emptied box withdraws the undo.
    // The chip keeps its icon; busy or in another language only the label changes.
    const chip = () => ui.eval(() => [...E('refine').childNodes].map(n => n.nodeName + ':' + n.textContent));
    const ICON = 'svg:';
    assert.deepEqual(await chip(), [ICON, 'SPAN:Refine']);
    await ui.eval(() => { E('input').value = 'x'; E('refine').click(); setLang('fr'); applyI18n(); });
    assert.deepEqual(await chip(), [ICON, 'SPAN:' + await ui.eval(() => t('refine.busy'))]);
    await ui.eval(() => { onRefined('{"verdict":"clear"}'); setLang('en'); applyI18n(); });
    assert.deepEqual(await chip(), [ICON, 'SPAN:Refine']);

    await ask('make it fast', { verdict: 'better', text: 'Make the parser faster' });
    await ui.page.press('#input', 'Escape');
    assert.deepEqual([(await state()).box, (await state()).undo], ['make it fast', false]);
    await ask('make it fast', { verdict: 'better', text: 'Make the parser faster' });
    await ui.page.click('#refineundo');
    assert.deepEqual([(await state()).box, (await state()).undo], ['make it fast', false]);
    await ask('make it fast', { verdict: 'better', text: 'Make the parser faster' });
    await ui.page.fill('#input', '   ');
    assert.equal((await state()).undo, false);

    // An answer nobody waits for, or not JSON, changes nothing; notes go after 6 s.
    await ui.eval(() => { E('input').value = 'x'; onRefined('{"verdict":"better","text":"y"}'); onRefined('not json'); });
    assert.equal((await state()).box, 'x');
    await ui.page.clock.runFor(6000);
    assert.deepEqual((await state()).notes, []);

    // A send that fails gives the button back with a note.
    ui.stand.answer('control', { error: 'not connected' });
    await ui.eval(() => { E('input').value = 'again'; E('refine').click(); });
    await ui.settle();
    const s = await state();
    assert.deepEqual([s.busy, s.label, s.notes.map(n => n.split(':')[0])], [false, 'Refine', ['note refinenote err']]);
  });
});

test('permission mode: the chip against the consent mode, and for a cloud account against askFirst', async () => {
  const CASES = [
    // consent before, choice, consent sent, askFirst
    ['all', 'manual', 'all', true],
    ['skip', 'manual', 'exec', true],
    ['exec', 'auto', 'skip', false],
  ];
  for (const [consent, choice, sent, ask] of CASES) {
    await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { consent }) }, async ui => {
      await ui.eval(() => closeSettings());
      assert.equal(await ui.eval(() => E('permmode').value), consent === 'skip' ? 'auto' : 'manual');
      await ui.eval(v => setPermMode(v), choice);
      assert.deepEqual(ui.stand.argsOf('set_consent').at(-1), { mode: sent });
      assert.deepEqual(await ui.eval(() => [prefs.consent, prefs.askFirst, E('permmode').value,
        E('permmode').parentNode.querySelector('.selchip span').textContent]), [sent, ask, choice, choice === 'auto' ? 'Auto' : 'Manual']);
    });
  }
  // A refusal is logged; askFirst is kept and the chip shows what results.
  const stand = controlStand().answer('set_consent', { error: 'unknown permission mode: exec' });
  await withPage(browser, { stand, storage: prefsOf('en', { consent: 'skip' }) }, async ui => {
    await ui.eval(() => closeSettings());
    await ui.eval(() => setPermMode('manual'));
    assert.deepEqual(await ui.eval(() => [prefs.consent, prefs.askFirst, E('permmode').value, logLines.at(-1).endsWith('permissions: unknown permission mode: exec')]),
      ['skip', true, 'auto', true]);
    // For a cloud account only askFirst counts.
    await ui.eval(() => { window.cloudOn = () => true; drawPermMode(); });
    assert.equal(await ui.eval(() => E('permmode').value), 'manual');
  });
});

test('the model and effort chips show and store the choice', async () => {
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { model: 'opus' }) }, async ui => {
    await ui.eval(() => closeSettings());
    const labels = () => ui.eval(() => ['model', 'effort'].map(id => E(id).parentNode.querySelector('.selchip span').textContent));
    assert.deepEqual(await labels(), ['Opus', 'Default effort']);
    await ui.page.click('#effort + .selchip');
    await ui.page.click('.menu.sel button >> text=High');
    assert.deepEqual(await labels(), ['Opus', 'High']);
    assert.equal(await ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')).effort), 'high');
  });
});

test('at the default width every chip label is whole, the folder name giving way first; the logo names the product', async () => {
  for (const lang of ['fr', 'zh', 'en']) {
    await withPage(browser, { stand: controlStand(), storage: prefsOf(lang) }, async ui => {
      await ui.eval(() => { closeSettings(); E('foldername').textContent = 'un-dossier-de-projet-au-nom-long'; });
      // A label is whole when its chip is as wide as it would be with room to spare.
      const cutChips = () => ui.eval(() => [...document.querySelectorAll('.crow > .chip, .crow .selchip')].filter(c => c.offsetParent && c.id !== 'folderchip')
        .filter(c => {
          const shown = c.getBoundingClientRect().width;
          const free = c.cloneNode(true);
          free.style.cssText = 'position:absolute;visibility:hidden;flex:none;width:max-content';
          c.parentNode.appendChild(free);
          const whole = free.getBoundingClientRect().width;
          free.remove();
          return shown + 0.01 < whole;
        }).map(c => c.id || c.textContent));
      assert.deepEqual(await cutChips(), [], lang);
      // The context and quota figures and the working label give way before any label, down to nothing.
      await ui.eval(() => {
        current = 'c1';
        convStats.up = 12000;
        convStats.down = 3400;
        drawContext(152000);
        lastUsage = { quota: [{ name: 'five_hour', utilization: 64 }, { name: 'seven_day', utilization: 78 }] };
        prefs.quotaNearComposer = true;
        drawQuota();
        setWorking(true);
      });
      assert.deepEqual(await cutChips(), [], lang + ' with the figures');
      const stop = await ui.eval(() => [E('halt').checkVisibility(), E('halt').getBoundingClientRect().right <= document.querySelector('.composer').getBoundingClientRect().right]);
      assert.deepEqual(stop, [true, true], 'the stop button shows, inside the card');
      await ui.shot(`composer-row-figures-${lang}`);
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), []);
      await ui.eval(() => { setWorking(false); current = null; drawContext(0); lastUsage = null; drawQuota(); });
      assert.ok(await ui.eval(() => E('folderchip').getBoundingClientRect().width) <= 220);
      assert.deepEqual(await ui.eval(() => ['.logo .lname', '.logo .lmark', '.logo i'].map(s => document.querySelector(s).checkVisibility())),
        [true, false, true]);
      await ui.shot(`composer-row-${lang}`);
      if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), []);
    });
  }
});

test('sending: the exact message for each box and state', async () => {
  const img = { media_type: 'image/png', data: 'iVBORw0KGgo=', url: 'data:image/png;base64,iVBORw0KGgo=' };
  const base = { model: null, effort: null, images: [], plan: false };
  const CASES = [
    ['a new conversation takes the last folder', { text: ' hello ' },
      { t: 'chat_send', session: null, text: 'hello', ...base, folder: '/home/ana/proj', place: null, ask: null }],
    ['an open conversation sends no folder unless one was chosen', { text: 'more', current: 'c1' },
      { t: 'chat_send', session: 'c1', text: 'more', ...base, folder: null, place: null, ask: null }],
    ['an image goes with the text, and /clear with an image is a message', { text: '/clear', pending: [img], current: 'c1' },
      { t: 'chat_send', session: 'c1', text: '/clear', ...base, images: [{ media_type: img.media_type, data: img.data }], folder: null, place: null, ask: null }],
    ['a cloud account: place and ask for a new conversation', { text: 'x', cloud: true, prefs: { place: 'cloud', askFirst: true, model: 'opus' } },
      { t: 'chat_send', session: null, text: 'x', ...base, model: 'opus', folder: '/home/ana/proj', place: 'cloud', ask: true }],
    ['a rewind resumes from its mark', { text: 'again', current: 'c1', rewind: { session: 'c1', at: 'm7', since: 0 } },
      { t: 'chat_rewind', session: 'c1', text: 'again', ...base, at: 'm7' }],
    ['a rewind to the start leaves the mark out', { text: 'again', current: 'c1', rewind: { session: 'c1', at: null, since: 0 } },
      { t: 'chat_rewind', session: 'c1', text: 'again', ...base }],
    ['/Clear and /compact go to the agent', { text: '/Clear now', current: 'c1' },
      { t: 'chat_send', session: 'c1', text: '/Clear now', ...base, folder: null, place: null, ask: null }],
  ];
  await withPage(browser, { stand: controlStand(), storage: prefsOf('en', { lastFolder: '/home/ana/proj' }) }, async ui => {
    await ui.eval(() => closeSettings());
    for (const [name, c, want] of CASES) {
      await ui.eval(c => {
        Object.assign(prefs, { place: '', askFirst: false, model: '' }, c.prefs || {});
        window.cloudOn = () => !!c.cloud;
        current = c.current || null;
        wantNew = false;
        pending = c.pending || [];
        rewindFrom = c.rewind || null;
        E('input').value = c.text;
      }, c);
      const before = ui.stand.argsOf('control').length;
      await ui.eval(() => sendMsg());
      const sent = ui.stand.argsOf('control').slice(before).map(a => a.msg);
      assert.deepEqual(sent, [want], name);
      const s = await ui.eval(() => [E('input').value, pending.length, wantNew, echoText, rewindSent, lastSent, sentImages.length]);
      const fresh = want.t === 'chat_rewind' || want.session === null;
      assert.deepEqual(s, ['', 0, fresh, fresh ? want.text : s[3], want.t === 'chat_rewind', want.text, want.images.length], name);
      await ui.eval(() => { echoText = null; rewindSent = false; });
    }
    assert.equal(await ui.eval(() => E('rewind').hidden), true, 'the rewind ended');
  });
});

test('sending: the window\'s own commands, a failure, a double Enter, keys and drafts', async () => {
  const stand = controlStand();
  await withPage(browser, { stand, storage: prefsOf('en') }, async ui => {
    await ui.eval(() => { closeSettings(); current = 'c1'; });
    const type = async text => {
      await ui.page.fill('#input', text);
      await ui.page.press('#input', 'Enter');
      await ui.settle();
    };
    const sent = () => ui.stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send');
    const lastNote = () => ui.eval(() => msgs.lastElementChild && msgs.lastElementChild.textContent);
    const model = () => ui.eval(() => [prefs.model, E('model').parentNode.querySelector('.selchip span').textContent]);
    for (const [text, want] of [['/model Opus', ['opus', 'Opus']], ['/model bogus', ['opus', 'Opus']], ['/model default', ['', 'Default model']],
      ['/model sonnet', ['sonnet', 'Sonnet']], ['/model', ['', 'Default model']]]) {
      await type(text);
      assert.deepEqual(await model(), want, text);
      assert.equal(await lastNote(), 'Current model: ' + (want[0] || 'Default model'));
    }
    await ui.eval(() => { current = 'c0'; });
    await type('/clear and more words');
    assert.deepEqual(await ui.eval(() => [current, msgs.querySelector('.empty p').textContent]),
      [null, 'Say what you want done in your project folder, and Claude does it on this computer.']);
    await type('/cost');
    assert.match(await lastNote(), /^This conversation: 0 turns, 0 steps, 0 tokens, about \$0\.0000$/);
    await type('/help');
    const help = (await ui.eval(() => msgs.lastElementChild.innerText)).split('\n');
    assert.equal(help.length, 12, 'one row per line');
    assert.deepEqual([help[0], help[11]], ['/compact  Compact the context: summarize the conversation so far, fewer tokens', '/help  List all commands']);
    await type('/compact');
    assert.deepEqual(sent().map(m => m.text), ['/compact']);

    // A failure keeps everything and says why; the next send works.
    ui.stand.answer('control', { error: 'not connected to the server' });
    await ui.eval(() => { current = null; pending = [{ media_type: 'image/png', data: 'AA==', url: 'data:image/png;base64,AA==' }]; });
    await type('first');
    assert.deepEqual(await ui.eval(() => [E('input').value, pending.length, wantNew, msgs.lastElementChild.className]),
      ['first', 1, false, 'note err']);
    assert.equal(await lastNote(), 'Not sent: not connected to the server');

    // A second Enter while the first send waits sends nothing more; text typed meanwhile stays.
    ui.stand.answer('control', { value: null, delay: 1000 });
    await ui.eval(() => { current = 'c1'; pending = []; });
    await ui.page.fill('#input', 'once');
    await ui.page.press('#input', 'Enter');
    await ui.page.press('#input', 'Enter');
    await ui.page.fill('#input', 'once and more');
    await ui.page.clock.runFor(1000);
    await ui.settle();
    assert.deepEqual(sent().slice(-1).map(m => m.text), ['once']);
    assert.equal(sent().filter(m => m.text === 'once').length, 1);
    assert.equal(await ui.eval(() => E('input').value), 'once and more');

    // Keys that belong to an input method do not send; Shift+Enter breaks the line.
    ui.stand.answer('control', { value: null });
    const count = sent().length;
    // The 80 ms after a composition are counted on the page's clock, held still here.
    await ui.page.clock.pauseAt(Date.parse('2025-03-16T00:00:00Z'));
    await ui.page.fill('#input', '你好');
    await ui.eval(() => {
      E('input').dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
      E('input').dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    });
    await ui.page.press('#input', 'Enter');
    await ui.eval(() => E('input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true })));
    await ui.page.clock.runFor(100);
    await ui.page.press('#input', 'Shift+Enter');
    assert.equal(sent().length, count);
    // The Enter just after the composition is left to the box, as is Shift+Enter.
    assert.equal(await ui.eval(() => E('input').value), '你好\n\n');

    // Escape while the agent works presses stop.
    await ui.eval(() => setWorking(true));
    await ui.page.press('#input', 'Escape');
    await ui.settle();
    assert.deepEqual(ui.stand.argsOf('control').at(-1).msg, { t: 'chat_stop', session: 'c1' });
    await ui.eval(() => setWorking(false));

    // Drafts per conversation survive a reload.
    await ui.eval(() => { current = 'c1'; switchDraft('c1'); });
    await ui.page.fill('#input', 'half a thought');
    await ui.page.clock.runFor(500);
    await ui.eval(() => switchDraft('c2'));
    assert.equal(await ui.eval(() => E('input').value), '');
    await ui.reload();
    assert.deepEqual(await ui.eval(() => { switchDraft('c1'); return E('input').value; }), 'half a thought');
    // The new conversation's draft too.
    await ui.eval(() => switchDraft(''));
    await ui.page.fill('#input', 'a new idea');
    await ui.page.clock.runFor(500);
    await ui.reload();
    assert.equal(await ui.eval(() => E('input').value), 'a new idea');
  });
});

test('screens: the composer with a chip menu open, wide and narrow', async () => {
  for (const lang of ['zh', 'fr']) {
    for (const [name, viewport] of [['wide', { width: 1180, height: 780 }], ['narrow', { width: 620, height: 700 }]]) {
      await withPage(browser, { stand: controlStand(), storage: prefsOf(lang), viewport }, async ui => {
        await ui.eval(() => { closeSettings(); current = 'c1'; resetChat(); render('user', 'Corrige le calcul'); });
        await ui.page.click('#permmode + .selchip');
        await ui.shot(`composer-menu-${name}-${lang}`);
        const menu = await ui.eval(() => {
          const r = document.querySelector('.menu.sel').getBoundingClientRect();
          return [r.left >= 0, r.right <= innerWidth - 8 + 0.5, r.top >= 0];
        });
        assert.deepEqual(menu, [true, true, true], name);
        if (lang === 'fr') assert.deepEqual(await strayEnglish(ui), [], name);
      });
    }
  }
});
