// The composer's chips that change how the next message goes: the model, the
// effort and the permission mode as the page's own drop-downs, and Refine,
// which has the server restate the draft for the user to read before sending.

let refining = null;    // the draft sent for refining, while the answer is awaited
let refineUndo = null;  // the draft the last refinement replaced, while it can be taken back

function setInput(text) {
  msgInput.value = text;
  fitInput();
  drawBang();
  keepDraft();
}

function refineBusy(on) {
  const b = E('refine');
  refining = on;
  b.disabled = !!on;
  b.classList.toggle('busy', !!on);
  // Only the label changes (the icon stays); its key follows a language switch.
  const label = b.querySelector('span');
  label.dataset.i18n = on ? 'refine.busy' : 'refine.btn';
  label.textContent = t(label.dataset.i18n);
}

function refineNote(text, err) {
  const n = note(text, err ? 'refinenote err' : 'refinenote');
  setTimeout(() => n.remove(), 6000);
}

function showUndo(draft) {
  refineUndo = draft;
  E('refineundo').hidden = draft === null;
}

function refineDraft() {
  const draft = msgInput.value.trim();
  if (!draft || refining !== null) return;
  closePopup();
  refineBusy(draft);
  serverSend({ t: 'chat_refine', session: current, text: draft }).catch(err => {
    refineBusy(null);
    refineNote(t('refine.failed', { err: serverText(String(err)) }), true);
  });
}

function onRefined(raw) {
  const sent = refining;
  refineBusy(null);
  if (sent === null) return;
  const a = recordOf(raw);
  if (!a) return;
  const text = typeof a.text === 'string' ? a.text : '';
  if (a.verdict === 'failed') {
    refineNote(t('refine.failed', { err: serverText(text) }), true);
    return;
  }
  // The user typed on meanwhile: their text wins.
  if (msgInput.value.trim() !== sent) return;
  if (a.verdict === 'clear') {
    refineNote(t('refine.clear'));
    return;
  }
  setInput(text);
  showUndo(sent);
  msgInput.focus();
  const open = text.indexOf('[');
  const close = open < 0 ? -1 : text.indexOf(']', open);
  if (a.verdict === 'missing') refineNote(t('refine.missing'));
  if (a.verdict === 'missing' && close >= 0) msgInput.setSelectionRange(open, close + 1);
  else msgInput.setSelectionRange(text.length, text.length);
}

function undoRefine() {
  if (refineUndo === null) return;
  setInput(refineUndo);
  showUndo(null);
  msgInput.focus();
}

E('refine').addEventListener('click', refineDraft);
E('refineundo').addEventListener('click', undoRefine);
msgInput.addEventListener('keydown', ev => {
  if (ev.key === 'Escape' && refineUndo !== null) {
    ev.preventDefault();
    undoRefine();
  }
});
msgInput.addEventListener('input', () => {
  if (refineUndo !== null && !msgInput.value.trim()) showUndo(null);
});

// ---- Model, effort and permission mode ----

for (const [id, key] of [['model', 'model'], ['effort', 'effort']]) {
  const sel = E(id);
  sel.value = prefs[key] || '';
  ownSelect(sel, true);
  sel.addEventListener('change', () => {
    prefs[key] = sel.value;
    savePrefs();
  });
}

function permModeNow() {
  if (cloudOn()) return prefs.askFirst ? 'manual' : 'auto';
  return prefs.consent !== 'skip' ? 'manual' : 'auto';
}

function drawPermMode() {
  const sel = E('permmode');
  sel.value = permModeNow();
  sel.dispatchEvent(new Event('sync'));
}

function setPermMode(v) {
  prefs.askFirst = v === 'manual';
  const mode = v === 'auto' ? 'skip' : prefs.consent === 'skip' ? 'exec' : prefs.consent;
  const done = () => {
    savePrefs();
    drawPermMode();
    if (settingsOpen && currentTab === 'permissions') renderSettings();
  };
  return invoke('set_consent', { mode }).then(() => {
    prefs.consent = mode;
    done();
  }, err => {
    line('permissions: ' + String(err));
    done();
  });
}

ownSelect(E('permmode'), true);
E('permmode').addEventListener('change', ev => setPermMode(ev.target.value));
onChat('refined', onRefined);
