// The single listener of the server's chat messages. It routes each message
// in a fixed order: bulk content and secrets (parts of files, conversations
// and backups, billing links, the move code and the pairing link) go to their
// owner before anything is recorded for problem reports; account answers update the settings page's state; lists and
// history pages update the side bar and the view; events of the open
// conversation are drawn by `render`.
// Parts of the page not built yet are reached only when they exist.

let lastTitle = '';

const SIGN_IN_OVER = ['did not accept this code', 'no sign-in is waiting', 'sign-in ended without a token',
  'did not show a link', 'could not read it', 'sign-in failed', 'did not finish', 'does not say it is signed in'];

function settingsShows(...tabs) {
  return settingsOpen && tabs.includes(currentTab);
}

function redrawIf(...tabs) {
  if (tabs.length ? settingsShows(...tabs) : settingsOpen) renderSettings();
}

function titleOf(session) {
  const s = sessions.find(x => x && x.id === session);
  return shownName((s && s.title) || lastTitle);
}

// Content and secrets that must never reach the problem-report log: true when taken.
function bulk(session, kind, text) {
  if (kind.startsWith('conv_')) {
    if (typeof onConvAnswer === 'function') onConvAnswer(kind, text);
  } else if (['file_part', 'file_done', 'file_error', 'file_list', 'file_data', 'file_removed'].includes(kind)) {
    if (typeof onFileAnswer === 'function') onFileAnswer(kind, text);
  } else if (kind === 'undo_done' || kind === 'undo_error') {
    if (typeof onUndoAnswer === 'function') onUndoAnswer(kind, text);
  } else if (kind === 'shell_done') {
    if (typeof onShellDone === 'function') onShellDone(text);
  } else if (kind === 'lbackup_chunk') {
    if (typeof onBackupChunk === 'function') onBackupChunk(text);
  } else if (kind === 'transfer_code') {
    // The move code and the pairing link are secrets.
    showTransfer(text);
  } else if (kind === 'mobile_pair') {
    showPhonePair(text);
  } else if (!session && /^(sub_|inv_|tk_)/.test(kind)) {
    if (typeof onBilling === 'function') onBilling(kind, text);
  } else {
    return false;
  }
  return true;
}

// Account and tool answers: true when taken.
function accountAnswer(session, kind, text) {
  switch (kind) {
    case 'report_ok': reportSent(text); return true;
    case 'acct_button': {
      if (typeof account !== 'undefined' && account) {
        let v;
        try { v = JSON.parse(text); } catch (e) { return true; }
        account.ask_button = v && typeof v.text === 'string' ? v.text : '';
        redrawIf('account', 'subscription');
      }
      return true;
    }
    case 'account_ask_ok':
      if (typeof acctAskBusy !== 'undefined') acctAskBusy = false;
      if (typeof acctAskNote !== 'undefined') acctAskNote = t('acct.askSent');
      redrawIf();
      return true;
    case 'refined': onRefined(text); return true;
    case 'lbackup_empty': if (typeof backupDone === 'function') backupDone(undefined, 0); return true;
    case 'lbackup_error':
    case 'lrestore_error':
      if (typeof lb !== 'undefined' && lb) {
        if (kind === 'lbackup_error') lb.busy = false;
        else lb.restoring = false;
        lb.error = serverText(text);
        redrawIf('backup');
      }
      return true;
    case 'lrestore_done': if (typeof onRestoreDone === 'function') onRestoreDone(text); return true;
    case 'limit_resets': if (typeof onResets === 'function') onResets(text); return true;
    case 'limit_resets_error': if (typeof onResets === 'function') onResets(text, true); return true;
    case 'shop': {
      if (typeof shop !== 'undefined') {
        try { shop = JSON.parse(text); } catch (e) { /* the last known offer stays */ }
      }
      if (typeof shopBusy !== 'undefined') shopBusy = false;
      redrawIf('account');
      return true;
    }
    case 'error':
      if (!session && typeof acctAskBusy !== 'undefined' && acctAskBusy) {
        acctAskBusy = false;
        redrawIf();
      }
      return false;
    default: return false;
  }
}

// The settings page's own answers.
function settingsAnswer(m) {
  switch (m.t) {
    case 'settings':
      if (typeof ccValues !== 'undefined') ccValues = m.values;
      if (typeof ccSaving !== 'undefined') ccSaving = false;
      redrawIf('claude');
      return true;
    case 'instructions':
      if (typeof instText !== 'undefined') instText = strOf(m.text);
      if (typeof instNotice !== 'undefined') instNotice = typeof instSaving !== 'undefined' && instSaving ? t('set.saved') : '';
      if (typeof instSaving !== 'undefined') instSaving = false;
      redrawIf('instructions');
      return true;
    case 'plugins':
      if (typeof plugins !== 'undefined') plugins = m.state;
      if (typeof plugBusy !== 'undefined') plugBusy = '';
      redrawIf('plugins');
      return true;
    case 'cloud':
      if (typeof cloud !== 'undefined') cloud = m.state;
      if (typeof cloudBusy !== 'undefined') cloudBusy = false;
      redrawIf('account');
      return true;
    case 'account':
      if (typeof account !== 'undefined') account = m.state;
      if (typeof acctBusy !== 'undefined') acctBusy = false;
      loginReminder(m.state);
      redrawIf('account', 'subscription');
      return true;
    default: return false;
  }
}

function adopt(session) {
  if (typeof planBy !== 'undefined') {
    // The plan switch set before the conversation existed is now its own.
    planBy.set(session, planBy.get('') === true);
    planBy.set('', false);
  }
  current = session;
  wantNew = false;
  resetChat();
  if (typeof tabsAdd === 'function') tabsAdd(session);
  keepDraft();
  draftFor = session;
  if (!rewindSent && lastMark === undefined) lastMark = null;
  rewindSent = false;
  if (typeof drawPlanChip === 'function') drawPlanChip();
  if (echoText) {
    render('user', echoText);
    note(t('chat.starting'), 'starting');
  }
}

function onError(session, text) {
  if (session && session === current) {
    render('error', text);
  } else if (!session && typeof account !== 'undefined' && account && account.login_url &&
      SIGN_IN_OVER.some(s => text.includes(s))) {
    settingsError = serverText(text);
    account.login_url = null;
    if (typeof cloudCode !== 'undefined') cloudCode = '';
    const again = text.includes('did not accept this code') || text.includes('no sign-in is waiting');
    if (typeof acctBusy !== 'undefined') acctBusy = again;
    if (again) send({ t: 'account_login' });
    redrawIf();
  } else if (!session) {
    if (settingsOpen) settingsError = serverText(text);
    else note(serverText(text), 'err');
    if (typeof acctBusy !== 'undefined') acctBusy = false;
    if (typeof cloudBusy !== 'undefined') cloudBusy = false;
    if (typeof ccSaving !== 'undefined') ccSaving = false;
    if (typeof shopBusy !== 'undefined') shopBusy = false;
    if (typeof instSaving !== 'undefined') instSaving = false;
    if (typeof plugBusy !== 'undefined') plugBusy = '';
    redrawIf();
  }
  if (text === 'stopped by the user') return;
  if (session) chime(true);
  notify('failed', t('ntf.failedBody', { t: serverText(text).slice(0, 120) }));
}

function onStatusEvent(session, text) {
  const s = sessions.find(x => x && x.id === session);
  const was = !!(s && s.running);
  if (s) s.running = text === 'running';
  if (typeof drawList === 'function') drawList();
  else if (session === current) setWorking(text === 'running');
  if (was && text === 'idle') {
    chime(false);
    notify('done', t('ntf.doneBody', { t: titleOf(session) }));
  }
  if (session === current && text === 'idle' && typeof expireCards === 'function') expireCards();
}

function onDeletedAll(text) {
  const [n, k] = text.split(' ').map(x => Number(x) || 0);
  acctNotice = t('acct.deletedAll', { n }) + (k ? ' ' + t('acct.deletedKept', { k }) : '');
  const open = current && sessions.find(x => x && x.id === current);
  if (current && !(open && open.running)) {
    current = null;
    resetChat();
  }
  redrawIf('account');
}

function onEvent(m) {
  const session = strOf(m.session);
  const kind = strOf(m.kind);
  const text = strOf(m.text);
  if (kind === 'error' && typeof fullJob !== 'undefined' && fullJob && fullJob.session === session &&
      typeof transcriptFailed === 'function' && transcriptFailed(text)) return;
  if (kind === 'error' && typeof exporting !== 'undefined' && exporting && exporting.session === session &&
      typeof exportFailed === 'function' && exportFailed(text)) return;
  if (bulk(session, kind, text)) return;
  logRecent('event:' + kind, session.slice(0, 8) + ' ' + text);
  if (accountAnswer(session, kind, text)) return;

  if (kind === 'created') {
    lastTitle = text;
    if (wantNew || current === null) adopt(session);
    invoke('control', { msg: { t: 'chat_list' } }).catch(() => {});
    return;
  }
  const open = !!session && session === current;
  if (open) {
    const starting = msgs.querySelector('.note.starting');
    if (starting) starting.remove();
    if (kind === 'user' && echoText !== null) {
      const same = text === echoText;
      echoText = null;
      if (same) return;
    }
  }
  switch (kind) {
    case 'plan':
      if (text === 'off') {
        if (typeof planBy !== 'undefined') planBy.set(session, false);
        if (typeof drawPlanChip === 'function') drawPlanChip();
        return;
      }
    // falls through: a plan card asks like a question
    case 'question':
      if (session) notify('question', t('ntf.questionBody', { t: titleOf(session) }));
      break;
    case 'status': onStatusEvent(session, text); return;
    case 'deleted_all': onDeletedAll(text); return;
    case 'queued':
      if (!session || open) note(t('chat.queued'));
      return;
    case 'error': onError(session, text); return;
    default:
  }
  if (open) render(kind, text);
}

function onChat(payload) {
  const m = recordOf(String(payload));
  if (!m) return;
  if (m.t === 'transcript') {
    if (typeof transcriptPart === 'function') transcriptPart(m);
    return;
  }
  if (m.t === 'event') { onEvent(m); return; }
  if (m.t !== 'history' && m.t !== 'sessions') logRecent(strOf(m.t), String(payload));
  switch (m.t) {
    case 'sessions':
      sessions = Array.isArray(m.sessions) ? m.sessions : [];
      if (typeof drawList === 'function') drawList();
      if (typeof localSync === 'function') localSync();
      return;
    case 'chat_search_hits': {
      if (typeof hits === 'undefined' || typeof filter === 'undefined' || m.q !== filter) return;
      hits = new Map((Array.isArray(m.hits) ? m.hits : []).filter(h => h && typeof h === 'object')
        .map(h => [strOf(h.session), strOf(h.snippet)]));
      hitsFor = m.q;
      if (typeof drawList === 'function') drawList();
      return;
    }
    case 'history':
      if (typeof exportPage === 'function' && exportPage(m)) return;
      if (m.session !== current || current === null) return;
      drawHistory(m);
      return;
    default:
      settingsAnswer(m);
  }
}

listen('varnel-chat', e => onChat(e.payload));
