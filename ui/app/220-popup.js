// The composer's popup: completions for the word at the caret. "/" offers the
// window's own commands and the project's commands and skills, "@" the files
// of the conversation's folder (walked here, or in the cloud container), ";"
// the saved prompts. The walks are bounded so a huge tree cannot stall typing.

let popup = null;     // the open menu, or null
let popItems = [];    // {v: replacement or null when it cannot be picked, n: name, d: description}
let popIdx = 0;
let popKind = '';
const fileLists = new Map();  // folder on this computer -> its files, walked once per page run
const fileWalks = new Map();  // folder -> the walk under way, so fast typing starts one walk
let cloudFiles = null;        // null, {at, list}, or the promise of the walk under way
const CLOUD_SKIP = ['node_modules', 'target', 'dist', 'build', 'venv', '__pycache__', 'vendor'];
const POP_MAX = 12;

function popFolder() {
  return shownFolder() || '';
}

function popWord() {
  const v = msgInput.value;
  const at = msgInput.selectionStart;
  const before = v.slice(0, at);
  // Only a space or a line break ends a word: a tab inside a path does not.
  const start = Math.max(before.lastIndexOf(' '), before.lastIndexOf('\n')) + 1;
  const w = before.slice(start);
  if (w.startsWith('@')) return { start, w, kind: 'at' };
  if (w.startsWith(';')) return Array.isArray(prefs.snippets) && prefs.snippets.length ? { start, w, kind: 'snip' } : null;
  if (w.startsWith('/') && start === 0 && !v.slice(at).trim()) return { start, w, kind: 'slash' };
  return null;
}

function sameWord(a) {
  const b = popWord();
  return !!b && b.start === a.start && b.w === a.w && b.kind === a.kind;
}

function closePopup() {
  if (popup) popup.remove();
  popup = null;
  popItems = [];
}

function drawPopup() {
  if (!popup) {
    popup = el('div', 'menu popup');
    msgInput.parentNode.appendChild(popup);
  }
  popup.textContent = '';
  popItems.forEach((it, i) => {
    const b = popup.appendChild(el('button', i === popIdx ? 'cur' : ''));
    b.type = 'button';
    b.appendChild(el('span')).textContent = it.n;
    if (it.d) b.appendChild(el('small')).textContent = it.d;
    // Mouse-down, and no default: the box keeps the focus and the caret.
    b.addEventListener('mousedown', ev => {
      ev.preventDefault();
      pickPopup(i);
    });
  });
  const cur = popup.children[popIdx];
  if (cur && cur.scrollIntoView) cur.scrollIntoView({ block: 'nearest' });
}

async function slashItems(word) {
  const q = word.w.toLowerCase();
  const items = SLASH.filter(([c]) => c.startsWith(q)).map(([c, k]) => ({ v: c + ' ', n: c, d: t(k) }));
  let own = [];
  try { own = await customCommands(popFolder()); } catch (e) { own = []; }
  for (const c of own || []) {
    const n = '/' + c.name;
    if (!n.toLowerCase().startsWith(q)) continue;
    items.push({ v: n + ' ', n, d: t(c.kind === 'skill' ? 'cmd.skill' : 'cmd.custom') + (c.desc ? ' · ' + c.desc : '') });
  }
  return items;
}

function snipItems(word) {
  const q = word.w.slice(1).toLowerCase();
  return prefs.snippets.filter(s => s && String(s.n).toLowerCase().includes(q)).slice(0, POP_MAX)
    .map(s => ({ v: String(s.v ?? ''), n: String(s.n), d: String(s.v ?? '').replace(/\s+/g, ' ').slice(0, 60) }));
}

function rankFiles(list, q) {
  const scored = [];
  for (const p of list) {
    const lp = p.toLowerCase();
    const name = lp.slice(lp.lastIndexOf('/') + 1);
    const s = name.startsWith(q) ? 0 : name.includes(q) ? 1 : lp.includes(q) ? 2 : -1;
    if (s >= 0) scored.push([s, p]);
  }
  // The sort is stable: equals keep the walk's order.
  scored.sort((a, b) => a[0] - b[0] || a[1].length - b[1].length);
  return scored.slice(0, POP_MAX).map(([, p]) => ({ v: '@' + p + ' ', n: p.slice(p.lastIndexOf('/') + 1), d: p }));
}

async function atItems(word) {
  let list;
  if (convCloud()) list = await crawlCloud();
  else {
    const root = popFolder();
    if (!root) return [];
    list = await crawl(root);
  }
  const q = word.w.slice(1).toLowerCase();
  const items = rankFiles(list || [], q);
  if (!items.length && q) return [{ v: null, n: t('at.none'), d: '' }];
  return items;
}

async function updatePopup() {
  const word = popWord();
  // The history search owns the box while it is open.
  if (!word || histPop) {
    closePopup();
    return;
  }
  let items;
  if (word.kind === 'snip') items = snipItems(word);
  else {
    try {
      items = await (word.kind === 'slash' ? slashItems(word) : atItems(word));
    } catch (e) {
      items = [];
    }
    // The user typed on while we waited: a newer call owns the popup.
    if (!sameWord(word)) return;
  }
  if (!items.length) {
    closePopup();
    return;
  }
  popKind = word.kind;
  popItems = items;
  popIdx = 0;
  drawPopup();
}

function pickPopup(i) {
  const word = popWord();
  const item = popItems[i];
  closePopup();
  if (!word || !item || item.v === null) return;
  const v = msgInput.value;
  const caret = word.start + item.v.length;
  msgInput.value = v.slice(0, word.start) + item.v + v.slice(msgInput.selectionStart);
  msgInput.focus();
  msgInput.setSelectionRange(caret, caret);
  msgInput.dispatchEvent(new Event('input', { bubbles: true }));
}

// Capturing, so the popup sees its keys before the composer sends or stops.
msgInput.addEventListener('keydown', ev => {
  if (!popup || imeBusy(ev)) return;
  const n = popItems.length;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    popIdx = (popIdx + (ev.key === 'ArrowDown' ? 1 : n - 1)) % n;
    drawPopup();
  } else if (ev.key === 'Enter' && popKind === 'slash') {
    const word = popWord();
    if (word && popItems.some(it => it.n.toLowerCase() === word.w.toLowerCase())) {
      // A command typed in full goes with this very Enter.
      closePopup();
      return;
    }
    pickPopup(popIdx);
  } else if (ev.key === 'Enter' || ev.key === 'Tab') {
    pickPopup(popIdx);
  } else if (ev.key === 'Escape') {
    closePopup();
  } else {
    return;
  }
  ev.preventDefault();
  ev.stopImmediatePropagation();
}, true);

msgInput.addEventListener('blur', () => {
  setTimeout(() => { if (document.activeElement !== msgInput) closePopup(); }, 150);
});

// ---- The file walks ----

async function walkFolder(root) {
  const list = [];
  const queue = [''];
  let listings = 0;
  // The file count is tested before each listing: the last folder's files all count.
  while (queue.length && list.length < 3000 && listings < 400) {
    const rel = queue.shift();
    listings += 1;
    let entries;
    try { entries = await invoke('list_dir', { root, rel }); } catch (e) { continue; }
    if (!Array.isArray(entries)) continue;
    for (const e of entries) {
      if (!Array.isArray(e)) continue;
      const path = rel ? rel + '/' + e[0] : String(e[0]);
      if (!e[1]) list.push(path);
      else if (path.split('/').length <= 5) queue.push(path);
    }
  }
  return list;
}

function crawl(root) {
  if (fileLists.has(root)) return Promise.resolve(fileLists.get(root));
  if (fileWalks.has(root)) return fileWalks.get(root);
  const walk = walkFolder(root).then(list => {
    fileLists.set(root, list);
    fileWalks.delete(root);
    return list;
  });
  fileWalks.set(root, walk);
  return walk;
}

async function walkCloud() {
  const list = [];
  const queue = [''];
  let asked = 0;
  while (queue.length && list.length < 3000 && asked < 80) {
    const batch = queue.splice(0, 4);
    asked += batch.length;
    const answers = await Promise.all(batch.map(rel => Promise.resolve().then(() => cloudList(rel)).catch(() => null)));
    batch.forEach((rel, k) => {
      const a = answers[k];
      const entries = a && Array.isArray(a.entries) ? a.entries : [];
      for (const e of entries) {
        if (!e || typeof e !== 'object') continue;
        const name = String(e.name);
        const path = rel ? rel + '/' + name : name;
        if (!e.dir) list.push(path);
        else if (path.split('/').length <= 5 && !CLOUD_SKIP.includes(name)) queue.push(path);
      }
    });
  }
  return list;
}

// The container's files changed: a finished walk is dropped, one under way
// is left alone.
function forgetCloudFiles() {
  if (cloudFiles && !(cloudFiles instanceof Promise)) cloudFiles = null;
}

function crawlCloud() {
  if (cloudFiles instanceof Promise) return cloudFiles;
  if (cloudFiles && Date.now() - cloudFiles.at < 30000) return Promise.resolve(cloudFiles.list);
  // Callers share this promise; it never fails, so none of them has to catch.
  const walk = walkCloud().then(list => {
    if (cloudFiles === walk) cloudFiles = { at: Date.now(), list };
    return list;
  }, () => {
    if (cloudFiles === walk) cloudFiles = null;
    return [];
  });
  cloudFiles = walk;
  return walk;
}
