// Saved prompts and scheduled tasks: the two tabs, when a task is due in the
// page's own time zone, and the 30-second tick that starts at most one task,
// only while nothing runs and the owner is not typing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage, inBatches } from './harness.mjs';
import { Stand } from './stand.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// UTC offsets in the week of 17 March 2025 (New York is already on summer time).
const ZONES = { 'Asia/Shanghai': 8, 'America/New_York': -4 };
const at = (zone, local) => Date.parse(local + 'Z') - ZONES[zone] * 3600000;
const MON = '2025-03-17';
const SAT = '2025-03-22';

const task = extra => ({ id: 's1', n: 'Morning check', v: 'Check the build', folder: '', at: '09:00', days: 'weekdays', on: true, last: '', ...extra });
const storageOf = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const standOf = () => new Stand().answer('is_running', { value: true }).answer('control', { value: null });
const sends = stand => stand.argsOf('control').map(a => a.msg).filter(m => m.t === 'chat_send');

test('when a task is due, in two time zones', async () => {
  const CASES = [
    // task, local time, due
    [{}, `${MON}T09:00:00`, true],
    [{}, `${MON}T08:59:59`, false],
    [{}, `${MON}T10:59:59`, true],
    [{}, `${MON}T11:00:00`, false],
    [{}, `${SAT}T09:30:00`, false],
    [{ days: 'daily' }, `${SAT}T09:30:00`, true],
    [{ last: MON }, `${MON}T09:30:00`, false],
    [{ last: '2025-03-16' }, `${MON}T09:30:00`, true],
    [{ at: '9:05' }, `${MON}T09:05:00`, true],
    [{ at: '23:30' }, `${MON}T23:59:00`, true],
    [{ at: '' }, `${MON}T09:30:00`, false],
    [{ at: '9h' }, `${MON}T09:30:00`, false],
    [{ v: '  \n' }, `${MON}T09:30:00`, false],
    [{ on: false }, `${MON}T09:30:00`, false],
  ];
  await inBatches(Object.keys(ZONES), async zone => {
    await withPage(browser, { stand: standOf(), storage: storageOf(), timezone: zone }, async ui => {
      for (const [extra, local, due] of CASES) {
        const got = await ui.eval(([s, now]) => [scheduleDue(s, new Date(now)), dayKey(new Date(now))], [task(extra), at(zone, local)]);
        assert.deepEqual(got, [due, local.slice(0, 10)], `${zone} ${local} ${JSON.stringify(extra)}`);
      }
    });
  });
});

// Starts the page at a local time with the connection up and the tasks given.
async function scheduled(zone, local, schedules, fn) {
  const stand = standOf();
  await withPage(browser, { stand, storage: storageOf({ schedules }), timezone: zone, time: at(zone, local) }, async ui => {
    await ui.eval(() => {
      closeSettings();
      online = true;
      if (typeof newConversation !== 'function') {
        window.newConversation = () => { window.__harness.note('newConversation', []); closeSettings(); current = null; wantNew = false; switchDraft(''); resetChat(); };
      }
    });
    const running = on => ui.eval(on => { sessions = [{ id: 'busy', running: on }]; }, on);
    await fn({ ui, stand, running, until: async l => ui.page.clock.runFor(at(zone, l) - await ui.eval(() => Date.now())) });
  });
}

test('a task waits for a running conversation: until 10:30 it starts, until 11:00 it waits for tomorrow', async () => {
  await scheduled('Asia/Shanghai', `${MON}T08:59:00`, [task()], async ({ ui, stand, running, until }) => {
    stand.answer('notify', { value: null });
    await ui.eval(() => { prefs.notify.enabled = true; prefs.notify.sound = true; });
    await ui.focus(false);
    await running(true);
    await until(`${MON}T10:30:00`);
    assert.deepEqual(sends(stand), []);
    await running(false);
    await until(`${MON}T10:30:31`);
    await ui.settle();
    assert.deepEqual(sends(stand).map(m => [m.session, m.text]), [[null, 'Check the build']]);
    assert.equal(await ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')).schedules[0].last), MON);
    // Told while the window is in the background, whatever the per-kind switches say.
    assert.deepEqual(stand.argsOf('notify'), [{ title: 'Quarn Cloud', body: 'Scheduled task “Morning check” started', sound: true }]);
  });
  await scheduled('America/New_York', `${MON}T08:59:00`, [task()], async ({ ui, stand, running, until }) => {
    await running(true);
    await until(`${MON}T11:00:00`);
    await running(false);
    await until(`${MON}T12:00:00`);
    assert.deepEqual(sends(stand), []);
    // The next weekday it runs.
    await until(`${'2025-03-18'}T09:00:31`);
    await ui.settle();
    assert.equal(sends(stand).length, 1);
  });
});

test('two tasks due together start one per tick, the second once things are free; what blocks a tick', async () => {
  const tasks = [task({ id: 's1', v: 'First' }), task({ id: 's2', v: 'Second', days: 'daily' }), task({ id: 's3', v: 'Never', at: '' })];
  await scheduled('America/New_York', `${MON}T08:59:50`, tasks, async ({ ui, stand, running, until }) => {
    await until(`${MON}T09:00:31`);
    await ui.settle();
    assert.deepEqual(sends(stand).map(m => m.text), ['First']);
    // The first conversation runs; the box is blank again.
    await running(true);
    await until(`${MON}T09:10:00`);
    assert.deepEqual(sends(stand).map(m => m.text), ['First']);
    // Each of these holds the second back: offline, typing, a rewind.
    await running(false);
    const HOLDS = [
      ['offline', () => { online = false; }, () => { online = true; }],
      ['typing', () => { E('input').value = 'half'; }, () => { E('input').value = ''; }],
      ['rewind', () => { rewindFrom = { session: 'x', at: null, since: 0 }; }, () => { rewindFrom = null; }],
    ];
    for (const [name, hold, release] of HOLDS) {
      await ui.eval(hold);
      await ui.page.clock.runFor(60000);
      assert.deepEqual(sends(stand).map(m => m.text), ['First'], name);
      await ui.eval(release);
    }
    // A saved draft of the new conversation, with another one open, does not.
    await ui.eval(() => { current = 'other'; draftFor = 'other'; drafts[''] = 'an idea'; });
    await ui.page.clock.runFor(30000);
    await ui.settle();
    assert.deepEqual(sends(stand).map(m => m.text), ['First', 'Second']);
    // That draft outlives the prompt sent in its place, also once the new conversation is adopted.
    const draft = () => ui.eval(() => [drafts[''], JSON.parse(localStorage.getItem('varnel-drafts'))['']]);
    assert.deepEqual(await draft(), ['an idea', 'an idea']);
    await ui.eval(() => composerAdopt('s-new'));
    assert.deepEqual(await draft(), ['an idea', 'an idea']);
    await ui.eval(() => switchDraft(''));
    assert.equal(await ui.eval(() => E('input').value), 'an idea');
    await ui.page.clock.runFor(3 * 3600000);
    assert.equal(sends(stand).length, 2);
  });
});

test('Run now marks the task as run today; the tab edits and saves', async () => {
  await scheduled('Asia/Shanghai', `${SAT}T08:00:00`, [task({ days: 'daily', folder: '/srv/app' })], async ({ ui, stand, until }) => {
    await ui.eval(() => { prefs.folders = ['/home/ana/proj', '/srv/app', '']; openSettings('schedules'); });
    const card = () => ui.eval(() => {
      const c = document.querySelector('.snipcard');
      return {
        on: c.querySelector('input[type=checkbox]').checked,
        name: c.querySelector('input[type=text]').value,
        time: c.querySelector('input[type=time]').value,
        selects: [...c.querySelectorAll('select')].map(s => [s.value, [...s.options].map(o => o.textContent)]),
        last: c.querySelector('.hint') ? c.querySelector('.hint').textContent : null,
      };
    });
    assert.deepEqual(await card(), {
      on: true, name: 'Morning check', time: '09:00', last: null,
      selects: [['daily', ['Every day', 'Weekdays']], ['/srv/app', ['Current folder', 'app', 'proj']]],
    });
    // A blank name keeps the old one; the time change clears the last run.
    await ui.page.fill('.snipcard input[type=text]', '   ');
    await ui.page.press('.snipcard input[type=text]', 'Tab');
    await ui.page.fill('.snipcard textarea', 'Look at the logs');
    assert.deepEqual(await ui.eval(() => [prefs.schedules[0].n, JSON.parse(localStorage.getItem('varnel-prefs')).schedules[0].v]), ['Morning check', 'Look at the logs']);

    await ui.page.click('.snipcard button:text("Run now")');
    await ui.settle();
    assert.deepEqual(sends(stand).map(m => m.text), ['Look at the logs']);
    assert.equal(await ui.eval(() => [settingsOpen, prefs.schedules[0].last].join()), 'false,' + SAT);
    await until(`${SAT}T12:00:00`);
    assert.equal(sends(stand).length, 1, 'the day\'s run is done');
    await ui.eval(() => openSettings('schedules'));
    assert.equal((await card()).last, 'Last run: ' + SAT);
    await ui.page.fill('.snipcard input[type=time]', '13:00');
    assert.equal(await ui.eval(() => prefs.schedules[0].last + '|' + prefs.schedules[0].at), '|13:00');
    await ui.eval(() => closeSettings());
    await until(`${SAT}T13:00:31`);
    await ui.settle();
    assert.equal(sends(stand).length, 2, 'a new time may run again today');

    // Offline, Run now does nothing.
    await ui.eval(() => { online = false; openSettings('schedules'); });
    await ui.page.click('.snipcard button:text("Run now")');
    assert.equal(sends(stand).length, 2);
    // New and delete.
    await ui.page.click('button:text("+ New scheduled task")');
    assert.deepEqual(await ui.eval(() => { const s = prefs.schedules[1]; return [s.n, s.v, s.at, s.days, s.on, s.last, /^s\d+$/.test(s.id)]; }),
      ['Daily check', '', '09:00', 'weekdays', true, '', true]);
    await ui.page.click('.snipcard >> nth=0 >> button:text("Delete")');
    assert.deepEqual(await ui.eval(() => prefs.schedules.map(s => s.n)), ['Daily check']);
  });
});

test('saved prompts: names without spaces, the smallest free number, the new name selected', async () => {
  const snippets = [{ n: 'prompt1', v: 'one' }, { n: 'prompt3', v: 'three' }];
  await withPage(browser, { stand: standOf(), storage: storageOf({ snippets }) }, async ui => {
    await ui.eval(() => openSettings('snippets'));
    await ui.page.click('button:text("+ New prompt")');
    assert.deepEqual(await ui.eval(() => [prefs.snippets.map(s => s.n), document.activeElement.value,
      document.activeElement.selectionStart, document.activeElement.selectionEnd]), [['prompt1', 'prompt3', 'prompt2'], 'prompt2', 0, 7]);
    await ui.page.keyboard.type('  code   review  now ');
    await ui.page.keyboard.press('Tab');
    await ui.page.keyboard.press('Tab');
    await ui.page.keyboard.type('Review this');
    const names = () => ui.eval(() => [...document.querySelectorAll('.snipcard input[type=text]')].map(i => i.value));
    assert.deepEqual(await names(), ['prompt1', 'prompt3', 'code-review-now']);
    assert.deepEqual(JSON.parse(await ui.eval(() => localStorage.getItem('varnel-prefs'))).snippets.at(-1), { n: 'code-review-now', v: 'Review this' });
    await ui.page.fill('.snipcard input[type=text] >> nth=0', ' \t ');
    await ui.page.press('.snipcard input[type=text] >> nth=0', 'Tab');
    assert.deepEqual(await names(), ['prompt1', 'prompt3', 'code-review-now']);
    await ui.page.click('.snipcard >> nth=0 >> button:text("Delete")');
    assert.deepEqual(await names(), ['prompt3', 'code-review-now']);
    await ui.eval(() => { prefs.snippets = []; renderSettings(); });
    assert.ok(await ui.eval(() => E('spane').textContent.includes('No saved prompts yet.')));
  });
});
