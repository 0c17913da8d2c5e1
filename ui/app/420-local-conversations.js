// Conversations kept on this computer. For an account with a cloud
// container, an idle conversation moves here: its package is pulled in parts,
// written to a file, and only once the disk holds exactly what the server
// announced is the server told it may delete its copy. Before anything is
// sent to such a conversation it goes back to the server, and the copy here
// is removed once the server has it whole again.

const LOCAL_PAGE = 400;
const MOVE_EVERY_MS = 120000;
const CONV_WAIT_MS = 60000;
const CONV_TRIES = 8;
const MAX_BACK_PARTS = 8192;

let localConvs = [];     // {id, title, updated_at, created_at, folder, archived, size, local: true}
let moving = null;       // the id being moved here
let returning = null;    // the id being sent back
let localEvents = null;  // {id, events, from} of the open stored conversation
const moveFailed = new Set();
let localFor = null;     // the account localConvs was loaded for
let settleTimer = null;
let settling = false;
let returnRun = null;    // the return in flight, so a second ask waits for it

function redrawConvList() {
  drawList();
}

function usageNow() {
  return lastUsage && typeof lastUsage === 'object' ? lastUsage : null;
}

function localAccount() {
  const u = usageNow();
  const conn = activeConn();
  const cid = conn && conn.id;
  const me = u && (typeof u.me === 'string' || typeof u.me === 'number') ? String(u.me) : '';
  const known = prefs.me && typeof prefs.me === 'object' && !Array.isArray(prefs.me) ? prefs.me : {};
  if (me) {
    // Kept per connection, so stored conversations are found while the
    // server is out of reach.
    if (cid && known[cid] !== me) {
      prefs.me = { ...known, [cid]: me };
      savePrefs();
    }
    return me;
  }
  return cid && typeof known[cid] === 'string' ? known[cid] : '';
}

function isLocal(id) {
  return !sessions.some(s => s && s.id === id) && localConvs.some(c => c.id === id);
}

function allConvs() {
  if (!localConvs.length) return sessions.slice();
  const listed = new Set(sessions.map(s => s && s.id));
  return [...sessions, ...localConvs.filter(c => !listed.has(c.id))];
}

async function loadLocal() {
  const account = localAccount();
  let list = [];
  if (account) {
    try {
      list = await invoke('conv_list', { account });
    } catch (err) {
      list = [];
    }
  }
  localConvs = (Array.isArray(list) ? list : []).filter(x => x && typeof x.id === 'string').map(x => {
    const h = x.head && typeof x.head === 'object' ? x.head : {};
    return {
      id: x.id, title: strOf(h.title), updated_at: Number(h.updated_at) || 0, created_at: Number(h.created_at) || 0,
      folder: typeof h.folder === 'string' ? h.folder : null, archived: h.archived === true,
      size: Number(x.size) || 0, local: true,
    };
  });
  redrawConvList();
  if (settingsOpen && currentTab === 'backup') renderSettings();
}

// ---- Round trips with the server ----

// A request about a conversation waits under its id; one of the `kinds`
// answers it (a part, only for the offset asked).
function convAsk(msg, kinds) {
  return serverAsk(msg, {
    key: 'conv:' + msg.session, wait: CONV_WAIT_MS, tries: CONV_TRIES,
    take: (kind, a) => {
      if (kind === 'conv_error') throw refusal(strOf(a.error));
      if (kinds.includes(kind) && (kind !== 'conv_data' || a.offset === msg.offset)) return { ...a, kind };
      return undefined;
    },
  });
}

function onConvAnswer(kind, text) {
  const a = recordOf(text);
  if (a) serverAnswer('conv:' + strOf(a.session), kind, a);
}

onChat('conv_*', (text, session, kind) => onConvAnswer(kind, text));

// ---- Moving a conversation here ----

async function moveConv(id, by) {
  if (moving || returning) return false;
  const account = localAccount();
  if (!account || !cloudOn()) return false;
  moving = id;
  redrawConvList();
  let begun = false;   // a part file exists
  let stored = false;  // the whole file is the stored conversation
  try {
    const ready = await convAsk({ t: 'conv_move', session: id }, ['conv_ready']);
    await invoke('conv_begin', { account, id });
    begun = true;
    for (let offset = 0; ;) {
      const a = await convAsk({ t: 'conv_get', session: id, offset }, ['conv_data']);
      const data = strOf(a.data);
      const bytes = await checkedPart(data, a.sum, 'a part arrived damaged');
      await invoke('conv_write', { account, id, data });
      offset += bytes.length;
      if (a.last === true) break;
      if (!bytes.length) throw new Error('the package ended early');
    }
    // conv_end syncs the file before answering what the disk holds.
    const disk = await invoke('conv_end', { account, id, ok: true });
    begun = false;
    stored = true;
    const digest = strOf(disk && disk.digest);
    if (digest !== strOf(ready.digest) || Number(disk && disk.size) !== Number(ready.size)) {
      throw refusal('what was written is not what the server sent');
    }
    // Only now may the server delete its copy: this one is whole on disk.
    await convAsk({ t: 'conv_stored', session: id, digest }, ['conv_cleared']);
    await loadLocal();
    if (by === 'hand') note(t('local.moved'));
    return true;
  } catch (e) {
    moveFailed.add(id);
    if (begun) await invoke('conv_end', { account, id, ok: false }).catch(() => {});
    if (stored && e && e.refused) {
      // The server kept the conversation.
      await invoke('conv_remove', { account, id }).catch(() => {});
    } else if (stored) {
      // The confirmation got no answer: the copy stays until the settling
      // decides, so it must be in the list the settling walks.
      await loadLocal();
    } else {
      await serverSend({ t: 'conv_cancel', session: id }).catch(() => {});
    }
    if (by === 'hand') note(t('local.notMoved', { err: serverText(errText(e)) }), 'err');
    return false;
  } finally {
    moving = null;
    redrawConvList();
  }
}

// ---- Sending a conversation back ----

async function sendBack(id) {
  const account = localAccount();
  if (!account) throw new Error('not connected to the server');
  returning = id;
  redrawConvList();
  try {
    const d = await invoke('conv_digest', { account, id });
    const size = Number(d && d.size) || 0;
    for (let offset = 0, n = 0; ; n++) {
      if (n > MAX_BACK_PARTS) throw new Error('the server keeps asking for the same part');
      const data = strOf(await invoke('conv_read', { account, id, offset, len: UP_CHUNK }));
      const bytes = b64bytes(data);
      const end = offset + bytes.length;
      const a = await convAsk({ t: 'conv_put', session: id, offset, data, sum: await sha256hex(bytes), last: end >= size },
        ['conv_part', 'conv_back']);
      if (a.kind === 'conv_back') break;
      const next = typeof a.next === 'number' && Number.isFinite(a.next) ? a.next : end;
      offset = Math.max(0, Math.min(next, size));
    }
    await invoke('conv_remove', { account, id }).catch(() => {});
    localConvs = localConvs.filter(c => c.id !== id);
    if (localEvents && localEvents.id === id) localEvents = null;
  } finally {
    returning = null;
    redrawConvList();
  }
}

async function ensureOnServer(id) {
  while (returnRun) await returnRun.catch(() => {});
  if (!id || !isLocal(id)) return true;
  const n = note(t('local.returning'));
  returnRun = sendBack(id);
  try {
    await returnRun;
    return true;
  } catch (e) {
    note(t('local.notBack', { err: serverText(errText(e)) }), 'err');
    return false;
  } finally {
    returnRun = null;
    n.remove();
  }
}

// ---- Settling copies the server still lists ----

// A copy here of a conversation the server still lists is a move whose last
// answer was lost, or a return whose end was not seen.
async function reconcileLocal() {
  if (settling || !online) return;
  const account = localAccount();
  if (!account) return;
  settling = true;
  let removed = false;
  try {
    const listed = new Set(sessions.map(s => s && s.id));
    for (const c of localConvs.slice()) {
      if (!listed.has(c.id) || c.id === moving || c.id === returning) continue;
      try {
        const d = await invoke('conv_digest', { account, id: c.id });
        await convAsk({ t: 'conv_stored', session: c.id, digest: strOf(d && d.digest) }, ['conv_cleared']);
      } catch (e) {
        if (e && e.refused) {
          // The server has the conversation: the copy here goes.
          await invoke('conv_remove', { account, id: c.id }).catch(() => {});
          removed = true;
        }
      }
    }
  } finally {
    settling = false;
  }
  if (removed) await loadLocal();
}

// ---- The automatic move ----

function moveCandidates(now) {
  const u = usageNow();
  const min = Number(u && u.move_min) || 0;
  const pinned = Array.isArray(prefs.pinned) ? prefs.pinned : [];
  const writing = msgInput.value.trim() !== '' ||
    (handoff && handoff.session === current);
  return sessions
    .filter(s => s && typeof s.id === 'string' && !s.project_id && !s.running &&
      (Number(s.updated_at) || 0) < now - min * 60 && !pinned.includes(s.id) && !moveFailed.has(s.id) &&
      !(s.id === current && writing))
    .sort((a, b) => (Number(a.updated_at) || 0) - (Number(b.updated_at) || 0));
}

function moveTick() {
  const u = usageNow();
  if (!(Number(u && u.move_min) > 0) || prefs.autoMove === false || !online || moving || returning ||
      !cloudOn() || !localAccount()) return;
  const next = moveCandidates(Date.now() / 1000)[0];
  if (!next) return;
  moveConv(next.id, 'auto').then(ok => {
    if (ok) setTimeout(moveTick, 2000);
  });
}

setInterval(moveTick, MOVE_EVERY_MS);

// Another account: its conversations kept here are not this one's; the new
// account's list brings its own.
function forgetLocal() {
  localConvs = [];
  localFor = null;
}

function localSync() {
  const account = localAccount();
  if (account !== localFor) {
    localFor = account;
    loadLocal();
  }
  clearTimeout(settleTimer);
  settleTimer = setTimeout(async () => {
    await reconcileLocal();
    moveTick();
  }, 4000);
}

// ---- Drawing a stored conversation ----

async function openLocal(id) {
  resetChat();
  let events;
  try {
    events = await invoke('conv_events', { account: localAccount(), id });
  } catch (err) {
    note(t('chat.loadFailed', { err: String(err) }), 'err');
    return;
  }
  if (current !== id) return;
  const list = Array.isArray(events) ? events : [];
  localEvents = { id, events: list, from: list.length };
  drawLocalPage(false);
  closeTurn();
  note(t('local.note'));
  followBottom();
}

function localMoreButton() {
  const b = el('button', 'ghost small more');
  b.type = 'button';
  b.textContent = t('chat.more');
  b.addEventListener('click', () => drawLocalPage(true));
  return b;
}

function drawLocalPage(older) {
  const le = localEvents;
  if (!le) return;
  const end = le.from;
  const start = Math.max(0, end - LOCAL_PAGE);
  le.from = start;
  drawStoredPage(le.events.slice(start, end), older, start > 0 ? localMoreButton() : null);
}

// ---- The section of the backup tab ----

function localSection(pane) {
  if (!cloudOn() && !localConvs.length) return;
  const u = usageNow();
  const min = Number(u && u.move_min) || 0;
  pane.append(heading('local.title'), setHint('local.hint'));
  const sw = check(prefs.autoMove !== false && min > 0, on => {
    prefs.autoMove = on;
    savePrefs();
    if (on) moveTick();
  });
  sw.disabled = min <= 0;
  pane.append(row(t('local.auto'), min > 0 ? t('local.autoD', { n: min }) : t('local.autoOff'), sw));
  const total = localConvs.reduce((s, c) => s + c.size, 0);
  pane.append(row(t('local.kept'),
    localConvs.length ? t('local.keptD', { n: localConvs.length, size: sz(total) }) : t('local.keptNone')));
}
