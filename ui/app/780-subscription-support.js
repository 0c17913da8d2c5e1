// The subscription and support tabs of an account of the hosted service.
// The server answers with chat events of kinds sub_*, inv_* and tk_*, which
// the chat intake hands to onBilling before anything is logged: renewal and
// invoice links are secrets, opened in the browser at once and kept nowhere.

let subState = null;
let subBusy = false;
let subNote = '';
let subNoteErr = false;
// The link the user asked for ('sub_renew' or 'inv_open') and has not had
// yet: a link the server sends unasked is not opened, and each ask opens one.
let linkAsked = null;
let tkList = null;
let tkThread = null;
let tkBusy = false;
let tkErr = '';
const tkDraft = { subject: '', text: '', reply: '' };

const TK_SUBJECT_MAX = 120;
const TK_TEXT_MAX = 4000;

function billingOnline() {
  serverSend({ t: 'sub_get' }).catch(() => {});
  serverSend({ t: 'ticket_list' }).catch(() => {});
}

function billingForget() {
  subState = null;
  subBusy = false;
  subNote = '';
  subNoteErr = false;
  linkAsked = null;
  tkList = null;
  tkThread = null;
  tkBusy = false;
  tkErr = '';
  tkDraft.subject = '';
  tkDraft.text = '';
  tkDraft.reply = '';
  billingNav();
}

function billingUnread() {
  const list = tkList && Array.isArray(tkList.tickets) ? tkList.tickets : [];
  return list.reduce((n, x) => n + (isRecord(x) ? Number(x.unread) || 0 : 0), 0);
}

// Until the first answer both tab buttons show.
function billingNav() {
  const subBtn = document.querySelector('#snav [data-tab="subscription"]');
  const supBtn = document.querySelector('#snav [data-tab="support"]');
  const hasCloud = cloudOn();
  if (subBtn) subBtn.hidden = subState !== null && !hasCloud && !subState.expires_at;
  const unread = billingUnread();
  if (supBtn) {
    supBtn.hidden = tkList !== null && !tkList.on;
    // The label carries the mark, so a language switch refills it; the count
    // stands beside it.
    delete supBtn.dataset.i18n;
    const label = el('span');
    label.dataset.i18n = 'set.support';
    label.textContent = t('set.support');
    supBtn.replaceChildren(label);
    if (unread) supBtn.append(' (' + unread + ')');
  }
  E('opensettings').classList.toggle('dotted', unread !== 0);
}

function billingRedraw(tab) {
  billingNav();
  if (settingsOpen && currentTab === tab) renderSettings();
}

function subNoteSet(text, err) {
  subNote = text;
  subNoteErr = err;
}

function onBilling(kind, text) {
  const v = recordOf(text) || {};
  switch (kind) {
    case 'sub_state':
      subState = v;
      subBusy = false;
      billingRedraw('subscription');
      break;
    case 'sub_renew':
    case 'inv_open': {
      if (linkAsked !== kind) break;
      linkAsked = null;
      subBusy = false;
      // Used for this one call: never stored, shown or logged.
      const url = typeof v.url === 'string' ? v.url : '';
      if (!/^https:\/\//i.test(url)) {
        subNoteSet(serverText('only https links open'), true);
        billingRedraw('subscription');
        break;
      }
      subNoteSet(t(kind === 'sub_renew' ? 'sub.opened' : 'sub.invOpened'), false);
      billingRedraw('subscription');
      invoke('open_url', { url }).catch(err => {
        subNoteSet(hideSecrets(serverText(String(err))), true);
        billingRedraw('subscription');
      });
      break;
    }
    case 'sub_error':
      linkAsked = null;
      subBusy = false;
      subNoteSet(hideSecrets(serverText(String(v.error ?? ''))), true);
      billingRedraw('subscription');
      break;
    case 'tk_list':
      tkList = v;
      billingRedraw('support');
      break;
    case 'tk_thread': {
      tkBusy = false;
      tkErr = '';
      const id = x => (x && isRecord(x.ticket) ? x.ticket.id : undefined);
      const count = x => (x && Array.isArray(x.msgs) ? x.msgs.length : -1);
      if (!tkThread || id(tkThread) !== id(v) || count(tkThread) !== count(v)) tkDraft.reply = '';
      tkThread = v;
      serverSend({ t: 'ticket_list' }).catch(() => {});
      billingRedraw('support');
      break;
    }
    case 'tk_error':
      tkBusy = false;
      tkErr = serverText(String(v.error ?? ''));
      billingRedraw('support');
      break;
    default:
      break;
  }
}

// ---- subscription

function subAsk(up) {
  subBusy = true;
  subNoteSet('', false);
  renderSettings();
  const msg = { t: 'sub_renew', lang: LANG };
  if (up) msg.up = true;
  linkAsked = 'sub_renew';
  serverSend(msg).catch(err => onBilling('sub_error', JSON.stringify({ error: String(err) })));
}

function bold(text) {
  const b = el('b');
  b.textContent = text;
  return b;
}

function hintSpan(text) {
  const s = el('span', 'hint');
  s.textContent = text;
  return s;
}

function subOrderRow(o) {
  const months = Number(o.months) || 0;
  const title = String(o.plan ?? '') + ' · ' + (months === 1 ? t('sub.month1') : t('sub.months', { n: months })) + ' · ' + String(o.price ?? '');
  let detail = o.paid_at ? factDate(Number(o.paid_at) * 1000) : '';
  if (o.test) detail += ' · TEST';
  if (o.state === 'held') detail += ' · ' + t('sub.held');
  else if (o.state === 'review') detail += ' · ' + t('sub.review');
  else if (o.end) detail += ' · ' + t('sub.until', { d: factDate(Number(o.end) * 1000) });
  let control = null;
  if (o.invoice) {
    const number = String(o.invoice);
    control = el('button', 'small ghost');
    control.type = 'button';
    control.textContent = t('sub.invoice', { n: number });
    control.addEventListener('click', () => {
      subNoteSet('', false);
      linkAsked = 'inv_open';
      serverSend({ t: 'invoice_open', number }).catch(() => { linkAsked = null; });
      renderSettings();
    });
  }
  return row(title, detail, control);
}

function subscriptionTab(pane) {
  pane.append(heading('sub.title'));
  if (subState === null) {
    pane.append(setHint('sub.loading'));
    billingOnline();
    return;
  }
  const s = subState;
  const ends = el('div');
  if (s.ends_on) {
    ends.append(bold(String(s.ends_on)), hintSpan(' · ' + (Number(s.days_left) > 0 ? t('sub.left', { n: Number(s.days_left) }) : t('sub.ended'))));
  } else {
    ends.textContent = t('sub.noEnd');
  }
  pane.append(row(t('sub.ends'), t('sub.endsD'), ends));

  if (isRecord(s.plan)) {
    const p = s.plan;
    const what = el('div');
    what.append(bold(String(p.name || p.tier || '')),
      hintSpan(' · ' + String(p.cpus ?? '') + ' vCPU · ' + String(p.mem_gb ?? '') + ' GB RAM · ' + String(p.disk_gb ?? '') + ' GB'));
    pane.append(row(t('sub.plan'), t('sub.planD', { fits: String(p.fits ?? '') }), what));
    if (s.can_upgrade) {
      const up = setButton(subBusy ? 'sub.opening' : 'sub.upgrade', '', () => subAsk(true));
      up.disabled = subBusy;
      pane.append(row(t('sub.upgrade'), t('sub.upgradeD'), up));
    }
  }
  const renew = setButton(subBusy ? 'sub.opening' : 'sub.renew', 'primary', () => subAsk(false));
  renew.disabled = subBusy || !s.can_renew;
  pane.append(row(t('sub.renew'), s.can_renew ? t('sub.renewD') : serverText(String(s.why_not ?? '')), renew));
  if (subNote) {
    const note = el('div', subNoteErr ? 'note err' : 'note');
    note.textContent = subNote;
    pane.append(note);
  }
  if (account) askButton(pane);
  else if (online) serverSend({ t: 'account_get' }).catch(() => {});

  pane.append(heading('sub.bought'));
  const orders = Array.isArray(s.orders) ? s.orders.filter(isRecord) : [];
  if (!orders.length) {
    pane.append(setHint('sub.none'));
    return;
  }
  for (const o of orders) pane.append(subOrderRow(o));
}

// ---- support

function tkSend(msg, after) {
  tkBusy = true;
  tkErr = '';
  renderSettings();
  serverSend(msg).then(after, err => onBilling('tk_error', JSON.stringify({ error: String(err) })));
}

function tkField(tag, key, max, ph) {
  const f = el(tag);
  if (tag === 'input') f.type = 'text';
  f.maxLength = max;
  f.value = tkDraft[key];
  f.placeholder = t(ph);
  f.addEventListener('input', () => { tkDraft[key] = f.value; });
  return f;
}

function tkThreadView(pane) {
  const th = tkThread;
  const tk = isRecord(th.ticket) ? th.ticket : {};
  pane.append(setButton('tk.back', 'small ghost', () => {
    tkThread = null;
    tkErr = '';
    renderSettings();
  }));
  const h = el('h2');
  h.textContent = '#' + String(tk.id ?? '') + ' · ' + shownName(tk.subject);
  pane.append(h);
  const box = el('div', 'tkthread');
  for (const m of Array.isArray(th.msgs) ? th.msgs.filter(isRecord) : []) {
    const them = m.by === 'support';
    const msg = el('div', them ? 'tkmsg them' : 'tkmsg me');
    const meta = el('small');
    meta.textContent = t(them ? 'tk.support' : 'tk.me') + ' · ' + new Date(Number(m.at) * 1000).toLocaleString(locale());
    msg.append(meta, document.createTextNode(String(m.text ?? '')));
    box.append(msg);
  }
  pane.append(box);
  if (tk.state === 'closed') {
    pane.append(setHint('tk.closedD'));
    return;
  }
  const reply = tkField('textarea', 'reply', TK_TEXT_MAX, 'tk.replyPh');
  reply.rows = 4;
  const acts = el('div', 'tkacts');
  const close = setButton('tk.close', 'ghost', async () => {
    if (await askConfirm(t('tk.closeAsk'), t('tk.close'))) serverSend({ t: 'ticket_close', ticket: tk.id }).catch(() => {});
  });
  const answer = setButton(tkBusy ? 'tk.sending' : 'tk.reply', 'primary', () => {
    if (!tkDraft.reply.trim()) return;
    tkSend({ t: 'ticket_reply', ticket: tk.id, text: tkDraft.reply }, () => {});
  });
  answer.disabled = tkBusy;
  acts.append(close, answer);
  pane.append(reply, acts);
}

function supportTab(pane) {
  if (tkList === null) {
    pane.append(heading('tk.title'), setHint('sub.loading'));
    billingOnline();
    return;
  }
  if (tkErr) {
    const e = el('div', 'note err');
    e.textContent = tkErr;
    pane.append(e);
  }
  if (tkThread) {
    tkThreadView(pane);
    return;
  }
  pane.append(heading('tk.title'), setHint('tk.hint'));
  const form = el('div', 'tkform');
  const subject = tkField('input', 'subject', TK_SUBJECT_MAX, 'tk.subject');
  const text = tkField('textarea', 'text', TK_TEXT_MAX, 'tk.textPh');
  text.rows = 5;
  const go = setButton(tkBusy ? 'tk.sending' : 'tk.send', 'primary', () => {
    if (!tkDraft.subject.trim() || !tkDraft.text.trim()) {
      tkErr = t('tk.empty');
      renderSettings();
      return;
    }
    tkSend({ t: 'ticket_new', subject: tkDraft.subject, text: tkDraft.text }, () => {
      tkDraft.subject = '';
      tkDraft.text = '';
    });
  });
  go.disabled = tkBusy;
  form.append(subject, text, go);
  pane.append(form);

  pane.append(heading('tk.mine'));
  const list = Array.isArray(tkList.tickets) ? tkList.tickets.filter(isRecord) : [];
  if (!list.length) pane.append(setHint('tk.none'));
  for (const x of list) {
    const state = x.state === 'closed' ? 'tk.closed' : x.last_by === 'support' ? 'tk.answered' : 'tk.waiting';
    let detail = t(state) + ' · ' + new Date(Number(x.updated_at) * 1000).toLocaleDateString(locale());
    const unread = Number(x.unread) || 0;
    if (unread) detail += ' · ' + t('tk.new', { n: unread });
    const open = setButton('tk.open', 'small ghost', () => {
      tkErr = '';
      serverSend({ t: 'ticket_get', ticket: x.id }).catch(() => {});
    });
    const r = row('#' + String(x.id ?? '') + ' · ' + shownName(x.subject), detail, open);
    if (unread) r.classList.add('unread');
    pane.append(r);
  }
}

for (const kind of ['sub_*', 'inv_*', 'tk_*']) onChat(kind, (text, session, k) => onBilling(k, text));
settingsTab('subscription', subscriptionTab);
settingsTab('support', supportTab);

billingNav();
