// Connection and device status: the window's view of the device loop that
// runs in the desktop application (the flags, the connection log, the recent
// events problem reports carry, the status dot), starting and stopping it, the
// invites, and the server's refusals and notices.

let online = false;   // the last status was "online"
let running = false;  // the window believes a device loop runs
let paused = false;   // the pause switch as the connection tab last set it
let adminNet = true;  // the administrator lets commands use the network
const logLines = [];  // the connection log, oldest first
const recent = [];    // events and script errors for problem reports, oldest first

const LOG_KEEP = 500;
const RECENT_KEEP = 300;

// Log lines never show where the server is: first whole ws/wss addresses,
// then dotted IPv4 addresses with an optional port, each becomes one word.
// Both patterns are linear (bounded runs, no nested repetition).
const WS_ADDRESS = /\bwss?:\/\/[^\s"')]*/gi;
const IPV4_ADDRESS = /(?<![\d.])\d{1,3}(?:\.\d{1,3}){3}(?::\d{1,5})?(?!\.?\d)/g;

function redact(text) {
  const word = t('conn.server');
  return hideSecrets(String(text).replace(WS_ADDRESS, () => word).replace(IPV4_ADDRESS, () => word));
}

// Nor does a secret reach the log, the recent events or a note: long invites,
// certificate pins, sign-in and bearer tokens, codes of the "K7QM-3XPA" form,
// and what follows the host of a web or WebSocket address (signed links:
// renewal, invoice, sign-in, pairing; keys in a tool server's address). Each
// pattern is linear.
const SECRETS = [
  [/\bvarnel1\.[A-Za-z0-9_-]+/g, () => 'varnel1.•••'],
  [/\b(?:https?|wss?):\/\/[^\s/?#"'<>]*[^\s"'<>]*/gi, link => {
    const host = /^((?:https?|wss?):\/\/)(?:[^\s/?#"'<>]*@)?([^\s/?#"'<>]*)/i.exec(link);
    const bare = host[1] + host[2];
    return link === bare || link === bare + '/' ? link : bare + '/•••';
  }],
  [/\bsk-ant-[A-Za-z0-9_-]+/g, () => 'sk-ant-•••'],
  [/\bBearer\s+[A-Za-z0-9._~+\/=-]+/gi, () => 'Bearer •••'],
  [/(?<![0-9A-Fa-f])[0-9A-Fa-f]{64}(?![0-9A-Fa-f])/g, () => '•••'],
  [/\b[A-Z0-9]{4}(?:-[A-Z0-9]{4}){1,3}\b/g, () => '••••-••••'],
];

function hideSecrets(text) {
  let out = String(text);
  for (const [pattern, mark] of SECRETS) out = out.replace(pattern, mark);
  return out;
}

function line(text) {
  logLines.push(redact(text));
  if (logLines.length > LOG_KEEP) logLines.splice(0, logLines.length - LOG_KEEP);
  const box = E('connlog');
  if (box) {
    box.textContent = logLines.join('\n');
    box.scrollTop = box.scrollHeight;
  }
}

const two = n => String(n).padStart(2, '0');

function logRecent(kind, text) {
  const d = new Date();
  const at = two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + ':' + two(d.getUTCSeconds());
  // Secrets are found a little past the cut, so one that crosses it goes whole.
  recent.push(at + ' ' + kind + ' ' + hideSecrets(String(text).slice(0, 2500)).slice(0, 1500));
  if (recent.length > RECENT_KEEP) recent.splice(0, recent.length - RECENT_KEEP);
}

window.addEventListener('error', e => {
  logRecent('script-error', e.message + ' @ ' + e.filename + ':' + e.lineno);
});
window.addEventListener('unhandledrejection', e => {
  const r = e.reason;
  logRecent('script-error', r && r.stack ? r.stack : String(r));
});

function todayKey() {
  const d = new Date();
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
}

// state -> [dot class, label key]
const STATES = {
  online: ['ok', 'app.online'],
  connecting: ['warn', 'app.connecting'],
  offline: ['warn', 'app.reconnecting'],
  error: ['err', 'app.error'],
  paused: ['', 'app.paused'],
  stopped: ['', 'app.stopped'],
};

// A status redraws the connection tab, but never under the user's typing:
// a redraw replaces the fields and would wipe what is not yet stored. The
// "paused" status comes every 300 ms and redraws only what changed.
function statusRedraw(state) {
  if (!settingsOpen || currentTab !== 'connection') return;
  const a = document.activeElement;
  if (a && E('spane').contains(a) && a.matches('input, textarea, select')) return;
  if (state === 'paused' && connTabState() === connTabDrawn) return;
  renderSettings();
}

function setStatus(state) {
  const [dotClass, key] = Object.hasOwn(STATES, state) ? STATES[state] : ['', 'app.offline'];
  E('dot').className = dotClass ? 'dot ' + dotClass : 'dot';
  const label = E('statelabel');
  label.dataset.i18n = key;
  label.textContent = t(key);

  if (state === 'online') {
    try {
      const empty = document.querySelector('#msgs > .empty');
      const open = current;
      if (!open && empty && !empty.querySelector('h2')) resetChat('chat.newEmpty');
    } catch (e) { /* the start page stays as it is */ }
  }

  const wasOnline = online;
  online = state === 'online';

  if (online) {
    for (const tag of ['chat_list', 'shop_get', 'limit_resets']) serverSend({ t: tag }).catch(() => {});
    billingOnline();
    const today = todayKey();
    if (storeGet('loginCheckDay') !== today) {
      storeSet('loginCheckDay', today);
      serverSend({ t: 'account_get' }).catch(() => {});
    }
    maybeBackup();
    if (current) loadHistory(current);
  }
  if (wasOnline && (state === 'offline' || state === 'error')) notify('connection', t('ntf.connBody'));

  if (online && settingsOpen && currentTab !== 'connection') renderSettings();
  else statusRedraw(state);
}

// ---- invites

// The host of a ws/wss address, read the way the device reads it; null for
// anything else.
function wsAddress(url) {
  const m = /^(wss?):\/\/([^/?#]*)/i.exec(String(url));
  if (!m || m[2].includes('@')) return null;
  let host = m[2];
  if (host.startsWith('[')) host = host.slice(1, host.indexOf(']') < 0 ? host.length : host.indexOf(']'));
  else if (host.includes(':')) host = host.slice(0, host.lastIndexOf(':'));
  if (!host) return null;
  return { tls: m[1].toLowerCase() === 'wss', host: host.toLowerCase() };
}

function isLoopbackHost(host) {
  if (host === 'localhost' || host === '::1' || host === '0:0:0:0:0:0:0:1') return true;
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return !!m && m.slice(1).every(n => Number(n) <= 255);
}

// Plain ws:// never leaves this computer: an address from outside (an invite,
// the server's notice) is taken only when it is TLS or names a loopback host.
function acceptableAddress(url) {
  const a = wsAddress(url);
  return !!a && (a.tls || isLoopbackHost(a.host));
}

// The record an invite text carries, unchecked; null when it is cut or garbled.
function decodeInvite(text) {
  try {
    let b64 = text.slice('varnel1.'.length).replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bytes = Uint8Array.from(atob(b64), ch => ch.charCodeAt(0));
    return recordOf(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch (e) {
    return null;
  }
}

function parseInvite(text) {
  const short = /^([A-Za-z0-9]{4})-?([A-Za-z0-9]{4})$/.exec(text);
  if (short) return { u: HOME_SERVER.url, p: HOME_SERVER.pin, c: (short[1] + '-' + short[2]).toUpperCase() };
  if (!text.startsWith('varnel1.')) return null;
  const inv = decodeInvite(text);
  // Each field is text (a pin of another kind would stop the start for good); nothing else is kept.
  const pin = inv && inv.p !== undefined && inv.p !== null ? inv.p : '';
  if (inv && typeof inv.u === 'string' && typeof inv.c === 'string' && typeof pin === 'string' && acceptableAddress(inv.u)) {
    return { u: inv.u, p: pin, c: inv.c };
  }
  return false;
}

// Why an invite that parseInvite refused was refused, in the user's words: an
// unencrypted server elsewhere has its own, so a whole invite is not taken for a cut one.
function inviteRefusal(text) {
  const inv = text.startsWith('varnel1.') ? decodeInvite(text) : null;
  const a = inv && typeof inv.u === 'string' ? wsAddress(inv.u) : null;
  return a && !a.tls && !isLoopbackHost(a.host) ? t('conn.invite.plain') : t('conn.invite.bad');
}

// The invite's refusal in the user's words, from the server's detail.
function inviteWhy(detail) {
  let m = /already used on (\S+?), by employee (.+)$/.exec(detail);
  if (m) return t('inv.usedBy', { d: m[1], n: m[2] });
  m = /already used on (\S+)/.exec(detail);
  if (m) return t('inv.used', { d: m[1] });
  if (detail.includes('no such invite')) return t('inv.unknown');
  if (detail.includes('invite expired on')) {
    const at = detail.indexOf('this invite expired');
    return serverText(detail.slice(at < 0 ? detail.indexOf('invite expired on') : at));
  }
  return t('inv.refused');
}

// A short code that belongs to another company server comes back with that
// server's whole invite; the identity being registered stays.
function movedTo(c, detail) {
  const at = detail.indexOf('another server: ');
  if (at < 0) return false;
  const text = detail.slice(at + 'another server: '.length).trim().split(/\s/)[0];
  const inv = parseInvite(text);
  if (!inv || inv.u === c.url) return false;
  c.url = inv.u;
  c.pin = inv.p || '';
  c.invite = inv.c;
  delete c.pending;
  savePrefs();
  line(t('inv.moved'));
  disconnect().then(connect);
  return true;
}

// ---- starting and stopping the device loop

async function connect() {
  const c = activeConn();
  forgetUsage();
  const url = (c.url || '').trim();
  if (!url || url === 'wss://') {
    line(t('conn.needInvite'));
    if (settingsOpen) renderSettings();
    return;
  }
  try {
    await invoke('start', {
      url,
      invite: c.invite || '',
      root: (c.root || '').trim(),
      pin: (c.pin || '').trim(),
      wait: Number(prefs.wait) || 15,
      profile: c.profile || '',
    });
    running = true;
    paused = false;
    prefs.connected = true;
    if (c.invite) c.pending = c.invite;
    delete c.invite;
    delete c.inviteText;
    savePrefs();
  } catch (err) {
    line('start: ' + err);
    if (String(err).includes('already running')) running = true;
  }
  if (settingsOpen) renderSettings();
}

// The device loop outlives a reload of the page: the start-up adopts it.
function adoptLoop() {
  running = true;
  if (settingsOpen) renderSettings();
}

async function togglePause() {
  paused = !paused;
  await invoke(paused ? 'pause' : 'resume', {}).catch(() => {});
}

async function disconnect() {
  prefs.connected = false;
  savePrefs();
  await invoke('stop', {}).catch(() => {});
  running = false;
  setStatus('stopped');
}

function onStatus(payload) {
  const text = String(payload);
  const bar = text.indexOf('|');
  const state = bar < 0 ? text : text.slice(0, bar);
  const detail = bar < 0 ? '' : text.slice(bar + 1);
  if (detail) line(detail);
  if (state === 'stopped') running = false;

  const c = activeConn();
  if (state === 'online' && c.needInvite) {
    delete c.needInvite;
    savePrefs();
  }

  if (state === 'online' && (c.pending || c.prevProfile !== undefined || c.from)) {
    // The identity is registered.
    if (c.pending) c.invites = [...(Array.isArray(c.invites) ? c.invites : []), c.pending].slice(-10);
    delete c.pending;
    delete c.prevProfile;
    delete c.from;
    savePrefs();
  } else if (state === 'error' && detail.includes('unknown device — this invite is for another server') && movedTo(c, detail)) {
    return; // the reconnection reports its own status
  } else if (state === 'error' && detail.includes('invite is required to register') && !c.from) {
    // The server no longer knows this computer: retrying cannot help.
    const told = c.needInvite === true;
    c.needInvite = true;
    savePrefs();
    disconnect();
    if (!told) {
      line(t('conn.lost'));
      openSettings('connection');
      tell(t('conn.lost'));
    } else if (settingsOpen) {
      renderSettings();
    }
    return;
  } else if (state === 'error' && detail.includes('unknown device') && c.from) {
    // An account just added that the server would not register.
    prefs.connections = prefs.connections.filter(x => x !== c);
    savePrefs();
    const why = inviteWhy(detail) + ' ' + t('sw.backTo');
    line(why);
    tell(why);
    const back = prefs.connections.find(x => x.id === c.from) || prefs.connections[0];
    switchAccount(back.id);
  } else if (state === 'error' && detail.includes('unknown device') && c.profile) {
    // A fresh identity the server would not register: back to the one before.
    c.profile = c.prevProfile || '';
    delete c.prevProfile;
    delete c.pending;
    savePrefs();
    const why = inviteWhy(detail) + ' ' + t('conn.backTo');
    line(why);
    if (settingsOpen) setSettingsError(why);
    // The error shows (and notifies) first; the retry reports its own states.
    disconnect().then(connect);
  }
  setStatus(state);
}

function onMember(payload) {
  const m = recordOf(payload);
  if (!m || typeof m.name !== 'string' || !m.name) return;
  const c = activeConn();
  if (m.name === c.name) return;
  c.name = m.name;
  savePrefs();
  const heading = document.querySelector('#msgs > .empty h2');
  if (heading) heading.textContent = greeting();
  drawAccount();
  if (settingsOpen) renderSettings();
}

// The server's new address applies from the next connection. It never turns
// a TLS address into plain ws.
function onEndpoint(payload) {
  const n = recordOf(payload);
  if (!n || typeof n.url !== 'string' || !n.url) return;
  const c = activeConn();
  if (n.url === c.url || !acceptableAddress(n.url)) return;
  const was = wsAddress(c.url);
  if (was && was.tls && !wsAddress(n.url).tls) return;
  line(t('conn.moved'));
  c.url = n.url;
  if (typeof n.pin === 'string' && n.pin) c.pin = n.pin;
  savePrefs();
}

function onPolicy(payload) {
  const p = recordOf(payload);
  if (!p || typeof p.network !== 'boolean') return;
  adminNet = p.network;
  if (settingsOpen && currentTab === 'permissions') renderSettings();
}

// ---- the Claude sign-in reminder

function loginDaysLeft(account) {
  if (!account || !account.logged_in || !account.login_expires_at) return null;
  return Math.floor((Number(account.login_expires_at) * 1000 - Date.now()) / 86400000);
}

function loginReminder(account) {
  const days = loginDaysLeft(account);
  if (days === null || days > 10 || storeGet('loginNoteDay') === todayKey()) return;
  storeSet('loginNoteDay', todayKey());
  const note = el('div', 'note');
  note.textContent = days < 0 ? t('acct.loginGone') : t('acct.loginSoon', { n: days });
  add(note);
}

// ---- load-time work

listen('varnel-log', e => line(e.payload));
listen('varnel-status', e => onStatus(e.payload));
listen('varnel-member', e => onMember(e.payload));
listen('varnel-endpoint', e => onEndpoint(e.payload));
listen('varnel-policy', e => onPolicy(e.payload));

// The computer slept or the page was frozen: let the device test its link
// and cut a reconnect wait short.
const networkBack = () => invoke('network_back', {}).catch(() => {});
let lastTick = Date.now();
setInterval(() => {
  const now = Date.now();
  if (now - lastTick > 30000) networkBack();
  lastTick = now;
}, 10000);
window.addEventListener('online', networkBack);

// The stored switches go to the desktop application at every load, before
// the privacy gate, in this order and without waiting.
invoke('set_consent', { mode: prefs.consent }).catch(err => line('permissions: ' + err));
invoke('set_hooks', { on: prefs.hooks === true }).catch(() => {});
invoke('set_network', { allowed: prefs.net }).catch(err => line('network: ' + err));
invoke('set_consent_deny', { on: prefs.denyAsk === true }).catch(() => {});
invoke('set_writes_in_folder', { on: prefs.writesInFolder === true }).catch(() => {});
invoke('set_keep_running', { on: prefs.keepRunning }).catch(() => {});
invoke('set_mcp', { servers: (Array.isArray(prefs.mcp) ? prefs.mcp : []).filter(m => m && !m.off) })
  .catch(err => line('mcp: ' + err));
