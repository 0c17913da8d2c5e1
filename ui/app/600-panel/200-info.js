// ---- The Overview tab and the Output tab.

// Line icons of the Overview, 24 × 24 paths.
const INFO_IC = {
  cloud: 'M7 18.5h10.5a4 4 0 0 0 .5-7.97A6 6 0 0 0 6.3 9.1 4.7 4.7 0 0 0 7 18.5z',
  pc: 'M3.5 4.5h17v11h-17zM8.5 19.5h7M12 15.5v4',
  folder: 'M3 6.5h6.5l2 2H21v10.5H3z',
  branch: 'M7 4v11M7 15a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM17 4a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM17 9c0 4-10 3-10 6',
  file: 'M6 3h8.5L19 7.5V21H6zM14 3v5h5',
};

function infoRow(cls, icon, label, value, onClick) {
  const row = el(onClick ? 'button' : 'div', cls);
  if (onClick) {
    row.type = 'button';
    row.addEventListener('click', onClick);
  }
  if (icon) row.append(svgIcon(INFO_IC[icon]));
  const l = row.appendChild(el('span', 'il'));
  l.textContent = label + (onClick && cls === 'ihead' ? ' ›' : '');
  const v = row.appendChild(el('span', 'iv'));
  v.textContent = value || '';
  return row;
}

let infoMore = false;   // the whole list of the conversation's files shows
let infoBranch = { key: null, name: '' };

const lastPart = path => String(path).split(/[\\/]/).filter(Boolean).pop() || String(path);
const folderName = f => shownName(baseName(f));

function drawInfo(body) {
  const cloud = panelCloud();
  const folder = cloud ? '' : panelFolder();
  const box = el('div', 'pinfo');
  box.append(infoRow('ihead', null, t('info.env')));
  box.append(infoRow('irow', cloud ? 'cloud' : 'pc', t(cloud ? 'info.cloud' : 'info.pc')));
  if (cloud) box.append(infoRow('irow', 'folder', 'varnel-work', t('info.container'), () => showPanelTab('files')));
  else box.append(infoRow('irow', 'folder', folder ? folderName(folder) : t('folder.none'), shownName(folder)));
  const branch = box.appendChild(infoRow('irow', 'branch', ''));
  branch.hidden = true;

  const n = Number(convStats.context) || 0;
  const p = n ? ctxPct(n) : 0;
  box.append(infoRow('ihead', null, t('info.ctx'), n ? p + '%' : '—'));
  const meter = box.appendChild(el('div', 'imeter' + (n >= CTX_HIGH ? ' high' : n >= CTX_WARN ? ' warn' : '')));
  meter.appendChild(el('i')).style.width = p + '%';
  if (n) box.appendChild(el('div', 'ihint')).textContent = t('info.ctxD', { n: tk(n) });

  const ready = (Array.isArray(mcpState) ? mcpState : []).filter(s => s && s.state === 'ready').length;
  const installed = plugins && typeof plugins === 'object' && Array.isArray(plugins.installed) ? plugins.installed.length : null;
  const showPlugins = cloud && installed !== null;
  box.append(infoRow('ihead', null, t('info.conn'),
    t('info.connN', { n: ready }) + (showPlugins ? ' · ' + t('info.plugN', { n: installed }) : ''),
    () => openSettings(showPlugins ? 'plugins' : 'mcp')));

  box.append(infoRow('ihead', null, t('info.out')));
  const outs = infoOutputs(cloud);
  if (!outs.length) box.appendChild(el('div', 'ihint')).textContent = t(current ? 'info.outNone' : 'info.outNew');
  for (const o of outs.slice(0, infoMore ? 50 : 5)) {
    const row = box.appendChild(infoRow('irow', 'file', shownName(lastPart(o.path)), clock(o.at).slice(0, 5), () => {
      if (cloud) {
        viewCloudFile(cloudPath(o.path));
        showPanelTab('files');
      } else {
        openPanelFile(o.path);
      }
    }));
    row.title = shownName(o.path);
  }
  if (outs.length > 5) {
    const more = box.appendChild(el('button', 'imore'));
    more.type = 'button';
    more.textContent = t(infoMore ? 'info.less' : 'info.more');
    more.addEventListener('click', () => { infoMore = !infoMore; drawPanel(); });
  }
  body.replaceChildren(box);

  if (!mcpState.length && Array.isArray(prefs.mcp) && prefs.mcp.length) {
    askMcpState().then(v => {
      if (Array.isArray(v) && prefs.panel && ptab === 'info') drawPanel();
    }, () => {});
  }
  if (cloud || folder) {
    const gen = panelGen;
    infoGitBranch(cloud, folder).then(name => {
      // Only while this very Overview is still the one shown.
      if (!name || gen !== panelGen || ptab !== 'info' || !branch.isConnected) return;
      branch.querySelector('.il').textContent = shownName(name);
      branch.hidden = false;
    });
  }
}

// The open conversation's files, newest first: what it wrote, and what was
// handed over in the cloud.
function infoOutputs(cloud) {
  const byPath = new Map();
  if (current) {
    const mine = activity.filter(r => isChange(r) && r.ok && !r.undone && r.conv === current && (cloud ? r.cloud : !r.cloud));
    for (let i = mine.length - 1; i >= 0; i--) {
      if (!byPath.has(mine[i].path)) byPath.set(mine[i].path, { path: mine[i].path, at: mine[i].at });
    }
  }
  for (const h of handedFiles) if (h && h.conv === current && current) byPath.set(h.path, { path: h.path, at: h.at });
  return [...byPath.values()].sort((a, b) => b.at - a.at);
}

// The branch in .git/HEAD: a branch name, or a detached head's first 8
// characters; empty when the file cannot be read. Read once per folder.
async function infoGitBranch(cloud, folder) {
  const key = (cloud ? 'cloud:' : 'pc:') + folder;
  if (infoBranch.key === key) return infoBranch.name;
  infoBranch = { key, name: '' };
  const mine = infoBranch;
  let text;
  try {
    if (cloud) {
      const part = await cloudPeek('.git/HEAD');
      text = new TextDecoder().decode(part.bytes);
    } else {
      text = await invoke('read_text', { root: folder, rel: '.git/HEAD' });
    }
  } catch (e) {
    return '';
  }
  mine.name = branchOf(String(text));
  return mine.name;
}

function branchOf(text) {
  const m = /^\s*ref: refs\/heads\/(.+)$/m.exec(text);
  return m ? m[1].trim() : text.trim().slice(0, 8);
}

// ---- Output: every command, newest first.

function outputState(r) {
  if (!r.ok) return [t('panel.failed'), 'bad'];
  if (r.halted) return [t('panel.stopped'), 'bad'];
  if (r.cloud && r.running) return convRuns(r.conv) ? [t('panel.running'), 'run'] : [t('panel.stopped'), 'bad'];
  if (r.cloud) return r.bad ? ['✗', 'bad'] : ['✓', 'good'];
  if (r.timed_out) return [t('panel.timedOut'), 'bad'];
  if (r.tool === 'exec' && r.job != null) return [t('panel.started', { n: r.job }), 'run'];
  if (r.running) return [t('panel.running'), 'run'];
  return r.code === 0 ? ['✓ 0', 'good'] : ['✗ ' + r.code, 'bad'];
}

function drawOutput(body) {
  const cloud = panelCloud();
  const list = here().filter(r => !isChange(r)).reverse();
  if (!list.length) {
    body.replaceChildren(el('div', 'pempty'));
    body.firstChild.textContent = t(cloud ? 'panel.cloudNoOutput' : 'panel.noOutput');
    return;
  }
  const box = el('div', 'plist');
  list.forEach((r, i) => {
    const card = box.appendChild(el('details', 'pcard' + (r.ok ? '' : ' err')));
    const sum = card.appendChild(el('summary'));
    const cmd = sum.appendChild(el('span', 'cmd'));
    const command = String(r.command ?? '');
    cmd.textContent = (r.tool === 'job_output' ? t('panel.job', { n: r.job }) + ' ' : '') + command;
    cmd.title = command;
    const stat = sum.appendChild(el('span', 'stat'));
    const [text, cls] = outputState(r);
    stat.appendChild(el('span', 'exit ' + cls)).textContent = text;
    stat.appendChild(el('span', 'at')).textContent = clock(r.at);
    onFirstOpen(card, () => outputBody(card, r));
    if (i === 0) { card.open = true; card.buildNow(); }
  });
  body.replaceChildren(box);
}

// Builds a card's body the first time it opens.
function onFirstOpen(card, build) {
  let built = false;
  const once = () => {
    if (built || !card.open) return;
    built = true;
    build();
  };
  card.addEventListener('toggle', once);
  // A card opened in code builds at once, before it is shown.
  Object.defineProperty(card, 'buildNow', { value: once });
}

function outputBody(card, r) {
  if (!r.ok) {
    card.appendChild(el('div', 'pnote err')).textContent = String(r.error ?? '');
    return;
  }
  const out = card.appendChild(el('pre', 'code out'));
  const row = out.appendChild(el('div'));
  const stdout = String(r.stdout ?? ''), stderr = String(r.stderr ?? '');
  if (!stdout && !stderr) {
    const muted = r.halted ? 'panel.stopped' : r.cloud && r.running ? (convRuns(r.conv) ? 'panel.running' : 'panel.stopped') : 'panel.noText';
    row.appendChild(el('span', 'muted')).textContent = t(muted);
  } else {
    row.append(stdout);
    if (stderr) row.appendChild(el('span', 'stderr')).textContent = stderr;
  }
  if (r.truncated) card.appendChild(el('div', 'pnote hint')).textContent = t('panel.cut');
  if (r.more > 0) card.appendChild(el('div', 'pnote hint')).textContent = t('panel.moreLines', { n: r.more });
}
