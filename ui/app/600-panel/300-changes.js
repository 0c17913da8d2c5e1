// ---- The Changes tab: line diffs, undo, Undo all and the checkpoints of a
// rewind.

const diffKept = new WeakMap();  // record -> its diff: a redraw does not diff 400 files again
const DIFF_CELLS = 2000000;      // the largest table the line diff builds

function splitLines(text) {
  if (text === null || text === undefined || text === '') return [];
  return String(text).replace(/\n$/, '').split('\n');
}

// The diff of two lists of lines: [sign, line] with " " shared, "-" only
// old, "+" only new. Shared head and tail are stripped before the
// longest-common-subsequence table; past DIFF_CELLS the middle is shown as
// all removed, then all added.
function diffLines(a, b) {
  let s = 0;
  while (s < a.length && s < b.length && a[s] === b[s]) s++;
  let e = 0;
  while (e < a.length - s && e < b.length - s && a[a.length - 1 - e] === b[b.length - 1 - e]) e++;
  const x = a.slice(s, a.length - e), y = b.slice(s, b.length - e);
  const out = [];
  for (let i = 0; i < s; i++) out.push([' ', a[i]]);
  const n = x.length, m = y.length;
  if (n * m > DIFF_CELLS) {
    for (const l of x) out.push(['-', l]);
    for (const l of y) out.push(['+', l]);
  } else {
    // Lines compared as numbers: one string comparison per line, not per cell.
    const ids = new Map();
    const idOf = l => { let v = ids.get(l); if (v === undefined) ids.set(l, v = ids.size); return v; };
    const xi = Int32Array.from(x, idOf), yi = Int32Array.from(y, idOf);
    const w = m + 1;
    const L = new Uint32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--) {
      const row = i * w, below = row + w, xv = xi[i];
      for (let j = m - 1; j >= 0; j--) {
        const down = L[below + j], right = L[row + j + 1];
        L[row + j] = xv === yi[j] ? L[below + j + 1] + 1 : down >= right ? down : right;
      }
    }
    let i = 0, j = 0;
    while (i < n && j < m) {
      if (xi[i] === yi[j]) {
        out.push([' ', x[i]]);
        i++;
        j++;
      } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) {
        out.push(['-', x[i++]]);   // on a tie the removal comes first
      } else {
        out.push(['+', y[j++]]);
      }
    }
    while (i < n) out.push(['-', x[i++]]);
    while (j < m) out.push(['+', y[j++]]);
  }
  for (let i = a.length - e; i < a.length; i++) out.push([' ', a[i]]);
  return out;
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

function drawChanges(body) {
  const cloud = panelCloud();
  const list = here().filter(isChange).reverse();
  if (!list.length) {
    body.replaceChildren(el('div', 'pempty'));
    body.firstChild.textContent = t(cloud ? 'panel.cloudNoChanges' : 'panel.noChanges');
    return;
  }
  const parts = [];
  const undoable = list.filter(canUndo);
  if (undoable.length > 1) {
    const bar = el('div', 'pbar');
    const b = bar.appendChild(el('button', 'undoall'));
    b.type = 'button';
    b.textContent = t('panel.undoAll', { n: undoable.length });
    b.addEventListener('click', () => undoAll(undoable, list.filter(stuck)));
    parts.push(bar);
  }
  const box = el('div', 'plist');
  list.forEach((r, i) => box.append(changeCard(r, i === 0)));
  parts.push(box);
  body.replaceChildren(...parts);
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
