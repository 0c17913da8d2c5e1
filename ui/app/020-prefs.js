// Preferences and looks: everything the window remembers on this computer, in
// one record under the local-storage key varnel-prefs, changed in place by
// every part of the page and written whole by savePrefs.

// Local storage that cannot be read or written counts as empty and the write
// as lost: the page works on with what it has in memory.
function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storeSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) { /* kept in memory until the page reloads */ }
}

const STAT_FIELDS = ['tokens', 'time', 'requests', 'input', 'output', 'cacheRead', 'cacheWrite', 'cost'];
const BAR_FIELDS = ['turns', 'steps', 'tokens', 'cost'];
const ACTIONS = ['newSession', 'find', 'settings', 'toggleSide', 'togglePanel', 'zoomIn', 'zoomOut', 'zoomReset', 'help'];
const KEY_DEFAULTS = {
  newSession: 'Mod+KeyN',
  find: 'Mod+KeyF',
  settings: 'Mod+Comma',
  toggleSide: 'Mod+KeyB',
  togglePanel: 'Mod+KeyJ',
  zoomIn: 'Mod+Equal',
  zoomOut: 'Mod+Minus',
  zoomReset: 'Mod+Digit0',
  help: 'Mod+Slash',
};
const ACCENTS = ['#e5702a', '#2563eb', '#7c3aed', '#0d9488', '#16a34a', '#db2777', '#dc2626', '#64748b'];

// What choosing a look copies into the preferences; keys it leaves out stay.
const LOOKS = {
  cloud: { rail: false, tabsOn: false, projList: false, accent: '', theme: 'dark' },
  official: { rail: false, tabsOn: false, projList: false, accent: '', glass: false },
  workbench: { rail: true, tabsOn: true, projList: true, accent: '#2563eb', glass: false },
  starry: { rail: true, tabsOn: true, projList: true, accent: '#60a5fa', theme: 'dark' },
};
const DARK_LOOKS = ['cloud', 'starry'];

function prefDefaults() {
  return {
    lang: 'zh',
    theme: 'system',
    keepRunning: false,
    autoConnect: true,
    quotaNearComposer: false,
    connections: [{ id: 'c1', name: 'Quarn Cloud', url: HOME_SERVER.url, pin: HOME_SERVER.pin, root: '' }],
    active: 'c1',
    wait: 15,
    connected: false,
    consent: 'skip',
    net: true,
    notify: { enabled: true, sound: true, chime: true, done: true, failed: true, approval: true, question: true, connection: true },
    view: 'standard',
    stats: { enabled: false, fields: { tokens: true, time: true, requests: true } },
    sessionBar: { enabled: false, fields: { turns: true, steps: true, tokens: true, cost: true } },
    shortcuts: { enabled: true, keys: {} },
    model: '',
    effort: '',
    zoom: 1,
    autoUpdate: true,
    pinned: [],
    editor: 'vscode',
    mcp: [],
    folders: [],
    lastFolder: '',
    panel: false,
    panelWidth: 400,
    snippets: [],
    codeWrap: false,
    hooks: false,
    schedules: [],
  };
}

function loadPrefs() {
  const defaults = prefDefaults();
  let p = recordOf(storeGet('varnel-prefs'));
  if (!isRecord(p)) {
    // First start of this version: take over what the earlier window kept.
    // Those keys are only read, never written or removed.
    p = prefDefaults();
    const conn = recordOf(storeGet('varnel-conn'));
    if (isRecord(conn)) {
      const c = p.connections[0];
      if (conn.url) c.url = conn.url;
      c.pin = conn.pin || HOME_SERVER.pin;
      c.root = conn.root || '';
      p.connected = Boolean(conn.auto);
    }
    p.consent = storeGet('varnel-consent') ?? 'skip';
    p.net = storeGet('varnel-net') !== 'off';
    p.model = storeGet('varnel-model') ?? '';
    p.effort = storeGet('varnel-effort') ?? '';
  }
  // A stored false, 0 or "" stays: only what is missing takes its default.
  for (const key of Object.keys(defaults)) {
    if (p[key] === undefined) p[key] = defaults[key];
  }
  // One level deep: a stored `fields` or `keys` replaces the default one whole.
  for (const key of ['notify', 'stats', 'sessionBar', 'shortcuts']) {
    p[key] = Object.assign({}, defaults[key], isRecord(p[key]) ? p[key] : {});
  }
  if (p.look === undefined) {
    p.themeBefore = p.theme;
    p.look = 'cloud';
    p.theme = 'dark';
    storeSet('varnel-prefs', JSON.stringify(p));
  }
  // Earlier versions kept one project folder per connection; the next save
  // stores what this finds.
  const active = Array.isArray(p.connections) ? p.connections.find(c => c && c.id === p.active) : undefined;
  if (Array.isArray(p.folders)) {
    if (active && active.root && !p.folders.includes(active.root)) p.folders.unshift(active.root);
    if (!p.lastFolder && p.folders.length) p.lastFolder = p.folders[0];
  }
  return p;
}

function savePrefs() {
  storeSet('varnel-prefs', JSON.stringify(prefs));
}

function activeConn() {
  return prefs.connections.find(c => c.id === prefs.active) || prefs.connections[0];
}

// The text colour on the accent follows the accent's relative luminance.
function applyAccent() {
  const root = document.documentElement.style;
  for (const name of ['--accent', '--accentfg', '--accentsoft']) root.removeProperty(name);
  const accent = typeof prefs.accent === 'string' && /^#[0-9a-f]{6}$/i.test(prefs.accent) ? prefs.accent : '';
  if (!accent) return;
  const linear = v => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const [r, g, b] = [1, 3, 5].map(i => linear(parseInt(accent.slice(i, i + 2), 16) / 255));
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  root.setProperty('--accent', accent);
  root.setProperty('--accentfg', luminance > 0.4 ? '#1b1a18' : '#ffffff');
  root.setProperty('--accentsoft', accent + '1f');
}

function applyGlass() {
  const body = document.body.classList;
  body.toggle('starry', prefs.look === 'starry');
  body.toggle('cloud', prefs.look === 'cloud');
  body.toggle('glass', prefs.look === 'starry' || (isMac && prefs.glass === true));
  const op = Number(prefs.glassOp) || 78;
  document.documentElement.style.setProperty('--glassop', Math.min(100, Math.max(40, op)) + '%');
}

function applyLook() {
  setLang(prefs.lang);
  document.documentElement.dataset.theme = prefs.theme;
  applyAccent();
  applyGlass();
  document.body.style.zoom = prefs.zoom;
  document.body.classList.toggle('wrapcode', prefs.codeWrap === true);
  applyI18n();
}

function setLook(name) {
  if (!Object.hasOwn(LOOKS, name)) return;
  const dark = DARK_LOOKS.includes(name);
  const wasDark = DARK_LOOKS.includes(prefs.look);
  if (dark && !wasDark) prefs.themeBefore = prefs.theme;
  if (!dark && wasDark && prefs.themeBefore) {
    prefs.theme = prefs.themeBefore;
    delete prefs.themeBefore;
  }
  prefs.look = name;
  Object.assign(prefs, LOOKS[name]);
  savePrefs();
  applyLook();
  drawRail();
  drawList();
}

// The notice board: the company's notices, polled through the shell since
// the page has no network of its own. Each is shown as text, never markup.
let notices = [];

function noticeId(n) {
  return n.id;
}

function noticeText(n) {
  if (typeof n.text[LANG] === 'string') return n.text[LANG];
  return typeof n.text.zh === 'string' ? n.text.zh : '';
}

function pollNotices() {
  if (!NOTICE_URL) return;
  invoke('seats', { url: NOTICE_URL }).then(doc => {
    if (!isRecord(doc) || !Array.isArray(doc.notices)) return;
    notices = doc.notices.filter(n => isRecord(n) && isRecord(n.text) && typeof n.text.zh === 'string');
    drawNoticeBtn();
  }, () => {});
}

function drawNoticeBtn() {
  const seen = Array.isArray(prefs.seenNotices) ? prefs.seenNotices : [];
  E('noticebtn').hidden = notices.length === 0;
  E('ndot').hidden = !notices.some(n => !seen.includes(noticeId(n)));
}

function showNotices() {
  const box = el('div', 'notices');
  if (!notices.length) box.textContent = t('notice.none');
  for (const n of notices) {
    const item = el('div');
    const when = el('div', 'when');
    when.textContent = new Date(Number(n.at) * 1000).toLocaleDateString(locale());
    const text = el('div');
    text.textContent = noticeText(n);
    item.append(when, text);
    box.append(item);
  }
  prefs.seenNotices = notices.map(noticeId);
  savePrefs();
  drawNoticeBtn();
  dialog(t('notice.title'), box, [{ label: t('dlg.ok'), cls: 'primary', value: true }]);
}

let prefs = loadPrefs();
applyLook();
E('noticebtn').addEventListener('click', showNotices);
pollNotices();
setInterval(pollNotices, 10 * 60 * 1000);
