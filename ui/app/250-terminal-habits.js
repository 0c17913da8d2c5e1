// The composer's terminal habits: the input history with ↑/↓ and a Ctrl+R
// search, Shift+Tab for plan mode, "!" commands run in the project folder (or
// the cloud container) whose output goes in front of the next message, the
// project's own commands and skills under "/", and the context figures.
// Everything here only adds to the composer: a plain message goes as before.

// ---- Input history ----

const HIST_KEY = 'varnel-history';
const HIST_MAX = 300;

function readHist() {
  const v = jsonValue(storeGet(HIST_KEY) || '[]');
  return Array.isArray(v) ? v.filter(x => typeof x === 'string').slice(-HIST_MAX) : [];
}

const hist = readHist();
let histAt = -1;     // the entry shown while browsing, -1 when not browsing
let histDraft = '';  // what the box held when browsing began
let histPop = null;
let histItems = [];
let histIdx = 0;
let histBefore = '';

function remember(text) {
  const s = String(text).trim();
  if (!s) return;
  if (hist[hist.length - 1] !== s) hist.push(s);
  if (hist.length > HIST_MAX) hist.splice(0, hist.length - HIST_MAX);
  histAt = -1;
  storeSet(HIST_KEY, JSON.stringify(hist));
}

function showHist(text) {
  msgInput.value = text;
  fitInput();
  msgInput.setSelectionRange(text.length, text.length);
  drawBang();
}

function drawHist() {
  const q = msgInput.value.trim().toLowerCase();
  const seen = new Set();
  histItems = [];
  for (let i = hist.length - 1; i >= 0 && histItems.length < 12; i--) {
    const h = hist[i];
    if (seen.has(h)) continue;
    seen.add(h);
    if (!q || h.toLowerCase().includes(q)) histItems.push(h);
  }
  histIdx = Math.max(0, Math.min(histIdx, histItems.length - 1));
  if (!histPop) {
    histPop = el('div', 'menu popup histpop');
    msgInput.parentNode.appendChild(histPop);
  }
  histPop.textContent = '';
  histPop.appendChild(el('div', 'pophead')).textContent = t('hist.title');
  if (!histItems.length) histPop.appendChild(el('div', 'pophead')).textContent = t('hist.none');
  histItems.forEach((h, i) => {
    const b = histPop.appendChild(el('button', i === histIdx ? 'cur' : ''));
    b.type = 'button';
    b.textContent = h.replace(/\s+/g, ' ').slice(0, 120);
    b.addEventListener('mousedown', ev => {
      ev.preventDefault();
      pickHist(i);
    });
  });
  const cur = histPop.querySelector('button.cur');
  if (cur && cur.scrollIntoView) cur.scrollIntoView({ block: 'nearest' });
}

function closeHist(restore) {
  if (histPop) histPop.remove();
  histPop = null;
  histItems = [];
  if (restore) showHist(histBefore);
}

function pickHist(k) {
  const text = k >= 0 && k < histItems.length ? histItems[k] : histBefore;
  closeHist(false);
  showHist(text);
  msgInput.focus();
}

// ---- The "!" command bar ----

const bangBar = msgInput.parentNode.insertBefore(el('div', 'bangbar'), msgInput);
bangBar.hidden = true;

function bangCloud() {
  return convCloud();
}

function bangFolder() {
  return shownFolder() || '';
}

function bangOn() {
  return msgInput.value.startsWith('!') && !pending.length;
}

function drawBang() {
  const on = bangOn();
  bangBar.hidden = !on;
  msgInput.classList.toggle('bang', on);
  if (!on) return;
  const f = bangFolder();
  if (bangCloud()) bangBar.textContent = t('bang.barCloud');
  else if (f) bangBar.textContent = t('bang.bar', { f: f.split(/[\\/]/).filter(Boolean).pop() || f });
  else bangBar.textContent = t('bang.noFolder');
}

// ---- Keys of the box ----

// Capturing, after the popup's own: Ctrl+R and the history popup's keys, and
// Escape on a "!" box, each consumed so the composer never sees it.
msgInput.addEventListener('keydown', ev => {
  if (imeBusy(ev)) return;
  const n = histItems.length;
  if (ev.ctrlKey && !ev.metaKey && !ev.altKey && (ev.key === 'r' || ev.key === 'R')) {
    if (histPop) {
      histIdx = n ? (histIdx + 1) % n : 0;
      drawHist();
    } else {
      closePopup();
      histBefore = msgInput.value;
      histIdx = 0;
      drawHist();
    }
  } else if (histPop && (ev.key === 'ArrowDown' || ev.key === 'ArrowUp')) {
    histIdx = n ? (histIdx + (ev.key === 'ArrowDown' ? 1 : n - 1)) % n : 0;
    drawHist();
  } else if (histPop && (ev.key === 'Enter' || ev.key === 'Tab')) {
    pickHist(histIdx);
  } else if (histPop && ev.key === 'Escape') {
    closeHist(true);
  } else if (ev.key === 'Escape' && !popup && bangOn()) {
    // Only the "!" goes: a working agent is not stopped by this Escape.
    const caret = msgInput.selectionStart;
    msgInput.value = msgInput.value.slice(1);
    msgInput.setSelectionRange(Math.max(0, caret - 1), Math.max(0, caret - 1));
    fitInput();
    drawBang();
    keepDraft();
  } else {
    return;
  }
  ev.preventDefault();
  ev.stopImmediatePropagation();
}, true);

// Bubbling, after the composer's own: ↑/↓ through the history, Shift+Tab.
msgInput.addEventListener('keydown', ev => {
  if (popup || histPop || imeBusy(ev)) return;
  if (ev.key === 'Tab' && ev.shiftKey && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
    ev.preventDefault();
    handleSlash('/plan');
    return;
  }
  if (ev.altKey || ev.metaKey || ev.ctrlKey || ev.shiftKey) return;
  const v = msgInput.value;
  if (ev.key === 'ArrowUp') {
    if (v.slice(0, msgInput.selectionStart).includes('\n') || !hist.length) return;
    if (histAt < 0) {
      histDraft = v;
      histAt = hist.length;
    }
    if (histAt === 0) return;
    ev.preventDefault();
    histAt -= 1;
    showHist(hist[histAt]);
  } else if (ev.key === 'ArrowDown') {
    if (histAt < 0 || v.slice(msgInput.selectionEnd).includes('\n')) return;
    ev.preventDefault();
    histAt += 1;
    if (histAt >= hist.length) {
      histAt = -1;
      showHist(histDraft);
    } else {
      showHist(hist[histAt]);
    }
  }
});

msgInput.addEventListener('input', ev => {
  // What the user types makes the shown entry the text being edited; the
  // events raised by code (a completion) do not end browsing.
  if (ev.isTrusted) histAt = -1;
  if (histPop) {
    histIdx = 0;
    drawHist();
  }
  drawBang();
});

msgInput.addEventListener('blur', () => {
  setTimeout(() => { if (document.activeElement !== msgInput) closeHist(false); }, 150);
});

// ---- Running a "!" command ----

let shellNotes = [];          // notes of the commands run since the last message

// Sent once and never repeated: a command must not run twice. The answer
// {code, out, timed_out}, or {error}.
async function cloudShell(command) {
  const id = newId('s');
  try {
    return await serverAsk({ t: 'shell_run', id, command }, { key: id, wait: 140000, take: (kind, a) => a });
  } catch (e) {
    return { error: e.noAnswer ? t('bang.noAnswer') : errText(e) };
  }
}

function onShellDone(text) {
  const a = recordOf(text);
  if (a) serverAnswer(String(a.id), 'shell_done', a);
}

async function runBang(command) {
  const cloud = bangCloud();
  const root = cloud ? '' : bangFolder();
  if (!cloud && !root) {
    note(t('bang.noFolder'), 'err');
    return false;
  }
  if (!command.trim()) return false;
  const box = el('details', 'tool bangrun live');
  box.open = true;
  box.appendChild(el('summary')).textContent = '! ' + command;
  const body = box.appendChild(el('pre'));
  body.textContent = t('bang.running');
  add(box);
  box.scrollIntoView({ block: 'nearest' });
  let r;
  if (cloud) {
    const a = await cloudShell(command);
    if (a.error) {
      r = { code: null, out: serverText(String(a.error)), never: true };
    } else {
      r = { code: typeof a.code === 'number' ? a.code : null, out: (typeof a.out === 'string' ? a.out : '') + (a.timed_out ? '\n' + t('bang.timedOut') : '') };
      cloudBang(command, r);
      cloudFilesChanged();
    }
  } else {
    try {
      const a = await invoke('run_shell', { root, command });
      r = { code: a && typeof a.code === 'number' ? a.code : null, out: a && typeof a.out === 'string' ? a.out : '' };
    } catch (err) {
      r = { code: null, out: String(err) };
    }
  }
  box.classList.remove('live');
  const out = r.out.replace(/\s+$/, '');
  const failed = r.code !== null && r.code !== 0;
  body.textContent = (out || t('bang.empty')) + (failed ? '\n\n' + t('bang.exit', { n: r.code }) : '');
  box.classList.toggle('err', r.code !== 0);
  followBottom();
  if (r.never) {
    keepBottom();
    return false;
  }
  shellNotes.push('<bash-input>' + command + '</bash-input>\n<bash-stdout>' + out + '</bash-stdout>' +
    (failed ? '\n<bash-exit-code>' + r.code + '</bash-exit-code>' : ''));
  note(t('bang.ctx'));
  keepBottom();
  return true;
}

function takeShellNotes() {
  if (!shellNotes.length) return '';
  const text = shellNotes.join('\n\n') + '\n\n';
  shellNotes = [];
  return text;
}

// A message that did not go keeps its notes for the next try.
function giveBackShellNotes(text) {
  if (text) shellNotes.unshift(text.replace(/\n\n$/, ''));
}

// ---- The project's commands and skills ----

const customCache = new Map();  // folder -> {at, list}
const customReads = new Map();  // folder -> the reading under way

function frontMatter(text) {
  const s = String(text);
  const meta = Object.create(null);
  if (!/^---\r?\n/.test(s)) return { meta, body: s };
  const lines = [];
  let pos = s.indexOf('\n') + 1;
  while (pos < s.length) {
    const nl = s.indexOf('\n', pos);
    const end = nl < 0 ? s.length : nl;
    const next = nl < 0 ? s.length : nl + 1;
    const line = s.slice(pos, end).replace(/\r$/, '');
    if (line === '---') {
      for (const l of lines) {
        const m = /^([A-Za-z0-9_-]+): *(.*)$/s.exec(l);
        if (m) meta[m[1]] = m[2].replace(/^["']/, '').replace(/["']$/, '');
      }
      return { meta, body: s.slice(next) };
    }
    lines.push(line);
    pos = next;
  }
  return { meta: Object.create(null), body: s };
}

async function listOf(root, rel) {
  try {
    const v = await invoke('list_dir', { root, rel });
    return Array.isArray(v) ? v.filter(e => Array.isArray(e)) : [];
  } catch (e) {
    return [];
  }
}

async function readCustom(root) {
  const list = [];
  const walk = async (rel, prefix, depth) => {
    for (const [name, dir] of await listOf(root, rel)) {
      const n = String(name);
      if (dir) {
        if (depth < 2) await walk(rel + '/' + n, prefix + n + ':', depth + 1);
      } else if (/\.md$/i.test(n)) {
        list.push({ name: prefix + n.slice(0, -3), kind: 'cmd', rel: rel + '/' + n, desc: '', body: '' });
      }
    }
  };
  await walk('.claude/commands', '', 0);
  for (const [name, dir] of await listOf(root, '.claude/skills')) {
    if (dir) list.push({ name: String(name), kind: 'skill', rel: '.claude/skills/' + name + '/SKILL.md', desc: '', body: '' });
  }
  await Promise.all(list.map(async c => {
    try {
      const fm = frontMatter(await invoke('read_text', { root, rel: c.rel }));
      c.desc = fm.meta.description ? fm.meta.description : firstLine(fm.body);
      c.body = fm.body;
    } catch (e) { /* an unreadable file is still offered, with no description */ }
  }));
  customCache.set(root, { at: Date.now(), list });
  return list;
}

function customCommands(root) {
  if (!root) return Promise.resolve([]);
  const c = customCache.get(root);
  if (c && Date.now() - c.at < 30000) return Promise.resolve(c.list);
  if (customReads.has(root)) return customReads.get(root);
  const reading = readCustom(root).finally(() => customReads.delete(root));
  customReads.set(root, reading);
  return reading;
}

async function expandCustom(text) {
  const m = /^\/([A-Za-z0-9_:.-]+)(?:\s+([\s\S]*))?$/.exec(text);
  if (!m) return null;
  const c = (await customCommands(bangFolder())).find(x => x.name === m[1]);
  if (!c) return null;
  const args = (m[2] || '').trim();
  if (c.kind === 'skill') return t('skill.use', { n: c.name }) + (args ? '\n\n' + args : '');
  const words = args ? args.split(/\s+/) : [];
  let used = false;
  // One pass with a function: an argument holding "$1" is not replaced again.
  const out = c.body.replace(/\$ARGUMENTS|\$([1-9])/g, (all, d) => {
    used = true;
    return d ? words[d - 1] || '' : args;
  });
  return (args && !used ? out + '\n\n' + args : out).trim();
}

// ---- Context figures ----

function ctxWindow(n) {
  return n > 200000 ? 1000000 : 200000;
}

function ctxPct(n) {
  return Math.min(100, Math.round(100 * n / ctxWindow(n)));
}

function contextNote() {
  const n = Number(convStats.context) || 0;
  if (!n) note(t('ctx.empty'));
  else note(t('ctx.note', { n: tk(n), p: ctxPct(n), w: tk(ctxWindow(n)) }));
}

onChat('shell_done', text => onShellDone(text));
