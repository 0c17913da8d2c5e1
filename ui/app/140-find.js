// Find in the open conversation, and quoting a selection into the composer.

let findHits = [];
let findIdx = -1;
let findTimer = null;
const quoteBtn = E('quotebtn');
let quoteText = '';

function openFind() {
  E('findbar').hidden = false;
  const q = E('findq');
  q.focus();
  q.select();
  if (q.value.trim()) runFind();
}

function closeFind() {
  clearTimeout(findTimer);
  clearFind();
  E('findbar').hidden = true;
  E('input').focus();
}

// The view was emptied: no marks are left to step through.
function forgetFind() {
  findHits = [];
  findIdx = -1;
  if (!E('findbar').hidden) E('findn').textContent = '';
}

// Each mark goes back to its own text and the pieces are merged again, so
// the view is exactly as it was before the search.
function clearFind() {
  for (const m of [...msgs.querySelectorAll('mark.hit')]) {
    const parent = m.parentNode;
    m.replaceWith(document.createTextNode(m.textContent));
    parent.normalize();
  }
  findHits = [];
  findIdx = -1;
  E('findn').textContent = '';
}

function runFind() {
  clearFind();
  const q = E('findq').value.trim().toLowerCase();
  if (!q) return;
  // Stored turns not finished yet may hold it, however far from the view.
  finishFor(q);
  const walker = document.createTreeWalker(msgs, NodeFilter.SHOW_TEXT, {
    acceptNode: n => (n.parentElement && n.parentElement.closest('button') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const lower = n.data.toLowerCase();
    // Lower-casing that changes the length would misplace the marks.
    if (lower.length === n.data.length && lower.includes(q)) nodes.push(n);
  }
  for (const n of nodes) {
    const text = n.data;
    const lower = text.toLowerCase();
    const frag = document.createDocumentFragment();
    let at = 0;
    for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + q.length)) {
      if (i > at) frag.appendChild(document.createTextNode(text.slice(at, i)));
      const m = el('mark', 'hit');
      m.textContent = text.slice(i, i + q.length);
      frag.appendChild(m);
      findHits.push(m);
      at = i + q.length;
    }
    if (at < text.length) frag.appendChild(document.createTextNode(text.slice(at)));
    n.replaceWith(frag);
  }
  if (findHits.length) stepFind(1);
  else E('findn').textContent = t('find.none');
}

function stepFind(d) {
  // A re-render may have replaced marks: step only through those still shown.
  const was = findHits[findIdx];
  findHits = findHits.filter(m => m.isConnected);
  findIdx = findHits.indexOf(was);
  if (!findHits.length) return;
  if (was) was.classList.remove('cur');
  const n = findHits.length;
  findIdx = findIdx < 0 ? (d > 0 ? 0 : n - 1) : (findIdx + d + n) % n;
  const m = findHits[findIdx];
  m.classList.add('cur');
  for (let p = m.parentElement; p && p !== msgs; p = p.parentElement) {
    if (p.localName === 'details') p.open = true;
  }
  m.scrollIntoView({ block: 'center' });
  // Stored turns around it are finished before it is shown, which may move it.
  buildNear();
  m.scrollIntoView({ block: 'center' });
  E('findn').textContent = findIdx + 1 + '/' + n;
}

E('findq').addEventListener('input', () => {
  clearTimeout(findTimer);
  findTimer = setTimeout(runFind, 150);
});
E('findq').addEventListener('keydown', ev => {
  if (ev.isComposing || ev.keyCode === 229) return;
  if (ev.key === 'Enter') {
    ev.preventDefault();
    stepFind(ev.shiftKey ? -1 : 1);
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    closeFind();
  }
});
E('findprev').addEventListener('click', () => stepFind(-1));
E('findnext').addEventListener('click', () => stepFind(1));
E('findclose').addEventListener('click', closeFind);

// ---- Quote ----

function hideQuote() {
  quoteBtn.hidden = true;
}

msgs.addEventListener('mouseup', () => {
  setTimeout(() => {
    const sel = window.getSelection();
    const text = sel ? sel.toString().trim() : '';
    if (!text || !sel.rangeCount || !msgs.contains(sel.getRangeAt(0).startContainer)) { hideQuote(); return; }
    quoteText = text;
    const r = sel.getRangeAt(0).getBoundingClientRect();
    const left = Math.max(8, Math.min(r.left + r.width / 2 - 40, window.innerWidth - 120));
    quoteBtn.style.left = left + 'px';
    quoteBtn.style.top = Math.max(8, r.top - 36) + 'px';
    quoteBtn.hidden = false;
  }, 10);
});
msgs.addEventListener('scroll', hideQuote);
document.addEventListener('mousedown', ev => {
  if (!quoteBtn.contains(ev.target)) hideQuote();
});
quoteBtn.addEventListener('click', () => {
  const input = E('input');
  const quoted = quoteText.split('\n').map(l => '> ' + l).join('\n');
  input.value = quoted + '\n\n' + input.value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus();
  const sel = window.getSelection();
  if (sel) sel.removeAllRanges();
  hideQuote();
});
