// The side panel: the activity store and its intake (device records and cloud
// steps), the unseen counters, the frame (floating placement, the drags,
// what a reload keeps), the Overview with its branch row, and the Output tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const ROOT = '/p/a';
const prefsWith = extra => ({
  'varnel-prefs': JSON.stringify({
    look: 'official', lang: 'en', active: 'c1',
    connections: [{ id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root: ROOT }], ...extra,
  }),
});
const running = () => new Stand().answer('is_running', { value: true });
const emitRecord = (ui, r) => ui.stand.emitJson('varnel-activity', { id: 1, at: 1741944413000, root: ROOT, tool: 'exec', ok: true, ...r });
const shown = ui => ui.eval(() => ({
  changes: E('pn-changes').textContent, output: E('pn-output').textContent, badge: E('panelbadge').textContent,
}));

test('device records: conversation only when exactly one runs, counted only for the shown folder, 400 kept', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith() }, async ui => {
    const last = () => ui.eval(() => { const r = activity[activity.length - 1]; return { conv: r.conv ?? null, n: activity.length }; });
    const cases = [
      // [running sessions, record, conv wanted, counters after]
      [[], { tool: 'exec', command: 'ls' }, null, { changes: '', output: '1', badge: '1' }],
      [[{ id: 's1', running: true }, { id: 's2' }], { tool: 'fs_write', path: 'a', old: null, new: 'x' }, 's1', { changes: '1', output: '1', badge: '2' }],
      [[{ id: 's1', running: true }, { id: 's2', running: true }], { tool: 'fs_edit', path: 'a', old: 'x', new: 'y' }, null, { changes: '2', output: '1', badge: '3' }],
      // Another folder: stored, not counted.
      [[], { root: '/p/b', tool: 'exec' }, null, { changes: '2', output: '1', badge: '3' }],
      // No root: the connection's folder, which is the shown one.
      [[], { root: '', tool: 'job_output', job: 2 }, null, { changes: '2', output: '2', badge: '4' }],
    ];
    for (const [sessions, r, conv, counts] of cases) {
      await ui.eval(s => { window.sessions = s; sessions = s; }, sessions);
      await emitRecord(ui, r);
      assert.equal((await last()).conv, conv, JSON.stringify(r));
      assert.deepEqual(await shown(ui), counts, JSON.stringify(r));
    }
    await ui.stand.emit('varnel-activity', '{not json');
    assert.equal((await last()).n, 5);

    // The 401st record drops the oldest.
    await ui.eval(() => { for (let i = 0; i < 395; i++) onActivity(JSON.stringify({ id: 100 + i, at: i, root: '/p/b', tool: 'exec', ok: true })); });
    assert.deepEqual(await ui.eval(() => [activity.length, activity[0].command, activity[activity.length - 1].id]), [400, 'ls', 494]);
    await ui.eval(() => onActivity(JSON.stringify({ id: 999, root: '/p/b', tool: 'exec', ok: true })));
    assert.deepEqual(await ui.eval(() => [activity.length, activity[0].tool, activity[0].path]), [400, 'fs_write', 'a']);
  });
});

test('counters: "99+" on a tab above 99, the toggle at most 99 and only while closed; opening a conversation or showing the tab resets', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith() }, async ui => {
    const cases = [[0, 0, { changes: '', output: '', badge: '' }], [99, 0, { changes: '99', output: '', badge: '99' }],
      [100, 0, { changes: '99+', output: '', badge: '99' }], [60, 60, { changes: '60', output: '60', badge: '99' }],
      [1, 100, { changes: '1', output: '99+', badge: '99' }]];
    for (const [c, o, want] of cases) {
      await ui.eval(([c, o]) => { unseen.changes = c; unseen.output = o; drawBadges(); }, [c, o]);
      assert.deepEqual(await shown(ui), want, `${c} ${o}`);
    }
    // Open on the Changes tab: its own counter goes, the badge hides.
    await ui.eval(() => { ptab = 'changes'; setPanel(true); });
    assert.deepEqual(await shown(ui), { changes: '', output: '99+', badge: '' });
    // A record for the tab in view is not counted; one for the other tab is.
    await emitRecord(ui, { tool: 'fs_write', path: 'n', old: null, new: '' });
    await emitRecord(ui, { tool: 'exec', command: 'x' });
    assert.deepEqual(await shown(ui), { changes: '', output: '99+', badge: '' });
    // Opening another conversation resets both.
    await ui.eval(() => { current = 'other'; panelSync(); setPanel(false); });
    assert.deepEqual(await shown(ui), { changes: '', output: '', badge: '' });
  });
});

test('cloud steps: recorded once, halted by the next turn, a late end ignored, eviction forgets the step', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith() }, async ui => {
    const got = await ui.eval(() => {
      current = 'c1';
      window.convCloud = () => true;
      cloudStep({ id: 7, name: 'Bash', command: 'make' }, 0);
      cloudStep({ id: 7, name: 'Bash', command: 'make' }, 1741944000);     // drawn again from history
      cloudStep({ id: 8, name: 'Edit', path: 'src/a.c', old: 'a', new: 'b', added: 1, removed: 1 }, 0);
      cloudStep({ id: 9, name: 'Read', path: 'x' }, 0);                     // not a command or a change
      cloudStep({ name: 'Bash' }, 0);                                        // no id
      cloudStepDone({ id: 42, text: 'nobody' }, true);                       // not in the store
      cloudStepDone({ id: 7, text: 'one\ntwo\n', lines: 5, error: false }, true);
      const afterDone = { stdout: activity[0].stdout, more: activity[0].more, bad: activity[0].bad, unseen: { ...unseen } };
      cloudStepDone({ id: 7, text: 'again' }, true);                         // already ended
      cloudTurn();
      cloudStepDone({ id: 8, text: 'late' }, true);
      const step8 = cloudSteps.get('8');
      return { n: activity.length, afterDone, stdout: activity[0].stdout, halted: step8.halted, running: step8.running, ok: step8.ok };
    });
    assert.deepEqual(got, {
      n: 2, afterDone: { stdout: 'one\ntwo\n', more: 3, bad: false, unseen: { changes: 0, output: 1 } },
      stdout: 'one\ntwo\n', halted: true, running: false, ok: true,
    });
    await ui.eval(() => { ptab = 'changes'; setPanel(true); });
    assert.equal(await ui.eval(() => document.querySelector('#pbody .pcard .k').textContent), 'stopped');

    // Evicted, then drawn again from history: recorded again.
    const again = await ui.eval(() => {
      for (let i = 0; i < 400; i++) storeRecord({ tool: 'exec', root: '/elsewhere', at: i, ok: true });
      const gone = !cloudSteps.has('7');
      cloudStep({ id: 7, name: 'Bash', command: 'make' }, 1741944000);
      return [gone, cloudSteps.has('7'), activity.length];
    });
    assert.deepEqual(again, [true, true, 400]);
  });
});

test('placeFloat: each clamp in its precedence, sizes divided by the zoom; docked leaves no placement', async () => {
  const cases = [
    // [viewport, zoom, panelFloat, width, want {left, top, height}]
    [[1180, 780], 1, { x: null, y: null, h: null }, 400, { left: 756, top: 64, height: 561.6 }],
    [[300, 200], 1, { x: null, y: null, h: null }, 400, { left: 8, top: 64, height: 260 }],
    [[300, 60], 1, { x: 100, y: 100, h: 100 }, 400, { left: 16, top: 8, height: 260 }],
    [[300, 60], 1, { x: 0, y: null, h: null }, 400, { left: 8, top: 8, height: 260 }],
    [[1180, 780], 1, { x: -50, y: 5000, h: 5000 }, 400, { left: 8, top: 700, height: 756 }],
    [[1180, 780], 1, { x: 5000, y: 2, h: 0 }, 300, { left: 872, top: 8, height: 561.6 }],
    [[1180, 780], 2, { x: null, y: null, h: null }, 400, { left: 166, top: 64, height: 280.8 }],
  ];
  await inBatches(cases, async ([vp, zoom, f, w, want]) => {
    await withPage(browser, { viewport: { width: vp[0], height: vp[1] }, stand: running(), storage: prefsWith({ zoom, panelFloat: f, panelWidth: w, panel: true }) }, async ui => {
      const got = await ui.eval(() => {
        const p = E('panel');
        return { float: p.classList.contains('float'), left: parseFloat(p.style.left), top: parseFloat(p.style.top), height: parseFloat(p.style.height) };
      });
      assert.deepEqual(got, { float: true, ...want }, JSON.stringify([vp, zoom, f, w]));
    });
  });
  await withPage(browser, { stand: running(), storage: prefsWith({ panel: true, panelFloat: null }) }, async ui => {
    await ui.eval(() => { E('panel').style.left = '5px'; placeFloat(); });
    assert.deepEqual(await ui.eval(() => [E('panel').classList.contains('float'), E('panel').style.left, E('panel').style.height]), [false, '', '']);
  });
});

test('the drags: width within its bounds (the right edge kept while floating), height and place; a reload keeps them', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith({ panel: true }) }, async ui => {
    const m = ui.page.mouse;
    const box = () => ui.eval(() => { const r = E('panel').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    const drag = async (sel, dx, dy) => {
      // The tab bar is taken outside its buttons: just right of the last tab.
      const r = await ui.eval(s => {
        const b = document.querySelector(s === '.ptabs' ? '[data-ptab="output"]' : s).getBoundingClientRect();
        return { x: s === '.ptabs' ? b.right + 12 : b.x + b.width / 2, y: b.y + b.height / 2 };
      }, sel);
      await m.move(r.x, r.y);
      await m.down();
      await m.move(r.x + dx, r.y + dy, { steps: 4 });
      await m.up();
    };
    // Docked: wider by the pointer's movement to the left, at most 70% of the view.
    await drag('#pgrip', -50, 0);
    assert.equal((await box()).w, 450);
    await drag('#pgrip', -2000, 0);
    assert.equal(Math.round((await box()).w), Math.round(1180 * 0.42));   // the sheet's docked cap comes before 70%
    await drag('#pgrip', 3000, 0);
    assert.equal((await box()).w, 280);

    const glyph = () => ui.eval(() => [E('panelfloat').textContent, E('panelfloat').title]);
    assert.deepEqual(await glyph(), ['⧉', 'Float over the conversation (movable)']);
    await ui.page.click('#panelfloat');
    assert.deepEqual(await glyph(), ['▣', 'Dock on the right']);
    const before = await box();
    await drag('#pgrip', -120, 0);
    const after = await box();
    assert.equal(after.w, 400);
    assert.equal(after.x + after.w, before.x + before.w, 'the right edge stays');
    await drag('#pgripb', 0, 50);
    assert.equal((await box()).h, before.h + 50);
    await drag('.ptabs', -200, 30);
    const moved = await box();
    assert.deepEqual([moved.x, moved.y], [after.x - 200, before.y + 30]);

    await ui.reload();
    const kept = await box();
    assert.deepEqual(kept, moved);
    assert.deepEqual(await ui.eval(() => [prefs.panel, prefs.panelWidth, E('panel').hidden, E('panelfloat').title]), [true, 400, false, 'Dock on the right']);
  });
});

test('Overview: the branch from .git/HEAD, read once per folder; a late answer never fills another tab', async () => {
  const heads = [
    ['ref: refs/heads/feature/x-1\n', 'feature/x-1'],
    ['  0123456789abcdef0123456789abcdef01234567\n', '01234567'],
    [null, null],
  ];
  await inBatches(heads, async ([text, want]) => {
    const stand = running().answer('read_text', (args) => {
      assert.deepEqual(args, { root: ROOT, rel: '.git/HEAD' });
      if (text === null) throw 'cannot read /p/a/.git/HEAD: No such file or directory';
      return text;
    });
    await withPage(browser, { stand, storage: prefsWith({ panel: true }) }, async ui => {
      await ui.settle();
      const row = await ui.eval(() => { const r = document.querySelectorAll('#pbody .irow')[2]; return [r.hidden, r.textContent]; });
      assert.deepEqual(row, want === null ? [true, ''] : [false, want]);
      await ui.eval(() => drawPanel());
      await ui.settle();
      assert.equal(stand.argsOf('read_text').length, 1, 'asked once for the folder');
    });
  });

  let release;
  const held = new Promise(r => { release = r; });
  const stand = running();
  await withPage(browser, { stand, storage: prefsWith() }, async ui => {
    stand.answer('read_text', () => held);
    await ui.eval(() => setPanel(true));
    await stand.waitFor('read_text');
    await ui.eval(() => { ptab = 'output'; drawPanel(); });
    release('ref: refs/heads/main\n');
    await ui.settle();
    assert.equal(await ui.eval(() => E('pbody').textContent.includes('main')), false);
    assert.equal(await ui.eval(() => !!document.querySelector('#pbody .pempty')), true);
  });
});

test('Overview: context meter and hint, connectors, outputs with show more', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith({ panel: true }) }, async ui => {
    const ctx = n => ui.eval(n => {
      convStats.context = n;
      drawPanel();
      const heads = [...document.querySelectorAll('#pbody .ihead')];
      const m = document.querySelector('#pbody .imeter');
      return [heads[1].querySelector('.iv').textContent, m.className, m.firstChild.style.width, !!document.querySelector('#pbody .ihint')];
    }, n);
    assert.deepEqual(await ctx(0), ['—', 'imeter', '0%', true]);   // the hint here is the outputs' one
    assert.deepEqual(await ctx(80000), ['40%', 'imeter warn', '40%', true]);
    assert.deepEqual(await ctx(130000), ['65%', 'imeter high', '65%', true]);
    assert.equal(await ui.eval(() => document.querySelectorAll('#pbody .ihint')[0].textContent), '130.0k tokens');

    const outs = await ui.eval(() => {
      current = 's1';
      for (let i = 0; i < 7; i++) storeRecord({ tool: 'fs_write', path: 'd/f' + i + '.txt', old: null, new: '', ok: true, conv: 's1', root: '/p/a', at: 1741944413000 + i * 60000 });
      storeRecord({ tool: 'fs_write', path: 'd/f0.txt', ok: false, conv: 's1', at: 1741944413000 + 99 * 60000 });
      storeRecord({ tool: 'fs_write', path: 'd/gone.txt', ok: true, undone: true, conv: 's1', at: 1741944413000 });
      drawPanel();
      const rows = () => [...document.querySelectorAll('#pbody .irow')].slice(3).map(r => r.querySelector('.il').textContent);
      const first = rows();
      document.querySelector('#pbody .imore').click();
      return [first, rows(), document.querySelector('#pbody .imore').textContent];
    });
    assert.deepEqual(outs[0], ['f6.txt', 'f5.txt', 'f4.txt', 'f3.txt', 'f2.txt']);
    assert.equal(outs[1].length, 7);
    assert.equal(outs[2], 'Show less');
  });
});

test('Output: the state of each kind of command and its body built on first opening', async () => {
  await withPage(browser, { stand: running(), storage: prefsWith({ panel: true }) }, async ui => {
    const rows = [
      [{ ok: false, error: 'boom' }, 'failed', 'bad'],
      [{ ok: true, timed_out: true, code: 137 }, 'timed out', 'bad'],
      [{ ok: true, job: 3 }, 'started in the background (job 3)', 'run'],
      [{ ok: true, tool: 'job_output', job: 3, running: true }, 'still running', 'run'],
      [{ ok: true, code: 0, stdout: 'out', stderr: 'err' }, '✓ 0', 'good'],
      [{ ok: true, code: 2 }, '✗ 2', 'bad'],
    ];
    const got = await ui.eval(rows => {
      rows.forEach(([r], i) => storeRecord({ tool: 'exec', command: 'cmd' + i, root: '/p/a', at: 1741944413000 + i, ...r }));
      ptab = 'output';
      drawPanel();
      const cards = [...document.querySelectorAll('#pbody .pcard')].reverse();
      return {
        states: cards.map(c => [c.querySelector('.exit').textContent, c.querySelector('.exit').className]),
        bodies: cards.map(c => c.querySelector('pre, .pnote') ? 1 : 0),
        open: cards.map(c => c.open),
        newest: cards[5].querySelector('pre').textContent,
        job: cards[3].querySelector('.cmd').textContent,
      };
    }, rows);
    assert.deepEqual(got.states, rows.map(r => [r[1], 'exit ' + r[2]]));
    assert.deepEqual(got.open, [false, false, false, false, false, true]);
    assert.deepEqual(got.bodies, [0, 0, 0, 0, 0, 1], 'only the open card is built');
    assert.equal(got.newest, '(no output)');
    assert.equal(got.job, 'Background job 3 cmd3');

    // In the cloud: steps of this conversation, by their own ends.
    const cloud = await ui.eval(() => {
      window.convCloud = () => true;
      current = 'c';
      sessions = [{ id: 'c', running: true }];
      const base = { cloud: true, conv: 'c', tool: 'exec', ok: true, cut: true };
      storeRecord({ ...base, command: 'a', at: 1, halted: true });
      storeRecord({ ...base, command: 'b', at: 2, running: true });
      storeRecord({ ...base, command: 'c', at: 3, bad: true, stdout: 'x' });
      storeRecord({ ...base, command: 'd', at: 4, stdout: 'y', more: 3 });
      const states = () => [...document.querySelectorAll('#pbody .exit')].map(e => e.textContent).reverse();
      drawPanel();
      const live = states();
      sessions = [];
      drawPanel();
      return [live, states(), document.querySelector('#pbody .pcard .pnote').textContent];
    });
    assert.deepEqual(cloud, [['stopped', 'still running', '✗', '✓'], ['stopped', 'stopped', '✗', '✓'], '(3 more lines not shown)']);
  });
});
