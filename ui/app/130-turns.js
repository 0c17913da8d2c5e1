// Turns and steps: the group that folds one turn's steps with its one-line
// summary, device tool calls in words, step cards of the container's own tools
// with their changed lines, the changes card that ends a turn, and the tools on
// messages (copy, fold, read aloud, start again from here).

const agentCards = new Map();
const stepCards = new Map();
let rewindFrom = null;
let speaking = null;

// The conversation view's own append.
function addToView(node) {
  return add(node);
}

function noteEdit(path, added, removed) {
  if (!turn || !path) return;
  const e = turn.edits[path] || (turn.edits[path] = { a: 0, r: 0 });
  e.a += Number(added) || 0;
  e.r += Number(removed) || 0;
}

function group() {
  if (!turn) newTurn();
  if (turn.group) return turn.group;
  const g = el('details', 'steps');
  g.open = true;
  const summary = el('summary');
  if (prefs.view === 'expanded') summary.hidden = true;
  g.append(summary, el('div', 'list'));
  addToView(g);
  turn.group = g;
  return g;
}

function closeTurnGroup() {
  if (!turn) return;
  turn.group = null;
  turn.lastTool = null;
}

const STEP_KINDS = ['run', 'read', 'edit', 'web', 'mcp', 'agent', 'other'];

function stepsLine(g) {
  const counts = Object.fromEntries(STEP_KINDS.map(k => [k, 0]));
  const list = g.querySelector(':scope > .list');
  for (const d of list ? list.children : []) {
    if (d.localName !== 'details' || !d.classList.contains('tool')) continue;
    const k = d.classList.contains('agent') ? 'agent' : STEP_KINDS.slice(0, 5).includes(d.dataset.k) ? d.dataset.k : 'other';
    counts[k] += 1;
  }
  const parts = STEP_KINDS.filter(k => counts[k]).map(k => t('sum.' + k, { n: counts[k] }));
  return parts.length ? parts.join(' · ') : t('chat.steps', { n: 0 });
}

function updateGroup() {
  if (turn && turn.group) turn.group.querySelector(':scope > summary').textContent = stepsLine(turn.group);
}

function changesCard(edits) {
  const paths = Object.keys(edits);
  let a = 0;
  let r = 0;
  for (const p of paths) {
    a += Number(edits[p].a) || 0;
    r += Number(edits[p].r) || 0;
  }
  const b = el('button', 'turnchanges');
  b.type = 'button';
  const part = (cls, text) => { const s = el('span', cls); s.textContent = text; return s; };
  b.append(part('w', t('sum.changed', { n: paths.length })), part('plus', a ? '+' + a : ''),
    part('minus', r ? '−' + r : ''), part('go', '›'));
  b.title = paths.map(shownName).join('\n');
  b.addEventListener('click', () => {
    openPanelAt('changes');
    drawPanel();
  });
  return b;
}

// ---- Device tool calls in words ----

function toolLine(raw) {
  const text = String(raw);
  const m = /^([A-Za-z0-9_-]+)\(([\s\S]*)\)$/.exec(text);
  if (!m) return text;
  const name = m[1];
  const cut = name.indexOf('__');
  if (cut >= 0) return 'MCP ' + name.slice(0, cut) + '：' + name.slice(cut + 2);
  const a = recordOf(m[2]) || {};
  const str = v => (v === undefined || v === null ? '' : String(v));
  const p = shownName(str(a.path));
  const q = str(a.pattern);
  const has = v => v !== undefined && v !== null;
  switch (name) {
    case 'fs_read': return has(a.offset) ? t('tool.readFrom', { p, n: str(a.offset) }) : t('tool.read', { p });
    case 'fs_edit': return t('tool.edit', { p });
    case 'fs_write': return t('tool.write', { p });
    case 'fs_search': return p ? t('tool.searchIn', { q, p }) : t('tool.search', { q });
    case 'fs_glob': return p ? t('tool.globIn', { q, p }) : t('tool.glob', { q });
    case 'fs_list': return t('tool.list', { p: p || '.' });
    case 'exec': {
      const c = has(a.command) ? str(a.command) : [str(a.cmd), ...(Array.isArray(a.args) ? a.args.map(str) : [])].join(' ');
      return t(a.background ? 'tool.runBg' : 'tool.run', { c });
    }
    case 'read_bytes': return t('tool.view', { p });
    case 'browser_open': return t('tool.browserOpen', { u: str(a.url) });
    case 'browser_read': return t(a.scroll ? 'tool.browserScroll' : 'tool.browserRead');
    case 'browser_click': return t('tool.browserClick', { n: str(a.ref) });
    case 'browser_type': return t('tool.browserType', { n: str(a.ref), s: str(a.text).slice(0, 40) });
    case 'browser_screenshot': return t('tool.browserShot');
    case 'browser_close': return t('tool.browserClose');
    case 'screen_capture': return t('tool.screen');
    case 'job_output': return t('tool.job', { n: str(a.job) });
    case 'job_kill': return t('tool.jobKill', { n: str(a.job) });
    default: return name;
  }
}

function firstLine(text) {
  for (const line of String(text || '').split('\n')) {
    const s = line.replace(/[*`#>]/g, '').trim();
    if (s) return s;
  }
  return '';
}

// ---- Changed lines ----

function stepDiff(before, after, context = 3) {
  const split = s => (s === '' ? [] : String(s).split('\n'));
  const a = split(before);
  const b = split(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const out = [];
  for (let i = Math.max(0, head - context); i < head; i++) out.push([' ', a[i]]);
  for (let i = head; i < a.length - tail; i++) out.push(['-', a[i]]);
  for (let i = head; i < b.length - tail; i++) out.push(['+', b[i]]);
  for (let i = a.length - tail; i < Math.min(a.length, a.length - tail + context); i++) out.push([' ', a[i]]);
  return out;
}

function diffNode(before, after) {
  const box = el('div', 'ccdiff');
  for (const [sign, line] of stepDiff(before, after, 3)) {
    const row = el('div', sign === '+' ? 'add' : sign === '-' ? 'del' : 'ctx');
    row.textContent = sign + ' ' + line;
    box.appendChild(row);
  }
  return box;
}

// ---- Step cards of the container's own tools ----

function stepKind(name) {
  if (name === 'Bash') return 'run';
  if (['Read', 'Glob', 'Grep', 'LS'].includes(name)) return 'read';
  if (['Write', 'Edit', 'MultiEdit', 'NotebookEdit'].includes(name)) return 'edit';
  if (name.startsWith('Web')) return 'web';
  if (name.startsWith('mcp__')) return 'mcp';
  return '';
}

function stepCard(v) {
  v = v && typeof v === 'object' ? v : {};
  const str = x => (typeof x === 'string' ? x : '');
  const d = el('details', 'tool cc run');
  const summary = el('summary');
  const name = el('span', 'ccn');
  const args = el('span', 'cca');
  const sum = el('span', 'ccsum');
  const title = shownName(str(v.title) || str(v.name));
  const mcp = title.indexOf(' (MCP)(');
  const cut = mcp >= 0 ? mcp + 6 : title.indexOf('(');
  if (cut > 0) {
    name.textContent = title.slice(0, cut);
    args.textContent = title.slice(cut);
  } else {
    name.textContent = title;
  }
  summary.append(name, args, sum);
  const body = el('div', 'ccbody');
  d.append(summary, body);
  d.dataset.k = stepKind(str(v.name));
  const path = str(v.path);
  if (d.dataset.k === 'edit' && path && !/^[\/~]/.test(path) && !path.split(/[\/\\]/).includes('..')) d.dataset.path = path;
  if (str(v.command)) {
    const pre = el('pre', 'cccmd');
    pre.textContent = '$ ' + v.command;
    body.appendChild(pre);
  }
  if (typeof v.new === 'string') body.appendChild(diffNode(str(v.old), v.new));
  if (v.input !== undefined && v.input !== null && v.input !== '') {
    const pre = el('pre');
    pre.textContent = typeof v.input === 'string' ? v.input : JSON.stringify(v.input, null, 2);
    body.appendChild(pre);
  }
  return d;
}

const moreLines = n => '… +' + n + ' lines';

function stepEnd(d, v) {
  v = v && typeof v === 'object' ? v : {};
  d.classList.remove('run', 'live');
  const failed = v.error === true;
  if (failed) d.classList.add('err');
  const text = typeof v.text === 'string' ? v.text : '';
  const total = Number(v.lines) || 0;
  let line;
  if (typeof v.summary === 'string' && v.summary) {
    line = v.summary;
  } else if (text) {
    const shown = text.split('\n').slice(0, 3).map(l => (l.length > 160 ? l.slice(0, 160) + '…' : l));
    line = shown.join('\n') + (total > shown.length ? '\n' + moreLines(total - shown.length) : '');
  } else {
    // Untranslated on purpose: they stand where the tool's own output would.
    line = failed ? 'failed' : '(no output)';
  }
  const sum = d.querySelector('.ccsum');
  if (sum) sum.textContent = line;
  if (!failed && d.dataset.path && !d.querySelector('summary .dl') && sum) {
    sum.before(dlButton(d.dataset.path));
  }
  const toldByDiff = !failed && d.dataset.k === 'edit' && d.querySelector('.ccdiff');
  if (text && text !== line && !toldByDiff) {
    const out = el('pre', 'ccout');
    const own = text.split('\n').length;
    out.textContent = text + (total > own ? '\n' + moreLines(total - own) : '');
    (d.querySelector('.ccbody') || d).appendChild(out);
  }
}

// ---- Tools on messages ----

function copyButton(get) {
  const b = el('button', 'cpy');
  b.type = 'button';
  b.textContent = t('msg.copy');
  b.title = t('msg.copy');
  b.addEventListener('click', ev => {
    ev.stopPropagation();
    ev.preventDefault();
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(get()))
      .then(() => {
        b.textContent = t('msg.copied');
        setTimeout(() => { b.textContent = t('msg.copy'); }, 1500);
      }, () => {});
  });
  return b;
}

// The text of an element without the texts of the buttons inside it.
function textWithout(node) {
  const copy = node.cloneNode(true);
  copy.querySelectorAll('button').forEach(b => b.remove());
  return copy.textContent;
}

function copyable(m) {
  for (const pre of m.querySelectorAll('pre')) {
    if (pre.classList.contains('hascpy')) continue;
    pre.classList.add('hascpy');
    pre.appendChild(copyButton(() => {
      const code = pre.querySelector('code');
      return (code ? code.textContent : textWithout(pre)).replace(/\n*$/, '\n');
    }));
  }
  const whole = copyButton(() => (m.dataset.raw !== undefined ? m.dataset.raw : textWithout(m)));
  whole.classList.add('whole');
  m.appendChild(whole);
}

function foldable(b) {
  const texts = [...b.childNodes].filter(n => n.nodeType === Node.TEXT_NODE);
  const all = texts.map(n => n.data).join('');
  if (all.split('\n').length <= 12 && all.length <= 1200) return;
  const fold = el('div', 'fold');
  texts[0].before(fold);
  texts.forEach(n => fold.appendChild(n));
  b.classList.add('folded');
  const btn = el('button', 'unfold');
  btn.type = 'button';
  btn.textContent = t('msg.more');
  btn.addEventListener('click', ev => {
    ev.stopPropagation();
    const folded = b.classList.toggle('folded');
    btn.textContent = t(folded ? 'msg.more' : 'msg.less');
  });
  b.appendChild(btn);
}

function speechText(raw) {
  return String(raw)
    .replace(/```[\s\S]*?(?:```|$)/g, ' ')
    .replace(/\[([^\[\]\n]*)\]\([^()\n]*\)/g, '$1')
    .replace(/[*_`#>|~]/g, '')
    .trim();
}

function speechLang(text) {
  if (/[\u3040-\u30ff\u3400-\u9fff]/.test(text)) return 'zh-CN';
  return { zh: 'zh-CN', fr: 'fr-FR', en: 'en-US' }[LANG] || 'en-US';
}

function speakable(m) {
  if (!('speechSynthesis' in window)) return;
  const b = el('button', 'cpy whole spk');
  b.type = 'button';
  b.textContent = t('msg.speak');
  b.addEventListener('click', ev => {
    ev.stopPropagation();
    const synth = window.speechSynthesis;
    if (speaking && speaking.btn === b) { synth.cancel(); return; }
    synth.cancel();
    const text = speechText(m.dataset.raw !== undefined ? m.dataset.raw : textWithout(m));
    if (!text) return;
    const lang = speechLang(text);
    const two = lang.slice(0, 2).toLowerCase();
    const voices = synth.getVoices().filter(v => String(v.lang).replace(/_/g, '-').toLowerCase().startsWith(two));
    const u = new SpeechSynthesisUtterance(text);
    u.lang = lang;
    const voice = voices.find(v => v.localService) || voices[0];
    if (voice) u.voice = voice;
    const done = () => {
      b.textContent = t('msg.speak');
      b.classList.remove('on');
      if (speaking && speaking.btn === b) speaking = null;
    };
    u.onend = done;
    u.onerror = done;
    speaking = { btn: b };
    b.textContent = t('msg.stop');
    b.classList.add('on');
    synth.speak(u);
  });
  m.appendChild(b);
}

// ---- Starting again from a message ----

function startRewind(session, at, text, since) {
  const n = since ? changesSince(session, since).length : 0;
  rewindFrom = { session, at, since };
  const input = E('input');
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus();
  const files = E('rwfiles');
  files.hidden = !(n > 0);
  E('rwonly').hidden = !(n > 0);
  files.querySelector('input').checked = true;
  files.querySelector('span').textContent = t('ckpt.also', { n });
  E('rewind').hidden = false;
}

function cancelRewind() {
  rewindFrom = null;
  E('rewind').hidden = true;
}

E('rwcancel').addEventListener('click', cancelRewind);
E('rwonly').addEventListener('click', () => {
  const r = rewindFrom;
  if (!r) return;
  Promise.resolve(restoreSince(r.session, r.since)).then(ok => {
    if (ok !== true) return;
    cancelRewind();
    const input = E('input');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, () => {});
});

// ---- Stored turns, finished as they come near the view ----
// Of a stored turn, the reply's Markdown and the steps of its folded group are
// most of what it costs, and a long conversation shows few turns at once. A
// stored reply stands empty, as high as a guess, and a folded group keeps its
// steps out of the document, until they come within LATER_MARGIN of the view
// (on scrolling and after each page) or a find, an opened group or the
// steps button needs them. Finished, each is exactly what drawing it at once
// makes.

const LATER_MARGIN = 1000;     // px beyond each edge of the view
const later = new Map();       // a stored reply or folded group -> {finish, mayHold(q, words)}
let laterOrder = [];           // the same, in the view's order, as of the last page drawn

function replyLater(m, text) {
  m.dataset.raw = text;
  let lines = text.length / 90;
  for (let i = text.indexOf('\n'); i >= 0 && lines < 200; i = text.indexOf('\n', i + 1)) lines += 1;
  // The guess stands in a child, which drawing the reply replaces.
  const guess = el('div');
  guess.setAttribute('aria-hidden', 'true');
  guess.style.height = Math.round(Math.min(200, lines + 1) * 22) + 'px';
  m.prepend(guess);
  later.set(m, {
    finish() {
      drawReply(m);
      copyable(m);
      speakable(m);
    },
    // Markdown drops only marks between words: every word of a text the
    // reply shows is a word of its source.
    mayHold: (q, words) => {
      const raw = text.toLowerCase();
      return words.every(w => raw.includes(w));
    },
  });
}

function stepsLater(g) {
  const list = g.querySelector(':scope > .list');
  if (!list) return;
  list.remove();
  later.set(g, {
    finish: () => g.append(list),
    mayHold: q => list.textContent.toLowerCase().includes(q),
  });
}

// A page was drawn: what it left waiting takes its place in the order, and
// what is near the view is finished now.
function laterDrawn() {
  laterOrder = [];
  if (!later.size) return;
  for (const n of msgs.children) if (later.has(n)) laterOrder.push(n);
  buildNear();
}

function forgetLater() {
  later.clear();
  laterOrder = [];
}

// Finishes the given parts; the first element the reader sees stays where it
// is, or the view stays at the bottom it follows.
function finishParts(nodes) {
  // Following, and not moved away by a scroll whose event is still to come.
  const bottom = follow && atBottom();
  const anchor = bottom ? null : firstInView(new Set(nodes));
  const at = anchor ? anchor.getBoundingClientRect().top : 0;
  quietChange(() => {
    for (const n of nodes) {
      const part = later.get(n);
      if (!part) continue;
      later.delete(n);
      part.finish();
    }
  });
  if (bottom) keepBottom();
  else if (anchor) {
    const moved = anchor.getBoundingClientRect().top - at;
    if (moved) msgs.scrollTop += moved;
  }
}

// The first element that reaches into the view and is not about to change.
function firstInView(changing) {
  const top = msgs.getBoundingClientRect().top;
  const kids = msgs.children;
  let lo = 0, hi = kids.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (kids[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  while (lo < kids.length && changing.has(kids[lo])) lo++;
  return kids[lo] || null;
}

// Finishing a part may bring others near (a guess too high): again until
// none is near; each round finishes at least one.
function buildNear() {
  while (laterOrder.length) {
    const view = msgs.getBoundingClientRect();
    if (!view.height) return;
    const y0 = view.top - LATER_MARGIN;
    const y1 = view.bottom + LATER_MARGIN;
    let lo = 0, hi = laterOrder.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (laterOrder[mid].getBoundingClientRect().bottom < y0) lo = mid + 1;
      else hi = mid;
    }
    let end = lo;
    while (end < laterOrder.length && laterOrder[end].getBoundingClientRect().top <= y1) end++;
    if (end === lo) return;
    finishParts(laterOrder.splice(lo, end - lo));
  }
}

function finishWhere(test) {
  const due = laterOrder.filter(test);
  if (!due.length) return;
  const set = new Set(due);
  laterOrder = laterOrder.filter(n => !set.has(n));
  finishParts(due);
}

// Before a find walks the view: every part whose text may hold q (lower case).
function finishFor(q) {
  const words = q.match(/[\p{L}\p{N}]+/gu) || [];
  finishWhere(n => later.get(n).mayHold(q, words));
}

msgs.addEventListener('scroll', buildNear, { passive: true });
new ResizeObserver(buildNear).observe(msgs);
// A folded group opened by the reader or a find shows its steps; the steps
// button opens every step of every group, so it finishes them all first.
new MutationObserver(records => {
  const opened = new Set(records.map(r => r.target).filter(g => g.open && later.has(g)));
  if (opened.size) finishWhere(n => opened.has(n));
}).observe(msgs, { attributes: true, attributeFilter: ['open'], subtree: true });
document.addEventListener('click', ev => {
  if (ev.target instanceof Element && ev.target.closest('#stepsbtn')) finishWhere(n => n.localName === 'details');
}, true);
