// The tabs that change only the window itself (notifications, display,
// shortcuts) and the document-wide key handler that records and runs the
// shortcuts. Every change lives in prefs and is saved at once.

let recording = null; // the action whose new combination is awaited

const MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'Meta'];

// A key-down as a stored combination. "Mod" is Command on macOS and Ctrl
// elsewhere, so a stored set of keys works on both; "Meta" exists only
// where it is not already Mod.
function comboOf(e) {
  if (MODIFIER_KEYS.includes(e.key)) return null;
  const parts = [];
  if (isMac ? e.metaKey : e.ctrlKey) parts.push('Mod');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (!isMac && e.metaKey) parts.push('Meta');
  parts.push(e.code);
  return parts.join('+');
}

const KEY_SIGNS = { Comma: ',', Equal: '=', Minus: '-', Slash: '/', Period: '.', Backquote: '`' };

function showCombo(combo) {
  if (!combo) return t('sc.none');
  const parts = String(combo).split('+').map(p => {
    if (p === 'Mod') return isMac ? '⌘' : 'Ctrl';
    if (p === 'Alt') return isMac ? '⌥' : 'Alt';
    if (p === 'Shift') return isMac ? '⇧' : 'Shift';
    const bare = p.replace(/^(Key|Digit)/, '');
    return Object.hasOwn(KEY_SIGNS, bare) ? KEY_SIGNS[bare] : bare;
  });
  return parts.join(isMac ? '' : '+');
}

function keyFor(action) {
  const keys = isRecord(prefs.shortcuts.keys) ? prefs.shortcuts.keys : {};
  return Object.hasOwn(keys, action) ? keys[action] : KEY_DEFAULTS[action];
}

function setZoom(z) {
  prefs.zoom = z;
  savePrefs();
  document.body.style.zoom = z;
}

const zoomNow = () => Number(prefs.zoom) || 1;
const twoPlaces = n => Math.round(n * 100) / 100;

const ACTION_RUN = {
  newSession: () => { newConversation(); },
  find: () => openFind(),
  settings: () => (settingsOpen ? closeSettings() : openSettings()),
  toggleSide: () => E('side').classList.toggle('hidden'),
  togglePanel: () => { togglePanel(); },
  zoomIn: () => setZoom(Math.min(2, twoPlaces(zoomNow() + 0.1))),
  zoomOut: () => setZoom(Math.max(0.6, twoPlaces(zoomNow() - 0.1))),
  zoomReset: () => setZoom(1),
  help: () => showShortcuts(),
};

function showShortcuts() {
  const box = el('div', 'keys');
  const keyLine = (label, keys) => {
    const r = el('div', 'keyrow');
    const what = el('span');
    what.textContent = label;
    const k = el('kbd');
    k.textContent = keys;
    const holder = el('span');
    holder.append(k);
    r.append(what, holder);
    box.append(r);
  };
  for (const a of ACTIONS) keyLine(t('sc.' + a), showCombo(keyFor(a)));
  for (const [key, keys] of [['help.send', 'Enter'], ['help.newline', 'Shift+Enter'], ['help.stop', 'Esc'], ['help.last', '↑'],
    ['help.slash', '/'], ['help.at', '@'], ['help.snip', ';']]) keyLine(t(key), keys);
  keyLine(t('help.editor'), (isMac ? '⌘' : 'Ctrl') + ' + ' + t('help.click'));
  dialog(t('help.title'), box, [{ label: t('dlg.ok'), cls: 'primary', value: true }]);
}

function redrawShortcuts() {
  if (settingsOpen && currentTab === 'shortcuts') renderSettings();
}

document.addEventListener('keydown', e => {
  if (recording) {
    if (e.key === 'Escape') {
      recording = null;
      redrawShortcuts();
      return;
    }
    if (MODIFIER_KEYS.includes(e.key)) return;
    e.preventDefault();
    if (!isRecord(prefs.shortcuts.keys)) prefs.shortcuts.keys = {};
    prefs.shortcuts.keys[recording] = e.key === 'Backspace' ? '' : comboOf(e);
    recording = null;
    savePrefs();
    redrawShortcuts();
    return;
  }
  if (!prefs.shortcuts.enabled) return;
  const combo = comboOf(e);
  if (!combo) return;
  const action = ACTIONS.find(a => keyFor(a) && keyFor(a) === combo);
  if (!action) return;
  e.preventDefault();
  ACTION_RUN[action]();
});

// ---- notifications

function notifyTab(pane) {
  const n = prefs.notify;
  const sw = (key, after) => check(n[key], v => {
    n[key] = v;
    savePrefs();
    if (after) after(v);
  });
  pane.append(
    row(t('ntf.enabled'), t('ntf.enabled.d'), sw('enabled')),
    row(t('ntf.chime'), t('ntf.chime.d'), sw('chime', v => { if (v) chime(false); })),
    row(t('ntf.sound'), '', sw('sound')),
    row(t('ntf.done'), '', sw('done')),
    row(t('ntf.failed'), '', sw('failed')),
    row(t('ntf.approval'), '', sw('approval')),
    row(t('ntf.question'), t('ntf.question.d'), sw('question')),
    row(t('ntf.connection'), '', sw('connection')),
  );
}

// ---- display

const ACCENT_DEFAULT = '#e5702a';

function reopenConv() {
  if (current) openConv(current);
}

function displaySwitch(get, set, after) {
  return check(get(), v => {
    set(v);
    savePrefs();
    if (after) after(v);
  });
}

function accentControl() {
  const box = el('div', 'swatches');
  for (const colour of ['', ...ACCENTS]) {
    const b = el('button', (prefs.accent || '') === colour ? 'sw cur' : 'sw');
    b.type = 'button';
    b.style.background = colour || 'conic-gradient(#e5702a 0 50%, #f0823a 0)';
    if (colour) {
      b.title = colour;
    } else {
      b.dataset.i18nTitle = 'disp.accentDefault';
      b.title = t('disp.accentDefault');
    }
    b.addEventListener('click', () => {
      prefs.accent = colour;
      savePrefs();
      applyAccent();
      renderSettings();
    });
    box.append(b);
  }
  const pick = el('input');
  pick.type = 'color';
  pick.value = /^#[0-9a-f]{6}$/i.test(prefs.accent || '') ? prefs.accent : ACCENT_DEFAULT;
  pick.dataset.i18nTitle = 'disp.accentPick';
  pick.title = t('disp.accentPick');
  // Live while moving; stored for good only when the choice is made.
  pick.addEventListener('input', () => {
    prefs.accent = pick.value;
    applyAccent();
  });
  pick.addEventListener('change', () => {
    prefs.accent = pick.value;
    savePrefs();
    applyAccent();
    renderSettings();
  });
  box.append(pick);
  return box;
}

function fieldRows(pane, fields, store, after) {
  for (const f of fields) {
    pane.append(row(t('stat.' + f), '', check(store.fields && store.fields[f], v => {
      store.fields = isRecord(store.fields) ? store.fields : {};
      store.fields[f] = v;
      savePrefs();
      after();
    })));
  }
}

function display(pane) {
  pane.append(heading('look.title'));
  const looks = el('div', 'looks');
  for (const name of Object.keys(LOOKS)) {
    const b = el('button', 'look look-' + name + (prefs.look === name ? ' cur' : ''));
    b.type = 'button';
    const pv = el('span', 'pv');
    pv.append(el('i'), el('i'), el('i'));
    const title = el('b');
    title.textContent = t('look.' + name);
    const d = el('small');
    d.textContent = t('look.' + name + 'D');
    b.append(pv, title, d);
    b.addEventListener('click', () => {
      setLook(name);
      renderSettings();
    });
    looks.append(b);
  }
  pane.append(looks);
  pane.append(row(t('disp.accent'), t('disp.accentD'), accentControl()));
  pane.append(row(t('disp.rail'), t('disp.railD'), displaySwitch(() => prefs.rail !== false, v => { prefs.rail = v; },
    () => { drawRail(); })));
  pane.append(row(t('disp.tabs'), t('disp.tabsD'), displaySwitch(() => prefs.tabsOn !== false, v => { prefs.tabsOn = v; },
    () => { drawTabs(); })));
  pane.append(row(t('disp.projList'), t('disp.projListD'), displaySwitch(() => prefs.projList !== false, v => { prefs.projList = v; },
    () => { drawList(); })));
  if (isMac && prefs.look !== 'starry') {
    pane.append(row(t('disp.glass'), t('disp.glassD'), displaySwitch(() => prefs.glass === true, v => { prefs.glass = v; },
      () => { applyGlass(); renderSettings(); })));
    if (prefs.glass === true) {
      const op = el('input');
      op.type = 'range';
      op.min = '40';
      op.max = '100';
      op.value = String(Number(prefs.glassOp) || 78);
      op.addEventListener('input', () => {
        prefs.glassOp = Number(op.value);
        applyGlass();
      });
      op.addEventListener('change', () => {
        prefs.glassOp = Number(op.value);
        savePrefs();
      });
      pane.append(row(t('disp.glassOp'), t('disp.glassOpD'), op));
    }
  }

  pane.append(heading('disp.view'));
  for (const v of ['standard', 'expanded']) {
    const radio = el('input');
    radio.type = 'radio';
    radio.name = 'viewmode';
    radio.checked = prefs.view === v;
    radio.addEventListener('change', () => {
      prefs.view = v;
      savePrefs();
      reopenConv();
    });
    pane.append(row(t('disp.' + v), t('disp.' + v + '.d'), radio));
  }
  pane.append(row(t('disp.codeWrap'), t('disp.codeWrap.d'), displaySwitch(() => prefs.codeWrap === true, v => { prefs.codeWrap = v; },
    () => applyLook())));

  pane.append(heading('disp.stats'));
  pane.append(row(t('disp.stats'), t('disp.stats.d'), displaySwitch(() => prefs.stats.enabled, v => { prefs.stats.enabled = v; },
    () => { reopenConv(); renderSettings(); })));
  if (prefs.stats.enabled) fieldRows(pane, STAT_FIELDS, prefs.stats, reopenConv);

  const bar = () => { drawBar(); };
  pane.append(heading('disp.bar'));
  pane.append(row(t('disp.bar'), t('disp.bar.d'), displaySwitch(() => prefs.sessionBar.enabled, v => { prefs.sessionBar.enabled = v; },
    () => { bar(); renderSettings(); })));
  if (prefs.sessionBar.enabled) fieldRows(pane, BAR_FIELDS, prefs.sessionBar, bar);
}

// ---- shortcuts

function shortcuts(pane) {
  pane.append(row(t('sc.enabled'), '', check(prefs.shortcuts.enabled, v => {
    prefs.shortcuts.enabled = v;
    savePrefs();
  })));
  for (const a of ACTIONS) {
    const ctl = el('div', 'row');
    const k = el('span', recording === a ? 'kbd rec' : 'kbd');
    k.dataset.action = a;
    k.textContent = recording === a ? t('sc.press') : showCombo(keyFor(a));
    k.addEventListener('click', () => {
      recording = a;
      renderSettings();
    });
    const reset = setButton('sc.reset', 'small ghost', () => {
      if (isRecord(prefs.shortcuts.keys)) delete prefs.shortcuts.keys[a];
      savePrefs();
      renderSettings();
    });
    ctl.append(k, reset);
    pane.append(row(t('sc.' + a), '', ctl));
  }
}

settingsTab('notify', notifyTab);
settingsTab('display', display);
settingsTab('shortcuts', shortcuts);
