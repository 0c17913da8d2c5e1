// ---- The panel's frame: open and closed, docked or floating, its drags.

let panelGen = 0;   // every drawing of the body; an answer for an older one is dropped

function setPanel(open) {
  panelShown(open);
  if (open) drawPanel();
  else drawBadges();
}

// The frame open or closed, its body left as it is.
function panelShown(open) {
  prefs.panel = !!open;
  savePrefs();
  E('panel').hidden = !open;
  E('paneltoggle').classList.toggle('on', !!open);
  if (open) placeFloat();
}

function togglePanel() {
  setPanel(!prefs.panel);
}

function drawPanel() {
  panelGen += 1;
  if (prefs.panel && Object.hasOwn(unseen, ptab)) unseen[ptab] = 0;
  for (const b of document.querySelectorAll('#panel [data-ptab]')) b.classList.toggle('cur', b.dataset.ptab === ptab);
  drawBadges();
  const body = E('pbody');
  if (ptab === 'files') drawFiles(body);
  else if (ptab === 'changes') drawChanges(body);
  else if (ptab === 'output') drawOutput(body);
  else drawInfo(body);
}

const zoomOf = () => Number(prefs.zoom) || 1;
const viewSize = () => ({ w: window.innerWidth / zoomOf(), h: window.innerHeight / zoomOf() });
const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));   // lo wins when the range is empty
const isSet = v => v !== null && v !== undefined;

function placeFloat() {
  const p = E('panel');
  const f = prefs.panelFloat;
  if (!f || typeof f !== 'object') {
    p.classList.remove('float');
    p.style.left = p.style.top = p.style.height = '';
    return;
  }
  p.classList.add('float');
  const v = viewSize();
  const w = Math.min(parseFloat(p.style.width) || prefs.panelWidth || 400, v.w - 24);
  const h = clamp(isSet(f.h) && f.h !== 0 ? f.h : v.h * 0.72, 260, v.h - 24);
  const left = clamp(isSet(f.x) ? f.x : v.w - w - 24, 8, v.w - w - 8);
  const top = clamp(isSet(f.y) ? f.y : 64, 8, v.h - 80);
  p.style.height = h + 'px';
  p.style.left = left + 'px';
  p.style.top = top + 'px';
}

function drawFloatButton() {
  const b = E('panelfloat');
  const floating = !!prefs.panelFloat;
  b.textContent = floating ? '▣' : '⧉';
  b.title = t(floating ? 'panel.dock' : 'panel.float');
  b.dataset.i18nTitle = floating ? 'panel.dock' : 'panel.float';
}

// Follows the pointer from a press until its release, then saves.
function panelDrag(ev, move, done) {
  ev.preventDefault();
  const x0 = ev.clientX, y0 = ev.clientY;
  const onMove = e => move((e.clientX - x0) / zoomOf(), (e.clientY - y0) / zoomOf());
  const onUp = () => {
    document.removeEventListener('pointermove', onMove);
    document.removeEventListener('pointerup', onUp);
    document.removeEventListener('pointercancel', onUp);
    if (done) done();
    savePrefs();
  };
  document.addEventListener('pointermove', onMove);
  document.addEventListener('pointerup', onUp);
  document.addEventListener('pointercancel', onUp);
}

function panelWidthNow() {
  return parseFloat(getComputedStyle(E('panel')).width) || prefs.panelWidth || 400;
}

function bindPanelDrags() {
  const p = E('panel');
  p.querySelector('.ptabs').addEventListener('pointerdown', ev => {
    if (!prefs.panelFloat || ev.button !== 0 || ev.target.closest('button')) return;
    const x = parseFloat(p.style.left) || 0, y = parseFloat(p.style.top) || 0;
    panelDrag(ev, (dx, dy) => {
      prefs.panelFloat.x = x + dx;
      prefs.panelFloat.y = y + dy;
      placeFloat();
    });
  });
  E('pgrip').addEventListener('pointerdown', ev => {
    if (ev.button !== 0) return;
    const w0 = panelWidthNow();
    const right = (parseFloat(p.style.left) || 0) + w0;
    panelDrag(ev, dx => {
      const v = viewSize();
      const w = clamp(w0 - dx, 280, v.w * (prefs.panelFloat ? 0.9 : 0.7));
      p.style.width = w + 'px';
      if (prefs.panelFloat) {
        // The right edge stays where it was.
        prefs.panelFloat.x = right - w;
        placeFloat();
      }
    }, () => { prefs.panelWidth = Math.round(panelWidthNow()); });
  });
  E('pgripb').addEventListener('pointerdown', ev => {
    if (!prefs.panelFloat || ev.button !== 0) return;
    const h0 = parseFloat(p.style.height) || p.offsetHeight;
    panelDrag(ev, (dx, dy) => {
      prefs.panelFloat.h = h0 + dy;
      placeFloat();
    });
  });
}

// ---- Load-time work: the frame as the preferences left it; its body is
// drawn by the start-up, through the folder chip.

E('panel').style.width = (Number(prefs.panelWidth) || 400) + 'px';
drawFloatButton();
placeFloat();
for (const b of document.querySelectorAll('#panel [data-ptab]')) {
  b.addEventListener('click', () => showPanelTab(b.dataset.ptab));
}
E('paneltoggle').addEventListener('click', togglePanel);
E('panelclose').addEventListener('click', () => setPanel(false));
E('panelfloat').addEventListener('click', () => {
  prefs.panelFloat = prefs.panelFloat ? null : { x: null, y: null, h: null };
  savePrefs();
  drawFloatButton();
  placeFloat();
});
bindPanelDrags();
window.addEventListener('resize', () => { if (prefs.panelFloat) placeFloat(); });
listen('varnel-activity', e => onActivity(e.payload));
panelShown(!!prefs.panel);
