// The composer: the images waiting to go with the next message, one unsent
// draft per conversation kept across restarts, the slash commands the window
// answers itself, sending (to a new conversation, to the open one, or as a
// rewind), the stop button, the keys of the box and files dropped on the window.
// The message itself is drawn when the server's events come back.

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
const MAX_PENDING = 6;
let pending = [];       // {media_type, data, url} in the order added
let sentImages = [];    // thumbnails of the message just sent, for its bubble
let echoText = null;    // a new conversation's first message, drawn once it exists
let lastSent = '';      // what the user typed for the last message sent from here
let rewindSent = false; // the conversation being created is a rewind
let sending = false;    // a send waits for the desktop application

const SLASH = [['/compact', 'slash.compact'], ['/handoff', 'slash.handoff'], ['/clear', 'slash.clear'], ['/new', 'slash.clear'],
  ['/cost', 'slash.cost'], ['/context', 'slash.context'], ['/plan', 'slash.plan'], ['/model', 'slash.model'],
  ['/mcp', 'slash.mcp'], ['/memory', 'slash.memory'], ['/bug', 'slash.bug'], ['/help', 'slash.help']];
const MODELS = ['opus', 'sonnet', 'haiku', 'fable', 'default'];

const msgInput = E('input');

// ---- Drafts ----

// Keyed by the server's conversation ids: a map without a prototype, texts only.
function readDrafts() {
  const out = Object.create(null);
  for (const [id, text] of Object.entries(recordOf(storeGet('varnel-drafts')) || {})) if (typeof text === 'string') out[id] = text;
  return out;
}

const drafts = readDrafts();
let draftFor = '';
let draftTimer = null;
// The new conversation's draft while a scheduled prompt goes out through the box
// in its place; it is the draft again once the box is empty.
let heldDraft = null;

function keepDraft() {
  clearTimeout(draftTimer);
  if (msgInput.value.trim()) drafts[draftFor] = msgInput.value;
  else if (draftFor === '' && heldDraft !== null) drafts[''] = heldDraft;
  else delete drafts[draftFor];
  storeSet('varnel-drafts', JSON.stringify(drafts));
}

function switchDraft(id) {
  keepDraft();
  heldDraft = null;
  draftFor = id || '';
  msgInput.value = drafts[draftFor] || '';
  fitInput();
  drawBang();
}

// ---- Pending images ----

function drawAttachments() {
  const row = E('attachments');
  row.textContent = '';
  pending.forEach((p, i) => {
    const box = row.appendChild(el('div', 'thumb'));
    box.appendChild(el('img')).src = p.url;
    const x = box.appendChild(el('button'));
    x.type = 'button';
    x.textContent = '×';
    x.addEventListener('click', () => {
      pending.splice(i, 1);
      drawAttachments();
    });
  });
  for (const u of uploads) {
    const chip = row.appendChild(el('div', 'filechip'));
    chip.appendChild(svgIcon(FILE_IC));
    chip.appendChild(el('span', 'nm')).textContent = shownName(u.name);
    chip.appendChild(el('span', 'st'));
    const x = chip.appendChild(el('button'));
    x.type = 'button';
    x.textContent = '×';
    x.addEventListener('click', () => dropUpload(u));
    u.node = chip;
    drawUpload(u);
  }
  // A pending image makes a "!" box a message.
  drawBang();
}

// ---- Commands the window answers itself ----

function handleSlash(text) {
  const words = String(text).trim().split(/\s+/);
  const cmd = words[0];
  const arg = words.slice(1).join(' ').toLowerCase();
  switch (cmd) {
    case '/clear':
    case '/new':
      newConversation();
      return true;
    case '/handoff':
      if (!current) note(t('handoff.none'));
      else startHandoff();
      return true;
    case '/plan':
      togglePlan();
      note(t(planOn() ? 'plan.chipOn' : 'plan.chipOff'));
      return true;
    case '/model': {
      if (!arg || MODELS.includes(arg)) {
        prefs.model = arg === 'default' ? '' : arg;
        const sel = E('model');
        sel.value = prefs.model;
        sel.dispatchEvent(new Event('sync'));
        savePrefs();
      }
      note(t('slash.modelNow', { m: prefs.model || t('model.default') }));
      return true;
    }
    case '/mcp': openSettings('mcp'); return true;
    case '/memory': openSettings('instructions'); return true;
    case '/bug': reportDialog(); return true;
    case '/help':
      note(SLASH.map(([c, k]) => c + '  ' + t(k)).join('\n'), 'lines');
      return true;
    case '/context':
      contextNote();
      return true;
    case '/cost':
      note(t('cost.note', { turns: convStats.turns, steps: convStats.steps, tokens: tk(convStats.tokens), cost: usd(convStats.cost) }));
      return true;
    default:
      return false;
  }
}

// ---- Sending ----

function clearBox() {
  msgInput.value = '';
  fitInput();
  drawBang();
  keepDraft();
}

function chosenFolder() {
  const chosen = pendingFolder;
  if (chosen) return chosen;
  if (current) return null;
  return prefs.lastFolder || activeConn().root || null;
}

async function sendMsg() {
  // A second Enter while the first send waits would make a second conversation.
  if (sending) return;
  const typed = msgInput.value.trim();
  const ups = uploads;
  if (ups.some(u => u.state === 'waiting' || u.state === 'sending')) {
    note(t('up.wait'));
    return;
  }
  const done = ups.filter(u => u.state === 'done');
  if (!typed && !pending.length && !done.length) return;
  closePopup();
  const plain = !pending.length && !done.length;
  if (bangOn()) {
    remember(typed);
    // A second Enter while the command runs would run it twice.
    sending = true;
    try {
      if (await runBang(typed.replace(/^!/, ''))) clearBox();
    } finally {
      sending = false;
    }
    return;
  }
  if (plain && handleSlash(typed)) {
    remember(typed);
    clearBox();
    return;
  }
  sending = true;
  let shell = '';
  let sent = false;
  try {
    const own = plain ? await expandCustom(typed) : null;
    shell = takeShellNotes();
    const said = (shell || '') + (own !== null && own !== undefined ? own : typed);
    const text = done.length ? said + (said ? '\n\n' : '') + FILES_MARK + ' ' + done.map(u => u.remote).join(' | ') : said;
    const rewind = rewindFrom;
    const target = rewind ? rewind.session : current;
    if (target && !(await ensureOnServer(target))) return;
    const images = pending.map(p => ({ media_type: p.media_type, data: p.data }));
    const urls = pending.map(p => p.url);
    let msg;
    if (rewind) {
      const files = E('rwfiles');
      if (!files.hidden && files.querySelector('input').checked) {
        if ((await restoreSince(rewind.session, rewind.since)) !== true) return;
      }
      cancelRewind();
      expectNew(true);
      echoText = text;
      rewindSent = true;
      msg = { t: 'chat_rewind', session: rewind.session, text, model: prefs.model || null, effort: prefs.effort || null, images, plan: planOn() };
      if (rewind.at) msg.at = rewind.at;
    } else {
      const fresh = !current;
      if (fresh) {
        expectNew(true);
        echoText = text;
      }
      const cloud = cloudOn();
      msg = {
        t: 'chat_send', session: current, text, model: prefs.model || null, effort: prefs.effort || null, images,
        folder: chosenFolder(), plan: planOn(),
        place: fresh && cloud ? (prefs.place === 'cloud' ? 'cloud' : 'computer') : null,
        ask: cloud ? prefs.askFirst === true : null,
      };
    }
    sentImages = urls;
    try {
      await serverSend(msg);
    } catch (err) {
      expectNew(false);
      note(t('chat.notSent', { err: serverText(String(err)) }), 'err');
      return;
    }
    sent = true;
    followBottom();
    clearPendingFolder();
    if (typed) {
      lastSent = typed;
      remember(typed);
    }
    // Text typed while the send waited stays in the box.
    if (msgInput.value.trim() === typed) {
      msgInput.value = '';
      fitInput();
    }
    pending = [];
    uploads.length = 0;
    drawAttachments();
    keepDraft();
    drawBang();
  } finally {
    sending = false;
    // The output of "!" commands waits for the message that does go.
    if (!sent && shell) giveBackShellNotes(shell);
  }
}

// A prompt sent for the owner (a scheduled task) from a new conversation, as if
// typed and sent: the new conversation's saved draft is not lost to it.
function sendScheduled(text) {
  if (draftFor === '' && drafts[''] !== undefined) heldDraft = drafts[''];
  msgInput.value = text;
  msgInput.dispatchEvent(new Event('input', { bubbles: true }));
  return sendMsg();
}

// ---- A conversation this window's send created ----

// It is open now: the draft box is its own. True when the send was a rewind.
function composerAdopt(session) {
  keepDraft();
  heldDraft = null;
  draftFor = session;
  const rewound = rewindSent;
  rewindSent = false;
  return rewound;
}

// Its first message, drawn before the server's copy arrives.
function drawEcho() {
  if (!echoText) return;
  render('user', echoText);
  note(t('chat.starting'), 'starting');
}

// The server's copy of that message: true when it is the one already drawn.
function echoArrived(text) {
  if (echoText === null) return false;
  const same = text === echoText;
  echoText = null;
  return same;
}

// ---- Input methods and keys ----

let composing = false;
let composedAt = 0;
document.addEventListener('compositionstart', () => { composing = true; }, true);
document.addEventListener('compositionend', () => { composing = false; composedAt = Date.now(); }, true);

function imeBusy(ev) {
  return !!(ev && ev.isComposing) || composing || (ev && ev.keyCode === 229) || Date.now() - composedAt < 80;
}

msgInput.addEventListener('input', () => {
  updatePopup();
  clearTimeout(draftTimer);
  draftTimer = setTimeout(keepDraft, 400);
});

msgInput.addEventListener('keydown', ev => {
  if (ev.key === 'Escape' && !imeBusy(ev) && !popup && !E('halt').hidden && !E('halt').disabled) {
    ev.preventDefault();
    E('halt').click();
  } else if (ev.key === 'Enter' && !ev.shiftKey && !imeBusy(ev)) {
    ev.preventDefault();
    sendMsg();
  }
});

E('send').addEventListener('click', () => sendMsg());
E('halt').addEventListener('click', () => {
  if (current) serverSend({ t: 'chat_stop', session: current }).catch(() => {});
});

// ---- Files dropped on the window ----

const composerBox = document.querySelector('.composer');
listen('shell-drag-enter', () => composerBox.classList.add('drop'));
listen('shell-drag-leave', () => composerBox.classList.remove('drop'));
listen('shell-drag-drop', async e => {
  composerBox.classList.remove('drop');
  const paths = e && e.payload && Array.isArray(e.payload.paths) ? e.payload.paths : [];
  for (const p of paths) await takePath(String(p));
});

// The new conversation's draft, as the last run left it.
msgInput.value = drafts[''] || '';
// An empty box already has its natural height; measuring it would lay out the
// page before the start-up has drawn it.
if (msgInput.value) fitInput();
