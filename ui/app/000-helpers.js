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
