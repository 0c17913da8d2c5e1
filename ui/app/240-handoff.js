// Handing a long conversation over to a fresh one: Claude writes a summary in
// the conversation that knows the work, and a new conversation starts with that
// summary in the box for the user to read and send. A long conversation idle
// for an hour is offered the same, since its next turn pays for all of it again.

let handoff = null;            // {session, mark} from the request until its turn ends
const IDLE_MS = 3600000;
let idleFor = null;            // {id, at (ms), said}

// The view was reset: a summary asked for before is no longer awaited.
function dropHandoff() {
  handoff = null;
}

// Something happened in the open conversation: its quiet hour starts again.
function noteActivity(id) {
  idleFor = { id, at: Date.now(), said: false };
}

function handoffButton() {
  const b = el('button', 'notebtn');
  b.type = 'button';
  b.textContent = t('handoff.go');
  b.addEventListener('click', () => startHandoff());
  return b;
}

function convRunning(id) {
  const s = sessions.find(x => x && x.id === id);
  return !!(s && s.running);
}

function lastReply() {
  const all = msgs.querySelectorAll('.m.ai');
  return all.length ? all[all.length - 1] : null;
}

async function startHandoff() {
  if (!current || handoff) return;
  if (convRunning(current)) {
    note(t('handoff.busy'));
    return;
  }
  const session = current;
  if (!(await ensureOnServer(session))) return;
  if (current !== session || handoff) return;
  // The reply drawn before the request is not the summary: a summary turn that
  // ends without text must not hand over an older answer.
  handoff = { session, mark: lastReply() };
  try {
    await serverSend({
      t: 'chat_send', session, text: t('handoff.prompt'), model: prefs.model || null, effort: prefs.effort || null, images: [], folder: null, plan: false,
    });
  } catch (err) {
    if (handoff && handoff.session === session) handoff = null;
    note(t('chat.notSent', { err: serverText(String(err)) }), 'err');
    return;
  }
  followBottom();
}

function finishHandoff() {
  const h = handoff;
  handoff = null;
  if (!h || h.session !== current) return;
  const last = lastReply();
  const summary = last && last !== h.mark ? String(last.dataset.raw || '').trim() : '';
  if (!summary) return;
  newConversation();
  msgInput.value = t('handoff.intro') + '\n\n' + summary;
  fitInput();
  keepDraft();
  drawBang();
  note(t('handoff.ready'));
}

function idleNote(events) {
  const last = Array.isArray(events) && events.length ? events[events.length - 1] : null;
  const at = last ? Number(last.at) || 0 : 0;
  idleFor = current && at ? { id: current, at: at * 1000, said: false } : null;
  idleCheck();
}

function idleCheck() {
  const f = idleFor;
  if (!f || f.said || f.id !== current) return;
  const n = Number(convStats.context) || 0;
  if (n < CTX_WARN || Date.now() - f.at < IDLE_MS || convRunning(current)) return;
  f.said = true;
  const h = Math.max(1, Math.round((Date.now() - f.at) / 3600000));
  note(t('handoff.idle', { n: tk(n), h }), 'warn idle').append(' ', handoffButton());
}

setInterval(idleCheck, 300000);
