// The local MCP servers tab: the owner's list of servers (prefs.mcp), each
// server's state as the desktop application reports it, restarting one, and
// bringing over servers already set up elsewhere on this computer.

let mcpState = [];    // the last answer of mcp_status or mcp_reconnect
let mcpPoll = null;   // the 2-second poll while the tab shows
let mcpImport = null; // the last import's summary, until the tab is left

const MCP_TOOLS_SHOWN = 40;

// A name as the desktop application keys it; status rows match by this.
function mcpKey(name) {
  return String(name || '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 24);
}

function mcpOn() {
  return (Array.isArray(prefs.mcp) ? prefs.mcp : []).filter(m => m && !m.off);
}

function mcpRow(m) {
  const key = mcpKey(m.name);
  return (Array.isArray(mcpState) ? mcpState : []).find(r => r && mcpKey(r.name) === key) || null;
}

function mcpStateOf(m) {
  if (m.off) return 'off';
  if (!m.command && !m.url) return 'empty';
  const r = mcpRow(m);
  if (!r || r.state === 'connecting') return 'connecting';
  if (r.state === 'ready') return 'ready';
  if (r.state === 'failed') return 'failed';
  return 'connecting';
}

// state -> [dot class, line key, line class]
const MCP_SHOWN = {
  off: ['', 'mcp.disabled', 'hint'],
  empty: ['', 'mcp.unfilled', 'hint'],
  connecting: ['warn', 'mcp.connecting', 'hint'],
  ready: ['ok', 'mcp.ready', 'hint status-ok'],
  failed: ['err', 'mcp.failed', 'hint status-err'],
};

// The servers' states as the desktop application reports them now, kept as
// the last known when it answers a list.
function askMcpState() {
  return invoke('mcp_status', {}).then(v => {
    if (Array.isArray(v)) mcpState = v;
    return v;
  });
}

function mcpRefresh() {
  return invoke('mcp_status', {}).then(v => {
    mcpState = Array.isArray(v) ? v : [];
    if (settingsOpen && currentTab === 'mcp') renderSettings();
  }, () => {});
}

function mcpSave() {
  savePrefs();
  return invoke('set_mcp', { servers: mcpOn() }).then(() => mcpRefresh(), err => {
    setSettingsError(String(err));
    renderSettings();
  });
}

function mcpTick() {
  if (!settingsOpen || currentTab !== 'mcp') {
    clearInterval(mcpPoll);
    mcpPoll = null;
    mcpImport = null;
    return;
  }
  invoke('mcp_status', {}).then(v => {
    if (JSON.stringify(v) === JSON.stringify(mcpState)) return;
    mcpState = Array.isArray(v) ? v : [];
    // A redraw would replace the field being typed in.
    const a = document.activeElement;
    if (a && a.tagName === 'INPUT' && /^(text|search|password|)$/i.test(a.getAttribute('type') || '')) return;
    if (settingsOpen && currentTab === 'mcp') renderSettings();
  }, () => {});
}

async function mcpImportRun() {
  let answer;
  try {
    answer = await invoke('import_mcp', {});
  } catch (err) {
    setSettingsError(String(err));
    renderSettings();
    return;
  }
  const a = isRecord(answer) ? answer : {};
  const keys = new Set(prefs.mcp.map(m => mcpKey(m && m.name)));
  const added = [];
  for (const s of Array.isArray(a.servers) ? a.servers : []) {
    if (!isRecord(s) || keys.has(mcpKey(s.name))) continue;
    keys.add(mcpKey(s.name));
    prefs.mcp.push(s);
    added.push(String(s.name || ''));
  }
  mcpImport = {
    added,
    skipped: Array.isArray(a.skipped) ? a.skipped.map(String) : [],
    found: Array.isArray(a.found) ? a.found.map(String) : [],
  };
  await mcpSave();
  renderSettings();
}

function mcpField(value, phKey, cls, onChange) {
  const input = el('input', cls);
  input.type = 'text';
  input.spellcheck = false;
  input.value = value || '';
  input.dataset.i18nPh = phKey;
  input.placeholder = t(phKey);
  input.addEventListener('change', () => onChange(input.value.trim()));
  return input;
}

function mcpCard(m) {
  const state = mcpStateOf(m);
  const [dotCls, lineKey, lineCls] = MCP_SHOWN[state];
  const r = mcpRow(m);
  const card = el('div', 'mcpcard');
  const head = el('div', 'mcprow');
  const name = mcpField(m.name, 'mcp.name', 'mcpname', v => { m.name = v; mcpSave(); });
  const how = mcpField(m.command || m.url, 'mcp.how', 'mcphow', v => {
    delete m.command;
    delete m.url;
    if (/^https?:\/\//.test(v)) m.url = v;
    else if (v) m.command = v;
    mcpSave();
  });
  const acts = el('span', 'mcpacts');
  const on = check(!m.off, v => {
    if (v) delete m.off;
    else m.off = true;
    mcpSave();
  });
  on.dataset.i18nTitle = 'mcp.enabled';
  on.title = t('mcp.enabled');
  const again = setButton('mcp.reconnect', 'small ghost', async () => {
    again.disabled = true;
    again.textContent = t('mcp.connecting');
    try {
      const v = await invoke('mcp_reconnect', { name: mcpKey(m.name) });
      mcpState = Array.isArray(v) ? v : [];
    } catch (e) { /* the last known state stays */ }
    renderSettings();
  });
  again.disabled = state === 'off' || state === 'empty' || state === 'connecting';
  const del = setButton('conn.delete', 'small danger', () => {
    prefs.mcp = prefs.mcp.filter(x => x !== m);
    mcpSave();
    renderSettings();
  });
  acts.append(on, again, del);
  head.append(el('span', dotCls ? 'dot ' + dotCls : 'dot'), name, how, acts);
  card.append(head);

  const tools = r && Array.isArray(r.tools) ? r.tools : [];
  let text = t(lineKey, { n: tools.length });
  const envCount = isRecord(m.env) ? Object.keys(m.env).length : 0;
  if (envCount) text += ' · ' + t('mcp.env', { n: envCount });
  const status = el('div', lineCls);
  status.textContent = text;
  card.append(status);
  if (state === 'ready' && tools.length) {
    const names = el('div', 'hint mcptools');
    names.textContent = tools.slice(0, MCP_TOOLS_SHOWN).map(String).join(', ');
    card.append(names);
  }
  if (state === 'failed' && r.error) {
    const err = el('pre', 'mcperr');
    // A server's own words may quote its address with a key, or a token.
    err.textContent = hideSecrets(String(r.error));
    card.append(err);
  }
  return card;
}

function mcpTab(pane) {
  if (!Array.isArray(prefs.mcp)) prefs.mcp = [];
  pane.append(setHint('mcp.intro'));
  for (const m of prefs.mcp) if (isRecord(m)) pane.append(mcpCard(m));

  const acts = el('div', 'row');
  acts.append(
    setButton('mcp.add', 'small ghost', () => {
      prefs.mcp.push({ name: 'unity', command: '' });
      savePrefs();
      renderSettings();
    }),
    setButton('mcp.import', 'small', () => mcpImportRun()),
  );
  pane.append(acts);

  if (mcpImport) {
    if (!mcpImport.found.length) {
      pane.append(setHint('mcp.noConfig'));
    } else if (mcpImport.added.length) {
      const d = setHint('', 'hint status-ok');
      d.textContent = t('mcp.imported', { n: mcpImport.added.length, list: mcpImport.added.map(shownName).join(', ') });
      pane.append(d);
    } else {
      pane.append(setHint('mcp.importNone'));
    }
    if (mcpImport.skipped.length) {
      const d = setHint();
      d.textContent = t('mcp.skipped', { list: mcpImport.skipped.map(shownName).join(', ') });
      pane.append(d);
    }
  }
  pane.append(setHint('mcp.when'));

  if (mcpPoll === null) {
    mcpRefresh();
    mcpPoll = setInterval(mcpTick, 2000);
  }
}

settingsTab('mcp', mcpTab);
