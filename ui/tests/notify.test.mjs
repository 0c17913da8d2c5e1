// Notifications and the chime, the device's consent cards and the update box,
// on the page's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
const START = Date.parse('2025-03-14T10:00:00Z');

test('notify: the switches, the window\'s focus, and no sound of its own where the chime sounded', async () => {
  await withPage(browser, { stand: new Stand().answer('notify', { error: 'no notifier' }), storage: english() }, async ui => {
    const cases = [
      // kind, changed switches, window focused, expected sound (null: no notification)
      ['done', {}, false, false],
      ['failed', {}, false, false],
      ['done', { chime: false }, false, true],
      ['question', {}, false, true],
      ['approval', { sound: false }, false, false],
      ['connection', {}, true, null],
      ['done', { enabled: false }, false, null],
      ['question', { question: false }, false, null],
    ];
    for (const [kind, sw, focused, sound] of cases) {
      await ui.focus(focused);
      const before = ui.stand.argsOf('notify').length;
      await ui.eval(([k, s]) => {
        prefs.notify = { ...prefDefaults().notify, ...s };
        notify(k, 'body of ' + k);
      }, [kind, sw]);
      await ui.settle();
      const sent = ui.stand.argsOf('notify').slice(before);
      assert.deepEqual(sent, sound === null ? [] : [{ title: 'Quarn Cloud', body: 'body of ' + kind, sound }], `${kind} ${JSON.stringify(sw)} ${focused}`);
    }
  });
});

test('the chime: two notes with their envelopes, at most once per 3 s, played with the window in front', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.page.clock.pauseAt(START);
    const play = (failed, wait = 0) => ui.eval(f => chime(f), failed).then(() => ui.page.clock.runFor(wait));
    await play(true, 2999);
    await play(false, 1);       // the conversation goes idle within 3 s of failing
    await play(false, 0);
    await ui.eval(() => { prefs.notify.chime = false; chime(false); prefs.notify.chime = true; });
    const notes = await ui.audio();
    assert.equal(notes.length, 4, 'one falling chime, then one rising chime, nothing while off');
    const shape = notes.map(n => [n.type, Math.round(n.frequency * 100) / 100, Math.round((n.stop - n.start) * 1000),
      n.gain.map(([m, v, at]) => [m, v, Math.round((at - n.start) * 1000)])]);
    const envelope = [['setValueAtTime', 0, 0], ['linearRampToValueAtTime', 0.18, 15], ['exponentialRampToValueAtTime', 0.001, 450]];
    assert.deepEqual(shape, [
      ['sine', 659.25, 500, envelope], ['sine', 440, 500, envelope],
      ['sine', 659.25, 500, envelope], ['sine', 987.77, 500, envelope],
    ]);
    assert.equal(Math.round((notes[1].start - notes[0].start) * 1000), 140);
    assert.equal(Math.round((notes[3].start - notes[2].start) * 1000), 140);
    assert.ok(notes[0].start >= 0.02, 'the first note 20 ms after the context\'s time');
    assert.deepEqual(ui.stand.argsOf('notify'), [], 'the chime is not a notification');
  });
});

test('consent cards: the summary as text, each its own countdown, an answer once, denied at zero', async () => {
  await withPage(browser, { stand: new Stand().answer('consent_reply', { value: null }).answer('notify', { value: null }), storage: english() }, async ui => {
    await ui.page.clock.pauseAt(START);
    // The start-up opened the connection tab, which covers the conversation.
    await ui.eval(() => closeSettings());
    await ui.focus(false);
    const cards = () => ui.eval(() => [...E('asks').querySelectorAll('.ask')].map(c =>
      [c.querySelector('b').textContent, c.querySelector('code').textContent, c.querySelector('.left').textContent,
        [...c.querySelectorAll('button')].map(b => b.className + ':' + b.textContent)]));
    await ui.stand.emit('varnel-consent', { id: 1, tool: 'exec', summary: HOSTILE[0] });
    await ui.stand.emit('varnel-consent', { id: 2, tool: 'fs_write', summary: 'write /tmp/x (12 bytes)' });
    await ui.page.clock.runFor(1000);
    assert.deepEqual(await cards(), [
      ['Claude wants to run a command:', HOSTILE[0], 'denied in 119 s', [':Allow', 'danger:Deny']],
      ['Claude wants to write a file:', 'write /tmp/x (12 bytes)', 'denied in 119 s', [':Allow', 'danger:Deny']],
    ]);
    assert.deepEqual(ui.stand.argsOf('notify').map(a => a.body), ['Claude wants to run a command and waits for you', 'Claude wants to write a file and waits for you']);

    await ui.page.click('.ask button');
    await ui.settle();
    assert.deepEqual(ui.stand.argsOf('consent_reply'), [{ id: 1, allow: true }]);
    assert.equal((await cards()).length, 1);
    await ui.page.clock.runFor(117000);
    assert.equal((await cards())[0][2], 'denied in 2 s');
    await ui.page.clock.runFor(2000);
    await ui.settle();
    assert.deepEqual([await cards(), ui.stand.argsOf('consent_reply')], [[], [{ id: 1, allow: true }, { id: 2, allow: false }]]);
    await ui.page.clock.runFor(5000);
    await ui.settle();
    assert.equal(ui.stand.argsOf('consent_reply').length, 2, 'answered once');
    assert.deepEqual((await ui.eval(() => logLines.slice())).slice(-2), ['allowed exec: ' + HOSTILE[0], 'denied fs_write: write /tmp/x (12 bytes)']);
    assert.equal(await pwned(ui.page), false);
  });
});

const notice = extra => ({ version: '0.2.0', current: '0.1.38', platform: 'linux-x86_64', artifact: { url: 'https://dl.example/q.tgz' }, ...extra });
const box = ui => ui.eval(() => [E('update').classList.contains('show'), E('updtitle').textContent, E('updnotes').textContent,
  E('updnow').hidden, E('updnow').disabled, E('updlater').hidden, E('updres').className, E('updres').textContent]);

test('the update box: no build, the countdown against typing, a second notice, applying and its failure', async () => {
  const stand = new Stand().answer('apply_update', { error: 'SHA-256 mismatch: file is aa, manifest says bb' });
  await withPage(browser, { stand, storage: english() }, async ui => {
    await ui.page.clock.pauseAt(START);
    await ui.eval(() => closeSettings());
    await stand.emitJson('varnel-update', notice({ artifact: undefined, notes: HOSTILE[1] }));
    assert.deepEqual(await box(ui), [true, 'Version 0.2.0 is available (you have 0.1.38)', HOSTILE[1], true, false, true, 'hint', 'no build for linux-x86_64']);

    await stand.emitJson('varnel-update', notice({ version: '0.2.1' }));
    await ui.page.clock.runFor(1000);
    assert.deepEqual(await box(ui), [true, 'Version 0.2.1 is available (you have 0.1.38)', '', false, false, false, 'hint', 'Updating and restarting in 29 s']);
    await stand.emitJson('varnel-update', notice({ version: '0.2.2', notes: 'fixes' }));
    await ui.page.clock.runFor(1000);
    assert.deepEqual((await box(ui)).slice(1), ['Version 0.2.2 is available (you have 0.1.38)', 'fixes', false, false, false, 'hint', 'Updating and restarting in 28 s'],
      'a second notice refreshes the texts; the countdown goes on');

    await ui.page.click('#input');
    await ui.page.keyboard.type(' ');
    assert.deepEqual((await box(ui)).slice(3), [false, false, true, 'hint', ''], 'typing ends the countdown at once');
    await ui.eval(() => { E('input').value = ''; });
    await ui.page.clock.runFor(60000);
    assert.ok(!stand.commands().includes('apply_update'), 'and it does not come back');

    await stand.emitJson('varnel-update', notice());
    await ui.page.clock.runFor(30000);
    await ui.settle();
    assert.deepEqual(stand.commands().filter(c => c === 'apply_update'), ['apply_update'], 'at zero the update applies');
    assert.deepEqual((await box(ui)).slice(3), [false, false, true, 'hint status-err', 'Update failed: SHA-256 mismatch: file is aa, manifest says bb']);

    stand.answer('apply_update', { value: null, delay: 100000 });
    await ui.page.click('#updnow');
    assert.deepEqual((await box(ui)).slice(3), [false, true, true, 'hint', 'Downloading and checking…']);
    assert.equal(await pwned(ui.page), false);
  });
});

test('the update box waits while busy, with automatic updates off, and after Not now', async () => {
  const cases = [
    ['a draft in the message box', english(), async ui => ui.eval(() => { E('input').value = 'half a thought'; })],
    ['automatic updates off', english({ autoUpdate: false }), async () => {}],
  ];
  for (const [label, storage, setup] of cases) {
    await withPage(browser, { storage }, async ui => {
      await ui.page.clock.pauseAt(START);
      await setup(ui);
      await ui.stand.emitJson('varnel-update', notice());
      await ui.page.clock.runFor(40000);
      assert.deepEqual((await box(ui)).slice(3), [false, false, true, 'hint', ''], label);
      assert.ok(!ui.stand.commands().includes('apply_update'), label);
    });
  }
  await withPage(browser, { storage: english() }, async ui => {
    await ui.page.clock.pauseAt(START);
    await ui.stand.emitJson('varnel-update', notice());
    await ui.page.click('#updlater');
    await ui.page.clock.runFor(40000);
    assert.deepEqual((await box(ui)).slice(3), [false, false, true, 'hint', 'Cancelled; update any time.']);
    assert.ok(!ui.stand.commands().includes('apply_update'));
  });
});
