// The conversation export: the open conversation as a file or on the clipboard. Short forms
// (Markdown, a web page, Markdown copied) come from the stored history, which
// the server sends page by page, newest first; full forms (Markdown with
// folded sections, the raw JSONL) from the agent's own transcript, sent in
// parts. The page holds no connection: it asks through `control` and the chat
// intake hands the answers to exportPage, exportFailed, transcriptPart and
// transcriptFailed.

// The short export in progress: {session, events (oldest first), fmt: md | html | copy}.
let exporting = null;
// The full export in progress: {session, fmt: full | raw, parts}.
let fullJob = null;

// A note in the conversation; outside text is set as text.
const exportNote = (text, cls) => note(text, cls);

function exportBusy(on) {
  E('exportbtn').disabled = on;
}

// The button is free again once neither export runs; the view's history
// request held for the exported conversation goes out now.
function shortDone(session) {
  exporting = null;
  exportBusy(!!fullJob);
  releaseHistory(session);
}

// Every run of characters a file name cannot hold becomes one blank.
function fileName(title) {
  const name = String(title == null ? '' : title).replace(/[\\/:*?"<>|\r\n\t]+/g, ' ').trim().slice(0, 80);
  return name || 'conversation';
}

// A time in seconds as local date and time in the page's language.
function exportWhen(at) {
  return new Date(at * 1000).toLocaleString(locale());
}

function exportTitleOf(session) {
  const entry = sessions.find(s => s && s.id === session) || {};
  return { title: entry.title || t('conv.untitled'), folder: entry.folder || '' };
}

function exportMeta(info, extra) {
  const items = [];
  if (info.folder) items.push(t('export.folder', { f: info.folder }));
  items.push(t('export.at', { t: new Date().toLocaleString(locale()) }));
  if (extra) items.push(extra);
  return items.join(' · ');
}


// Inline code: white space runs become one blank; a backtick inside asks
// for double backticks with blanks.
function inlineCode(text) {
  const s = String(text).replace(/\s+/g, ' ');
  return s.includes('`') ? '`` ' + s + ' ``' : '`' + s + '`';
}

const STEP_LINE = /^(- 🔧|  - ⚠️)/;

function toMarkdown(events, info) {
  const lines = ['# ' + info.title, '', '> ' + exportMeta(info), ''];
  let speaker = null;
  const head = (who, at) => {
    if (who === speaker) return;
    speaker = who;
    lines.push('## ' + t(who === 'you' ? 'export.you' : 'export.claude') + (at ? ' · ' + exportWhen(at) : ''), '');
  };
  for (const r of events) {
    const text = String(r.text == null ? '' : r.text);
    switch (r.kind) {
      case 'user': head('you', r.at); lines.push(text, ''); break;
      case 'attach': head('you', r.at); lines.push('_' + t('attach.note', { n: text }) + '_', ''); break;
      case 'text': head('claude', r.at); lines.push(text, ''); break;
      case 'tool_call': head('claude', r.at); lines.push('- 🔧 ' + inlineCode(toolLine(text)), ''); break;
      case 'tool_error': lines.push('  - ⚠️ ' + inlineCode(text.slice(0, 300)), ''); break;
      case 'question': {
        const q = recordOf(text);
        if (!q) break;
        head('claude', r.at);
        for (const one of Array.isArray(q.questions) ? q.questions : []) {
          lines.push('**' + t('q.question') + '：** ' + (one.question || ''), '');
          for (const o of Array.isArray(one.options) ? one.options : []) {
            lines.push('- ' + (o.label || '') + (o.description ? ' — ' + o.description : ''));
          }
          lines.push('');
        }
        break;
      }
      case 'plan': {
        const p = recordOf(text);
        if (!p) break;
        head('claude', r.at);
        lines.push('**' + t('plan.title') + '**', '', String(p.plan || ''), '');
        break;
      }
      case 'answer': lines.push('> ' + answerWording(recordOf(text)), ''); break;
      case 'compaction': lines.push('_' + t('chat.compacted') + '_', ''); break;
      case 'error': case 'budget': case 'locked': lines.push('> ⚠️ ' + serverText(text), ''); break;
      default: break;
    }
  }
  return tighten(lines) + '\n';
}

function tighten(lines) {
  // Steps in a row form one list: no empty line between two step lines.
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i] === '' && STEP_LINE.test(out.at(-1) || '') && STEP_LINE.test(lines[i + 1] || '')) continue;
    out.push(lines[i]);
  }
  return out.join('\n').replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '');
}

const EXPORT_CSS = [
  'body{margin:0;background:#f4f4f6;color:#1d1e22;font:15px/1.65 -apple-system,"Segoe UI",system-ui,"PingFang SC","Microsoft YaHei",sans-serif}',
  'main{max-width:820px;margin:0 auto;padding:28px 20px 60px}',
  'h1{font-size:22px;margin:0 0 4px}.meta{color:#6b6e78;font-size:13px;margin:0 0 24px}',
  '.m{margin:14px 0;white-space:pre-wrap;overflow-wrap:anywhere}',
  '.m.user{background:#e8e9f0;border-radius:16px;padding:10px 14px;margin-left:18%}',
  '.m.user time{display:block;font-size:11px;color:#8a8d97;margin-top:4px}',
  '.m.note{background:none;color:#6b6e78;font-style:italic;padding:0}',
  '.m.ai b.h{display:block;font-size:16px;margin-top:6px}',
  'pre{position:relative;background:#fff;border:1px solid #dcdde3;border-radius:8px;padding:10px 12px;overflow-x:auto;font-size:13px;white-space:pre}',
  'pre[data-lang]{padding-top:24px}pre[data-lang]::before{content:attr(data-lang);position:absolute;top:5px;left:12px;font-size:10px;text-transform:uppercase;color:#9a9da6;letter-spacing:.05em}',
  'code{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:13px;background:#eceef3;border-radius:4px;padding:0 4px}',
  'pre code{background:none;border-radius:0;padding:0}',
  'table.md{border-collapse:collapse;margin:6px 0;white-space:normal}table.md th,table.md td{border:1px solid #dcdde3;padding:4px 8px}',
  '.li{display:block}.li::before{content:"• "}.li.n::before{content:attr(data-n) " "}',
  '.quote{display:block;border-left:3px solid #c9cbd3;padding-left:10px;color:#555}',
  '.steps{list-style:none;padding:0;margin:6px 0;color:#6b6e78;font-size:13px}.steps .err{color:#c0392b}',
  '.sys{text-align:center;color:#8a8d97;font-size:13px}.sys.err{color:#c0392b}',
  'a{color:#d9731f}s,del{opacity:.6}',
  '@media (prefers-color-scheme:dark){body{background:#1b1c20;color:#e8e9ec}.meta,.m.note,.steps,.sys{color:#8d9099}' +
    '.m.user{background:#2e3036}pre{background:#26282e;border-color:#33353d}code{background:#2b2d34}' +
    'table.md th,table.md td{border-color:#33353d}.quote{border-color:#44464e;color:#b0b3bb}a{color:#ff8a3d}}',
].join('\n');

// Links of the page are dead without scripts (the renderer keeps the target
// in data-href): an http(s) target gets a real, escaped href that opens
// nothing of ours.
function exportLinks(html) {
  return html.replace(/<a class="ext"(?: href="#")? data-href="([^"]*)"/g, (whole, href) => {
    const raw = href.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
    return /^https?:\/\//i.test(raw) ? `<a class="ext" href="${escHtml(raw)}" rel="noopener noreferrer"` : whole;
  });
}

function toHtml(events, info) {
  const out = [];
  let steps = false;
  const endSteps = () => {
    if (steps) out.push('</ul>');
    steps = false;
  };
  const step = (cls, text) => {
    if (!steps) out.push('<ul class="steps">');
    steps = true;
    out.push(`<li${cls ? ' class="err"' : ''}>${cls ? '⚠️ ' : '🔧 '}<code>${escHtml(text)}</code></li>`);
  };
  for (const r of events) {
    const text = String(r.text == null ? '' : r.text);
    if (r.kind === 'tool_call') { step(false, toolLine(text)); continue; }
    if (r.kind === 'tool_error') { step(true, text.slice(0, 300)); continue; }
    switch (r.kind) {
      case 'user':
        endSteps();
        out.push(`<div class="m user">${escHtml(text)}${r.at ? `<time>${escHtml(exportWhen(r.at))}</time>` : ''}</div>`);
        break;
      case 'attach': endSteps(); out.push(`<div class="m user note">${escHtml(t('attach.note', { n: text }))}</div>`); break;
      case 'text': endSteps(); out.push(`<div class="m ai">${exportLinks(md(text))}</div>`); break;
      case 'question': {
        const q = recordOf(text);
        if (!q) break;
        endSteps();
        for (const one of Array.isArray(q.questions) ? q.questions : []) {
          const opts = (Array.isArray(one.options) ? one.options : [])
            .map(o => `<li>${escHtml(o.label || '')}${o.description ? ' — ' + escHtml(o.description) : ''}</li>`).join('');
          out.push(`<div class="m ai"><b>${escHtml(t('q.question'))}：</b>${escHtml(one.question || '')}<ul>${opts}</ul></div>`);
        }
        break;
      }
      case 'plan': {
        const p = recordOf(text);
        if (!p) break;
        endSteps();
        out.push(`<div class="m ai"><b>${escHtml(t('plan.title'))}</b>\n${exportLinks(md(String(p.plan || '')))}</div>`);
        break;
      }
      case 'answer': endSteps(); out.push(`<div class="m user note">${escHtml(answerWording(recordOf(text)))}</div>`); break;
      case 'compaction': endSteps(); out.push(`<p class="sys">${escHtml(t('chat.compacted'))}</p>`); break;
      case 'error': case 'budget': case 'locked':
        endSteps();
        out.push(`<p class="sys err">⚠️ ${escHtml(serverText(text))}</p>`);
        break;
      default: break;
    }
  }
  endSteps();
  const lang = prefs.lang || 'zh';
  return '<!doctype html>\n' +
    `<html lang="${escHtml(lang)}">\n<head>\n<meta charset="utf-8">\n` +
    '<meta name="viewport" content="width=device-width,initial-scale=1">\n' +
    `<title>${escHtml(info.title)}</title>\n<style>\n${EXPORT_CSS}\n</style>\n</head>\n<body>\n<main>\n` +
    `<h1>${escHtml(info.title)}</h1>\n<p class="meta">${escHtml(exportMeta(info))}</p>\n` +
    out.join('\n') + '\n</main>\n</body>\n</html>\n';
}

// A fence longer than any run of backticks in the text.
function codeFence(text, lang) {
  let f = '```';
  while (text.includes(f)) f += '`';
  return f + (lang || '') + '\n' + text + '\n' + f;
}

function folded(summary, body) {
  return '<details><summary>' + escHtml(summary) + '</summary>\n\n' + body + '\n\n</details>';
}

function fullMarkdown(transcript, info) {
  const lines = ['# ' + info.title, '', '> ' + exportMeta(info, t('export.fullNote')), ''];
  let speaker = null;
  for (const raw of String(transcript).split('\n')) {
    const rec = recordOf(raw);
    if (!rec || rec.isMeta === true || (rec.type !== 'user' && rec.type !== 'assistant') || !rec.message) continue;
    const ms = Date.parse(rec.timestamp);
    const at = Number.isFinite(ms) ? ms / 1000 : 0;
    const own = rec.type === 'user' ? 'you' : 'claude';
    const side = rec.isSidechain === true;
    const head = who => {
      if (who === speaker) return;
      speaker = who;
      lines.push('## ' + (side ? '🧩 ' : '') + t(who === 'you' ? 'export.you' : 'export.claude') + (at ? ' · ' + exportWhen(at) : ''), '');
    };
    const content = rec.message.content;
    if (typeof content === 'string') {
      if (content.trim()) { head(own); lines.push(content, ''); }
      continue;
    }
    for (const b of Array.isArray(content) ? content : []) {
      if (!b || typeof b !== 'object') continue;
      if (b.type === 'text' && typeof b.text === 'string' && b.text.trim()) {
        head(own);
        lines.push(b.text, '');
      } else if (b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking.trim()) {
        head('claude');
        lines.push(folded('💭 ' + t('export.thinking'), b.thinking), '');
      } else if (b.type === 'tool_use') {
        head('claude');
        lines.push('**🔧 ' + (b.name || '') + '**', '', codeFence(JSON.stringify(b.input === undefined ? {} : b.input, null, 2), 'json'), '');
      } else if (b.type === 'tool_result') {
        head('claude');
        const c = b.content;
        const body = typeof c === 'string' ? c
          : (Array.isArray(c) ? c : []).map(i => (i && i.type === 'text' ? String(i.text == null ? '' : i.text) : '[' + (i && i.type) + ']')).join('\n');
        lines.push(folded((b.is_error ? '⚠️ ' : '📄 ') + t('export.result'), codeFence(body)), '');
      } else if (b.type === 'image') {
        head(own);
        lines.push('_[image]_', '');
      }
    }
  }
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '') + '\n';
}

async function exportSave(name, text) {
  try {
    const path = await invoke('save_text', { name, text });
    if (path) exportNote(t('export.saved', { p: shownName(path) }));
  } catch (e) {
    exportNote(t('export.failed', { err: String(e) }), 'err');
  }
}

function exportPage(msg) {
  if (!exporting || !msg || msg.session !== exporting.session) return false;
  const events = Array.isArray(msg.events) ? msg.events : [];
  exporting.events = events.concat(exporting.events);
  if (msg.more && events.length) return true;
  const job = exporting;
  shortDone(job.session);
  const info = exportTitleOf(job.session);
  if (job.fmt === 'copy') {
    navigator.clipboard.writeText(toMarkdown(job.events, info)).then(
      () => exportNote(t('export.copied')),
      e => exportNote(t('export.failed', { err: String(e && e.message ? e.message : e) }), 'err'));
  } else if (job.fmt === 'html') {
    exportSave(fileName(info.title) + '.html', toHtml(job.events, info));
  } else {
    exportSave(fileName(info.title) + '.md', toMarkdown(job.events, info));
  }
  return true;
}

function exportFailed(err) {
  if (!exporting) return false;
  shortDone(exporting.session);
  exportNote(t('export.failed', { err: serverText(String(err)) }), 'err');
  return true;
}

function transcriptPart(msg) {
  if (!fullJob || !msg || msg.session !== fullJob.session) return false;
  fullJob.parts.push(String(msg.text == null ? '' : msg.text));
  if (!msg.done) return true;
  const job = fullJob;
  fullJob = null;
  exportBusy(!!exporting);
  const info = exportTitleOf(job.session);
  const text = job.parts.join('');
  if (job.fmt === 'raw') exportSave(fileName(info.title) + '.jsonl', text);
  else exportSave(fileName(info.title) + t('export.fullSuffix') + '.md', fullMarkdown(text, info));
  return true;
}

function transcriptFailed(err) {
  if (!fullJob) return false;
  fullJob = null;
  exportBusy(!!exporting);
  exportNote(t('export.failed', { err: serverText(String(err)) }), 'err');
  return true;
}

async function startExport() {
  if (!current || exporting) return;
  const help = el('p', 'hint');
  help.textContent = t('export.help');
  const fmt = await dialog(t('export.fmt'), help, [
    { label: 'Markdown', cls: 'primary', value: 'md' },
    { label: t('export.html'), cls: 'ghost', value: 'html' },
    { label: t('export.full'), cls: 'ghost', value: 'full' },
    { label: t('export.raw'), cls: 'ghost', value: 'raw' },
    { label: t('export.copy'), cls: 'ghost', value: 'copy' },
    { label: t('rewind.cancel'), cls: 'ghost', value: null },
  ]);
  const session = current;
  if (!fmt || !session || exporting) return;
  if (fmt === 'full' || fmt === 'raw') {
    if (fullJob) return;
    fullJob = { session, fmt, parts: [] };
    exportBusy(true);
    serverSend({ t: 'chat_transcript', session }).catch(e => transcriptFailed(String(e)));
  } else {
    exporting = { session, events: [], fmt };
    exportBusy(true);
    serverSend({ t: 'chat_export', session }).catch(e => exportFailed(String(e)));
  }
}

E('exportbtn').addEventListener('click', startExport);

// The history pages and failures of an export are its own while it runs.
claimChat(m => {
  if (m.t === 'history') return exportPage(m);
  if (m.t !== 'event' || strOf(m.kind) !== 'error') return false;
  const session = strOf(m.session);
  const text = strOf(m.text);
  if (fullJob && fullJob.session === session && transcriptFailed(text)) return true;
  return !!exporting && exporting.session === session && exportFailed(text);
});
onChatMessage('transcript', transcriptPart);
