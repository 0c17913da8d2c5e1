// Files into the cloud container: uploads in parts against a scripted server
// with real bytes (lost answers, the eighth failure, refusals, a file that
// shrinks while it is sent, cancelling), where a path goes (an image, an
// upload, or "@" in the box), and the message that carries the uploads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, statSync, openSync, readSync, closeSync, truncateSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { FakeServer, answer, sha256hex } from './server.mjs';
import { HOSTILE, pwned } from './hostile.mjs';

let browser;
const dir = mkdtempSync(join(tmpdir(), 'quarn-up-'));
const BIG = randomBytes(1300000); // three parts: 512 KiB, 512 KiB and the rest
const big = join(dir, 'big.bin');
const empty = join(dir, 'empty.txt');
before(async () => {
  browser = await launch();
  writeFileSync(big, BIG);
  writeFileSync(empty, '');
  mkdirSync(join(dir, 'a folder'));
});
after(async () => {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
});

const PART = 524288;
const prefs = (extra = {}) => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });

// The desktop application's reads of dropped files, over the real files
// (the headless command host cannot be handed a drop).
function readerStand(onRead) {
  return new Stand()
    .answer('is_running', { value: true })
    .answer('file_stat', ({ path }) => {
      const s = statSync(path);
      if (s.isDirectory()) throw 'a folder cannot be sent; compress it first';
      return { name: basename(path), size: s.size };
    })
    .answer('file_read', ({ path, offset, len }, n) => {
      if (onRead) onRead(path, offset, n);
      const fd = openSync(path, 'r');
      try {
        const buf = Buffer.alloc(Math.min(len, 1048576));
        const got = readSync(fd, buf, 0, buf.length, offset);
        return buf.subarray(0, got).toString('base64');
      } finally {
        closeSync(fd);
      }
    });
}

// A server that stores each part once, checks its sum, and answers as told:
// reply(msg, n) -> 'ok' (the normal answer), 'drop', or a list of replies.
function storingServer(reply = () => 'ok') {
  const files = new Map();
  const server = new FakeServer().on('file_put', (msg, n) => {
    assert.equal(sha256hex(Buffer.from(msg.data, 'base64')), msg.sum, 'each part carries the sum of its bytes');
    const how = reply(msg, n);
    if (how === 'drop') return [];
    if (how !== 'ok') return how;
    const f = files.get(msg.id) || { name: msg.name, size: msg.size, parts: new Map() };
    files.set(msg.id, f);
    f.parts.set(msg.seq, Buffer.from(msg.data, 'base64'));
    return msg.last
      ? answer('', 'file_done', { id: msg.id, path: 'uploads/' + f.name, name: f.name })
      : answer('', 'file_part', { id: msg.id, seq: msg.seq });
  });
  server.files = files;
  server.bytesOf = id => Buffer.concat([...files.get(id).parts.entries()].sort((a, b) => a[0] - b[0]).map(e => e[1]));
  return server;
}

// Lets every answer due now arrive, until nothing more happens: the page's
// clock may then be moved past a wait without cutting an exchange short.
async function quiet(ui) {
  for (let n = -1; n !== ui.stand.calls.length;) {
    n = ui.stand.calls.length;
    await ui.settle();
    await ui.page.clock.runFor(1);
    await ui.settle();
  }
}

const cloudOn = ui => ui.eval(() => { closeSettings(); account = { cloud: true }; prefs.place = 'cloud'; });
const drop = (ui, paths) => ui.stand.emit('shell-drag-drop', { paths });
const chips = ui => ui.eval(() => [...document.querySelectorAll('#attachments .filechip')].map(c =>
  [c.querySelector('.nm').textContent, c.querySelector('.st').textContent, c.className]));
const puts = ui => ui.stand.server.received.filter(m => m.t === 'file_put');
const sent = ui => ui.stand.argsOf('control').map(a => a.msg);

test('a file of three parts and an empty file go one part and one upload at a time, then with the message', async () => {
  const stand = readerStand();
  stand.server = storingServer();
  await withPage(browser, { stand, storage: prefs() }, async ui => {
    await cloudOn(ui);
    await drop(ui, [big, empty]);
    await ui.stand.waitFor(() => puts(ui).filter(m => m.last).length === 2);
    await ui.settle();

    const ps = puts(ui);
    // Three parts of the big file, in order, then the empty one.
    assert.deepEqual(ps.map(m => [m.seq, m.last, Buffer.from(m.data, 'base64').length, m.name, m.size]), [
      [0, false, PART, 'big.bin', BIG.length], [1, false, PART, undefined, undefined],
      [2, true, BIG.length - 2 * PART, undefined, undefined], [0, true, 0, 'empty.txt', 0],
    ]);
    assert.equal(ps[3].data, '');
    assert.ok(stand.server.bytesOf(ps[0].id).equals(BIG), 'the server got the very bytes');
    // Each part is read only after the one before was answered.
    assert.deepEqual(stand.commands().filter(c => c === 'file_read' || c === 'control'),
      ['file_read', 'control', 'file_read', 'control', 'file_read', 'control', 'file_read', 'control']);
    assert.deepEqual(await chips(ui), [['big.bin', '1.2 MB ✓', 'filechip done'], ['empty.txt', '0 B ✓', 'filechip done']]);

    // The message names the container paths; a files-only message is the line alone.
    await ui.eval(() => sendMsg());
    await ui.settle();
    const msg = sent(ui).find(m => m.t === 'chat_send');
    assert.equal(msg.text, '[uploaded files] uploads/big.bin | uploads/empty.txt');
    assert.deepEqual([await ui.eval(() => uploads.length), await chips(ui)], [0, []]);
  });
});

test('sending while uploads run waits; typed text goes above the uploads line', async () => {
  const stand = readerStand();
  stand.server = storingServer((msg, n) => (n === 0 ? 'drop' : 'ok'));
  await withPage(browser, { stand, storage: prefs() }, async ui => {
    await cloudOn(ui);
    await drop(ui, [empty]);
    await ui.settle();
    await ui.eval(() => { E('input').value = 'look at this'; return sendMsg(); });
    assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.note')].map(n => n.textContent)),
      ['Files are still on their way: send the message once they are there.']);
    assert.equal(sent(ui).filter(m => m.t === 'chat_send').length, 0);
    // The lost answer: the same part, same seq, 30 s later (and 3 s after the try ends).
    await ui.page.clock.runFor(33000);
    await ui.settle();
    assert.deepEqual(puts(ui).map(m => JSON.stringify(m)), [JSON.stringify(puts(ui)[0]), JSON.stringify(puts(ui)[0])]);
    await ui.eval(() => sendMsg());
    await ui.settle();
    assert.equal(sent(ui).find(m => m.t === 'chat_send').text, 'look at this\n\n[uploaded files] uploads/empty.txt');
  });
});

test('failures: the eighth lost answer, a refusal, a file that shrinks, a file_part for the last part', async () => {
  const CASES = [
    // name, server's reply, what the file does, the error shown, file_put messages sent
    ['eight lost answers', () => 'drop', null, 'no answer from the server', 8],
    ['a refusal', msg => [answer('', 'file_error', { id: msg.id, error: 'the container is full' })], null, 'the container is full', 1],
    ['a file that shrinks', () => 'ok', 'shrink', 'the file is not the size it was said to be', 2],
    ['file_part for the last part', msg => [answer('', 'file_part', { id: msg.id, seq: msg.seq })], null,
      'the file is not the size it was said to be', 3],
  ];
  for (const [name, reply, doing, error, count] of CASES) {
    const path = join(dir, name.replace(/\W+/g, '-') + '.bin');
    writeFileSync(path, BIG);
    // Shrinking: after the first part, the file loses its end.
    const stand = readerStand((p, offset) => { if (doing === 'shrink' && offset > 0) truncateSync(p, PART); });
    stand.server = storingServer(reply);
    await withPage(browser, { stand, storage: prefs() }, async ui => {
      await cloudOn(ui);
      await drop(ui, [path]);
      for (let i = 0; i < 9; i++) {
        await quiet(ui);
        await ui.page.clock.runFor(33000);
      }
      await quiet(ui);
      const c = await chips(ui);
      assert.deepEqual(c, [[basename(path), 'not sent', 'filechip err']], name);
      assert.equal(puts(ui).length, count, name + ': ' + JSON.stringify(puts(ui).map(m => [m.seq, m.last])));
      assert.deepEqual(await ui.eval(() => [...msgs.querySelectorAll('.note.err')].map(n => n.textContent)),
        [basename(path) + ': ' + error], name);
      assert.equal(await ui.eval(() => document.querySelector('#attachments .filechip').title), error);
      // An errored upload is not sent with the message.
      await ui.eval(() => { E('input').value = 'hi'; return sendMsg(); });
      await ui.settle();
      assert.equal(sent(ui).find(m => m.t === 'chat_send').text, 'hi', name);
    });
  }
});

test('"×" on a waiting upload cancels it and its queued run does nothing; the one sending stops at once', async () => {
  const stand = readerStand();
  stand.server = storingServer(() => 'drop');
  await withPage(browser, { stand, storage: prefs() }, async ui => {
    await cloudOn(ui);
    await drop(ui, [big, empty]);
    await ui.settle();
    assert.deepEqual((await chips(ui)).map(c => c[1]), ['0% · 1.2 MB', 'waiting']);
    await ui.page.click('#attachments .filechip:nth-child(2) button');
    await ui.page.click('#attachments .filechip:nth-child(1) button');
    await ui.settle();
    await ui.page.clock.runFor(40000);
    await ui.settle();
    const ids = puts(ui).map(m => m.id);
    assert.equal(new Set(ids).size, 1, 'only the first upload ever sent a part');
    assert.equal(puts(ui).length, 1, 'the cancelled part is not asked again');
    assert.deepEqual(sent(ui).filter(m => m.t === 'file_cancel').map(m => m.id).length, 2);
    assert.deepEqual(await chips(ui), []);
    assert.equal(stand.commands().filter(c => c === 'file_read').length, 1);
  });
});

test('where a dropped path goes: images, uploads, "@" names, refusals', async () => {
  const stand = readerStand()
    .answer('read_attachment', ({ path }) => {
      if (path.includes('huge')) throw 'larger than 5 MB';
      if (path.includes('gone')) throw 'No such file or directory: ' + path;
      return { media_type: 'image/png', data: 'iVBORw0KGgo=' };
    });
  await withPage(browser, { stand, storage: prefs() }, async ui => {
    await ui.eval(() => { closeSettings(); window.shownFolder = () => '/home/u/proj/'; });
    const CASES = [
      // cloud, paths, box after, pending images, uploads, notes
      [false, ['/home/u/proj/src/main.c'], '@src/main.c ', 0, 0, []],
      [false, ['/home/u/proj'], '@. ', 0, 0, []],
      [false, ['/home/u/proj\\docs\\a b.md'], '@docs/a b.md ', 0, 0, []],
      [false, ['/home/u/project2/x.c'], '@/home/u/project2/x.c ', 0, 0, []],
      [false, ['/tmp/huge.PNG'], '', 0, 0, ['That image is over 5 MB; send a smaller one.']],
      [false, ['/tmp/gone.png'], '', 0, 0, ['That image is over 5 MB; send a smaller one.']],
      [false, ['/a/1.png', '/a/2.jpg', '/a/3.gif', '/a/4.webp', '/a/5.jpeg', '/a/6.png', '/a/7.png'], '', 6, 0, []],
      [true, ['/a/1.png', '/a/2.jpg', '/a/3.gif', '/a/4.webp', '/a/5.jpeg', '/a/6.png', empty], '', 6, 1, []],
      [true, [join(dir, 'a folder')], '', 0, 0, ['a folder cannot be sent; compress it first']],
      [true, ['/tmp/huge.png'], '', 0, 1, []],
    ];
    for (const [cloud, paths, box, images, ups, notes] of CASES) {
      await ui.eval(c => {
        E('input').value = ''; pending = []; uploads.length = 0; drawAttachments();
        msgs.querySelectorAll('.note').forEach(n => n.remove());
        account = { cloud: c }; prefs.place = 'cloud';
      }, cloud);
      // A failing stat of a path that was not handed over stays a note.
      stand.answer('file_stat', ({ path }) => {
        if (path.includes('folder')) throw 'a folder cannot be sent; compress it first';
        return { name: basename(path), size: 0 };
      });
      await ui.eval(async ps => { for (const p of ps) await takePath(p); }, paths);
      await ui.settle();
      const got = await ui.eval(() => [E('input').value, pending.length, uploads.length,
        [...msgs.querySelectorAll('.note')].map(n => n.textContent), document.activeElement === E('input')]);
      assert.deepEqual(got.slice(0, 4), [box, images, ups, notes], JSON.stringify(paths));
      if (box) assert.ok(got[4], 'the box takes the focus');
    }
    // A box with text gets a space first.
    await ui.eval(() => { account = null; E('input').value = 'see'; });
    await ui.eval(() => takePath('/home/u/proj/a.c'));
    assert.equal(await ui.eval(() => E('input').value), 'see @a.c ');
  });
});

test('the uploads line of a drawn message, and file names shown as text', async () => {
  await withPage(browser, { storage: prefs() }, async ui => {
    const CASES = [
      ['hello\n\n[uploaded files] a/b.txt | c.zip', ['hello', ['a/b.txt', 'c.zip']]],
      ['[uploaded files] x/y.pdf', ['', ['x/y.pdf']]],
      ['[uploaded files] a |  | b ', ['', ['a', 'b']]],
      ['[uploaded files] a.txt\nmore text', ['[uploaded files] a.txt\nmore text', []]],
      ['text [uploaded files] a.txt', ['text [uploaded files] a.txt', []]],
      ['one\n[uploaded files] a\ntwo\n[uploaded files] b', ['one\n[uploaded files] a\ntwo', ['b']]],
    ];
    for (const [text, want] of CASES) assert.deepEqual(await ui.eval(s => splitFiles(s), text), want, text);
    const names = await ui.eval(h => {
      const box = fileChips(h.map(s => 'dir/' + s));
      document.body.append(box);
      return [...box.querySelectorAll('.nm')].map(n => n.textContent);
    }, HOSTILE.map(s => s.replace(/\//g, '')));
    assert.deepEqual(names, HOSTILE.map(s => s.replace(/\//g, '')));
    assert.equal(await pwned(ui.page), false);
  });
});

test('the place chip: hidden without a container, a menu for a new conversation, a dialog for a started one', async () => {
  await withPage(browser, { stand: new Stand().answer('is_running', { value: true }), storage: prefs() }, async ui => {
    await ui.eval(() => closeSettings());
    const chip = () => ui.eval(() => [E('placechip').hidden, E('placet').textContent, E('placechip').title,
      E('placechip').classList.contains('fixed'), E('attachbtn').title]);
    await ui.eval(() => drawPlaceChip());
    assert.equal((await chip())[0], true);
    await ui.eval(() => { account = { cloud: true }; drawPlaceChip(); });
    assert.deepEqual(await chip(), [false, 'This computer', 'The new conversation runs on this computer (click to change)', false,
      'Add images (or paste / drop them)']);
    await ui.page.click('#placechip');
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('.menu.sel.described button')].map(b =>
      [b.className, b.querySelector('.mtop').textContent, b.querySelector('.tick').textContent])),
    [['cur', 'This computerFaster', '✓'], ['', 'CloudRuns with it off', '']]);
    await ui.page.click('.menu.sel.described button:nth-of-type(2)');
    assert.deepEqual(await chip(), [false, 'Cloud', 'The new conversation runs in the cloud container (click to change)', false,
      'Add files or images (or drop them)']);
    assert.equal(await ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')).place), 'cloud');
    // A started conversation keeps its place: on_computer from the list, else the container.
    for (const [list, label, tip] of [
      [[{ id: 'c1', on_computer: true }], 'This computer', 'This conversation runs on this computer; a started conversation keeps its place.'],
      [[], 'Cloud', 'This conversation runs in the cloud container; a started conversation keeps its place.'],
    ]) {
      await ui.eval(l => { sessions = l; current = 'c1'; drawPlaceChip(); }, list);
      assert.deepEqual(await chip(), [false, label, tip, true, label === 'Cloud' ? 'Add files or images (or drop them)' : 'Add images (or paste / drop them)']);
      await ui.page.click('#placechip');
      assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent), tip);
      await ui.page.click('.dlg button.primary');
    }
  });
});
