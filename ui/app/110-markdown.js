// The rendering of the agent's text: Markdown with tables, coloured code,
// project path chips and outside links; pictures of steps, the steps button
// and the context chip.
// Everything rendered here is outside input: it is escaped before any markup
// of ours is added, and every pattern below runs in linear time on long runs
// of marks, brackets or addresses (each scan stops at the next mark character).

const CTX_WARN = 80000;
const CTX_HIGH = 130000;

const EDITORS = [['vscode', 'VS Code'], ['cursor', 'Cursor'], ['windsurf', 'Windsurf'], ['jetbrains', 'JetBrains'],
  ['system', '']];

const PATH_EXT = new Set(('rs js ts tsx jsx mjs py md json toml yaml yml html css scss sh cs cpp cc c h hpp java go rb ' +
  'txt csv xml sql swift kt m mm php vue svelte lock env cfg ini conf plist gradle unity prefab asset meta').split(' '));

const KEYWORDS = new Set(('as async await break case catch class const continue def default del do elif else enum ' +
  'export extends false final finally fn for foreach from func function go if impl import in interface is let match ' +
  'mod mut new nil none not null or package pass private protected pub public raise return self static struct super ' +
  'switch this throw throws trait true try type typeof use using var void where while with yield and echo fi then ' +
  'esac done select insert update delete create table into values join on group by order limit namespace override ' +
  'virtual readonly int float double bool string char long short unsigned').split(' '));

// ---- Markdown ----

// Code blocks one reply may draw; past them a fence is drawn as text, so
// that a run of backticks cannot become hundreds of thousands of elements.
const MAX_FENCES = 1000;

function md(text) {
  return mdOpen(String(text == null ? '' : text), mdStart());
}

// A reply is drawn in two parts: what no later text can change, drawn once
// (`mdCommit`), and the open rest, drawn again as text arrives (`mdOpen`).
// The state says where the open rest starts: `at` its offset, `code` inside a
// fence, `lead` right after a closing fence (its line break goes), `fences`
// the blocks so far, `seen` the offset before which no fence starts.
function mdStart() {
  return { at: 0, code: false, lead: false, fences: 0, seen: 0 };
}

// The next fence at or after the state's offset, or -1; remembers how far
// the text has none, so an open block is not searched again from its start.
function nextFence(text, s) {
  if (!s.code && s.fences >= MAX_FENCES) return -1;
  const f = text.indexOf('```', Math.max(s.at, s.seen));
  if (f < 0) s.seen = Math.max(s.at, text.length - 2);
  return f;
}

function prosePiece(text, from, to, lead, closed) {
  let s = text.slice(from, to);
  if (lead && s.startsWith('\n')) s = s.slice(1);
  if (closed && s.endsWith('\n')) s = s.slice(0, -1);
  return s;
}

// The markup of the text from the state's offset to its end; the state is
// left as it was.
function mdOpen(text, start) {
  const s = { ...start };
  const out = [];
  for (;;) {
    const f = nextFence(text, s);
    const end = f < 0 ? text.length : f;
    out.push(s.code ? codeBlock(text.slice(s.at, end)) : tables(prosePiece(text, s.at, end, s.lead, f >= 0)));
    if (f < 0) return out.join('');
    if (!s.code) s.fences++;
    s.lead = s.code;
    s.code = !s.code;
    s.at = f + 3;
  }
}

// The markup of what became final since the state's offset, moving the state
// past it: every closed fence and what precedes it, and in the open prose
// every line before the last line that starts a block of its own.
function mdCommit(text, s) {
  const out = [];
  for (;;) {
    const f = nextFence(text, s);
    if (f >= 0) {
      out.push(s.code ? codeBlock(text.slice(s.at, f)) : tables(prosePiece(text, s.at, f, s.lead, true)));
      if (!s.code) s.fences++;
      s.lead = s.code;
      s.code = !s.code;
      s.at = f + 3;
      continue;
    }
    if (s.code) return out.join('');
    const from = s.lead && text.startsWith('\n', s.at) ? s.at + 1 : s.at;
    const nl = text.lastIndexOf('\n');
    if (nl < from) return out.join('');
    const cut = tableCut(text.slice(from, nl).split('\n'));
    if (cut) {
      out.push(cut.html);
      s.at = from + cut.offset;
      s.lead = false;
    }
    return out.join('');
  }
}

// Over complete lines: the last line k > 0 where drawing may be cut, with the
// markup of the lines before it and k's offset. A cut needs the block scan to
// stand at k, and k to be a line with text that starts no table (a table
// takes back the blank lines and the line break before it).
function tableCut(lines) {
  let best = null;
  const seen = [];
  const html = tableEntries(lines, lines.length, (i, n) => { seen.push([i, n]); });
  let offset = 0;
  const offsets = [];
  for (const line of lines) { offsets.push(offset); offset += line.length + 1; }
  for (let j = seen.length - 1; j >= 0 && !best; j--) {
    const [k, n] = seen[j];
    if (k === 0 || k >= lines.length) continue;
    const line = lines[k];
    if (!line.trim()) continue;
    if (line.includes('|') && (k + 1 >= lines.length || isSeparator(lines[k + 1]))) continue;
    best = { html: html.slice(0, n).map(e => e.html + (e.br ? '<br>' : '')).join(''), offset: offsets[k] };
  }
  return best;
}

// A fence's first line names the language only when it is one bare token;
// otherwise that line is code.
function codeBlock(piece) {
  const nl = piece.indexOf('\n');
  const first = nl < 0 ? piece : piece.slice(0, nl);
  let lang = '';
  let code = piece;
  if (/^[A-Za-z0-9_+#-]*$/.test(first)) {
    lang = first.toLowerCase();
    code = nl < 0 ? '' : piece.slice(nl + 1);
  }
  if (code.endsWith('\n')) code = code.slice(0, -1);
  const attr = lang ? ' data-lang="' + escHtml(lang) + '"' : '';
  if (code.length > PLAIN_CODE) {
    colourLater();
    return '<pre' + attr + '><code data-later>' + escHtml(code) + '</code></pre>';
  }
  return '<pre' + attr + '><code>' + highlight(code, lang) + '</code></pre>';
}

// A separator row: cells of two or more "-", each with an optional ":" on
// either side, outer "|" optional.
function tableCells(line) {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map(c => c.trim());
}

function isSeparator(line) {
  if (line === undefined || !line.trim()) return false;
  return tableCells(line).every(c => /^:?-{2,}:?$/.test(c));
}

function isRule(line) {
  const c = line.trim()[0];
  if (c !== '-' && c !== '*' && c !== '_') return false;
  const s = line.replace(/[ \t]/g, '');
  return s.length >= 3 && s.split('').every(x => x === c);
}

function tables(text) {
  const lines = String(text).split('\n');
  return tableEntries(lines, lines.length - 1).map(e => e.html + (e.br ? '<br>' : '')).join('');
}

// Each entry: its markup and whether a line break follows it. `last` is the
// index of the text's last line; `at(i, n)` hears where each step of the scan
// starts (line i, n entries so far).
function tableEntries(lines, last, at) {
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    if (at) at(i, out.length);
    const line = lines[i];
    if (line.includes('|') && isSeparator(lines[i + 1])) {
      // A table is a block: no blank line before it.
      while (out.length && !out[out.length - 1].html.trim()) out.pop();
      if (out.length) out[out.length - 1].br = false;
      const head = tableCells(line).map(c => '<th>' + inline(c) + '</th>').join('');
      const rows = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|') && lines[i].trim()) {
        rows.push('<tr>' + tableCells(lines[i]).map(c => '<td>' + inline(c) + '</td>').join('') + '</tr>');
        i++;
      }
      out.push({ html: '<table class="md"><thead><tr>' + head + '</tr></thead><tbody>' + rows.join('') + '</tbody></table>', br: false });
      // The line break right after the table goes: a blank line there is dropped.
      if (i < lines.length && !lines[i].trim() && i < last) continue;
      i--;
      continue;
    }
    let m;
    if (isRule(line)) {
      out.push({ html: '<hr>', br: false });
    } else if (line.startsWith('>')) {
      const rest = line.slice(1).replace(/^ /, '');
      out.push({ html: '<span class="quote">' + inline(rest) + '</span>', br: false });
    } else if ((m = /^( *)([-*+]|\d+[.)]) +(.*)$/.exec(line))) {
      const steps = Math.min(4, Math.floor(m[1].length / 2));
      const numbered = /\d/.test(m[2]);
      let body = m[3];
      let box = '';
      const task = numbered ? null : /^\[([ xX])\] (.*)$/.exec(body);
      if (task) {
        box = task[1] === ' ' ? '☐ ' : '☑ ';
        body = task[2];
      }
      const n = numbered ? m[2].slice(0, -1) + '.' : '';
      const style = steps ? ' style="margin-left:' + (steps * 1.2).toFixed(1) + 'em"' : '';
      out.push({ html: '<span class="li' + (numbered ? ' n' : '') + '" data-n="' + n + '"' + style + '>' + box + inline(body) + '</span>', br: false });
    } else if ((m = /^#{1,6} +(.*)$/.exec(line))) {
      out.push({ html: '<b class="h">' + inline(m[1]) + '</b>', br: i < last });
    } else {
      out.push({ html: inline(line), br: i < last });
    }
  }
  return out;
}

// An address stops at blanks, < > quotes, "&" other than an escaped ampersand,
// ")" and "）". The scans below are by hand: a pattern would try again from
// every "[" or "http" inside a long address that never closes, and the
// trailing-punctuation pattern again from every dot of a long run.

// The characters /\s/ matches, by code: a pattern tried on one character at
// a time is many times slower in WebKit than this.
function isBlank(k) {
  return k === 32 || (k >= 9 && k <= 13) || (k >= 160 && (k === 0xa0 || k === 0x1680 || (k >= 0x2000 && k <= 0x200a) ||
    k === 0x2028 || k === 0x2029 || k === 0x202f || k === 0x205f || k === 0x3000 || k === 0xfeff));
}

// < > " ' ) ）, then blanks ("&" is looked at apart).
function urlStop(k) {
  return k === 60 || k === 62 || k === 34 || k === 39 || k === 41 || k === 0xff09 || isBlank(k);
}

// The end of the address whose body starts at `from` (== from when empty).
// Within one run every start ends at the same place, so the last run is kept.
function urlEnd(h, from, run) {
  if (run && from >= run.from && from < run.end) return run.end;
  let i = from;
  while (i < h.length) {
    const k = h.charCodeAt(i);
    if (k === 38) {
      if (h.startsWith('&amp;', i)) { i += 5; continue; }
      break;
    }
    if (urlStop(k)) break;
    i++;
  }
  if (run) { run.from = from; run.end = i; }
  return i;
}

// The end of "http://" or "https://" at i, or -1.
function schemeEnd(h, i) {
  if (!h.startsWith('http', i)) return -1;
  let j = i + 4;
  if (h[j] === 's') j++;
  return h.startsWith('://', j) ? j + 3 : -1;
}

// "[label](http…)" links, left to right, none overlapping.
function markLinks(h, link) {
  const out = [];
  let done = 0;
  const run = { from: 0, end: 0 };
  for (let i = h.indexOf('['); i >= 0; i = h.indexOf('[', i + 1)) {
    if (i < done) continue;
    let j = i + 1;
    while (j < h.length && h[j] !== '[' && h[j] !== ']' && h[j] !== '\n') j++;
    if (h[j] !== ']' || h[j + 1] !== '(') continue;
    const body = schemeEnd(h, j + 2);
    if (body < 0) continue;
    const end = urlEnd(h, body, run);
    if (end === body || h[end] !== ')') continue;
    out.push(h.slice(done, i), link(h.slice(i + 1, j), h.slice(j + 2, end)));
    done = end + 1;
    i = end;
  }
  if (!done) return h;
  out.push(h.slice(done));
  return out.join('');
}

// . , ; : ! ? 。 ，
const URL_TAIL = new Set([46, 44, 59, 58, 33, 63, 0x3002, 0xff0c]);

const opensAddress = k => k === 40 || k === 0xff08 || isBlank(k);

// Bare addresses after the start, a blank or an opening bracket; trailing
// punctuation stays outside.
function markBare(h, link) {
  const out = [];
  let done = 0;
  for (let i = h.indexOf('http'); i >= 0; i = h.indexOf('http', i + 1)) {
    if (i > 0 && (i - 1 < done || !opensAddress(h.charCodeAt(i - 1)))) continue;
    const body = schemeEnd(h, i);
    if (body < 0) continue;
    const end = urlEnd(h, body);
    if (end === body) continue;
    let cut = end;
    while (cut > i && URL_TAIL.has(h.charCodeAt(cut - 1))) cut--;
    const addr = h.slice(i, cut);
    out.push(h.slice(done, i), link(addr, addr));
    done = cut;
    i = end - 1;
  }
  if (!done) return h;
  out.push(h.slice(done));
  return out.join('');
}

function marks(s) {
  if (s.includes('~')) s = s.replace(/~~([^~\n]+)~~/g, '<s>$1</s>');
  if (!s.includes('*')) return s;
  return s
    .replace(/\*\*([^*\n]+)\*\*/g, '<b>$1</b>')
    .replace(/(^|[^\w*])\*([^*\s][^*\n]*)\*(?![\w*])/g, '$1<i>$2</i>');
}

// Escaped text never holds a bare "<", so "<N>" cannot be confused with it.
function inline(s) {
  let h = escHtml(s);
  const kept = [];
  const keep = html => '<' + (kept.push(html) - 1) + '>';
  const back = x => x.replace(/<(\d+)>/g, (_, n) => kept[n]);
  if (h.includes('`')) {
    h = h.replace(/`([^`\n]+)`/g, (_, code) =>
      keep(isPath(code) ? '<code class="fp" data-rel="' + code + '">' + code + '</code>' : '<code>' + code + '</code>'));
  }
  if (h.includes('http')) {
    const link = (label, href) => keep('<a class="ext" href="#" data-href="' + href + '">' + label + '</a>');
    h = markLinks(h, (label, href) => link(back(marks(label)), href));
    h = markBare(h, link);
  }
  h = marks(h);
  return kept.length ? back(h) : h;
}

function isPath(s) {
  s = String(s);
  if (/^(https?:|[\/~.])/.test(s)) return false;
  const m = /^([\w.@+-]+(?:\/[\w.@+-]+)*)(?::\d+(?::\d+)?)?$/.exec(s);
  if (!m) return false;
  if (m[1].includes('/')) return true;
  const dot = m[1].lastIndexOf('.');
  return dot > 0 && PATH_EXT.has(m[1].slice(dot + 1).toLowerCase());
}

// ---- Code colouring ----

const HASH_LANGS = new Set(['py', 'python', 'sh', 'bash', 'zsh', 'shell', 'yaml', 'yml', 'toml', 'rb', 'ruby', 'r',
  'perl', 'ps1', 'powershell', 'dockerfile', 'makefile', 'conf', 'ini']);
const KEYWORD_CASED = new Set(['True', 'False', 'None', 'SELECT', 'FROM', 'WHERE']);
const HL_NUMBER = /0x[0-9a-f]+|\d[\d_]*(?:\.\d[\d_]*)?(?:e[+-]?\d+)?/iy;
const HL_IDENT = /[a-z_]\w*/iy;
const HL_WORD = /\w+/y;

// One left-to-right scan; each token is matched where the scan stands, so the
// work is linear in the code's length. The scan can stop and go on where it
// stood: a longer block is drawn as plain text first and coloured in slices.
// Code longer than this is drawn plain, its colouring left to idle time.
const PLAIN_CODE = 20000;

function highlight(code, lang) {
  code = String(code);
  if (code.length > PLAIN_CODE) return escHtml(code);
  return colourScan(colourState(code, lang), code.length);
}

function colourState(code, lang) {
  lang = String(lang || '').toLowerCase();
  return { code, hash: HASH_LANGS.has(lang), dashes: lang === 'sql' || lang === 'lua', at: 0, plain: 0, unclosed: { 34: 0, 39: 0, 96: 0 } };
}

// Scans from where st stands to at least `until` (a token is never cut) and
// answers the markup of that stretch; st.at says how far it came.
function colourScan(st, until) {
  const { code, hash, dashes, unclosed } = st;
  const out = [];
  let plain = st.plain;
  const span = (cls, from, to) => {
    if (from > plain) out.push(escHtml(code.slice(plain, from)));
    out.push('<span class="' + cls + '">' + escHtml(code.slice(from, to)) + '</span>');
    plain = to;
  };
  const eol = from => { const n = code.indexOf('\n', from); return n < 0 ? code.length : n; };
  const isDigit = k => k >= 48 && k <= 57;
  const isAlpha = k => (k >= 65 && k <= 90) || (k >= 97 && k <= 122) || k === 95;
  const isWord = k => isDigit(k) || isAlpha(k);
  const stop = Math.min(until, code.length);
  let i = st.at;
  while (i < stop) {
    const k = code.charCodeAt(i);
    const k2 = code.charCodeAt(i + 1);
    if ((hash && k === 35) || (!hash && k === 47 && k2 === 47) || (dashes && k === 45 && k2 === 45)) {
      const end = eol(i);
      span('tk-c', i, end);
      i = end;
      continue;
    }
    if (k === 47 && k2 === 42) {
      const close = code.indexOf('*/', i + 2);
      const end = close < 0 ? code.length : close + 2;
      span('tk-c', i, end);
      i = end;
      continue;
    }
    if (k === 34 || k === 39 || k === 96) {
      // A quote inside the span where one of its kind failed to close was
      // passed over as escaped there, so from it the scan would fail again.
      if (i < unclosed[k]) { i++; continue; }
      let j = i + 1;
      while (j < code.length) {
        const q = code.charCodeAt(j);
        if (q === k || (k !== 96 && q === 10)) break;
        j += q === 92 ? 2 : 1;
      }
      if (j < code.length && code.charCodeAt(j) === k) {
        span('tk-s', i, j + 1);
        i = j + 1;
      } else {
        unclosed[k] = j;
        i++;
      }
      continue;
    }
    if (isDigit(k)) {
      HL_NUMBER.lastIndex = i;
      const end = i + HL_NUMBER.exec(code)[0].length;
      if (!(i > 0 && isWord(code.charCodeAt(i - 1))) && !isWord(code.charCodeAt(end))) {
        span('tk-n', i, end);
        i = end;
      } else {
        HL_WORD.lastIndex = i;
        i += HL_WORD.exec(code)[0].length;
      }
      continue;
    }
    if (isAlpha(k)) {
      HL_IDENT.lastIndex = i;
      const word = HL_IDENT.exec(code)[0];
      const lower = word.toLowerCase();
      if (KEYWORDS.has(lower) && (dashes || word === lower || KEYWORD_CASED.has(word))) span('tk-k', i, i + word.length);
      i += word.length;
      continue;
    }
    i++;
  }
  // What the scan has passed and left uncoloured stays plain whatever follows.
  if (plain < i) out.push(escHtml(code.slice(plain, i)));
  st.at = st.plain = i;
  return out.join('');
}

// ---- Colouring long code in idle time ----

// Long blocks come out of md() plain and marked; once drawn, each is coloured
// a slice at a time between other work, the slice's text swapped for its
// markup, until the block reads as highlight() would have drawn it.
const LATER_SLICE = 2000;
const LATER_BUDGET_MS = 8;
const laterStates = new WeakMap();
const laterHeld = new WeakSet();
let laterAsked = false;

// A marked block whose text still grows as it arrives: never coloured (the
// finished block is drawn anew).
function holdColouring(code) {
  laterHeld.add(code);
}

function colourLater() {
  if (laterAsked) return;
  laterAsked = true;
  const go = () => { laterAsked = false; colourSome(); };
  if (window.requestIdleCallback) requestIdleCallback(go, { timeout: 200 });
  else setTimeout(go, 16);
}

// Colours for about LATER_BUDGET_MS, then asks for more time if a block is left.
let laterBlock = null;

function colourSome() {
  const t0 = performance.now();
  for (;;) {
    if (!laterBlock || !laterBlock.isConnected || !laterBlock.hasAttribute('data-later')) {
      laterBlock = [...document.querySelectorAll('code[data-later]')].find(c => !laterHeld.has(c)) || null;
    }
    if (!laterBlock) return;
    colourSlice(laterBlock);
    if (performance.now() - t0 > LATER_BUDGET_MS) break;
  }
  colourLater();
}

// One slice of one marked block; the block is done when its scan ends.
function colourSlice(code) {
  let st = laterStates.get(code);
  if (!st) {
    code.normalize();
    const pre = code.parentElement;
    st = colourState(code.textContent, pre ? pre.dataset.lang : '');
    // The text in nodes of a slice's length: a slice takes its own nodes and
    // never copies the rest of a long text.
    const parts = document.createDocumentFragment();
    for (let at = 0; at < st.code.length; at += LATER_SLICE) parts.append(st.code.slice(at, at + LATER_SLICE));
    code.replaceChildren(parts);
    st.next = code.firstChild;
    laterStates.set(code, st);
  }
  const from = st.at;
  const html = colourScan(st, from + LATER_SLICE);
  // The text not yet coloured is the block's last nodes, unless something
  // else changed the block since; then it is left as it is.
  let need = st.at - from;
  let node = st.next;
  const taken = [];
  while (need > 0 && node && node.nodeType === Node.TEXT_NODE && node.parentNode === code) {
    if (node.length > need) node.splitText(need);
    need -= node.length;
    taken.push(node);
    node = node.nextSibling;
  }
  const whole = need === 0;
  if (whole) {
    const slice = document.createElement('template');
    slice.innerHTML = html;
    code.insertBefore(slice.content, node);
    for (const n of taken) n.remove();
    st.next = node;
  }
  if (!whole || st.at >= st.code.length) {
    code.normalize();
    code.removeAttribute('data-later');
    laterStates.delete(code);
  }
}

// ---- Paths, links and editors ----

function editorName() {
  const e = EDITORS.find(x => x[0] === (prefs.editor || 'vscode'));
  return e && e[1] ? e[1] : t('ed.system');
}

function openInEditor(rel, line) {
  const m = /^(.*?)(?::(\d+))?(?::(\d+))?$/.exec(String(rel));
  const file = m[1];
  const at = line != null ? line : m[2] ? Number(m[2]) : null;
  const root = shownFolder();
  invoke('open_in_editor', { editor: prefs.editor || 'vscode', root, rel: file, line: at })
    .catch(err => {
      add(el('div', 'note err', escHtml(t('ed.failed', { e: editorName(), err: serverText(String(err)) }))));
    });
}

document.addEventListener('click', ev => {
  const target = ev.target instanceof Element ? ev.target : null;
  if (!target) return;
  const chip = target.closest('code.fp');
  if (chip) {
    ev.preventDefault();
    if (ev.ctrlKey || ev.metaKey) openInEditor(chip.dataset.rel);
    else openPanelFile(chip.dataset.rel);
    return;
  }
  const link = target.closest('a.ext');
  if (link) {
    ev.preventDefault();
    invoke('open_url', { url: link.dataset.href || '' }).catch(() => {});
  }
});

// ---- Pictures of steps ----

const lightbox = el('div', 'lightbox');
lightbox.hidden = true;
lightbox.appendChild(document.createElement('img'));
document.body.appendChild(lightbox);

function showLightbox(src) {
  lightbox.firstChild.src = src;
  lightbox.hidden = false;
}

lightbox.addEventListener('click', () => { lightbox.hidden = true; });
document.addEventListener('keydown', ev => {
  if (ev.key === 'Escape' && !lightbox.hidden) lightbox.hidden = true;
});
msgs.addEventListener('click', ev => {
  if (ev.target instanceof HTMLImageElement) showLightbox(ev.target.src);
});

function showToolImage(d, src) {
  if (!d || d.dataset.img) return;
  d.dataset.img = '1';
  const img = el('img', 'toolimg');
  img.src = src;
  d.after(img);
  // Stays at the bottom only if the reader was there: a reader who scrolled up keeps their place.
  keepBottom();
}

// Stored history keeps no pictures: fetch the file the step looked at. The
// path comes from history, so the desktop side decides what may be read.
function localToolImage(d) {
  if (!d) return;
  // The step holds the raw call as preformatted text under its summary.
  const pre = d.querySelector('pre');
  const first = (pre ? pre.textContent : d.textContent).split('\n')[0];
  const m = /^read_bytes\((.*)\)$/.exec(first);
  if (!m) return;
  const args = recordOf(m[1]);
  const p = args && typeof args.path === 'string' ? args.path : '';
  if (!p) return;
  let path = p;
  if (!/^([a-zA-Z]:[\\/]|[\\/])/.test(p)) {
    const folder = shownFolder();
    if (!folder) return;
    const base = folder.replace(/[\\/]+$/, '');
    path = base + (base.includes('\\') ? '\\' : '/') + p;
  }
  // A picture outside the picked files, project folders and device root is refused on purpose: no preview, no error.
  invoke('read_attachment', { path })
    .then(a => {
      if (a && typeof a.media_type === 'string' && typeof a.data === 'string') {
        showToolImage(d, 'data:' + a.media_type + ';base64,' + a.data);
      }
    }, () => {});
}

// ---- The steps button and the context chip ----

E('stepsbtn').addEventListener('click', () => {
  const all = [...msgs.querySelectorAll('details.steps, details.tool, details.think')];
  const anyOpen = all.some(d => d.open);
  all.forEach(d => { d.open = !anyOpen; });
});

function drawContext(n) {
  const chip = E('ctxchip');
  n = Number(n) || 0;
  if (!n) { chip.hidden = true; return; }
  chip.hidden = false;
  const windowSize = n > 200000 ? 1000000 : 200000;
  const pct = Math.min(100, Math.round(n / windowSize * 100));
  const moved = convStats.up || convStats.down;
  chip.textContent = (moved ? '↑' + tk(convStats.up) + ' ↓' + tk(convStats.down) + ' · ' : '') +
    'ctx ' + pct + '% / ' + tk(windowSize);
  chip.className = 'ctxchip' + (n >= CTX_HIGH ? ' high' : '') + (n >= CTX_WARN ? ' warn' : '');
  chip.title = t('ctx.chip', { n: tk(n) }) + ' — ' + t(n >= CTX_HIGH ? 'ctx.high' : n >= CTX_WARN ? 'ctx.warn' : 'ctx.ok');
  if (prefs.panel && ptab === 'info') drawPanel();
}
