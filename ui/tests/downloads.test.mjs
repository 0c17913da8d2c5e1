// Files out of the cloud container: downloads written by the real download
// commands (command-host on a temporary home) from a scripted server with
// real bytes and its faults; the buttons of one file; the requests of the
// side panel and the "@" list (listing, removal, the first part).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { FakeServer, answer, parts, fault } from './server.mjs';
import { CommandHost, hostMissing } from './command-host.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const BIG = randomBytes(1300000);
const prefs = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en' }) };
const DL_CMDS = ['download_begin', 'download_write', 'download_end', 'download_show'];

// Lets every answer due now arrive before the page's clock is moved on.
async function quiet(ui) {
  for (let n = -1; n !== ui.stand.calls.length;) {
    n = ui.stand.calls.length;
    await ui.settle();
    await ui.page.clock.runFor(1);
    await ui.settle();
  }
}

// The server's file_data answers for a file, by asked offset; `change`
// alters the list of replies of the n-th request.
function fileServer(bytes, change = (replies) => replies, partSize = 524288) {
  const byOffset = new Map(parts(bytes, { partSize }).map(p => [p.offset, p]));
  return new FakeServer().on('file_get', (msg, n) => {
    const p = byOffset.get(msg.offset);
    if (!p) return [];
    return change([answer('', 'file_data', { id: msg.id, offset: p.offset, data: p.data, sum: p.sum, size: p.size, at: 'v1', last: p.last })], n, msg);
  });
}

const downloadsDir = host => readdirSync(host.downloads).sort();
const buttons = ui => ui.eval(() => [...document.querySelectorAll('button.dl')].map(b => [b.className, b.textContent, b.title]));
const asked = ui => ui.stand.server.received.filter(m => m.t === 'file_get').map(m => m.offset);
const errNotes = ui => ui.eval(() => [...msgs.querySelectorAll('.note.err')].map(n => n.textContent));

// Three buttons of one path, as the view and the side panel draw them.
const threeButtons = (ui, path) => ui.eval(p => {
  closeSettings();
  for (let i = 0; i < 3; i++) document.body.append(dlButton(p));
}, path);

test('a download of three parts and of an empty file, every button of the path in one state', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  try {
    const stand = host.serve(new Stand(), DL_CMDS);
    stand.server = fileServer(BIG, replies => fault.late(100, replies));
    await withPage(browser, { stand, storage: prefs }, async ui => {
      // The page's clock stands still, so the answers come only as the test says.
      await ui.page.clock.pauseAt(await ui.eval(() => Date.now() + 1000));
      await threeButtons(ui, 'out/report.bin');
      assert.deepEqual(await buttons(ui), Array(3).fill(['dl', 'Download', 'out/report.bin']));
      await ui.page.click('button.dl >> nth=1');
      await ui.settle();
      assert.deepEqual(await buttons(ui), Array(3).fill(['dl going', '…', 'out/report.bin']));
      // A second click while fetching does nothing.
      await ui.page.click('button.dl >> nth=2');
      await ui.page.clock.runFor(100);
      await ui.settle();
      assert.deepEqual(await buttons(ui), Array(3).fill(['dl going', '40%', 'out/report.bin']));
      for (let i = 0; i < 3; i++) {
        await ui.page.clock.runFor(100);
        await quiet(ui);
      }
      const local = join(host.downloads, 'report.bin');
      assert.deepEqual(await buttons(ui), Array(3).fill(['dl done', '✓ Show in folder', local]));
      assert.ok(readFileSync(local).equals(BIG));
      assert.deepEqual(downloadsDir(host), ['report.bin']);
      assert.deepEqual(asked(ui), [0, 524288, 1048576]);
      assert.deepEqual(stand.argsOf('download_begin').map(a => a.name), ['report.bin']);
      // After success a click shows the file instead of fetching it again.
      await ui.page.click('button.dl >> nth=0');
      await ui.settle();
      assert.deepEqual(stand.argsOf('download_show'), [{ path: local }]);
      assert.equal(asked(ui).length, 3);
    });

    const stand2 = host.serve(new Stand(), DL_CMDS);
    stand2.server = fileServer(Buffer.alloc(0));
    await withPage(browser, { stand: stand2, storage: prefs }, async ui => {
      await threeButtons(ui, 'empty.txt');
      await ui.eval(() => downloadCloud('empty.txt'));
      await quiet(ui);
      assert.equal((await buttons(ui))[0][0], 'dl done');
      assert.equal(readFileSync(join(host.downloads, 'empty.txt')).length, 0);
    });
  } finally {
    await host.close();
  }
});

test('download faults: a damaged part, a changed file, a refusal, another offset, no answer at all', { skip: hostMissing }, async () => {
  const CASES = [
    // name, change of the replies (replies, n) -> replies, error shown ('' for none), file_get offsets asked
    ['a damaged part', (r, n) => (n === 1 ? fault.damaged(r) : r), 'a part arrived damaged; download the file again', [0, 1000]],
    ['a changed mark', (r, n) => (n === 1 ? r.map(x => withAt(x, 'v2')) : r), 'the file changed while it was being read; download it again', [0, 1000]],
    ['a refusal', (r, n, msg) => (n === 1 ? fault.errorKind('', 'file_error', msg.id, 'no such file in the container') : r),
      'no such file in the container', [0, 1000]],
    // An answer for another offset is ignored; the part is asked again 33 s later.
    ['another offset once', (r, n) => (n === 1 ? fault.wrongOffset(1, r) : r), '', [0, 1000, 1000, 2000]],
    ['no answer at all', (r, n) => (n >= 1 ? fault.drop() : r), 'no answer from the server', [0, ...Array(8).fill(1000)]],
  ];
  // Small parts keep the cases quick; the sizes and marks are what count.
  const SMALL = randomBytes(2500);
  const host = new CommandHost();
  try {
    for (const [name, change, error, offsets] of CASES) {
      const stand = host.serve(new Stand(), DL_CMDS);
      stand.server = fileServer(SMALL, change, 1000);
      await withPage(browser, { stand, storage: prefs }, async ui => {
        await threeButtons(ui, 'dir/' + name + '.bin');
        // Not awaited: the page's clock must be moved for the retries.
        await ui.eval(p => { downloadCloud(p); }, 'dir/' + name + '.bin');
        await quiet(ui);
        for (let i = 0; i < 9 && (await buttons(ui))[0][0] === 'dl going'; i++) {
          await ui.page.clock.runFor(33000);
          await quiet(ui);
        }
        assert.deepEqual(asked(ui), offsets, name);
        if (error) {
          assert.deepEqual(await buttons(ui), Array(3).fill(['dl err', 'Retry', error]), name);
          assert.deepEqual(await errNotes(ui), [name + '.bin: ' + error], name);
          assert.deepEqual(stand.argsOf('download_end').map(a => a.ok), [false], name);
          assert.deepEqual(downloadsDir(host).filter(f => f.includes(name)), [], name + ': no file is left');
        } else {
          assert.equal((await buttons(ui))[0][0], 'dl done', name);
          assert.ok(readFileSync(join(host.downloads, name + '.bin')).equals(SMALL), name);
        }
      });
    }
  } finally {
    await host.close();
  }
});

const withAt = (r, at) => {
  const msg = JSON.parse(r.payload);
  return { ...r, payload: JSON.stringify({ ...msg, text: JSON.stringify({ ...JSON.parse(msg.text), at }) }) };
};

test('a failing download_begin ends with its text and sends no download_end', async () => {
  const stand = new Stand().answer('download_begin', { error: 'too many downloads at once' });
  stand.server = fileServer(BIG);
  await withPage(browser, { stand, storage: prefs }, async ui => {
    await threeButtons(ui, 'a.bin');
    await ui.eval(() => downloadCloud('a.bin'));
    await ui.settle();
    assert.deepEqual(await buttons(ui), Array(3).fill(['dl err', 'Retry', 'too many downloads at once']));
    assert.deepEqual(stand.commands().filter(c => c.startsWith('download_')), ['download_begin']);
    assert.deepEqual(asked(ui), []);
  });
});

test('listing, removal and the first part, each matched by its id', async () => {
  const stand = new Stand();
  const peek = parts(Buffer.from('hello world'))[0];
  stand.server = new FakeServer()
    .on('file_list', msg => [
      answer('', 'file_list', { id: 'someone-else', entries: [] }),
      answer('', 'file_list', { id: msg.id, entries: [{ name: 'src', dir: true, size: 0 }], more: false }),
    ])
    .on('file_remove', msg => fault.errorKind('', 'file_error', msg.id, 'not there'))
    // The first answer's bytes do not match its sum.
    .on('file_get', (msg, n) => [answer('', 'file_data', { ...peek, id: msg.id, data: n ? peek.data : Buffer.from('hello worlD').toString('base64') })]);
  await withPage(browser, { stand, storage: prefs }, async ui => {
    const got = await ui.eval(async () => {
      const out = [];
      const list = await cloudList('');
      out.push(list.entries);
      try { await cloudRemove('gone.txt'); } catch (e) { out.push(e.message); }
      try { await cloudPeek('a.txt'); } catch (e) { out.push(e.message); }
      const p = await cloudPeek('a.txt');
      out.push([new TextDecoder().decode(p.bytes), p.size, p.whole, p.data]);
      return out;
    });
    assert.deepEqual(got, [[{ name: 'src', dir: true, size: 0 }], 'not there', 'a part arrived damaged; open the file again',
      ['hello world', 11, true, peek.data]]);
    const ids = stand.server.received.map(m => m.id[0]);
    assert.deepEqual(ids, ['l', 'r', 'p', 'p']);
    // Every request was answered: no waiter or timer is left behind.
    assert.equal(await ui.eval(() => requestsWaiting.size), 0);
  });
});
