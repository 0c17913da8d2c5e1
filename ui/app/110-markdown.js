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

function md(text) {
  const pieces = String(text == null ? '' : text).split('```');
  const out = [];
  pieces.forEach((piece, i) => {
    if (i % 2 === 1) { out.push(codeBlock(piece)); return; }
    let s = piece;
    if (i > 0 && s.startsWith('\n')) s = s.slice(1);
    if (i < pieces.length - 1 && s.endsWith('\n')) s = s.slice(0, -1);
    out.push(tables(s));
  });
  return out.join('');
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
  // Each entry: its markup and whether a line break follows it.
  const out = [];
  const last = lines.length - 1;
  for (let i = 0; i < lines.length; i++) {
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
  return out.map(e => e.html + (e.br ? '<br>' : '')).join('');
}

// An address stops at blanks, < > quotes, "&" other than an escaped ampersand,
// ")" and "）". The two alternatives cannot both match at one point, so the
// scan never backtracks.
const URL_BODY = '(?:[^\\s<>"\'&)）]|&amp;)+';
const LINK_RE = new RegExp('\\[([^\\[\\]\\n]*)\\]\\((https?:\\/\\/' + URL_BODY + ')\\)', 'g');
const BARE_RE = new RegExp('(^|[\\s(（])(https?:\\/\\/' + URL_BODY + ')', 'g');
const URL_TAIL = /[.,;:!?。，]+$/;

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
    h = h.replace(LINK_RE, (_, label, href) => link(back(marks(label)), href));
    h = h.replace(BARE_RE, (_, before, href) => {
      const tail = (URL_TAIL.exec(href) || [''])[0];
      const addr = href.slice(0, href.length - tail.length);
      return before + link(addr, addr) + tail;
    });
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
// work is linear in the code's length.
function highlight(code, lang) {
  code = String(code);
  if (code.length > 20000) return escHtml(code);
  lang = String(lang || '').toLowerCase();
  const hash = HASH_LANGS.has(lang);
  const dashes = lang === 'sql' || lang === 'lua';
  const out = [];
  let plain = 0;
  const span = (cls, from, to) => {
    if (from > plain) out.push(escHtml(code.slice(plain, from)));
    out.push('<span class="' + cls + '">' + escHtml(code.slice(from, to)) + '</span>');
    plain = to;
  };
  const eol = from => { const n = code.indexOf('\n', from); return n < 0 ? code.length : n; };
  const isDigit = k => k >= 48 && k <= 57;
  const isAlpha = k => (k >= 65 && k <= 90) || (k >= 97 && k <= 122) || k === 95;
  const isWord = k => isDigit(k) || isAlpha(k);
  let i = 0;
  while (i < code.length) {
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
  if (plain < code.length) out.push(escHtml(code.slice(plain)));
  return out.join('');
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
