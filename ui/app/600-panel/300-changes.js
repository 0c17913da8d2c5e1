// ---- The Changes tab: line diffs, undo, Undo all and the checkpoints of a
// rewind.

const diffKept = new WeakMap();  // record -> its diff: a redraw does not diff 400 files again
// The changed middle is diffed line by line when a full table of it would
// stay within DIFF_CELLS, or, larger, when it differs in at most DIFF_EDITS
// lines and the search stays within DIFF_WORK steps; past that it shows as
// all removed, then all added.
const DIFF_CELLS = 2000000;
const DIFF_EDITS = 1000;
const DIFF_WORK = 20000000;

function splitLines(text) {
  if (text === null || text === undefined || text === '') return [];
  return String(text).replace(/\n$/, '').split('\n');
}

// The diff of two lists of lines: [sign, line] with " " shared, "-" only
// old, "+" only new; each run of changes lists its removals first. A
// shortest edit script by the greedy O(ND) search from both ends (linear
// space), after the shared head and tail are stripped.
function diffLines(a, b) {
  let s = 0;
  while (s < a.length && s < b.length && a[s] === b[s]) s++;
  let e = 0;
  while (e < a.length - s && e < b.length - s && a[a.length - 1 - e] === b[b.length - 1 - e]) e++;
  const out = [];
  for (let i = 0; i < s; i++) out.push([' ', a[i]]);
  const n = a.length - s - e, m = b.length - s - e;
  const small = n * m <= DIFF_CELLS;
  const mid = editScript(a, s, s + n, b, s, s + m, small ? Infinity : DIFF_EDITS, small ? Infinity : DIFF_WORK);
  if (!mid) {
    for (let i = s; i < s + n; i++) out.push(['-', a[i]]);
    for (let j = s; j < s + m; j++) out.push(['+', b[j]]);
  } else {
    // Each run of changes as its removals, then its additions.
    for (let i = 0; i < mid.length;) {
      if (mid[i][0] === ' ') {
        out.push(mid[i++]);
        continue;
      }
      let j = i;
      while (j < mid.length && mid[j][0] !== ' ') j++;
      for (let k = i; k < j; k++) if (mid[k][0] === '-') out.push(mid[k]);
      for (let k = i; k < j; k++) if (mid[k][0] === '+') out.push(mid[k]);
      i = j;
    }
  }
  for (let i = a.length - e; i < a.length; i++) out.push([' ', a[i]]);
  return out;
}

// The script from a[aLo, aHi) to b[bLo, bHi), or null when it needs more
// than maxD edits or the search more than maxWork steps.
function editScript(a, aLo, aHi, b, bLo, bHi, maxD, maxWork) {
  const ops = [];
  const budget = { work: maxWork };
  const fv = new Int32Array(2 * (aHi - aLo + bHi - bLo) + 4);
  const bv = new Int32Array(fv.length);
  const walk = (x0, x1, y0, y1, limit) => {
    while (x0 < x1 && y0 < y1 && a[x0] === b[y0]) ops.push([' ', a[x0++]]), y0++;
    let tail = 0;
    while (x1 > x0 && y1 > y0 && a[x1 - 1] === b[y1 - 1]) x1--, y1--, tail++;
    if (x0 === x1) for (let j = y0; j < y1; j++) ops.push(['+', b[j]]);
    else if (y0 === y1) for (let i = x0; i < x1; i++) ops.push(['-', a[i]]);
    else {
      const snake = middleSnake(a, x0, x1, b, y0, y1, fv, bv, limit, budget);
      if (!snake) return false;
      if (!walk(x0, snake[0], y0, snake[1], Infinity)) return false;
      for (let i = snake[0]; i < snake[2]; i++) ops.push([' ', a[i]]);
      if (!walk(snake[2], x1, snake[3], y1, Infinity)) return false;
    }
    for (let i = x1; i < x1 + tail; i++) ops.push([' ', a[i]]);
    return true;
  };
  return walk(aLo, aHi, bLo, bHi, maxD) ? ops : null;
}

// The middle snake of a[x0, x1) against b[y0, y1), both non-empty with
// differing ends: [xs, ys, xe, ye] in absolute indices, or null past the
// limits. Diagonals are k = x - y, from (x0, y0) forward and from (x1, y1)
// backward; a path of d edits lies on k in [max(-d, d - 2m), min(d, 2n - d)]
// and never leaves the grid (-1 marks a diagonal it cannot reach).
function middleSnake(a, x0, x1, b, y0, y1, fv, bv, maxD, budget) {
  const n = x1 - x0, m = y1 - y0, delta = n - m, odd = (delta & 1) !== 0;
  const off = m + 1;
  const reach = (v, k, d) => {
    if (d === 0) return 0;
    let x = -1;
    if (k !== d) { const down = v[off + k + 1]; if (down >= 0 && down - k - 1 < m) x = down; }
    if (k !== -d) { const right = v[off + k - 1]; if (right >= 0 && right < n && right + 1 > x) x = right + 1; }
    return x;
  };
  const half = Math.ceil((n + m) / 2);
  for (let d = 0; d <= half; d++) {
    if (2 * d - 1 > maxD) return null;
    const lo = Math.max(-d, d - 2 * m), hi = Math.min(d, 2 * n - d);
    const plo = Math.max(1 - d, d - 1 - 2 * m), phi = Math.min(d - 1, 2 * n - d + 1);
    for (let k = lo + ((lo + d) & 1); k <= hi; k += 2) {
      let x = reach(fv, k, d);
      fv[off + k] = x;
      if (x < 0) continue;
      let y = x - k;
      const sx = x, sy = y;
      while (x < n && y < m && a[x0 + x] === b[y0 + y]) x++, y++;
      fv[off + k] = x;
      budget.work -= x - sx + 1;
      const rk = delta - k;
      if (odd && d > 0 && rk >= plo && rk <= phi && bv[off + rk] >= 0 && x + bv[off + rk] >= n) {
        return [x0 + sx, y0 + sy, x0 + x, y0 + y];
      }
    }
    if (budget.work < 0 || 2 * d > maxD) return null;
    for (let k = lo + ((lo + d) & 1); k <= hi; k += 2) {
      let x = reach(bv, k, d);
      bv[off + k] = x;
      if (x < 0) continue;
      let y = x - k;
      const sx = x, sy = y;
      while (x < n && y < m && a[x1 - 1 - x] === b[y1 - 1 - y]) x++, y++;
      bv[off + k] = x;
      budget.work -= x - sx + 1;
      const fk = delta - k;
      if (!odd && fk >= lo && fk <= hi && fv[off + fk] >= 0 && x + fv[off + fk] >= n) {
        return [x1 - x, y1 - y, x1 - sx, y1 - sy];
      }
    }
    if (budget.work < 0) return null;
  }
  return null;
}

const ROW_CLS = { '+': 'add', '-': 'del', ' ': 'same' };

// The diff's block; unchanged runs keep 3 rows at each end (none at the very
// start or end of the diff) and fold the rest when that hides two or more.
function diffView(ops) {
  const pre = el('pre', 'code diff');
  const row = (sign, line) => {
    const d = pre.appendChild(el('div', ROW_CLS[sign]));
    d.textContent = sign + ' ' + line;
  };
  for (let i = 0; i < ops.length;) {
    if (ops[i][0] !== ' ') {
      row(ops[i][0], ops[i][1]);
      i++;
      continue;
    }
    let j = i;
    while (j < ops.length && ops[j][0] === ' ') j++;
    const head = i === 0 ? 0 : 3, tail = j === ops.length ? 0 : 3;
    if (j - i > head + tail + 1) {
      for (let k = i; k < i + head; k++) row(' ', ops[k][1]);
      pre.appendChild(el('div', 'fold')).textContent = t('panel.unchanged', { n: j - i - head - tail });
      for (let k = j - tail; k < j; k++) row(' ', ops[k][1]);
    } else {
      for (let k = i; k < j; k++) row(' ', ops[k][1]);
    }
    i = j;
  }
  return pre;
}

function changedLine(r) {
  const a = splitLines(r.old), b = splitLines(r.new);
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i + 1;
}

// The diff with its counts of added and removed lines.
function diffOf(r) {
  if (!r.ok) return null;
  let d = diffKept.get(r);
  if (!d) {
    const ops = diffLines(splitLines(r.old), splitLines(r.new));
    let add = 0, del = 0;
    for (const o of ops) {
      if (o[0] === '+') add++;
      else if (o[0] === '-') del++;
    }
    d = { ops, add, del };
    diffKept.set(r, d);
  }
  return d;
}

// A device change can be put back only from whole texts: a call with a list
// of edits brings none, and a cut one is not whole.
const hasTexts = r => r.cloud || (typeof r.new === 'string' && (r.tool === 'fs_write' || typeof r.old === 'string'));
// The undo command changes only files inside the record's folder or the
// device root; a change anywhere else cannot be put back from here.
function inReach(r) {
  if (r.cloud) return true;
  const folder = plainPath(folderOf(r));
  if (!folder) return false;
  const p = String(r.path ?? '');
  const full = plainPath(p.startsWith('/') ? p : folder + '/' + p);
  const device = plainPath((activeConn() || {}).root || '');
  const within = dir => full === dir || full.startsWith(dir === '/' ? '/' : dir + '/');
  return within(folder) || (!!device && within(device));
}

// A path with "." and ".." steps and doubled or trailing slashes taken out.
function plainPath(path) {
  const text = String(path);
  if (!text) return '';
  const out = [];
  for (const step of text.split('/')) {
    if (step === '..') out.pop();
    else if (step && step !== '.') out.push(step);
  }
  return (text.startsWith('/') ? '/' : '') + out.join('/');
}

const canUndo = r => isChange(r) && r.ok && !r.cut && !r.running && !r.undone && hasTexts(r) && inReach(r);
// Changes that will stay as they are whatever is undone around them.
const stuck = r => isChange(r) && r.ok && !r.undone && !r.running && !canUndo(r);

function changeKind(r) {
  if (r.halted) return t('panel.stopped');
  if (r.cloud && r.running) return t(convRuns(r.conv) ? 'panel.running' : 'panel.stopped');
  if (r.tool === 'fs_edit') return t('panel.edited');
  if (r.whole) return t('panel.wrote');
  if (r.old === null || r.old === undefined) return t('panel.created');
  return t('panel.rewrote');
}

// The tab's list: one element kept across drawings, its cards drawn for the
// view; a card keeps its element (and whether it is open) until the tab is
// drawn again. The newest card opens by itself, and closes again when a newer
// one arrives unless the user opened or closed it meanwhile.
const changeBox = el('div', 'plist');
let changeRows = null;
let changeCards = new Map();     // record -> its card
let changeOpen = new WeakSet();  // records whose cards are open
let autoOpen = null;             // the record opened because it was the newest
let undoBar = null;

function changeCardOf(r) {
  let card = changeCards.get(r);
  if (!card) {
    card = changeCard(r, changeOpen.has(r));
    card.addEventListener('toggle', () => {
      // The page records its own opening and closing before it makes them.
      if (card.open !== changeOpen.has(r)) {
        if (card.open) changeOpen.add(r);
        else changeOpen.delete(r);
        if (autoOpen === r) autoOpen = null;
      }
      if (changeRows) changeRows.remeasure();
    });
    changeCards.set(r, card);
  }
  return card;
}

function drawUndoBar(list) {
  const undoable = list.filter(canUndo);
  if (undoable.length <= 1) {
    undoBar = null;
    return null;
  }
  undoBar = el('div', 'pbar');
  const b = undoBar.appendChild(el('button', 'undoall'));
  b.type = 'button';
  b.textContent = t('panel.undoAll', { n: undoable.length });
  b.addEventListener('click', () => undoAll(undoable, list.filter(stuck)));
  return undoBar;
}

function drawChanges(body) {
  const cloud = panelCloud();
  const list = here().filter(isChange).reverse();
  if (!list.length) {
    body.replaceChildren(el('div', 'pempty'));
    body.firstChild.textContent = t(cloud ? 'panel.cloudNoChanges' : 'panel.noChanges');
    return;
  }
  changeCards = new Map();
  changeOpen = new WeakSet([list[0]]);
  autoOpen = list[0];
  const bar = drawUndoBar(list);
  body.replaceChildren(...(bar ? [bar] : []), changeBox);
  if (!changeRows) changeRows = windowRows(changeBox, body, { draw: changeCardOf, kind: r => (changeOpen.has(r) ? r : 'closed'), guess: 34 });
  changeRows.update(list);
}

// A device change for the folder shown while the tab is drawn: its card goes
// on top (a card the store let go comes off) and Undo all is counted again.
// False when the tab must be drawn whole instead.
function changeArrived(r) {
  const body = E('pbody');
  if (!changeRows || !changeBox.isConnected || changeBox.parentNode !== body || !changeCards.size) return false;
  const kept = new Set(activity);
  const list = [r, ...changeRows.items().filter(x => x !== r && kept.has(x))];
  for (const x of changeCards.keys()) if (!kept.has(x)) changeCards.delete(x);
  if (autoOpen && autoOpen !== r) {
    changeOpen.delete(autoOpen);
    const card = changeCards.get(autoOpen);
    if (card) card.open = false;
  }
  changeOpen.add(r);
  autoOpen = r;
  const bar = drawUndoBar(list);
  // The list stays where it is: only the cards that differ are laid out again.
  syncChildren(body, bar ? [bar, changeBox] : [changeBox]);
  changeRows.update(list);
  return true;
}

// A button in a card's summary must not fold the card.
function pcardButton(cls, label, title, act) {
  const b = el('button', cls);
  b.type = 'button';
  b.textContent = label;
  if (title) b.title = title;
  b.addEventListener('click', ev => {
    ev.preventDefault();
    ev.stopPropagation();
    act(b);
  });
  return b;
}

function changeCard(r, open) {
  const d = diffOf(r);
  const ops = d && d.ops;
  const shown = r.cloud && r.added !== undefined && r.added !== null;
  const added = shown ? Number(r.added) || 0 : d ? d.add : 0;
  const removed = shown ? Number(r.removed) || 0 : d ? d.del : 0;
  const card = el('details', 'pcard' + (r.ok ? '' : ' err'));
  const sum = card.appendChild(el('summary'));
  const pth = sum.appendChild(el('span', 'pth'));
  pth.textContent = shownName(r.path);
  pth.title = t('panel.openFile');
  pth.addEventListener('click', ev => {
    ev.preventDefault();
    ev.stopPropagation();
    showChangedFile(r);
  });
  const stat = sum.appendChild(el('span', 'stat'));
  const span = (cls, text) => { stat.appendChild(el('span', cls)).textContent = text; };
  if (r.ok) {
    span('k', r.undone ? t('panel.undone') : changeKind(r));
    span('plus', '+' + added);
    span('minus', '−' + removed);
  } else {
    span('k', t('panel.failed'));
  }
  span('at', clock(r.at));
  if (!r.cloud && r.ok) {
    stat.append(pcardButton('undo', editorName(), t('panel.openIn', { e: editorName() }), () => {
      openInEditor(r.path, typeof r.old === 'string' && r.old !== '' ? changedLine(r) : null);
    }));
  }
  if (canUndo(r)) {
    stat.append(pcardButton('undo', t('panel.undo'), t('panel.undoHint'), async b => {
      b.disabled = true;
      if (!(await undoChange(r, false))) b.disabled = false;
    }));
  }
  onFirstOpen(card, () => {
    if (!r.ok) {
      card.appendChild(el('div', 'pnote err')).textContent = String(r.error ?? '');
    } else if (!d.add && !d.del) {
      card.appendChild(el('div', 'pnote hint')).textContent = t('panel.noDiff');
    } else {
      card.append(diffView(ops));
    }
  });
  if (open) {
    card.open = true;
    card.buildNow();
  }
  return card;
}

// A path as the agent named it, relative to the folder when it lies inside.
function relToFolder(path, folder) {
  const f = String(folder).replace(/[\\/]+$/, '');
  const p = String(path);
  return f && p.startsWith(f + '/') ? p.slice(f.length + 1) : p.replace(/^\.\//, '');
}

function showChangedFile(r) {
  if (r.cloud) {
    const p = cloudPath(r.path);
    if (!p) return;
    viewCloudFile(p);
  } else {
    viewFile(relToFolder(r.path, folderOf(r)));
  }
  showPanelTab('files');
}

// A list of files as a dialog shows it: the first 20, then "…".
function fileList(paths) {
  const ul = el('ul', 'ckptfiles');
  for (const p of paths.slice(0, 20)) ul.appendChild(el('li')).textContent = shownName(p);
  if (paths.length > 20) ul.appendChild(el('li')).textContent = '…';
  return ul;
}

function stuckHint(box, list) {
  if (!list.length) return;
  box.appendChild(el('p', 'hint')).textContent = t('panel.stuck', { n: list.length });
  box.append(fileList([...new Set(list.map(r => String(r.path)))]));
}

async function undoAll(list, left) {
  let go;
  if (!left.length) {
    go = await askConfirm(t('panel.undoAllAsk', { n: list.length }));
  } else {
    // Some files cannot go back: say which instead of promising the start.
    const box = el('div');
    stuckHint(box, left);
    go = (await dialog(t('panel.undoAllPart', { n: list.length }), box, [
      { label: t('sw.cancel'), cls: 'ghost', value: false },
      { label: t('panel.undo'), cls: 'primary', value: true },
    ])) === true;
  }
  if (!go) return;
  for (const r of list) if (!(await undoChange(r, true))) break;
  if (prefs.panel) drawPanel();
}

async function undoChange(r, quiet) {
  if (r.cloud) return cloudUndo(r, quiet);
  try {
    await invoke('undo_change', {
      root: folderOf(r), rel: r.path, old: typeof r.old === 'string' ? r.old : null,
      new: typeof r.new === 'string' ? r.new : '', edit: r.tool === 'fs_edit', all: !!r.all,
    });
  } catch (err) {
    note(t('panel.undoFail', { p: shownName(r.path), err: String(err) }), 'err');
    return false;
  }
  r.undone = true;
  if (!quiet && prefs.panel) drawPanel();
  return true;
}

const newerThan = (x, r) => x.at > r.at || (x.at === r.at && activity.indexOf(x) > activity.indexOf(r));

async function cloudUndo(r, quiet) {
  const later = activity.filter(x => x !== r && x.cloud && x.conv === r.conv && x.path === r.path && isChange(x) &&
    x.ok && !x.undone && newerThan(x, r));
  if (later.length && !quiet) {
    if (!(await askConfirm(t('panel.undoLater', { p: shownName(r.path), n: later.length }), t('panel.undo'), true))) return false;
  }
  const id = newId('u');
  let error = null;
  try {
    await serverAsk({ t: 'cloud_undo', id, session: r.conv, step: String(r.id) }, {
      key: id, wait: 30000,
      take: (kind, v) => {
        if (kind === 'undo_done') return true;
        throw refusal(typeof v.error === 'string' ? v.error : '');
      },
    });
  } catch (e) {
    error = e.noAnswer ? t('bang.noAnswer') : errText(e);
  }
  // Any error text, even an empty one, is a failure.
  if (error !== null) {
    note(t('panel.undoFail', { p: shownName(r.path), err: serverText(error) }), 'err');
    return false;
  }
  // The file is back to how it was before this step: the later ones are gone too.
  r.undone = true;
  for (const x of later) x.undone = true;
  cloudFilesChanged();
  if (!quiet && prefs.panel) drawPanel();
  return true;
}

// A late answer, or another window's, finds no request waiting.
function onUndoAnswer(kind, text) {
  const v = recordOf(text);
  if (v) serverAnswer(String(v.id), kind, v);
}

const newestFirst = (a, b) => b.at - a.at || activity.indexOf(b) - activity.indexOf(a);

function changesSince(conv, since) {
  return activity.filter(r => r.conv === conv && isChange(r) && r.ok && !r.cut && !r.undone && r.at >= since && hasTexts(r) && inReach(r))
    .sort(newestFirst);
}

async function restoreSince(conv, since) {
  const list = changesSince(conv, since);
  if (!list.length) return true;
  const left = activity.filter(r => r.conv === conv && r.at >= since && stuck(r));
  const files = [...new Set(list.map(r => String(r.path)))];
  const box = el('div');
  box.appendChild(el('p')).textContent = t('ckpt.ask', { n: list.length, f: files.length });
  box.append(fileList(files));
  stuckHint(box, left);
  const go = await dialog(t('ckpt.title'), box, [
    { label: t('rewind.cancel'), cls: 'ghost', value: false },
    { label: t('ckpt.go'), cls: 'primary', value: true },
  ]);
  if (go !== true) return false;
  let done = 0, failed = false;
  for (const r of list) {
    if (!(await undoChange(r, true))) {
      failed = true;
      break;
    }
    done += 1;
  }
  if (failed) note(t('ckpt.partly', { n: done }), 'err');
  else if (left.length) note(t('ckpt.doneSome', { n: done, k: left.length }));
  else note(t('ckpt.done', { n: done }));
  if (prefs.panel) drawPanel();
  return !failed;
}

for (const kind of ['undo_done', 'undo_error']) onChat(kind, (text, session, k) => onUndoAnswer(k, text));
