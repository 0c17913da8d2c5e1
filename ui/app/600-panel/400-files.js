// ---- The Files tab: the project folder on this computer, or the cloud
// container's work folder.

let treeFolder = null;           // the folder the tree was last drawn for
let openDirs = new Set(['']);    // expanded folders of the computer tree
let viewing = null;              // the computer file in the viewer
let cloudDirs = new Set(['']);
let cloudViewing = null;
let cloudDraw = 0;               // the latest container drawing
let cloudTimer = null;
let cloudShown = null;           // object address of the picture on screen
const CLOUD_IMG = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp' };
const CLOUD_LINES = 5000;
const CLOUD_LINE_MAX = 2000;

// The tree of another folder starts closed, with no file open.
function treeFollows(folder) {
  if (treeFolder === folder) return;
  openDirs = new Set(['']);
  viewing = null;
}

function viewFile(rel) {
  viewing = rel;
}

function viewCloudFile(path) {
  cloudViewing = path;
}

const extOf = path => { const m = /\.(\w+)$/.exec(String(path)); return m ? m[1].toLowerCase() : ''; };

function panelButton(cls, label, title, act) {
  const b = el('button', cls);
  b.type = 'button';
  b.textContent = label;
  if (title) b.title = title;
  b.addEventListener('click', act);
  return b;
}

function fileHead(title, tooltip, back, ...buttons) {
  const head = el('div', 'phead');
  if (back) head.append(panelButton('icon back', '‹', '', back));
  const s = head.appendChild(el('span', 'ptitle'));
  // The title and tooltip name a file or a folder.
  s.textContent = shownName(title);
  s.title = shownName(tooltip);
  head.append(el('span', 'grow'), ...buttons);
  return head;
}

const refreshButton = () => panelButton('icon', '↻', t('panel.refresh'), () => drawPanel());

function textNode(tag, cls, text) {
  const n = el(tag, cls);
  n.textContent = text;
  return n;
}

function treeRow(name, path, level, dir, open) {
  const row = el('div', 'trow' + (dir ? ' dir' : ''));
  row.style.paddingLeft = 8 + 14 * level + 'px';
  row.title = shownName(path);
  row.append(textNode('span', 'caret', dir ? (open ? '▾' : '▸') : ''), textNode('span', 'n', shownName(name)), el('span', 'grow'));
  return row;
}

// Numbered, coloured lines; the colouring escapes every piece it marks. A
// container file comes from its first part alone, so its lines are cut at
// `cut` characters; a file on this computer shows whole. A long file draws
// (and colours) only the lines near the view; its width is the longest
// line's, whichever are drawn.
function numberedLines(lines, lang, cut = Infinity) {
  const pre = el('pre', 'code numbered');
  const line = (text, i) => {
    const row = el('div', 'ln');
    row.dataset.n = String(i + 1);
    if (text === '') row.textContent = ' ';
    else if (text.length > cut) row.innerHTML = highlight(text.slice(0, cut), lang) + '…';
    else row.innerHTML = highlight(text, lang);
    return row;
  };
  if (lines.length <= WINDOW_MIN) {
    lines.forEach((text, i) => pre.append(line(text, i)));
    return pre;
  }
  let widest = 0;
  for (const text of lines) {
    const n = Math.min(text.length, cut + 1);
    if (n > widest) widest = n;
  }
  const rows = windowRows(pre, E('pbody'), { draw: line, guess: 19, keepSpacers: true, spacerWidth: `calc(${widest}ch + 80px)` });
  rows.update(lines);
  pre.addEventListener('copy', ev => copyLines(ev, pre, rows, cut));
  return pre;
}

// A selection that runs past the drawn lines copies the lines it spans,
// from the file's text.
function copyLines(ev, pre, rows, cut) {
  const sel = getSelection();
  if (!sel.rangeCount) return;
  const range = sel.getRangeAt(0);
  const [from, to] = rows.range();
  const all = rows.items();
  const rowOf = node => (node && (node.nodeType === 1 ? node : node.parentElement)?.closest('pre.numbered > div'));
  const at = (node, offset, edge) => {
    const row = rowOf(node);
    if (row && row.classList.contains('ln')) {
      const r = document.createRange();
      r.setStart(row, 0);
      r.setEnd(node, offset);
      return [Number(row.dataset.n) - 1, r.toString().length];
    }
    if (row && row.previousSibling === null && from > 0) return [0, 0];    // the upper spacer
    if (row) return edge === 'end' ? [all.length - 1, Infinity] : [to, 0];   // the lower spacer
    return edge === 'end' ? [all.length - 1, Infinity] : [0, 0];           // outside the list
  };
  const [a, aOff] = at(range.startContainer, range.startOffset, 'start');
  const [b, bOff] = at(range.endContainer, range.endOffset, 'end');
  if (a >= from && b < to) return;   // all drawn: the browser's copy is right
  const text = i => (all[i].length > cut ? all[i].slice(0, cut) + '…' : all[i]);
  const out = [];
  for (let i = a; i <= b; i++) {
    let s = text(i);
    if (i === b && bOff !== Infinity) s = s.slice(0, bOff);
    if (i === a) s = s.slice(aOff);
    out.push(s);
  }
  ev.clipboardData.setData('text/plain', out.join('\n'));
  ev.preventDefault();
}

function drawFiles(body) {
  if (panelCloud()) return drawCloudFiles(body);
  const root = panelFolder();
  treeFolder = root;
  if (!root) {
    body.replaceChildren(textNode('div', 'pempty', t('panel.noFolder')));
    return;
  }
  if (viewing !== null) return drawPanelFile(body, root);
  return drawTree(body, root);
}

// Each drawing counts only while it is the latest of the panel, the tab is
// still Files and the folder (and the file) are still the ones it was for.
function stillFiles(gen) {
  return gen === panelGen && prefs.panel && ptab === 'files';
}

async function drawTree(body, root) {
  const gen = panelGen;
  const head = fileHead('📁 ' + folderName(root), root, null, refreshButton());
  const touched = new Set(here().filter(r => isChange(r) && r.ok).map(r => relToFolder(r.path, root)));
  const scroll = body.scrollTop;
  const tree = el('div', 'tree');
  await addDir(tree, root, '', 0, touched, () => stillFiles(gen) && treeFolder === root);
  if (!stillFiles(gen) || treeFolder !== root || viewing !== null) return;
  body.replaceChildren(head, tree);
  body.scrollTop = scroll;
}

// One level after another, never in parallel: an expanded folder's level
// follows its row.
async function addDir(box, root, rel, level, touched, live) {
  let entries;
  try {
    entries = await invoke('list_dir', { root, rel });
  } catch (err) {
    box.append(textNode('div', 'pnote err', serverText(String(err))));
    return;
  }
  if (!live()) return;
  if (!Array.isArray(entries)) entries = [];
  if (!entries.length && level === 0) {
    box.append(textNode('div', 'pempty', t('panel.emptyFolder')));
    return;
  }
  for (const entry of entries) {
    if (!Array.isArray(entry)) continue;
    const name = String(entry[0]), dir = entry[1] === true;
    const path = rel ? rel + '/' + name : name;
    const open = dir && openDirs.has(path);
    const row = treeRow(name, path, level, dir, open);
    if (!dir && touched.has(path)) row.classList.add('touched');
    row.addEventListener('click', () => {
      if (dir) {
        if (openDirs.has(path)) openDirs.delete(path);
        else openDirs.add(path);
      } else {
        viewing = path;
      }
      drawPanel();
    });
    box.append(row);
    if (open) {
      await addDir(box, root, path, level + 1, touched, live);
      if (!live()) return;
    }
  }
}

async function drawPanelFile(body, root) {
  const rel = viewing, gen = panelGen;
  const head = fileHead(rel, rel, () => { viewing = null; drawPanel(); },
    panelButton('ghost small', t('panel.openIn', { e: editorName() }), '', () => openInEditor(rel, null)));
  let content;
  try {
    const text = String(await invoke('read_text', { root, rel }));
    content = numberedLines(text.replace(/\n$/, '').split('\n'), extOf(rel));
  } catch (err) {
    content = textNode('div', 'pnote err', serverText(String(err)));
  }
  if (!stillFiles(gen) || viewing !== rel || treeFolder !== root) return;
  body.replaceChildren(head, content);
  body.scrollTop = 0;
  showRows(content);
}

// A container path as the conversation names it: what follows the work
// folder, without leading slashes.
function cloudPath(path) {
  let p = String(path ?? '');
  const at = p.indexOf('/varnel-work/');
  if (at >= 0) p = p.slice(at + '/varnel-work/'.length);
  return p.replace(/^\/+/, '');
}

async function openPanelFile(path) {
  let p = String(path ?? '').replace(/:\d+(?::\d+)?$/, '').replace(/^\.\//, '');
  if (panelCloud()) {
    p = cloudPath(p);
    if (!p) return;
    cloudViewing = p;
    openPanelAt('files');
    return;
  }
  const root = panelFolder();
  if (!p || !root) return;
  try {
    const found = await invoke('find_file', { root, rel: p });
    // A bare name found once in the tree; several or none leave it as given.
    if (Array.isArray(found) && found.length === 1 && typeof found[0] === 'string') p = found[0];
  } catch (e) {
    // the path stays as given; the viewer says what is wrong with it
  }
  viewing = p;
  openPanelAt('files');
}

// ---- The container's files, through the server.

async function drawCloudFiles(body) {
  if (cloudViewing !== null) return drawCloudFile(body);
  const n = ++cloudDraw, gen = panelGen;
  const live = () => n === cloudDraw && stillFiles(gen);
  const head = fileHead('☁ ' + t('panel.cloud'), t('panel.cloud'), null, refreshButton());
  const scroll = body.scrollTop;
  const tree = el('div', 'tree');
  try {
    await addCloudDir(tree, '', 0, live);
  } catch (err) {
    tree.append(textNode('div', 'pnote err', serverText(String(err))));
  }
  if (!live() || cloudViewing !== null) return;
  body.replaceChildren(head, tree, textNode('div', 'pnote hint', t('panel.cloudHint')));
  body.scrollTop = scroll;
}

async function addCloudDir(box, path, level, live) {
  const answer = await cloudList(path);
  if (!live()) return;
  const entries = answer && Array.isArray(answer.entries) ? answer.entries : [];
  if (!entries.length && level === 0) {
    box.append(textNode('div', 'pempty', t('panel.cloudEmpty')));
    return;
  }
  for (const e of entries) {
    if (!e || typeof e !== 'object') continue;
    const name = String(e.name ?? ''), dir = !!e.dir;
    const p = path ? path + '/' + name : name;
    const open = dir && cloudDirs.has(p);
    const row = treeRow(name, p, level, dir, open);
    if (dir) {
      row.addEventListener('click', () => {
        if (cloudDirs.has(p)) cloudDirs.delete(p);
        else cloudDirs.add(p);
        drawPanel();
      });
    } else {
      row.classList.add('cfile');
      row.append(textNode('span', 'sz', sz(Number(e.size) || 0)), dlButton(p));
      row.addEventListener('click', ev => {
        // The download button's click does not reach here; this guards any other.
        if (ev.target.closest && ev.target.closest('button')) return;
        cloudViewing = p;
        drawPanel();
      });
    }
    row.append(removeButton(p, dir));
    box.append(row);
    if (open) {
      await addCloudDir(box, p, level + 1, live);
      if (!live()) return;
    }
  }
  if (answer && answer.more) box.append(textNode('div', 'pnote hint', t('panel.cloudMore')));
}

function removeButton(path, dir) {
  const b = panelButton('rm', '×', t('panel.remove'), async ev => {
    ev.preventDefault();
    ev.stopPropagation();
    const ask = t(dir ? 'panel.removeDirAsk' : 'panel.removeAsk', { p: shownName(path) });
    if (!(await askConfirm(ask, t('panel.remove'), true))) return;
    b.disabled = true;
    try {
      await cloudRemove(path);
      if (cloudViewing !== null && (cloudViewing === path || cloudViewing.startsWith(path + '/'))) cloudViewing = null;
      if (downloads) {
        if (downloads instanceof Map) downloads.delete(path);
        else delete downloads[path];
      }
    } catch (err) {
      note(t('panel.removeFail', { p: shownName(path), err: serverText(String(err)) }), 'err');
    }
    drawPanel();
  });
  return b;
}

async function drawCloudFile(body) {
  const path = cloudViewing, n = ++cloudDraw, gen = panelGen;
  const head = fileHead(path, path, () => { cloudViewing = null; drawPanel(); }, dlButton(path), removeButton(path, false));
  const ext = extOf(path);
  const parts = [];
  let picture = null;
  try {
    const part = await cloudPeek(path);
    const bytes = part.bytes instanceof Uint8Array ? part.bytes : new Uint8Array(part.bytes || []);
    const size = Number(part.size) || bytes.length;
    if (CLOUD_IMG[ext] && part.whole) {
      picture = bytes;
    } else if (CLOUD_IMG[ext]) {
      parts.push(textNode('div', 'pempty', t('panel.tooLarge', { s: sz(size) })));
    } else if (bytes.subarray(0, 8000).includes(0)) {
      parts.push(textNode('div', 'pempty', t('panel.binary', { s: sz(size) })));
    } else {
      let text = new TextDecoder('utf-8').decode(bytes);
      let said = null;
      if (!part.whole) {
        // A part may end inside a line or a character.
        text = text.slice(0, text.lastIndexOf('\n') + 1);
        said = t('panel.firstPart', { s: sz(bytes.length), all: sz(size) });
      }
      let lines = text.replace(/\n$/, '').split('\n');
      if (lines.length > CLOUD_LINES) {
        lines = lines.slice(0, CLOUD_LINES);
        said = t('panel.firstPart', { s: t('panel.lines', { n: CLOUD_LINES }), all: sz(size) });
      }
      parts.push(numberedLines(lines, ext, CLOUD_LINE_MAX));
      if (said) parts.push(textNode('div', 'pnote hint', said));
    }
  } catch (err) {
    parts.push(textNode('div', 'pnote err', serverText(String(err))));
  }
  if (n !== cloudDraw || !stillFiles(gen) || cloudViewing !== path) return;
  if (picture) {
    if (cloudShown) URL.revokeObjectURL(cloudShown);
    cloudShown = URL.createObjectURL(new Blob([picture], { type: CLOUD_IMG[ext] }));
    const box = el('div', 'pimg');
    const img = box.appendChild(el('img'));
    img.alt = path;
    img.src = cloudShown;
    parts.push(box);
  }
  body.replaceChildren(head, ...parts);
  body.scrollTop = 0;
  for (const p of parts) showRows(p);
}

function cloudFilesChanged() {
  forgetCloudFiles();
  if (!prefs.panel || ptab !== 'files' || !cloudOn()) return;
  clearTimeout(cloudTimer);
  cloudTimer = setTimeout(() => {
    cloudTimer = null;
    if (prefs.panel && ptab === 'files') drawPanel();
  }, 500);
}
