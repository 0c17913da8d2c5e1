// The settings page: the tab column, the pane one tab draws at a time, the
// shared builders of rows and controls, and the general, connection and
// permissions tabs. Everything it changes lives in prefs and is saved at
// once; switches the desktop application also needs are pushed as they change.

let settingsOpen = false;
let currentTab = 'general';
let settingsError = ''; // shown at the top of the pane until a tab click or the next operation

// The tabs in the column's order; each part registers the drawing of its
// own with settingsTab and is given the pane.
const TABS = ['general', 'connection', 'permissions', 'mcp', 'notify', 'display', 'shortcuts', 'snippets',
  'schedules', 'claude', 'plugins', 'instructions', 'account', 'subscription', 'support', 'backup', 'usage'];

function setSettingsError(text) {
  settingsError = text;
}

function settingsShows(...tabs) {
  return settingsOpen && tabs.includes(currentTab);
}

// Redraws the pane when it shows one of the tabs, or any tab without one.
function redrawIf(...tabs) {
  if (tabs.length ? settingsShows(...tabs) : settingsOpen) renderSettings();
}

function openSettings(tab) {
  settingsOpen = true;
  if (tab) currentTab = tab;
  E('settingsview').classList.add('show');
  E('chatview').classList.add('hide');
  renderSettings();
  drawRail();
}

function closeSettings() {
  settingsOpen = false;
  E('settingsview').classList.remove('show');
  E('chatview').classList.remove('hide');
  drawRail();
}

function renderSettings() {
  for (const b of E('snav').querySelectorAll('[data-tab]')) b.classList.toggle('cur', b.dataset.tab === currentTab);
  const pane = E('spane');
  pane.replaceChildren();
  if (settingsError) pane.append(el('div', 'note err', escHtml(settingsError)));
  const draw = settingsTabs.get(currentTab);
  if (draw) draw(pane);
  applyI18n(pane);
}

// A client message for the server; answers arrive later as events. A failure
// is shown at the top of the pane; `failed`, when given, runs first with the
// text, so the tab can clear its own busy state before the redraw. Answers a
// promise of whether the message was queued.
function send(msg, failed) {
  return serverSend(msg).then(() => true, err => {
    const text = serverText(String(err));
    // Optional: a tab that keeps no busy state passes none.
    if (typeof failed === 'function') failed(text);
    settingsError = text;
    renderSettings();
    return false;
  });
}

function row(title, detail, control) {
  const box = el('div', 'setting');
  const what = el('div', 'what');
  const b = el('b');
  b.textContent = title;
  what.append(b);
  if (detail) {
    const small = el('small');
    small.textContent = detail;
    what.append(small);
  }
  box.append(what);
  if (control) box.append(control);
  return box;
}

// [value, label] pairs, shown through the page's own drop-down.
function select(options, value, onChange) {
  const sel = el('select');
  for (const [v, label] of options) {
    const o = el('option');
    o.value = v;
    o.textContent = label;
    sel.append(o);
  }
  sel.value = value;
  sel.addEventListener('change', () => onChange(sel.value));
  return ownSelect(sel, false);
}

function check(value, onChange) {
  const box = el('input');
  box.type = 'checkbox';
  box.checked = !!value;
  box.addEventListener('change', () => onChange(box.checked));
  return box;
}

function heading(key) {
  const h = el('h2');
  h.textContent = t(key);
  return h;
}

function setButton(key, cls, onClick) {
  const b = el('button', cls || '');
  b.type = 'button';
  b.textContent = t(key);
  b.addEventListener('click', onClick);
  return b;
}

const setHint = (key, cls) => {
  const d = el('div', cls || 'hint');
  if (key) d.textContent = t(key);
  return d;
};

// ---- general

function generalTab(pane) {
  const toggle = (key, after) => check(prefs[key], v => {
    prefs[key] = v;
    savePrefs();
    if (after) after(v);
  });
  pane.append(
    // Each language in its own name, never translated.
    row(t('gen.lang'), '', select([['zh', '中文'], ['fr', 'Français'], ['en', 'English']], prefs.lang, v => {
      prefs.lang = v;
      savePrefs();
      applyLook();
      drawList();
      drawQuota();
      renderSettings();
    })),
    row(t('gen.theme'), '', select([['system', t('gen.theme.system')], ['light', t('gen.theme.light')], ['dark', t('gen.theme.dark')]], prefs.theme, v => {
      prefs.theme = v;
      savePrefs();
      applyLook();
    })),
    row(t('gen.editor'), t('gen.editor.hint'), select(EDITORS.map(([v, l]) => [v, l || t('ed.system')]),
      prefs.editor || 'vscode', v => {
        prefs.editor = v;
        savePrefs();
      })),
    row(t('gen.keep'), t('gen.keep.d'), toggle('keepRunning', v => invoke('set_keep_running', { on: v }).catch(() => {}))),
    row(t('gen.auto'), t('gen.auto.d'), toggle('autoConnect')),
    row(t('gen.privacy'), t('gen.privacy.d'), setButton('gen.privacy.open', '', () => showPrivacy(LANG))),
    row(t('report.title'), t('report.d'), setButton('report.open', '', () => reportDialog())),
    row(t('gen.quota'), t('gen.quota.d'), toggle('quotaNearComposer', () => { drawQuota(); })),
    row(t('gen.autoUpdate'), t('gen.autoUpdate.d'), toggle('autoUpdate')),
  );
}

// ---- connection

// What the connection tab shows, to tell whether a repeated status changed it.
let connTabDrawn = '';
function connTabState() {
  return JSON.stringify([prefs.connections, prefs.active, prefs.wait, running, paused, showServer, settingsError, LANG]);
}

// The invite box shows while the connection takes an invite: no server yet,
// an invite no start has taken, or a server that forgot this computer.
function takesInvite(c) {
  const url = c.url || '';
  return !url || url === 'wss://' || !!c.invite || c.needInvite === true;
}

// A connection's text field; a change stores the trimmed value.
function connField(c, prop, placeholder) {
  const input = el('input');
  input.type = 'text';
  input.spellcheck = false;
  input.value = c[prop] || '';
  if (placeholder) input.placeholder = placeholder;
  input.addEventListener('change', () => {
    c[prop] = input.value.trim();
    savePrefs();
    syncFolders();
    drawFolder();
  });
  return input;
}

function gridRow(grid, key, field) {
  const label = el('label');
  label.textContent = t(key);
  grid.append(label, field);
}

// A pasted invite: a new invite is a new device key on this computer; the
// same one pasted again keeps the identity it registered, and the identity
// from before the first paste waits in prevProfile until the new one signs in.
function inviteChanged(c, text, note) {
  const cleaned = text.replace(/\s+/g, '');
  const inv = parseInvite(cleaned);
  if (inv === false) {
    note.className = 'hint status-err';
    note.textContent = inviteRefusal(cleaned);
    return;
  }
  const code = inv ? inv.c : cleaned;
  if (code && !(Array.isArray(c.invites) && c.invites.includes(code))) {
    if (c.prevProfile === undefined) c.prevProfile = c.profile || '';
    c.profile = 'p' + Date.now();
  }
  if (inv) {
    c.url = inv.u;
    c.pin = inv.p || '';
    c.invite = inv.c;
    c.inviteText = cleaned;
    note.className = 'hint status-ok';
    note.textContent = t('conn.invite.ok');
  } else {
    c.invite = cleaned;
    delete c.inviteText;
    note.className = 'hint';
    note.textContent = '';
  }
  savePrefs();
}

// Whole seconds from 5 to 600; nothing usable means the default 15.
function clampWait(value) {
  const n = Math.round(Number(value));
  return n ? Math.min(600, Math.max(5, n)) : 15;
}

function connectionRow(c) {
  const cur = c.id === activeConn().id;
  const r = el('div', cur ? 'connrow cur' : 'connrow');
  const name = el('span', 'n');
  name.textContent = cur ? c.name + '（' + t('conn.current') + '）' : c.name;
  const use = setButton('conn.use', 'small', async () => {
    const was = running;
    if (was) await disconnect();
    prefs.active = c.id;
    savePrefs();
    forgetServerState();
    if (was) connect();
    renderSettings();
  });
  use.disabled = cur;
  const rename = setButton('conn.rename', 'small', async () => {
    const v = await askText(t('conn.renameAsk'), c.name);
    if (v === null || !v.trim()) return;
    c.name = v.trim();
    savePrefs();
    renderSettings();
    drawAccount();
  });
  const del = setButton('conn.delete', 'danger small', async () => {
    if (prefs.connections.length < 2) {
      tell(t('conn.needOne'));
      return;
    }
    if (!await askConfirm(t('conn.deleteAsk', { n: c.name }), t('conv.deleteBtn'), true)) return;
    const wasActive = c.id === activeConn().id;
    prefs.connections = prefs.connections.filter(x => x !== c);
    // The device loop is neither stopped nor started.
    if (wasActive) prefs.active = prefs.connections[0].id;
    savePrefs();
    renderSettings();
  });
  r.append(name, use, rename, del);
  return r;
}

function connectionTab(pane) {
  const c = activeConn();
  const list = el('div', 'conns');
  for (const x of prefs.connections) list.append(connectionRow(x));
  pane.append(heading('conn.list'), list,
    setButton('sw.add', 'small', () => { addAccount(); }));

  const grid = el('div', 'grid');
  gridRow(grid, 'conn.name', connField(c, 'name'));
  if (takesInvite(c)) {
    const cell = el('div');
    const area = el('textarea');
    area.rows = 2;
    area.spellcheck = false;
    area.placeholder = 'K7QM-3XPA';
    area.value = c.inviteText || c.invite || '';
    const note = setHint();
    area.addEventListener('change', () => inviteChanged(c, area.value, note));
    cell.append(area, note);
    gridRow(grid, 'conn.invite', cell);
  }
  gridRow(grid, 'conn.root', connField(c, 'root', t('conn.root.ph')));
  pane.append(heading('conn.current'), grid);

  if (showServer) {
    const more = el('details');
    const summary = el('summary', 'hint');
    summary.textContent = t('conn.advanced');
    const g = el('div', 'grid');
    gridRow(g, 'conn.url', connField(c, 'url'));
    gridRow(g, 'conn.pin', connField(c, 'pin'));
    more.append(summary, g);
    pane.append(more);
  }

  const acts = el('div', 'row');
  acts.append(running ? setButton('conn.disconnect', '', () => disconnect()) : setButton('conn.connect', '', () => connect()));
  if (running) {
    acts.append(setButton(paused ? 'conn.resume' : 'conn.pause', 'ghost', async () => {
      await togglePause();
      renderSettings();
    }));
  }
  pane.append(acts, setHint('conn.hint'));

  const wait = el('input');
  wait.type = 'number';
  wait.min = '5';
  wait.max = '600';
  wait.value = String(prefs.wait);
  wait.addEventListener('change', () => {
    prefs.wait = clampWait(wait.value);
    wait.value = String(prefs.wait);
    savePrefs();
  });
  pane.append(row(t('conn.wait'), t('conn.wait.d'), wait));

  const log = el('section', 'log');
  log.id = 'connlog';
  log.textContent = logLines.join('\n');
  pane.append(heading('conn.log'), log);
  // Reading the height lays out the whole page; an empty log has nothing to scroll.
  if (logLines.length) log.scrollTop = log.scrollHeight;
  connTabDrawn = connTabState();
}

// ---- permissions

function permissionsTab(pane) {
  // The switch is stored whatever the desktop application answers.
  const pushed = (key, push, redraw = true) => check(prefs[key], async v => {
    prefs[key] = v;
    savePrefs();
    await push(v).catch(() => {});
    if (redraw) renderSettings();
  });
  if (cloudOn()) {
    pane.append(row(t('perm.askCloud'), t('perm.askCloud.d'), check(prefs.askFirst, v => {
      prefs.askFirst = v;
      savePrefs();
      drawPermMode();
    })));
  }
  const modes = [['skip', t('perm.skip')], ['exec', t('perm.exec')], ['all', t('perm.all')]];
  pane.append(row(t('perm.mode'), t('perm.mode.d'), select(modes, prefs.consent, async mode => {
    try {
      await invoke('set_consent', { mode });
      prefs.consent = mode;
      savePrefs();
      drawPermMode();
    } catch (err) {
      // Shown as the device said it; the redraw puts the stored mode back.
      setSettingsError(String(err));
      renderSettings();
    }
  })));
  pane.append(row(t('perm.deny'), t('perm.deny.d'), pushed('denyAsk', v => invoke('set_consent_deny', { on: v }))));
  pane.append(row(t('perm.folder'), t('perm.folder.d'), pushed('writesInFolder', v => invoke('set_writes_in_folder', { on: v }))));
  const blocked = adminNet === false ? ' ' + t('perm.netAdmin') : !prefs.net ? ' ' + t('perm.netMine') : '';
  pane.append(row(t('perm.net'), t('perm.net.d') + blocked, pushed('net', v => invoke('set_network', { allowed: v }))));
  pane.append(row(t('perm.hooks'), t('perm.hooks.d'), pushed('hooks', v => invoke('set_hooks', { on: v }), false)));
}

// ---- load-time work: the tab buttons, once

settingsTab('general', generalTab);
settingsTab('connection', connectionTab);
settingsTab('permissions', permissionsTab);
for (const name of TABS) {
  const b = el('button');
  b.type = 'button';
  b.dataset.tab = name;
  b.dataset.i18n = 'set.' + name;
  b.textContent = t('set.' + name);
  b.addEventListener('click', () => {
    currentTab = name;
    settingsError = '';
    renderSettings();
  });
  E('snav').append(b);
}
E('opensettings').addEventListener('click', () => (settingsOpen ? closeSettings() : openSettings()));
E('closesettings').addEventListener('click', closeSettings);
