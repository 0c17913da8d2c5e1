// Local backups: once a day (and on demand) the server sends all the
// customer's conversations in parts, which are written into one file of the
// chosen folder; only the newest copies stay. A copy can be sent back to
// bring back conversations the server no longer has. The settings tab
// "backup" draws it all, under the conversations kept on this computer.

const BACKUP_PART = 524288;
const BACKUP_EVERY_MS = 30 * 60000;

// taking, name and next: parts are taken from the page's own request for a
// backup until its last part, for the name its first part gave, in order;
// parts of anything else are not written. failed: the names of backups whose
// writing failed, so the first error stays the one shown.
const lb = {
  busy: false, restoring: false, error: '', chain: Promise.resolve(),
  taking: false, name: '', next: 0, failed: new Set(),
};
const BACKUP_NAME = /^quarn-backup-\d{8}-\d{6}\.tgz$/;

// The backup day counts in UTC, as the server's file names do.
function today() {
  const d = new Date();
  return d.getUTCFullYear() + two(d.getUTCMonth() + 1) + two(d.getUTCDate());
}

function redrawBackup() {
  if (settingsOpen && currentTab === 'backup') renderSettings();
}

// The count of copies kept: a whole number from 1 to 30, 7 when unset.
function keepCount(v) {
  const n = Math.round(Number(v));
  if (!n) return 7;
  return Math.min(30, Math.max(1, n));
}

async function maybeBackup(force) {
  if (!online || !prefs.backupDir || lb.busy || (!force && prefs.backupDay === today())) return;
  lb.busy = true;
  lb.error = '';
  lb.chain = Promise.resolve();
  lb.taking = true;
  lb.name = '';
  lb.next = 0;
  lb.failed.clear();
  redrawBackup();
  try {
    await serverSend({ t: 'local_backup' });
  } catch (err) {
    lb.busy = false;
    lb.error = serverText(String(err));
  }
  redrawBackup();
}

setInterval(() => maybeBackup(), BACKUP_EVERY_MS);

function onBackupChunk(text) {
  const c = recordOf(text);
  if (!c) return;
  // Only the backup this page asked for, part after part: the server cannot
  // write (and so prune) anything unasked.
  const name = strOf(c.name);
  if (!lb.taking || c.seq !== lb.next || !(lb.name ? name === lb.name : BACKUP_NAME.test(name))) return;
  lb.name = name;
  lb.next += 1;
  // The folder the part is written to is the one chosen when it arrives.
  const dir = prefs.backupDir;
  const data = strOf(c.data);
  const first = c.seq === 0;
  const last = c.last === true;
  if (last) lb.taking = false;
  // Parts are written strictly one after another, in arrival order. After a
  // failure the later parts still run: they meet the removed part file, so no
  // cut backup is finished.
  lb.chain = lb.chain.then(async () => {
    try {
      await invoke('backup_append', { dir, name, data, first });
      if (last) {
        const size = await invoke('backup_finish', { dir, name });
        await backupDone(name, size, dir);
      }
    } catch (err) {
      if (!lb.failed.has(name)) lb.error = String(err);
      lb.failed.add(name);
      lb.busy = false;
      // No cut backup stays under a backup's name.
      await invoke('backup_remove', { dir, name, part: true }).catch(() => {});
      redrawBackup();
    }
  });
}

async function backupDone(name, size, dir) {
  // Only the end of the backup this page asked for marks the day or prunes.
  if (!lb.busy) return;
  lb.busy = false;
  lb.taking = false;
  prefs.backupDay = today();
  savePrefs();
  if (name) {
    const folder = dir === undefined ? prefs.backupDir : dir;
    let list = [];
    try {
      list = await invoke('backup_list', { dir: folder });
    } catch (err) {
      list = [];
    }
    for (const b of (Array.isArray(list) ? list : []).slice(keepCount(prefs.backupKeep))) {
      await invoke('backup_remove', { dir: folder, name: strOf(b && b.name), part: false }).catch(() => {});
    }
    await serverSend({ t: 'local_backup_done', name, size: Number(size) || 0 }).catch(() => {});
  }
  redrawBackup();
}

async function restoreBackup(name) {
  const body = el('p');
  body.textContent = t('lb.restoreBody');
  const ok = await dialog(t('lb.restoreTitle'), body, [
    { label: t('sw.cancel'), cls: 'ghost', value: false },
    { label: t('lb.restore'), cls: 'primary', value: true },
  ]);
  if (ok !== true) return;
  lb.restoring = true;
  lb.error = '';
  redrawBackup();
  const id = 'r' + Date.now().toString(36);
  const dir = prefs.backupDir;
  try {
    for (let offset = 0, seq = 0; ; offset += BACKUP_PART, seq++) {
      const part = await invoke('backup_read', { dir, name, offset, len: BACKUP_PART });
      const [data, last] = part;
      await serverSend({ t: 'local_restore_chunk', id, seq, data: strOf(data), last: last === true });
      if (last === true) break;
    }
  } catch (err) {
    lb.restoring = false;
    lb.error = serverText(String(err));
    redrawBackup();
  }
}

function onRestoreDone(text) {
  lb.restoring = false;
  const v = recordOf(text);
  const count = k => (v && Number(v[k])) || 0;
  note(t('lb.restored', { d: count('restored'), k: count('present') }));
  serverSend({ t: 'chat_list' }).catch(() => {});
  redrawBackup();
}

// "quarn-backup-20250314-092653.tgz" -> "2025-03-14 09:26".
function backupWhen(name) {
  const m = /^quarn-backup-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})\d{2}\.tgz$/.exec(strOf(name));
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : strOf(name);
}

function backupTab(pane) {
  localSection(pane);
  pane.append(heading('set.backup'), setHint('lb.hint'));
  const dir = typeof prefs.backupDir === 'string' ? prefs.backupDir : '';
  pane.append(row(t('lb.folder'), dir || t('lb.none'), setButton('lb.change', 'small', async () => {
    let chosen = null;
    try {
      chosen = await invoke('pick_folder', {});
    } catch (err) {
      return;
    }
    if (typeof chosen !== 'string' || !chosen) return;
    prefs.backupDir = chosen;
    savePrefs();
    renderSettings();
  })));

  const keep = el('input', 'keepn');
  keep.type = 'number';
  keep.min = '1';
  keep.max = '30';
  keep.value = String(keepCount(prefs.backupKeep));
  keep.addEventListener('change', () => {
    prefs.backupKeep = keepCount(keep.value);
    keep.value = String(prefs.backupKeep);
    savePrefs();
  });
  pane.append(row(t('lb.keep'), t('lb.keepD'), keep));

  const day = /^\d{8}$/.test(strOf(prefs.backupDay)) ? prefs.backupDay : '';
  const now = setButton(lb.busy ? 'lb.working' : 'lb.now', 'primary', () => maybeBackup(true));
  now.disabled = lb.busy || !online;
  pane.append(row(t('lb.nowT'),
    day ? t('lb.last', { d: `${day.slice(0, 4)}-${day.slice(4, 6)}-${day.slice(6)}` }) : t('lb.never'), now));
  if (lb.error) pane.append(el('div', 'note err', escHtml(lb.error)));
  if (!dir) return;

  const box = pane.appendChild(el('div', 'backups'));
  invoke('backup_list', { dir }).then(list => {
    if (!Array.isArray(list)) return;
    if (!list.length) {
      box.append(setHint('lb.empty'));
      return;
    }
    for (const b of list) {
      const name = strOf(b && b.name);
      const go = setButton(lb.restoring ? 'lb.restoring' : 'lb.restore', 'small', () => restoreBackup(name));
      go.disabled = lb.restoring || !online;
      box.append(row(backupWhen(name), (Number(b && b.size) / 1048576 || 0).toFixed(1) + ' MB', go));
    }
  }, () => {});
}

// ---- The server's answers

onChat('lbackup_chunk', text => onBackupChunk(text));
onChat('lbackup_empty', () => backupDone(undefined, 0));
onChat('lbackup_error', text => {
  lb.busy = false;
  lb.error = serverText(text);
  redrawBackup();
});
onChat('lrestore_error', text => {
  lb.restoring = false;
  lb.error = serverText(text);
  redrawBackup();
});
onChat('lrestore_done', text => onRestoreDone(text));

settingsTab('backup', backupTab);
