// Notifications and the chime, the device's consent questions, and the
// update box in the side bar.

// A desktop notification, only while the user is looking elsewhere.
function notify(kind, body) {
  const n = prefs.notify;
  if (!n.enabled || !n[kind] || document.hasFocus()) return;
  // The chime has already sounded for these two.
  const sound = n.sound === true && !((kind === 'done' || kind === 'failed') && n.chime);
  invoke('notify', { title: 'Quarn Cloud', body, sound }).catch(() => {});
}

let chimeCtx = null;
let chimedAt = 0;

// Two short notes made by the page, so no sound file is needed and the
// system's volume applies. A failure followed by the conversation going idle
// is one sound, not two: at most one chime per 3 s.
function chime(failed) {
  if (!prefs.notify.chime) return;
  const now = Date.now();
  if (now - chimedAt < 3000) return;
  chimedAt = now;
  try {
    if (!chimeCtx) chimeCtx = new AudioContext();
    const ctx = chimeCtx;
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    const first = ctx.currentTime + 0.02;
    [[first, 659.25], [first + 0.14, failed ? 440 : 987.77]].forEach(([at, freq]) => {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(0.18, at + 0.015);
      gain.gain.exponentialRampToValueAtTime(0.001, at + 0.45);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 0.5);
    });
  } catch (e) { /* no sound then */ }
}

// ---- consent questions

const CONSENT_SECONDS = 120;

function askConsent(req) {
  if (!req || typeof req !== 'object') return;
  const summary = String(req.summary ?? '');
  const what = t(req.tool === 'exec' ? 'ask.exec' : 'ask.write');
  const card = el('div', 'ask');
  const title = el('b');
  title.textContent = t('ask.title', { what });
  const code = el('code');
  code.textContent = summary;
  const row = el('div', 'row');
  const allow = el('button');
  allow.type = 'button';
  allow.textContent = t('ask.allow');
  const deny = el('button', 'danger');
  deny.type = 'button';
  deny.textContent = t('ask.deny');
  const left = el('span', 'left');
  let seconds = CONSENT_SECONDS;
  left.textContent = t('ask.left', { s: seconds });
  row.append(allow, deny, left);
  card.append(title, code, row);
  E('asks').append(card);

  let timer = null;
  // The timer goes first, so a question is answered once.
  const answer = yes => {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
    card.remove();
    invoke('consent_reply', { id: req.id, allow: yes }).catch(() => {});
    line(t(yes ? 'ask.allowed' : 'ask.denied', { tool: req.tool, s: summary }));
  };
  timer = setInterval(() => {
    seconds -= 1;
    if (seconds <= 0) answer(false);
    else left.textContent = t('ask.left', { s: seconds });
  }, 1000);
  allow.addEventListener('click', () => answer(true));
  deny.addEventListener('click', () => answer(false));

  notify('approval', t('ntf.approvalBody', { what }));
}

// ---- the update box

let updTimer = null;
let updLeft = 0;

// Busy: a conversation runs or the message box holds a draft.
function appBusy() {
  const list = Array.isArray(sessions) ? sessions : [];
  return list.some(s => s && s.running) || E('input').value.trim() !== '';
}

function stopUpdateCountdown() {
  if (updTimer !== null) clearInterval(updTimer);
  updTimer = null;
  E('updlater').hidden = true;
}

function onUpdate(payload) {
  const u = recordOf(payload);
  if (!u) return;
  E('updtitle').textContent = t('upd.ready', { v: u.version, cur: u.current });
  E('updnotes').textContent = typeof u.notes === 'string' ? u.notes : '';
  E('update').classList.add('show');
  if (updTimer !== null) return; // one countdown at a time; the texts are refreshed
  const res = E('updres');
  if (!u.artifact) {
    E('updnow').hidden = true;
    res.className = 'hint';
    res.textContent = t('upd.none', { p: u.platform });
    return;
  }
  E('updnow').hidden = false;
  if (!prefs.autoUpdate || appBusy()) return;
  updLeft = 30;
  E('updlater').hidden = false;
  res.className = 'hint';
  res.textContent = t('upd.auto', { s: updLeft });
  updTimer = setInterval(() => {
    if (appBusy()) {
      stopUpdateCountdown();
      res.textContent = '';
      return;
    }
    updLeft -= 1;
    if (updLeft <= 0) applyUpdate();
    else res.textContent = t('upd.auto', { s: updLeft });
  }, 1000);
}

// Success never answers: the installer restarts the program.
async function applyUpdate() {
  stopUpdateCountdown();
  const now = E('updnow');
  const res = E('updres');
  now.disabled = true;
  res.className = 'hint';
  res.textContent = t('upd.working');
  try {
    await invoke('apply_update', {});
  } catch (err) {
    now.disabled = false;
    res.className = 'hint status-err';
    res.textContent = t('upd.failed', { err: serverText(String(err)) });
  }
}

listen('varnel-consent', e => askConsent(e.payload));
listen('varnel-update', e => onUpdate(e.payload));
E('updnow').addEventListener('click', applyUpdate);
E('updlater').addEventListener('click', () => {
  stopUpdateCountdown();
  E('updres').textContent = t('upd.cancelled');
});
// Typing ends a countdown at once; it comes back only with the next notice.
E('input').addEventListener('input', () => {
  if (updTimer === null) return;
  stopUpdateCountdown();
  E('updres').textContent = '';
});
