// The side bar: the conversation list with its day groups, pinned rows,
// shared projects and archive, the project picker, the search, the icon rail,
// the tab strip over the conversation, and the project folders behind the
// folder chip. The list comes from the server (and from the conversations
// kept on this computer); renames, archiving, deleting and searching are
// messages whose effect the server's next list shows.

const TABS_MAX = 8;
const FOLDERS_MAX = 12;
const SIDE_MIN = 200;
const SIDE_MAX = 480;
const DAY = 86400;

let sessions = [];           // the server's list of conversations
let current = null;          // the open conversation's id; null for a new one
let wantNew = false;         // a send of this window is creating a conversation, to be opened
let filter = '';             // the search box's text, trimmed, lower case
let hits = new Map();        // conversation id -> snippet of the server's hit
let hitsFor = '';            // the search text those hits answer
let hitTimer = null;
const closedGroups = new Set();
let showArchived = false;
let pendingFolder = null;    // chosen for the open conversation, used from its next message

// The list as the server and this computer give it, with what a keystroke
// would otherwise work out again over every conversation: kept until either
// list is replaced.
let listMemo = { server: null, local: null, all: [], lower: null, byUpdate: null, byId: null, finds: 0 };
function listed() {
  if (listMemo.server !== sessions || listMemo.local !== localConvs) {
    const all = allConvs();
    listMemo = { server: sessions, local: localConvs, all: Array.isArray(all) ? all.filter(c => c && typeof c === 'object') : [],
      lower: null, byUpdate: null, byId: null, finds: 0, own: null, pins: null, facts: null, proj: null };
  }
  return listMemo.all;
}
// Titles in lower case, by position in listed().
function lowerTitles() {
  if (!listMemo.lower) listMemo.lower = listed().map(c => strOf(c.title).toLowerCase());
  return listMemo.lower;
}
// What a drawing reads of each conversation, by position in listed():
// where it is listed (1 mine, 2 a shared project's, 3 archived) and its last
// use.
function listFacts() {
  if (!listMemo.facts) {
    const all = listed();
    const where = new Uint8Array(all.length);
    const at = new Float64Array(all.length);
    for (let i = 0; i < all.length; i++) {
      const c = all[i];
      where[i] = c.archived ? 3 : c.project_id ? 2 : 1;
      at[i] = Number(c.updated_at) || 0;
    }
    listMemo.facts = { where, at };
  }
  return listMemo.facts;
}
// Project keys by position in listed().
function projKeys() {
  const cloud = cloudOn();
  if (!listMemo.proj || listMemo.proj.cloud !== cloud) listMemo.proj = { cloud, keys: listed().map(projOf) };
  return listMemo.proj.keys;
}
// Positions in listed(), newest update first; ties keep the list's order.
function byUpdate() {
  if (!listMemo.byUpdate) {
    const all = listed();
    const at = listFacts().at;
    const order = new Int32Array(all.length);
    let sorted = true;
    for (let i = 0; i < order.length; i++) {
      order[i] = i;
      if (i && at[i] > at[i - 1]) sorted = false;
    }
    // The server sends its list newest first: then there is nothing to sort.
    listMemo.byUpdate = sorted ? order : order.sort((a, b) => at[b] - at[a] || a - b);
  }
  return listMemo.byUpdate;
}
function convById(id) {
  // A few look-ups (the open one, the pinned, the tabs) cost less as
  // searches than a map of every id.
  if (!listMemo.byId && ++listMemo.finds <= 8) return listMemo.all.find(c => c.id === id);
  if (!listMemo.byId) {
    // The first of a repeated id, as a search from the start finds it.
    listMemo.byId = new Map();
    for (const c of listed()) if (!listMemo.byId.has(c.id)) listMemo.byId.set(c.id, c);
  }
  return listMemo.byId.get(id);
}
// Where each of these ids is first in listed() (-1 when it is not there),
// kept until the list or the ids change.
function pinnedAt(ids) {
  const key = JSON.stringify(ids);
  if (!listMemo.pins || listMemo.pins.key !== key) {
    const want = new Set(ids);
    const first = new Map();
    const all = listed();
    for (let i = 0; i < all.length && first.size < want.size; i++) {
      const id = all[i].id;
      if (want.has(id) && !first.has(id)) first.set(id, i);
    }
    listMemo.pins = { key, at: ids.map(id => (first.has(id) ? first.get(id) : -1)) };
  }
  return listMemo.pins.at;
}
const idList = v => (Array.isArray(v) ? v.filter(x => typeof x === 'string' && x) : []);
const titleText = c => shownName(strOf(c.title)) || t('conv.untitled');

function baseName(path) {
  const s = strOf(path);
  const parts = s.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : s;
}

function projOf(c) {
  if (cloudOn() && !c.local && !c.on_computer) return 'cloud';
  return strOf(c.folder);
}

function isMoving(id) {
  return moving === id || returning === id;
}

// ---- Rows and the conversation menu ----

// The locale's date and time, as toLocaleString gives it; one formatter for
// every row, since making one per row costs most of a long list's redraw.
let stampFmt = null;
function stampText(at) {
  if (!stampFmt || stampFmt.resolvedOptions().locale !== locale()) {
    stampFmt = new Intl.DateTimeFormat(locale(), { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
  }
  return stampFmt.format(new Date(at * 1000));
}

function convRow(c) {
  const row = el('div', 'conv');
  const moves = isMoving(c.id);
  if (c.id === current) row.classList.add('cur');
  if (c.archived) row.classList.add('arc');
  if (c.local) row.classList.add('local');
  if (moves) row.classList.add('moving');
  row.append(el('span', 't'));
  row.firstChild.textContent = titleText(c);
  if (c.running) row.append(el('span', 'run'));
  if (c.local || moves) row.append(el('span', 'loc'));
  // A shared project's conversations are not one person's to put away.
  if (!c.project_id) {
    const more = el('button', 'more');
    more.type = 'button';
    more.textContent = '⋯';
    more.addEventListener('click', ev => {
      ev.stopPropagation();
      convMenu(c, ev.clientX, ev.clientY);
    });
    row.append(more);
    row.addEventListener('contextmenu', ev => {
      ev.preventDefault();
      convMenu(c, ev.clientX, ev.clientY);
    });
  }
  const at = Number(c.updated_at) || 0;
  row.title = (c.folder ? shownName(baseName(c.folder)) + ' · ' : '') + stampText(at) +
    (c.device ? ' · ' + t('conv.on', { d: strOf(c.device) }) : '') + (c.local ? ' · ' + t('local.mark') : '');
  if (filter && hitsFor === filter && hits.has(c.id)) {
    const snip = row.appendChild(el('span', 'snip'));
    snip.textContent = hits.get(c.id);
  }
  row.addEventListener('click', () => {
    if (settingsOpen) closeSettings();
    openConv(c.id);
  });
  return row;
}

// Rows kept between drawings, so that a keystroke in the search makes only
// the rows it brings into view. A row is made again when anything it shows
// changed (its look), and serves one place of one list at a time: a second
// place asking for it gets a row of its own.
const ROWS_KEPT = 2000;
const keptRows = new Map();   // conversation, or a heading's key -> {look, row, list, at}
function keptRow(key, look, list, at, make) {
  let k = keptRows.get(key);
  if (k && k.look === look) {
    if (k.list === list && k.at !== at) return make();
    k.list = list;
    k.at = at;
    return k.row;
  }
  keptRows.delete(key);
  k = { look, row: make(), list, at };
  keptRows.set(key, k);
  if (keptRows.size > ROWS_KEPT) keptRows.delete(keptRows.keys().next().value);
  return k.row;
}
const snippetOf = c => (filter && hitsFor === filter && hits.has(c.id) ? hits.get(c.id) : null);
// Everything convRow shows of a conversation.
const rowLook = c => [c.id, c.title, c.running, c.archived, c.local, c.project_id, c.updated_at, c.folder, c.device,
  c.id === current, isMoving(c.id), snippetOf(c) ?? '\u0000', LANG, locale()].join('\u0001');
const keptConvRow = (c, i, list) => keptRow(c, rowLook(c), list, i, () => convRow(c));

// A text set only when it differs: setting the same text again would still
// have the page lay it out again.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function closeConvMenu() {
  for (const m of document.querySelectorAll('.cmenu')) m.remove();
}
document.addEventListener('click', closeConvMenu);
document.addEventListener('keydown', ev => { if (ev.key === 'Escape') closeConvMenu(); });

function convMenu(c, x, y) {
  closeConvMenu();
  const menu = el('div', 'cmenu');
  const item = (key, act, cls) => {
    const b = el('button', cls || '');
    b.type = 'button';
    b.textContent = t(key);
    b.addEventListener('click', ev => {
      ev.stopPropagation();
      closeConvMenu();
      act();
    });
    menu.append(b);
  };
  const n = titleText(c);
  const giveWay = () => { if (current === c.id) newConversation(); };
  if (c.local) {
    item('local.sendBack', async () => {
      if (!online) { tell(t('err.notConnected')); return; }
      if (await ensureOnServer(c.id) && current === c.id) openConv(c.id);
    });
    item('conv.delete', async () => {
      if (!(await askConfirm(t('local.deleteAsk', { n }), t('conv.deleteBtn'), true))) return;
      const account = localAccount();
      await invoke('conv_remove', { account, id: c.id }).catch(() => {});
      giveWay();
      loadLocal();
    }, 'bad');
  } else {
    if (cloudOn() && !c.running) {
      item('local.moveHere', () => moveConv(c.id, 'hand'));
    }
    item('conv.rename', async () => {
      const answer = await askText(t('conv.renameAsk'), strOf(c.title));
      const title = typeof answer === 'string' ? answer.trim() : '';
      if (title && title !== strOf(c.title).trim()) serverSend({ t: 'chat_rename', session: c.id, title }).catch(() => {});
    });
    const pinned = idList(prefs.pinned).includes(c.id);
    item(pinned ? 'conv.unpin' : 'conv.pin', () => {
      const rest = idList(prefs.pinned).filter(id => id !== c.id);
      prefs.pinned = pinned ? rest : [c.id, ...rest];
      savePrefs();
      drawList();
    });
    item(c.archived ? 'conv.unarchive' : 'conv.archive', () => {
      serverSend({ t: 'chat_archive', session: c.id, archived: !c.archived }).catch(() => {});
      if (!c.archived) giveWay();
    });
    item('conv.delete', async () => {
      if (c.running) { tell(t('conv.deleteRunning')); return; }
      if (!(await askConfirm(t('conv.deleteAsk', { n }), t('conv.deleteBtn'), true))) return;
      serverSend({ t: 'chat_delete', session: c.id }).catch(() => {});
      giveWay();
    }, 'bad');
  }
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  menu.style.left = Math.max(0, Math.min(x, innerWidth - 8 - r.width)) + 'px';
  menu.style.top = Math.max(0, Math.min(y, innerHeight - 8 - r.height)) + 'px';
}

// ---- The project picker ----

let pickDrawn = { counts: null, picked: '', lang: '', first: null, n: 0 };   // what the picker shows now
let pickCounts = { all: null, cloud: false, counts: new Map() };

function drawProjects(all) {
  const pick = E('projpick');
  const head = E('projhead');
  const on = prefs.projList !== false;
  pick.hidden = !on;
  head.hidden = !on;
  if (!on) {
    prefs.proj = '';
    return;
  }
  // The same list counts the same (a search keystroke passes the same one).
  const cloud = cloudOn();
  if (pickCounts.all !== all || pickCounts.cloud !== cloud) {
    const counts = new Map();
    for (const c of all) {
      const k = projOf(c);
      counts.set(k, (counts.get(k) || 0) + 1);
    }
    pickCounts = { all, cloud, counts };
  }
  const counts = pickCounts.counts;
  if (prefs.proj && !counts.has(prefs.proj)) prefs.proj = '';
  const picked = strOf(prefs.proj);
  setText(E('projn'), counts.size ? String(counts.size) : '');
  // The same counts, pick and language draw the same entries (a search
  // keystroke changes none of them).
  if (pickDrawn.counts === counts && pickDrawn.picked === picked && pickDrawn.lang === LANG + locale() &&
    pick.firstChild === pickDrawn.first && pick.childElementCount === pickDrawn.n) return;
  const sortName = k => (k === '' ? '~' : baseName(k));
  const keys = [...counts.keys()].sort((a, b) => {
    if (a === 'cloud' || b === 'cloud') return a === 'cloud' ? (b === 'cloud' ? 0 : -1) : 1;
    return sortName(a).localeCompare(sortName(b), locale());
  });
  const entries = [['', '◎', t('proj.all'), all.length, t('proj.all')]];
  for (const k of keys) {
    if (k === 'cloud') entries.push([k, '☁', t('proj.cloud'), counts.get(k), t('proj.cloud')]);
    else if (k === '') entries.push([k, '▢', t('proj.none'), counts.get(k), t('proj.none')]);
    else entries.push([k, '▢', shownName(baseName(k)), counts.get(k), shownName(k)]);
  }
  pick.textContent = '';
  for (const [key, icon, label, count, tip] of entries) {
    const b = el('button', 'proj' + (key === picked ? ' cur' : ''));
    b.type = 'button';
    b.title = tip;
    for (const [cls, text] of [['pi', icon], ['t', label], ['n', String(count)]]) b.appendChild(el('span', cls)).textContent = text;
    b.addEventListener('click', () => {
      prefs.proj = picked === key ? '' : key;
      savePrefs();
      drawList();
    });
    pick.append(b);
  }
  pickDrawn = { counts, picked, lang: LANG + locale(), first: pick.firstChild, n: entries.length };
}

// ---- The list ----

function dayHeading(key) {
  const h = el('div', 'day');
  h.textContent = t(key);
  return h;
}

// The rows of the conversation list, drawn for the view once there are many.
let convRows = null;
let arcRows = null;
const rowKind = (item, i) => {
  const kind = item.day ? 'day' : item.hint ? 'hint' : filter && hitsFor === filter && hits.has(item.id) ? 'snip' : 'conv';
  return i === 0 ? 'first ' + kind : kind;
};
const drawItem = (item, i, list) => {
  if (item.day) return keptRow('day ' + item.day, LANG, list, i, () => dayHeading(item.day));
  if (item.hint) {
    return keptRow('hint', item.hint, list, i, () => {
      const h = el('div', 'hint');
      h.textContent = item.hint;
      return h;
    });
  }
  return keptConvRow(item, i, list);
};

// The shared projects' groups, each kept with its rows' window while shown.
// Their rows are drawn whole unless all of them together make a long list.
const sharedGroups = new Map();   // project id -> {g, caret, name, rows}
let sharedShown = 0;
function sharedGroup(id) {
  let k = sharedGroups.get(id);
  if (!k) {
    const g = el('div', 'group');
    const head = g.appendChild(el('div', 'ghead'));
    const caret = head.appendChild(el('span', 'caret'));
    const name = head.appendChild(el('span'));
    head.addEventListener('click', () => {
      if (closedGroups.has(id)) closedGroups.delete(id);
      else closedGroups.add(id);
      drawList();
    });
    const body = g.appendChild(el('div', 'gbody'));
    const rows = windowRows(body, E('projlist').parentNode, { draw: keptConvRow, guess: 33, whole: () => sharedShown <= WINDOW_MIN });
    k = { g, caret, name, rows };
    sharedGroups.set(id, k);
  }
  return k;
}

function drawList() {
  drawTabs();
  const all = listed();
  if (!listMemo.own) listMemo.own = all.filter(c => !c.archived && !c.project_id);
  drawProjects(listMemo.own);
  const picked = prefs.projList !== false ? strOf(prefs.proj) : '';
  const lower = filter ? lowerTitles() : null;
  // Each conversation's place: 0 not matching, else 1 mine, 2 shared, 3 archived.
  const place = new Uint8Array(all.length);
  const archived = [];
  const shared = [];
  let mineCount = 0;
  const { where, at } = listFacts();
  const proj = picked ? projKeys() : null;
  const byHit = !!filter && hitsFor === filter && hits.size > 0;
  for (let i = 0; i < all.length; i++) {
    if (proj && proj[i] !== picked) continue;
    if (filter && !lower[i].includes(filter) && !(byHit && hits.has(all[i].id))) continue;
    const w = where[i];
    place[i] = w;
    if (w === 3) archived.push(all[i]);
    else if (w === 2) shared.push(all[i]);
    else mineCount += 1;
  }

  if (!convRows) convRows = windowRows(E('convlist'), E('convlist').parentNode, { draw: drawItem, kind: rowKind, guess: 33 });
  const items = [];
  if (!mineCount) {
    items.push({ hint: t(filter ? 'side.noMatch' : 'conv.none') });
  } else {
    const pinned = [];
    for (const i of pinnedAt(idList(prefs.pinned))) if (i >= 0 && place[i] === 1) pinned.push(all[i]);
    if (pinned.length) items.push({ day: 'side.pinned' }, ...pinned);
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const m = midnight.getTime() / 1000;
    const groupOf = u => (u >= m ? 'side.today' : u >= m - DAY ? 'side.yesterday' : u >= m - 7 * DAY ? 'side.week'
      : u >= m - 30 * DAY ? 'side.month' : 'side.older');
    let last = '';
    const pinnedSet = new Set(pinned);
    const order = byUpdate();
    for (let n = 0; n < order.length; n++) {
      const i = order[n];
      if (place[i] !== 1) continue;
      const c = all[i];
      if (pinnedSet.has(c)) continue;
      const g = groupOf(at[i]);
      if (g !== last) items.push({ day: g });
      last = g;
      items.push(c);
    }
  }
  convRows.update(items);

  const groups = new Map();
  for (const c of shared) {
    const id = strOf(c.project_id);
    if (!groups.has(id)) groups.set(id, []);
    groups.get(id).push(c);
  }
  E('projsec').hidden = !groups.size;
  sharedShown = shared.length;
  for (const id of sharedGroups.keys()) if (!groups.has(id)) sharedGroups.delete(id);
  const kept = [...groups].map(([id, rows]) => {
    const k = sharedGroup(id);
    const closed = closedGroups.has(id);
    const cls = closed ? 'group closed' : 'group';
    if (k.g.className !== cls) k.g.className = cls;
    setText(k.caret, closed ? '▸' : '▾');
    setText(k.name, '★ ' + shownName(strOf(rows[0].project) || id));
    return [k, rows];
  });
  syncChildren(E('projlist'), kept.map(([k]) => k.g));
  for (const [k, rows] of kept) k.rows.update(rows);

  const arcsec = E('arcsec');
  const arclist = E('arclist');
  arcsec.hidden = !archived.length;
  setText(arcsec.firstElementChild, showArchived ? '▾' : '▸');
  setText(E('arcn'), ' (' + archived.length + ')');
  arclist.hidden = !(showArchived && archived.length);
  if (!arcRows) arcRows = windowRows(arclist, arclist.parentNode, { draw: keptConvRow, guess: 33 });
  arcRows.update(showArchived ? archived : []);

  drawPlaceChip();

  const open = current ? convById(current) : null;
  if (open) setWorking(!!open.running);
  const title = E('convtitle');
  if (current) {
    title.removeAttribute('data-i18n');
    setText(title, open ? titleText(open) : t('conv.untitled'));
  } else {
    title.dataset.i18n = 'conv.newShort';
    setText(title, t('conv.newShort'));
  }
  E('exportbtn').hidden = !current || !!(open && open.local);
  E('stepsbtn').hidden = !current;
  const meta = [];
  if (open && open.project) meta.push('★ ' + shownName(strOf(open.project)));
  if (open && open.device) meta.push(t('conv.on', { d: strOf(open.device) }));
  setText(E('convmeta'), meta.join(' · '));

  drawFolder();
}

// ---- Search ----

function showSearch(on) {
  const box = E('convsearch');
  box.hidden = !on;
  if (on) {
    box.focus();
    return;
  }
  box.value = '';
  takeSearch('');
}

function takeSearch(text) {
  filter = text.trim().toLowerCase();
  clearTimeout(hitTimer);
  hitTimer = null;
  if (filter.length < 2) {
    hits = new Map();
    hitsFor = '';
  } else {
    const q = filter;
    hitTimer = setTimeout(() => {
      hitTimer = null;
      if (online) serverSend({ t: 'chat_search', q }).catch(() => {});
    }, 250);
  }
  drawList();
}

E('searchbtn').addEventListener('click', () => showSearch(E('convsearch').hidden));
E('convsearch').addEventListener('input', ev => takeSearch(ev.target.value));
E('arcsec').addEventListener('click', () => {
  showArchived = !showArchived;
  drawList();
});

// ---- Sidebar width, fold and rail ----

const clampSide = w => Math.min(SIDE_MAX, Math.max(SIDE_MIN, Number(w) || 0));

if (prefs.sideWidth) E('side').style.width = clampSide(prefs.sideWidth) + 'px';

E('sgrip').addEventListener('mousedown', ev => {
  ev.preventDefault();
  const side = E('side');
  const x0 = ev.clientX;
  const w0 = parseFloat(getComputedStyle(side).width) || 0;
  const zoom = Number(prefs.zoom) || 1;
  const move = e => { side.style.width = clampSide(w0 + (e.clientX - x0) / zoom) + 'px'; };
  const up = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    prefs.sideWidth = Math.round(parseFloat(getComputedStyle(side).width));
    savePrefs();
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
});

function sideShown(on) {
  E('side').classList.toggle('hidden', !on);
  E('expand').hidden = on || prefs.rail !== false;
  drawRail();
}

function drawRail() {
  const on = prefs.rail !== false;
  const folded = E('side').classList.contains('hidden');
  E('rail').hidden = !on;
  document.body.classList.toggle('withrail', on);
  E('expand').hidden = on || !folded;
  const fold = E('r-side');
  fold.replaceChildren(svgIcon(folded ? 'M9.5 6l6 6-6 6' : 'M14.5 6l-6 6 6 6'));
  fold.dataset.i18nTitle = folded ? 'side.expand' : 'side.collapse';
  fold.title = t(fold.dataset.i18nTitle);
  E('r-chats').classList.toggle('on', !folded && !settingsOpen);
  E('r-settings').classList.toggle('on', settingsOpen);
}

E('collapse').addEventListener('click', () => sideShown(false));
E('expand').addEventListener('click', () => sideShown(true));
E('r-side').addEventListener('click', () => sideShown(E('side').classList.contains('hidden')));
E('r-chats').addEventListener('click', () => {
  if (settingsOpen) closeSettings();
  sideShown(true);
});
E('r-files').addEventListener('click', () => {
  openPanelAt('files');
  drawPanel();
});
E('r-search').addEventListener('click', () => {
  sideShown(true);
  showSearch(true);
});
E('r-plugins').addEventListener('click', () => openSettings(cloudOn() ? 'plugins' : 'mcp'));
E('r-settings').addEventListener('click', () => {
  if (settingsOpen) closeSettings();
  else openSettings();
  drawRail();
});
E('newconv').addEventListener('click', () => newConversation());
E('newconv2').addEventListener('click', () => newConversation());

// ---- Project folders ----

function syncFolders() {
  const folders = [];
  for (const f of [...idList(prefs.folders), strOf((activeConn() || {}).root)]) {
    if (f && !folders.includes(f)) folders.push(f);
  }
  invoke('set_folders', { folders }).catch(() => {});
}

function shownFolder() {
  if (pendingFolder) return pendingFolder;
  const open = current ? sessions.find(c => c && c.id === current) : null;
  const f = open ? strOf(open.folder) : strOf(prefs.lastFolder);
  return f || strOf((activeConn() || {}).root) || '';
}

function drawFolder() {
  const f = shownFolder();
  const chip = E('folderchip');
  E('foldername').textContent = f ? shownName(baseName(f)) : t('folder.none');
  chip.removeAttribute('data-i18n-title');
  chip.title = f ? shownName(f) : t('folder.none');
  panelSync();
  drawPlanChip();
}

function useFolder(path) {
  prefs.folders = [path, ...idList(prefs.folders).filter(f => f !== path)].slice(0, FOLDERS_MAX);
  if (current) pendingFolder = path;
  else prefs.lastFolder = path;
  savePrefs();
  syncFolders();
  drawFolder();
}

function pickFolder() {
  invoke('pick_folder', {}).then(path => { if (typeof path === 'string' && path) useFolder(path); },
    err => line('folder: ' + err));
}

function newWorktree(root) {
  invoke('new_worktree', { root }).then(path => {
    const p = strOf(path);
    newConversation();
    useFolder(p);
    note(t('wt.made', { p: shownName(p) }));
  }, err => note(t('wt.failed', { err: serverText(String(err)) }), 'err'));
}

E('folderchip').addEventListener('click', ev => {
  ev.stopPropagation();
  if (document.querySelector('.menu:not(.popup)')) {
    closeMenu();
    return;
  }
  const shown = shownFolder();
  const menu = el('div', 'menu folders');
  const item = (cls, act) => {
    const b = el('button', cls);
    b.type = 'button';
    b.addEventListener('click', e => {
      e.stopPropagation();
      closeMenu();
      act();
    });
    menu.append(b);
    return b;
  };
  for (const f of idList(prefs.folders)) {
    const b = item(f === shown ? 'cur' : '', () => useFolder(f));
    b.appendChild(el('span')).textContent = '📁 ' + shownName(baseName(f));
    b.appendChild(el('small')).textContent = shownName(f);
  }
  item('pick', pickFolder).textContent = t('folder.pick');
  if (shown) item('pick', () => newWorktree(shown)).textContent = t('wt.new');
  E('folderchip').parentNode.append(menu);
});

// ---- Opening and starting conversations ----

function openConv(id) {
  cancelRewind();
  setWorking(false);
  switchDraft(id);
  current = id;
  wantNew = false;
  pendingFolder = null;
  resetChat(null);
  tabsAdd(id);
  drawList();
  loadHistory(id);
}

function newConversation() {
  cancelRewind();
  switchDraft('');
  if (settingsOpen) closeSettings();
  // The stop button and working row belong to the conversation left behind.
  setWorking(false);
  current = null;
  wantNew = false;
  pendingFolder = null;
  resetChat('chat.newEmpty');
  drawList();
  msgInput.focus();
}

// A conversation this window's send created: opened as it comes.
function adopt(session) {
  planFollows(session);
  current = session;
  wantNew = false;
  resetChat();
  tabsAdd(session);
  if (!composerAdopt(session)) markFromStart();
  drawPlanChip();
  drawEcho();
}

function expectNew(on) {
  wantNew = on;
}

// The open conversation is gone: the view shows none.
function leaveConversation() {
  current = null;
  resetChat();
}

// Another account's conversations: none listed until the server sends the
// new list, and none open.
function forgetConversations() {
  sessions = [];
  current = null;
}

// The folder chosen for the open conversation went with its message.
function clearPendingFolder() {
  pendingFolder = null;
}

onChatMessage('sessions', m => {
  sessions = Array.isArray(m.sessions) ? m.sessions : [];
  drawList();
  localSync();
});

onChatMessage('chat_search_hits', m => {
  if (m.q !== filter) return;
  hits = new Map((Array.isArray(m.hits) ? m.hits : []).filter(h => h && typeof h === 'object')
    .map(h => [strOf(h.session), strOf(h.snippet)]));
  hitsFor = m.q;
  drawList();
});

// ---- Tabs ----

function tabsAdd(id) {
  if (!id) return;
  const tabs = idList(prefs.tabs);
  if (!tabs.includes(id)) {
    const at = tabs.indexOf(prefs.tabLast);
    tabs.splice(at >= 0 ? at + 1 : Math.min(1, tabs.length), 0, id);
    while (tabs.length > TABS_MAX) tabs.splice(tabs.findIndex(x => x !== id), 1);
  }
  prefs.tabs = tabs;
  prefs.tabLast = id;
  savePrefs();
}

function tabsClose(id) {
  const tabs = idList(prefs.tabs);
  const i = tabs.indexOf(id);
  if (i < 0) return;
  tabs.splice(i, 1);
  prefs.tabs = tabs;
  savePrefs();
  if (id !== current) {
    drawTabs();
    return;
  }
  const next = tabs[i] || tabs[tabs.length - 1];
  if (next) openConv(next);
  else newConversation();
}

function drawTabs() {
  const strip = E('tabstrip');
  const all = listed();
  let tabs = idList(prefs.tabs);
  if (all.length) {
    // The open conversation keeps its tab while the server's list has not
    // caught up with a conversation just created.
    tabs = tabs.filter(id => convById(id) || id === current);
    prefs.tabs = tabs;
  }
  strip.textContent = '';
  strip.hidden = prefs.tabsOn === false || !tabs.length || (tabs.length === 1 && tabs[0] === current);
  if (strip.hidden) return;
  for (const id of tabs) {
    const c = convById(id) || { id };
    const tab = el('div', 'tab');
    if (id === current) tab.classList.add('cur');
    if (c.running) tab.classList.add('run');
    tab.append(el('span', 'dot'), el('span', 't'));
    tab.lastChild.textContent = titleText(c);
    tab.lastChild.title = titleText(c);
    const x = el('button', 'x');
    x.type = 'button';
    x.textContent = '×';
    x.title = t('tab.close');
    x.addEventListener('click', ev => {
      ev.stopPropagation();
      tabsClose(id);
    });
    tab.append(x);
    tab.addEventListener('click', () => {
      if (id === current) return;
      if (settingsOpen) closeSettings();
      openConv(id);
    });
    tab.addEventListener('auxclick', ev => {
      if (ev.button !== 1) return;
      ev.preventDefault();
      tabsClose(id);
    });
    strip.append(tab);
  }
  const cur = strip.querySelector('.tab.cur');
  if (cur) cur.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}
