// Local backups written, pruned and read back by the real backup commands
// (command-host on a temporary home): a backup in three parts with copies to
// prune, a part that fails, a restore of exactly two parts, and the tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { FakeServer, reply, chat } from './server.mjs';
import { CommandHost, hostMissing } from './command-host.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const BACKUP_CMDS = ['backup_append', 'backup_finish', 'backup_list', 'backup_read', 'backup_remove'];
const NAME = 'quarn-backup-20250314-092653.tgz';
const OLD = ['20250301', '20250305', '20250308', '20250310', '20250312'].map(d => `quarn-backup-${d}-120000.tgz`);
const prefs = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });

// The server's parts of a backup file, 512 KiB each.
function chunks(bytes, name = NAME, size = 524288) {
  const out = [];
  for (let seq = 0, at = 0; at < bytes.length || seq === 0; seq++, at += size) {
    out.push({ name, seq, data: bytes.subarray(at, at + size).toString('base64'), last: at + size >= bytes.length });
  }
  return out;
}
const chunkEvents = list => list.map(c => reply(chat.event('', 'lbackup_chunk', JSON.stringify(c))));

async function quiet(ui) {
  for (let n = -1; n !== ui.stand.calls.length;) {
    n = ui.stand.calls.length;
    await ui.settle();
    await ui.page.clock.runFor(1);
    await ui.settle();
  }
}

const sentOf = (ui, tag) => ui.stand.argsOf('control').map(a => a.msg).filter(m => m.t === tag);
const goOnline = ui => ui.eval(() => { online = true; });

test('a backup in three parts, the oldest copies pruned down to the kept count, then the server told', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  const dir = join(host.home, 'backups');
  mkdirSync(dir);
  for (const n of OLD) writeFileSync(join(dir, n), 'old');
  const bytes = randomBytes(1300000);
  try {
    const stand = host.serve(new Stand(), BACKUP_CMDS);
    stand.server = new FakeServer().on('local_backup', () => chunkEvents(chunks(bytes)));
    await withPage(browser, { stand, storage: prefs({ backupDir: dir, backupKeep: 3 }) }, async ui => {
      await goOnline(ui);
      await ui.eval(() => maybeBackup());
      await quiet(ui);
      assert.deepEqual(readdirSync(dir).sort(), [OLD[3], OLD[4], NAME]);
      assert.ok(readFileSync(join(dir, NAME)).equals(bytes));
      assert.deepEqual(stand.argsOf('backup_append').map(a => a.first), [true, false, false]);
      assert.deepEqual(sentOf(ui, 'local_backup_done'), [{ t: 'local_backup_done', name: NAME, size: bytes.length }]);
      assert.deepEqual(await ui.eval(() => [lb.busy, lb.error, prefs.backupDay]), [false, '', '20250314']);
      // The same UTC day asks no second backup; the button does.
      await ui.eval(() => maybeBackup());
      assert.equal(sentOf(ui, 'local_backup').length, 1);
      await ui.eval(() => openSettings('backup'));
      await ui.settle();
      await ui.page.click('#spane button.primary');
      await quiet(ui);
      assert.equal(sentOf(ui, 'local_backup').length, 2);
    });
  } finally {
    await host.close();
  }
});

test('a part that fails: the part file goes, the later parts still run and finish nothing, the first error stays', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  const dir = join(host.home, 'backups');
  mkdirSync(dir);
  try {
    const list = chunks(randomBytes(1300000));
    list[1].data = 'not base64!';
    const stand = host.serve(new Stand(), BACKUP_CMDS);
    stand.server = new FakeServer().on('local_backup', () => chunkEvents(list));
    await withPage(browser, { stand, storage: prefs({ backupDir: dir }) }, async ui => {
      await goOnline(ui);
      await ui.eval(() => openSettings('backup'));
      await ui.eval(() => maybeBackup(true));
      await quiet(ui);
      assert.deepEqual(readdirSync(dir), [], 'neither the backup nor its part file is left');
      assert.deepEqual(stand.argsOf('backup_append').map(a => a.first), [true, false, false]);
      assert.deepEqual(stand.commands().filter(c => c.startsWith('backup_') && c !== 'backup_list'),
        ['backup_append', 'backup_append', 'backup_remove', 'backup_append', 'backup_remove']);
      assert.deepEqual(sentOf(ui, 'local_backup_done'), []);
      const [busy, error, day] = await ui.eval(() => [lb.busy, lb.error, prefs.backupDay]);
      assert.deepEqual([busy, day], [false, undefined]);
      // The decoder's text of part 2, not what a later part would have met.
      assert.ok(error);
      assert.doesNotMatch(error, /No such file|not a backup/);
      assert.equal(await ui.eval(() => E('spane').querySelector('.note.err').textContent), error);
    });
  } finally {
    await host.close();
  }
});

test('parts the page did not ask for are not written, and nothing is pruned for them', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  const dir = join(host.home, 'backups');
  mkdirSync(dir);
  for (const n of OLD) writeFileSync(join(dir, n), 'old');
  const bytes = randomBytes(700000);
  const OTHER = 'quarn-backup-20250314-100000.tgz';
  const emit = async (ui, list) => {
    for (const c of list) await ui.stand.emitJson('varnel-chat', chat.event('', 'lbackup_chunk', JSON.stringify(c)));
  };
  try {
    const stand = host.serve(new Stand(), BACKUP_CMDS);
    const [a, b] = chunks(bytes);
    // While a backup runs: a name of another form, then the first part, which fixes the name; another name, a
    // repeated or a skipped part are not taken.
    stand.server = new FakeServer().on('local_backup', () => chunkEvents([
      { ...a, name: '../escape.tgz' }, a, { ...a, name: OTHER, last: true }, { ...a, data: 'AAAA' }, { ...b, seq: 2 },
      { ...b, name: OTHER }, b, { ...b, seq: 2, name: NAME, last: true },
    ]));
    await withPage(browser, { stand, storage: prefs({ backupDir: dir, backupKeep: 1 }) }, async ui => {
      await goOnline(ui);
      // No backup asked for: a whole backup and an empty one change nothing.
      await emit(ui, chunks(bytes, OTHER));
      await ui.stand.emitJson('varnel-chat', chat.event('', 'lbackup_empty', ''));
      await quiet(ui);
      assert.deepEqual(stand.commands().filter(c => c.startsWith('backup_')), []);
      assert.deepEqual(await ui.eval(() => prefs.backupDay), undefined);

      await ui.eval(() => maybeBackup());
      await quiet(ui);
      assert.deepEqual(readdirSync(dir).sort(), [NAME]);
      assert.ok(readFileSync(join(dir, NAME)).equals(bytes));
      assert.deepEqual(stand.argsOf('backup_append').map(x => [x.name, x.first]), [[NAME, true], [NAME, false]]);
      // Once the last part is in, nothing more is taken.
      await emit(ui, [{ ...a, name: OTHER }]);
      await quiet(ui);
      assert.equal(stand.argsOf('backup_append').length, 2);
    });
  } finally {
    await host.close();
  }
});

test('a restore of exactly 1,048,576 bytes goes as two parts, the second the last', { skip: hostMissing }, async () => {
  const host = new CommandHost();
  const dir = join(host.home, 'backups');
  mkdirSync(dir);
  const bytes = randomBytes(1048576);
  writeFileSync(join(dir, NAME), bytes);
  try {
    const stand = host.serve(new Stand(), BACKUP_CMDS);
    stand.server = new FakeServer().on('local_restore_chunk', m =>
      (m.last ? reply(chat.event('', 'lrestore_done', JSON.stringify({ restored: 4, present: 9 }))) : []));
    await withPage(browser, { stand, storage: prefs({ backupDir: dir }) }, async ui => {
      await goOnline(ui);
      await ui.eval(() => openSettings('backup'));
      await quiet(ui);
      assert.deepEqual(await ui.eval(() => [...E('spane').querySelectorAll('.backups .setting')].map(r => r.textContent)),
        ['2025-03-14 09:261.0 MBRestore…']);
      await ui.page.click('#spane .backups button');
      assert.equal(await ui.eval(() => document.querySelector('.dlg b').textContent), 'Restore from this backup?');
      await ui.page.click('.dlg button.primary');
      await quiet(ui);
      const sent = sentOf(ui, 'local_restore_chunk');
      assert.deepEqual(sent.map(m => [m.seq, m.last, m.id === sent[0].id]), [[0, false, true], [1, true, true]]);
      assert.ok(Buffer.concat(sent.map(m => Buffer.from(m.data, 'base64'))).equals(bytes));
      assert.deepEqual(await ui.eval(() => [lb.restoring, [...msgs.querySelectorAll('.note')].map(n => n.textContent)]),
        [false, ['4 conversations restored, 9 already there.']]);
      assert.equal(sentOf(ui, 'chat_list').length >= 1, true);
    });
  } finally {
    await host.close();
  }
});

test('the tab: no folder asks nothing, the kept count field, an empty backup marks the day only', async () => {
  const stand = new Stand().answer('backup_list', { value: [] });
  await withPage(browser, { stand, storage: prefs({}) }, async ui => {
    await goOnline(ui);
    await ui.eval(() => { maybeBackup(); maybeBackup(true); openSettings('backup'); });
    assert.deepEqual(sentOf(ui, 'local_backup'), []);
    await ui.page.clock.runFor(31 * 60000);
    assert.deepEqual(sentOf(ui, 'local_backup'), []);
    const rows = await ui.eval(() => [...E('spane').querySelectorAll('.setting')].map(r => r.querySelector('b').textContent + ' | ' +
      (r.querySelector('small') ? r.querySelector('small').textContent : '')));
    assert.deepEqual(rows, ['Backup folder | not chosen yet', 'Copies kept | 1 to 30; beyond that the oldest are removed',
      'Back up now | No backup yet']);
    for (const [typed, kept] of [['0', 7], ['45', 30], ['2.6', 3], ['', 7], ['-4', 1]]) {
      await ui.page.fill('#spane input.keepn', typed);
      await ui.page.dispatchEvent('#spane input.keepn', 'change');
      assert.deepEqual(await ui.eval(() => [E('spane').querySelector('input.keepn').value, prefs.backupKeep]), [String(kept), kept], typed);
    }
    // Nothing to back up: the day is marked, nothing pruned, the server not told.
    await ui.eval(() => { prefs.backupDir = '/nowhere'; lb.busy = true; });
    await ui.stand.emitJson('varnel-chat', chat.event('', 'lbackup_empty', ''));
    await ui.settle();
    assert.deepEqual(await ui.eval(() => [lb.busy, prefs.backupDay]), [false, '20250314']);
    assert.deepEqual(stand.commands().filter(c => c.startsWith('backup_') && c !== 'backup_list'), []);
    assert.deepEqual(sentOf(ui, 'local_backup_done'), []);
    assert.ok((await ui.eval(() => E('spane').textContent)).includes('Last: 2025-03-14'));
  });
});
