// The single listener of the server's chat messages. It only routes, in a
// fixed order: a part waiting for a message takes it first; customer content
// and secrets (parts of files, conversations and backups, undo and "!"
// answers, billing links, the move code and the pairing link) go to their
// owner before anything is recorded for problem reports; answers go to the
// part that asked; events of a conversation to the part that handles their
// kind, and the open conversation's to `render`.

let lastTitle = '';

// Event kinds whose text is customer content or a secret (the move code and
// the pairing link); a kind "x_*" stands for every kind beginning "x_".
// Subscription, invoice and ticket events are the account's only when they
// name no conversation.
const CONTENT_KINDS = ['file_part', 'file_done', 'file_error', 'file_list', 'file_data', 'file_removed',
  'undo_done', 'undo_error', 'shell_done', 'lbackup_chunk', 'conv_*', 'transfer_code', 'mobile_pair'];
const ACCOUNT_CONTENT = ['sub_*', 'inv_*', 'tk_*'];
// Forms that carry conversations' content: never recorded.
const UNRECORDED_FORMS = ['transcript', 'history', 'sessions'];

const ignore = () => {};

// The kind itself, or the "x_*" that stands for it.
function kindPattern(kind) {
  const cut = kind.indexOf('_');
  return cut > 0 ? kind.slice(0, cut + 1) + '*' : kind;
}

function isContent(session, kind) {
  const pattern = kindPattern(kind);
  return CONTENT_KINDS.includes(kind) || CONTENT_KINDS.includes(pattern) ||
    (!session && ACCOUNT_CONTENT.includes(pattern));
}

function titleOf(session) {
  const s = sessions.find(x => x && x.id === session);
  return shownName((s && s.title) || lastTitle);
}

function routeEvent(m) {
  const session = strOf(m.session);
  const kind = strOf(m.kind);
  const text = strOf(m.text);
  if (isContent(session, kind)) {
    (chatAnswers.get(kind) || chatAnswers.get(kindPattern(kind)) || ignore)(text, session, kind);
    return;
  }
  logRecent('event:' + kind, session.slice(0, 8) + ' ' + text);
  const answer = chatAnswers.get(kind);
  if (answer) {
    answer(text, session, kind);
    return;
  }
  const open = !!session && session === current;
  if (open) {
    const starting = msgs.querySelector('.note.starting');
    if (starting) starting.remove();
    if (kind === 'user' && echoArrived(text)) return;
  }
  const handle = chatEvents.get(kind);
  if (handle && handle(text, session, open)) return;
  if (open) render(kind, text);
}

function routeChat(payload) {
  const m = recordOf(String(payload));
  if (!m) return;
  if (chatClaims.some(claim => claim(m))) return;
  if (m.t === 'event') {
    routeEvent(m);
    return;
  }
  if (!UNRECORDED_FORMS.includes(m.t)) logRecent(strOf(m.t), String(payload));
  (chatForms.get(m.t) || ignore)(m);
}

// ---- The intake's own kinds

onChat('created', (text, session) => {
  lastTitle = text;
  if (wantNew || current === null) adopt(session);
  serverSend({ t: 'chat_list' }).catch(() => {});
});

onChatEvent('status', (text, session) => {
  const s = sessions.find(x => x && x.id === session);
  const was = !!(s && s.running);
  if (s) s.running = text === 'running';
  drawList();
  if (was && text === 'idle') {
    chime(false);
    notify('done', t('ntf.doneBody', { t: titleOf(session) }));
  }
  if (session === current && text === 'idle') expireCards();
  return true;
});

onChatEvent('queued', (text, session, open) => {
  if (!session || open) note(t('chat.queued'));
  return true;
});

// An error of the open conversation is drawn; one of no conversation ends
// what the parts were waiting for, unless it ends a sign-in.
onChatEvent('error', (text, session) => {
  if (session && session === current) {
    render('error', text);
  } else if (!session) {
    if (!signInFailed(text)) {
      if (settingsOpen) setSettingsError(serverText(text));
      else note(serverText(text), 'err');
      for (const waiter of errorWaiters) waiter();
    }
    redrawIf();
  }
  if (text === 'stopped by the user') return true;
  if (session) chime(true);
  notify('failed', t('ntf.failedBody', { t: serverText(text).slice(0, 120) }));
  return true;
});

listen('varnel-chat', e => routeChat(e.payload));
