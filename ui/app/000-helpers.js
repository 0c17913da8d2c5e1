// The main script. Its fragments (ui/app/NNN-name.js) are joined in name order
// into one classic script; the start-up fragment comes last.

// The shell's global object is injected before any page script runs; its name
// and functions are fixed in ui/shell-interface.json.
const SHELL = window.__QuarnShell;

// A command of the desktop application: a promise of its JSON answer, rejected
// with the bare error text.
const invoke = (cmd, args) => SHELL.invoke(cmd, args);

// A window event: the handler gets {payload}. Subscriptions last as long as
// the page, so the unsubscribe function the shell answers is never used.
const listen = (name, handler) => SHELL.listen(name, handler);

const E = id => document.getElementById(id);

// The frame is hidden in the markup until the main script runs: a frame drawn
// while the scripts still arrive would lay out markup that has none of its
// texts yet, only to lay it out again.
document.querySelector('.app').hidden = false;

// Markup is for the page's own text only: outside text goes through escHtml
// first or is set as text afterwards.
function el(tag, cls, html) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (html !== undefined && html !== null) node.innerHTML = html;
  return node;
}

function escHtml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const isMac = /mac/i.test(navigator.platform || '');

// A name from outside (a file name, a path, a title) as the page shows it:
// bidirectional and invisible controls are drawn as their code ("⟨U+202E⟩"),
// so "invoice\u202Efdp.exe" cannot read as "invoiceexe.pdf". A joiner
// between two pictographs stays: it makes one emoji.
const NAME_CONTROLS =
  /[\u00AD\u061C\u180E\u200B\u200C\u200E\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]|(?<!\p{Extended_Pictographic}[\uFE0F\u{1F3FB}-\u{1F3FF}]?)\u200D|\u200D(?!\p{Extended_Pictographic})/gu;

function shownName(value) {
  return String(value ?? '').replace(NAME_CONTROLS, ch => '⟨U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '⟩');
}

// ---- Outside values

const strOf = v => (v === undefined || v === null ? '' : String(v));
const isRecord = v => v !== null && typeof v === 'object' && !Array.isArray(v);

// The value a JSON text holds, undefined when it does not parse. Every JSON
// text the page reads (events, answers, stored texts) is read here.
function jsonValue(text) {
  try {
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

// The object a JSON text holds; null when it does not parse or holds
// anything else.
function recordOf(text) {
  const v = jsonValue(text);
  return isRecord(v) ? v : null;
}

// An event's JSON text; one that holds no object reads as an empty one.
function jsonOf(text) {
  return recordOf(text) || {};
}
