// The account tab (the Claude sign-in, the cloud container, the facts of the
// subscription, the administrator's plans and the owner's orders, the move to
// another computer, deleting every conversation), the usage tab, and the
// focus handler that finishes a waiting sign-in with a copied code.

let account = null;     // the last account state, null until asked
let acctBusy = false;   // a sign-in, code, token or sign-out request waits
let acctAskBusy = false;
let acctAskNote = '';
let cloud = null;       // the last container state
let cloudBusy = false;
let cloudCode = '';     // the sign-in code typed
let shop = null;        // the plans and orders, null until asked
let shopBusy = false;
let codeTaken = '';     // the last sign-in code taken from the clipboard
let acctNotice = '';    // how the deletion of every conversation went

// The vendor's sign-in tokens begin with this, then two digits and "-".
const TOKEN_PREFIX = 'sk-ant-oat';
const TOKEN_FORM = new RegExp('^' + TOKEN_PREFIX + '[0-9]{2}-[A-Za-z0-9_-]{20,480}$');

// Everything the server told about one account. A switch of account, or of
// connection, calls this: else the next account would see the last one's
// sign-in and orders, and a save could write the last one's instructions
// into it.
function forgetServerState() {
  account = null;
  acctBusy = false;
  acctAskBusy = false;
  acctAskNote = '';
  acctNotice = '';
  cloud = null;
  cloudBusy = false;
  cloudCode = '';
  shop = null;
  shopBusy = false;
  codeTaken = '';
  forgetAgentSettings();
  billingForget();
}

const factDate = ms => new Date(ms).toLocaleDateString(locale(), { year: 'numeric', month: '2-digit', day: '2-digit' });

// "YYYY-MM-DD" is a calendar date: read at noon so no time zone moves it.
function renewDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
  return m ? factDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12).getTime()) : String(text);
}

function planName(a) {
  const s = String(a.subscription || '');
  if (!s) return '';
  const tier = String(a.tier || '').toLowerCase();
  const size = tier.includes('max_20x') ? ' 20x' : tier.includes('max_5x') ? ' 5x' : '';
  return s.charAt(0).toUpperCase() + s.slice(1) + size;
}

function textLine(cls, text) {
  const d = el('div', cls);
  d.textContent = text;
  return d;
}

function askButton(pane) {
  if (!account || !account.ask_button) return;
  const r = el('div', 'row');
  const b = el('button', 'ghost');
  b.type = 'button';
  b.textContent = String(account.ask_button);
  b.disabled = acctAskBusy;
  b.addEventListener('click', () => {
    acctAskBusy = true;
    acctAskNote = '';
    send({ t: 'account_ask' }, () => { acctAskBusy = false; });
    renderSettings();
  });
  r.append(b, textLine('hint status-ok', acctAskNote));
  pane.append(r);
}

function cloudSection(pane) {
  pane.append(heading('cloud.title'), setHint('cloud.hint'));
  const r = el('div', 'row');
  const key = cloudBusy ? 'cloud.getting' : cloud ? 'cloud.again' : 'cloud.get';
  const b = setButton(key, '', () => {
    cloudBusy = true;
    setSettingsError('');
    send({ t: 'cloud_get' }, () => { cloudBusy = false; });
    renderSettings();
  });
  b.disabled = cloudBusy;
  r.append(b);
  if (cloud && cloud.running) r.append(textLine('hint status-ok', t('cloud.ready', { f: String(cloud.folder || '') })));
  pane.append(r);
  const f = cloud && isRecord(cloud.files) ? cloud.files : null;
  if (f) {
    pane.append(textLine('hint', Number(f.quota) > 0
      ? t('cloud.disk', { used: sz(f.used), quota: sz(f.quota), max: sz(f.file_max) })
      : t('cloud.diskFree', { used: sz(f.used), max: sz(f.file_max) })));
  }
  pane.append(heading('tok.title'));
}

function saveToken(field) {
  // Taken out of the window at once, whatever comes next.
  const token = field.value.trim();
  field.value = '';
  if (!TOKEN_FORM.test(token)) {
    setSettingsError(t('tok.bad'));
    renderSettings();
    return;
  }
  acctBusy = true;
  setSettingsError('');
  send({ t: 'account_token', token }, () => { acctBusy = false; });
  renderSettings();
}

function cloudSignIn(pane) {
  if (account.logged_in) {
    const tok = isRecord(account.token) ? account.token : null;
    if (tok) {
      let text = t('tok.have', { tail: String(tok.tail || ''), d: factDate(Number(tok.saved_at) * 1000) });
      if (tok.ends_about) text += ' ' + t('tok.ends', { d: factDate(Number(tok.ends_about) * 1000) });
      pane.append(textLine('hint', text));
    }
    const out = setButton('acct.logout', 'ghost', () => {
      acctBusy = true;
      setSettingsError('');
      send({ t: 'account_logout' }, () => { acctBusy = false; });
      renderSettings();
    });
    out.disabled = acctBusy;
    pane.append(out);
    return;
  }
  pane.append(setHint('tok.hint'));
  const make = setButton(acctBusy ? 'cloud.getting' : 'tok.make', '', () => {
    acctBusy = true;
    setSettingsError('');
    // A code of the old link would be refused: the new link replaces it.
    account.login_url = null;
    cloudCode = '';
    send({ t: 'account_login' }, () => { acctBusy = false; });
    renderSettings();
  });
  make.disabled = acctBusy;
  pane.append(make);

  if (account.login_url) {
    const link = el('a', 'signin');
    link.href = '#';
    link.textContent = t('cloud.openLink');
    const url = String(account.login_url);
    link.addEventListener('click', e => {
      e.preventDefault();
      invoke('open_url', { url }).catch(() => {});
    });
    const holder = el('div', 'hint');
    holder.append(link);
    pane.append(holder, setHint('cloud.codeAuto'));
    const r = el('div', 'row');
    const code = el('input');
    code.type = 'text';
    code.spellcheck = false;
    code.value = cloudCode;
    code.placeholder = t('cloud.codePh');
    code.addEventListener('input', () => { cloudCode = code.value; });
    const ok = setButton('cloud.codeOk', '', () => {
      const c = cloudCode.trim();
      if (!c) return;
      acctBusy = true;
      setSettingsError('');
      send({ t: 'account_code', code: c }, () => { acctBusy = false; });
      cloudCode = '';
      renderSettings();
    });
    ok.disabled = acctBusy;
    r.append(code, ok);
    pane.append(r);
  }

  const more = el('details');
  const summary = el('summary');
  summary.textContent = t('tok.pasteTitle');
  const r = el('div', 'row');
  const field = el('input');
  field.type = 'password';
  field.autocomplete = 'off';
  field.spellcheck = false;
  field.placeholder = TOKEN_PREFIX + '…';
  const save = setButton('tok.save', '', () => saveToken(field));
  save.disabled = acctBusy;
  r.append(field, save);
  more.append(summary, setHint('tok.pasteHint'), r);
  pane.append(more);
}

function accountFacts(pane) {
  const a = account;
  const facts = [];
  const plan = planName(a);
  if (plan) facts.push(['acct.plan', plan]);
  if (a.org_name) facts.push(['acct.org', String(a.org_name)]);
  if (a.org_id) facts.push(['acct.orgId', String(a.org_id), true]);
  if (a.renews_on) facts.push(['acct.renews', renewDate(a.renews_on)]);
  if (a.login_expires_at) facts.push(['acct.loginEnds', factDate(Number(a.login_expires_at) * 1000)]);
  if (!a.logged_in || !facts.length) return;
  const box = el('div', 'acctfacts');
  for (const [key, value, copy] of facts) {
    const line = el('div');
    const label = el('span');
    label.textContent = t(key);
    const code = el('code');
    code.textContent = value;
    line.append(label, code);
    if (copy) line.append(copyButton(() => value));
    box.append(line);
  }
  pane.append(box);
  if (!a.renews_on) pane.append(setHint('acct.billing'));
  const days = loginDaysLeft(a);
  if (days !== null && days <= 10) {
    pane.append(textLine('status-warn', days < 0 ? t('acct.loginGone') : t('acct.loginSoon', { n: days })));
  }
}

const ORDER_STATUS = { done: ['shop.done', 'status-ok'], refused: ['shop.refused', 'status-err'] };

function shopSection(pane) {
  if (shop === null) {
    send({ t: 'shop_get' });
    return;
  }
  const plans = Array.isArray(shop.plans) ? shop.plans.filter(isRecord) : [];
  const orders = Array.isArray(shop.orders) ? shop.orders.filter(isRecord) : [];
  if (!plans.length && !orders.length) return;
  pane.append(heading('shop.title'), setHint('shop.intro'));
  for (const p of plans) {
    let detail = t('shop.line', { n: String(p.days ?? ''), p: String(p.price ?? '') });
    if (!p.price) detail = detail.replace(/ · $/, '');
    const b = setButton('shop.order', 'ghost', async () => {
      const note = await askText(t('shop.ask', { n: String(p.name ?? '') }), '');
      if (note === null) return;
      shopBusy = true;
      setSettingsError('');
      send({ t: 'shop_order', plan: p.id, note }, () => { shopBusy = false; });
      renderSettings();
    });
    b.disabled = shopBusy;
    pane.append(row(String(p.name ?? ''), detail, b));
  }
  if (orders.length) {
    const box = el('div', 'orders');
    for (const o of orders.slice(0, 5)) {
      const [key, cls] = ORDER_STATUS[o.status] || ['shop.pending', 'status-warn'];
      const line = el('div');
      const when = new Date(Number(o.at) * 1000).toLocaleDateString(locale());
      const what = el('span');
      what.textContent = '#' + String(o.id ?? '') + ' · ' + String(o.plan ?? '') + ' · ' + when + ' · ';
      const status = el('span', cls);
      status.textContent = t(key);
      line.append(what, status);
      box.append(line);
    }
    pane.append(box);
  }
}

function accountTab(pane) {
  const withCloud = !!(account && account.cloud);
  if (!withCloud) pane.append(heading('acct.status'));
  if (offline(pane)) return;
  if (account === null) {
    send({ t: 'account_get' });
    waiting(pane);
    return;
  }
  if (withCloud) cloudSection(pane);
  pane.append(account.logged_in
    ? textLine('status-ok', t('acct.in', { m: String(account.method ?? ''), s: String(account.subscription ?? '') }))
    : textLine('status-err', t('acct.out')));
  if (withCloud) {
    cloudSignIn(pane);
  } else {
    pane.append(setHint(account.logged_in ? 'acct.byAdmin' : 'acct.askAdmin'));
    askButton(pane);
  }
  accountFacts(pane);
  shopSection(pane);

  pane.append(heading('move.title'));
  pane.append(setButton('move.button', 'ghost', async () => {
    if (!(await askConfirm(t('move.ask')))) return;
    expectAnswer('transfer_code');
    send({ t: 'transfer_start' }, () => expectAnswer('transfer_code', false));
  }));
  pane.append(setHint('move.hint'));

  pane.append(heading('acct.data'));
  const r = el('div', 'row');
  r.append(setButton('acct.deleteAll', 'bad', async () => {
    if (!await askConfirm(t('acct.deleteAllAsk'), t('conv.deleteBtn'), true)) return;
    acctNotice = '…';
    send({ t: 'chat_delete_all' });
    renderSettings();
  }), textLine('hint status-ok', acctNotice));
  pane.append(r, setHint('acct.deleteAllHint'));
}

// ---- the sign-in code from the clipboard

async function takeClipboardCode() {
  if (!account || !account.login_url || acctBusy) return;
  const code = await invoke('clipboard_code', {}).catch(() => null);
  // Checked again: another focus may have taken it meanwhile.
  if (typeof code !== 'string' || !code || code === codeTaken || acctBusy || !account || !account.login_url) return;
  codeTaken = code;
  acctBusy = true;
  setSettingsError('');
  cloudCode = '';
  send({ t: 'account_code', code }, () => { acctBusy = false; });
  if (settingsOpen) renderSettings();
}

window.addEventListener('focus', () => { takeClipboardCode(); });

// ---- usage

function usage(pane) {
  pane.append(heading('use.title'));
  const u = lastUsage;
  if (!isRecord(u) || !isRecord(u.today)) {
    pane.append(setHint('use.none'));
    return;
  }
  const cols = [u.today, u.week, u.month].map(s => (isRecord(s) ? s : {}));
  const num = v => Number(v) || 0;
  const table = el('table', 'usage');
  const tr = cells => {
    const r = el('tr');
    for (const [tag, text] of cells) {
      const c = el(tag);
      c.textContent = text;
      r.append(c);
    }
    table.append(r);
    return r;
  };
  tr([['th', ''], ['th', '24 h'], ['th', '7 d'], ['th', '30 d']]);
  const line = (key, f) => tr([['td', t(key)], ...cols.map(s => ['td', f(s)])]);
  line('use.cost', s => usd(s.cost_usd));
  line('use.requests', s => String(num(s.requests)));
  line('use.input', s => tk(num(s.input) + num(s.cache_write)));
  line('use.cacheRead', s => tk(s.cache_read));
  line('use.output', s => tk(s.output));
  line('use.hit', s => {
    const all = num(s.input) + num(s.cache_write) + num(s.cache_read);
    return all ? Math.round(num(s.cache_read) * 100 / all) + '%' : '—';
  });
  if (u.budget_usd !== undefined && u.budget_usd !== null) {
    const r = tr([['td', t('use.budget')]]);
    const c = el('td');
    c.colSpan = 3;
    c.textContent = t('use.of', { a: usd(cols[0].cost_usd), b: usd(u.budget_usd) });
    r.append(c);
  }
  pane.append(table, setHint('use.hint'));
}

// ---- The server's answers

// Failures that end the sign-in waiting for its code: a code the server did
// not take asks for a new link at once.
const SIGN_IN_OVER = ['did not accept this code', 'no sign-in is waiting', 'sign-in ended without a token',
  'did not show a link', 'could not read it', 'sign-in failed', 'did not finish', 'does not say it is signed in'];

// True when the failure of no conversation was the waiting sign-in's.
function signInFailed(text) {
  if (!(account && account.login_url && SIGN_IN_OVER.some(s => text.includes(s)))) return false;
  acctAskBusy = false;
  setSettingsError(serverText(text));
  account.login_url = null;
  cloudCode = '';
  const again = text.includes('did not accept this code') || text.includes('no sign-in is waiting');
  acctBusy = again;
  if (again) send({ t: 'account_login' });
  return true;
}

onServerError(() => {
  acctAskBusy = false;
  acctBusy = false;
  cloudBusy = false;
  shopBusy = false;
});

onChatMessage('account', m => {
  account = m.state;
  acctBusy = false;
  loginReminder(m.state);
  redrawIf('account', 'subscription');
});
onChatMessage('cloud', m => {
  cloud = m.state;
  cloudBusy = false;
  redrawIf('account');
});
onChat('acct_button', text => {
  if (!account) return;
  const v = jsonValue(text);
  if (v === undefined) return;
  account.ask_button = v && typeof v.text === 'string' ? v.text : '';
  redrawIf('account', 'subscription');
});
onChat('account_ask_ok', () => {
  acctAskBusy = false;
  acctAskNote = t('acct.askSent');
  redrawIf();
});
onChat('shop', text => {
  // Text that does not parse leaves the last known offer.
  const v = jsonValue(text);
  if (v !== undefined) shop = v;
  shopBusy = false;
  redrawIf('account');
});

// Every conversation was deleted: "n k", the deleted and the kept (running) ones.
onChatEvent('deleted_all', text => {
  const [n, k] = text.split(' ').map(x => Number(x) || 0);
  acctNotice = t('acct.deletedAll', { n }) + (k ? ' ' + t('acct.deletedKept', { k }) : '');
  const open = current && sessions.find(x => x && x.id === current);
  if (current && !(open && open.running)) leaveConversation();
  redrawIf('account');
  return true;
});

settingsTab('account', accountTab);
settingsTab('usage', usage);
