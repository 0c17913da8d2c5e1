// The tabs that edit what the server keeps for the owner's Claude Code: its
// user settings, the global instructions and the plugins of the cloud
// container. They ask the server and draw its answers, kept in the states
// below.

let ccValues = null;   // the settings last answered; null until the first answer
let ccSaving = false;  // a change waits for the server's answer
let ccTyped = {};      // key -> text typed and not yet committed
let instText = null;
let instNotice = '';
let instSaving = false;
let plugins = null;    // the last plugins state
let plugBusy = '';     // '' idle, 'list' while a list is asked, else the plugin id
let plugQ = '';

// Another account's: nothing is known of it until the server answers.
function forgetAgentSettings() {
  ccValues = null;
  ccSaving = false;
  ccTyped = {};
  instText = null;
  instNotice = '';
  instSaving = false;
  plugins = null;
  plugBusy = '';
  plugQ = '';
}

// "100K tokens", "1M tokens": the same in every language.
function tokens(n) {
  return (n >= 1000000 ? n / 1000000 + 'M' : n / 1000 + 'K') + ' tokens';
}

const chars = n => n / 1000 + (LANG === 'zh' ? 'K 字符' : 'K chars');
const CACHE_TTL = [['5m', { zh: '5 分钟', en: '5 minutes' }], ['1h', { zh: '1 小时', en: '1 hour' }]];

// Claude Code's settings as the tab offers them. Texts are {zh, en}: the
// table is shown in Chinese for zh and in English otherwise.
const CC = [
  {
    name: { zh: '上下文与记忆', en: 'Context and memory' },
    tips: [
      { zh: '这些设置保存在服务器上，换一台电脑也会跟着你。', en: 'These settings are kept on the server, so they follow you to another computer.' },
      { zh: '选择自动压缩窗口会取代服务器的默认值（约 150K）；选“默认”可恢复。', en: 'Picking an auto-compact window replaces the server\'s default (about 150K); pick "Default" to get it back.' },
      { zh: '关闭自动压缩后，对话永不压缩，额度消耗最快：最好保持开启。', en: 'With auto-compact off, conversations are never compacted and use quota fastest: best left on.' },
      { zh: '服务器最少允许 100K，所以没有更低的档位。', en: 'The server allows 100K at the least, so there is no lower step.' },
      { zh: '想节省额度，就保持“默认”或选 100K。', en: 'To save quota, keep "Default" or pick 100K.' },
    ],
    fields: [
      { key: 'autoCompactEnabled', kind: 'toggle', title: { zh: '自动压缩上下文', en: 'Auto-compact' },
        detail: { zh: '上下文接近上限时先总结再继续', en: 'Summarize and go on when the context nears its limit' } },
      { key: 'autoCompactWindow', kind: 'choice', number: true, title: { zh: '自动压缩窗口', en: 'Auto-compact window' },
        detail: { zh: '大约到这个大小时开始压缩。设置后会取代服务器的提前压缩（约 150K）', en: 'Compaction triggers around this size. Setting it replaces the server\'s early compaction (about 150K)' },
        unset: { zh: '默认（服务器的提前压缩）', en: 'Default (server\'s early compaction)' },
        options: () => [100000, 200000, 300000, 400000, 500000, 750000, 1000000].map(n => [n, tokens(n)]) },
      { key: 'precomputeCompactionEnabled', kind: 'toggle', title: { zh: '提前准备压缩摘要', en: 'Precompute compaction' },
        detail: { zh: '在后台准备摘要，压缩时少等一会儿', en: 'Prepare the summary in the background so compaction waits less' } },
      { key: 'autoMemoryEnabled', kind: 'toggle', note: 'may', title: { zh: '自动记忆', en: 'Auto memory' },
        detail: { zh: '读写自动记忆文件夹', en: 'Read and write the auto-memory folder' } },
      { key: 'autoDreamEnabled', kind: 'toggle', note: 'may', title: { zh: '后台整理记忆', en: 'Background memory tidy-up' },
        detail: { zh: '空闲时在后台合并、整理记忆', en: 'Merge and tidy memories in the background when idle' } },
      { key: 'fileCheckpointingEnabled', kind: 'toggle', note: 'no', title: { zh: '文件检查点', en: 'File checkpoints' },
        detail: { zh: '编辑前做快照，供 /rewind 使用。这里的编辑通过隧道发生在你的电脑上，Claude Code 无法为它们做快照', en: 'Snapshots before edits for /rewind. Edits here happen on your computer over the tunnel, so Claude Code cannot snapshot them' } },
    ],
  },
  {
    name: { zh: '模型与额度', en: 'Model and quota' },
    fields: [
      { key: 'alwaysThinkingEnabled', kind: 'toggle', title: { zh: '思考', en: 'Thinking' },
        detail: { zh: '关闭：模型不做扩展思考', en: 'Off: the model does no extended thinking' } },
      { key: 'showThinkingSummaries', kind: 'toggle', title: { zh: '显示思考过程', en: 'Show thinking' },
        detail: { zh: '请求并显示思考摘要（默认开启）；关闭后仍会思考，只是不显示', en: 'Ask for thinking summaries and show them (on by default); off still thinks, just not shown' } },
      { key: 'fallbackModel', kind: 'text', list: true, title: { zh: '备用模型', en: 'Fallback models' },
        detail: { zh: '主模型过载时依次使用；用逗号分隔，最多 5 个', en: 'Used in turn when the main model is overloaded; comma-separated, up to 5' },
        placeholder: { zh: '例如 sonnet, haiku', en: 'e.g. sonnet, haiku' } },
      { key: 'autoContinueAtUsageLimit', kind: 'toggle', title: { zh: '额度用尽后自动继续', en: 'Continue after the usage limit' },
        detail: { zh: '达到订阅额度上限时等待重置后继续', en: 'Wait for the reset and go on when the subscription limit is hit' } },
      { key: 'switchModelsOnFlag', kind: 'toggle', title: { zh: '触发安全拦截时换模型', en: 'Switch models when flagged' },
        detail: { zh: '消息被拦截时换一个模型继续；关闭则暂停', en: 'Go on with another model when a message is flagged; off pauses' } },
      { key: 'promptCacheTtl', kind: 'choice', title: { zh: '提示缓存时长', en: 'Prompt cache time' },
        detail: { zh: '主对话的提示缓存保留多久', en: 'How long the main conversation\'s prompt cache lives' },
        unset: { zh: '默认（自动）', en: 'Default (automatic)' }, options: () => CACHE_TTL.map(([v, l]) => [v, pickLang(l)]) },
      { key: 'subagentPromptCacheTtl', kind: 'choice', title: { zh: '子任务的提示缓存时长', en: 'Subtask prompt cache time' },
        detail: { zh: '主对话以外的请求', en: 'Requests outside the main conversation' },
        unset: { zh: '默认（自动）', en: 'Default (automatic)' }, options: () => CACHE_TTL.map(([v, l]) => [v, pickLang(l)]) },
    ],
  },
  {
    name: { zh: '行为', en: 'Behaviour' },
    fields: [
      { key: 'language', kind: 'text', title: { zh: '回复语言', en: 'Reply language' },
        detail: { zh: '例如 chinese、japanese；留空则由 Claude Code 决定', en: 'e.g. chinese, japanese; empty leaves it to Claude Code' } },
      { key: 'askUserQuestionTimeout', kind: 'choice', note: 'no', title: { zh: '提问无人回答时', en: 'Unanswered questions' },
        detail: { zh: '提问等待多久后 Claude 自行继续。暂不支持提问卡片', en: 'How long a question waits before Claude goes on. Question cards are not supported yet' },
        unset: { zh: '默认（一直等）', en: 'Default (wait)' },
        options: () => [['60s', { zh: '60 秒后', en: 'after 60 s' }], ['5m', { zh: '5 分钟后', en: 'after 5 min' }],
          ['10m', { zh: '10 分钟后', en: 'after 10 min' }], ['never', { zh: '一直等', en: 'wait' }]].map(([v, l]) => [v, pickLang(l)]) },
      { key: 'bashOutputMaxChars', kind: 'choice', number: true, title: { zh: '命令输出上限', en: 'Command output limit' },
        detail: { zh: '命令输出有多少交给 Claude；超出部分只保留开头和结尾', en: 'How much of a command\'s output reaches Claude; beyond it only the head and tail are kept' },
        unset: { zh: '默认（16K）', en: 'Default (16K)' },
        options: () => [10000, 30000, 60000, 100000, 128000].map(n => [n, chars(n)]) },
      { key: 'toolSearch', kind: 'toggle', title: { zh: '工具搜索', en: 'Tool search' },
        detail: { zh: '只在查找时才描述工具。这个版本只有 7 个工具，影响不大', en: 'Describe tools only when looked for. This version has only 7 tools, so it matters little' } },
    ],
  },
  {
    name: { zh: 'Git', en: 'Git' },
    fields: [
      { key: 'attribution', kind: 'choice', title: { zh: '提交与 PR 的署名', en: 'Commit and PR attribution' },
        detail: { zh: 'Claude Code 默认在提交信息和 PR 描述中署名', en: 'Claude Code signs commit messages and PR descriptions by default' },
        unset: { zh: '默认（署名）', en: 'Default (signed)' }, options: () => [['false', pickLang({ zh: '不署名', en: 'unsigned' })]] },
      { key: 'includeGitInstructions', kind: 'toggle', title: { zh: '内置的提交与 PR 流程说明', en: 'Built-in commit and PR instructions' },
        detail: { zh: '在系统提示中说明如何提交和开 PR', en: 'How to commit and open PRs, in the system prompt' } },
    ],
  },
];

function pickLang(text) {
  return LANG === 'zh' ? text.zh : text.en;
}

// The value a drop-down entry stands for: the empty entry asks for the
// default (null), "attribution" off is the boolean false.
function ccValueOf(f, v) {
  if (v === '') return null;
  if (f.kind === 'toggle') return v === 'true';
  if (f.number) return Number(v);
  if (f.key === 'attribution') return false;
  return v;
}

function ccTextValue(f, text) {
  const s = text.trim();
  if (!f.list) return s || null;
  const names = s.split(/[,，\s]+/).filter(Boolean).slice(0, 5);
  return names.length ? names : null;
}

function ccShown(f) {
  const v = ccValues[f.key];
  if (f.list) return Array.isArray(v) ? v.join(', ') : '';
  return v === undefined || v === null ? '' : String(v);
}

function ccCommit(f, value) {
  delete ccTyped[f.key];
  ccSaving = true;
  setSettingsError('');
  send({ t: 'settings_set', values: { [f.key]: value } }, () => { ccSaving = false; });
  renderSettings();
}

function ccControl(f) {
  if (f.kind === 'text') {
    const input = el('input');
    input.type = 'text';
    input.spellcheck = false;
    input.dataset.key = f.key;
    input.value = Object.hasOwn(ccTyped, f.key) ? ccTyped[f.key] : ccShown(f);
    if (f.placeholder) input.placeholder = pickLang(f.placeholder);
    input.disabled = ccSaving;
    input.addEventListener('input', () => { ccTyped[f.key] = input.value; });
    input.addEventListener('change', () => ccCommit(f, ccTextValue(f, input.value)));
    return input;
  }
  const options = f.kind === 'toggle'
    ? [['', t('set.default')], ['true', t('set.on')], ['false', t('set.off')]]
    : [['', pickLang(f.unset)], ...f.options()];
  const v = ccValues[f.key];
  const ctl = select(options.map(([k, l]) => [String(k), l]), v === undefined || v === null ? '' : String(v),
    choice => ccCommit(f, ccValueOf(f, choice)));
  const sel = ctl.querySelector('select');
  sel.dataset.key = f.key;
  sel.disabled = ccSaving;
  return ctl;
}

function offline(pane) {
  if (online) return false;
  pane.append(setHint('cc.offline'));
  return true;
}

function waiting(pane) {
  const d = setHint();
  d.textContent = '…';
  pane.append(d);
}

function claude(pane) {
  pane.append(setHint('cc.intro'));
  if (offline(pane)) return;
  if (ccValues === null) {
    send({ t: 'settings_get' });
    waiting(pane);
    return;
  }
  const may = '（' + t('cc.mayNot').replace(/[\s:：]+$/, '') + '）';
  for (const g of CC) {
    const h = el('h2');
    h.textContent = pickLang(g.name);
    pane.append(h);
    if (g.tips) {
      const tips = el('ul', 'hint cctips');
      for (const tip of g.tips) {
        const li = el('li');
        li.textContent = pickLang(tip);
        tips.append(li);
      }
      pane.append(tips);
    }
    for (const f of g.fields) {
      pane.append(row(pickLang(f.title), pickLang(f.detail) + (f.note === 'may' ? may : ''), ccControl(f)));
    }
  }
}

// ---- instructions

function instructions(pane) {
  pane.append(heading('inst.title'), setHint('inst.d'));
  if (offline(pane)) return;
  if (instText === null) {
    send({ t: 'instructions_get' });
    waiting(pane);
    return;
  }
  const area = el('textarea', 'instructions');
  area.value = instText;
  area.placeholder = t('inst.ph');
  area.spellcheck = false;
  const save = setButton(instSaving ? 'set.saving' : 'inst.save', '', () => {
    instSaving = true;
    instNotice = '';
    instText = area.value;
    send({ t: 'instructions_set', text: instText }, () => { instSaving = false; });
    renderSettings();
  });
  save.disabled = instSaving;
  const r = el('div', 'row');
  const note = setHint('', 'hint status-ok');
  note.textContent = instNotice;
  r.append(save, note);
  pane.append(area, r);
}

// ---- plugins

function plugRow(p, button) {
  const r = el('div', 'plugrow');
  const info = el('div', 'pi');
  const name = el('b');
  name.textContent = String(p.name || p.id || '');
  const ver = el('span', 'pv');
  ver.textContent = p.version ? 'v' + p.version : '';
  info.append(name, ver);
  if (p.description) {
    const d = el('p');
    d.textContent = String(p.description);
    info.append(d);
  }
  button.disabled = button.disabled || plugBusy !== '';
  r.append(info, button);
  return r;
}

function plugAct(kind, id) {
  plugBusy = String(id);
  setSettingsError('');
  if (plugins) plugins.notice = '';
  send({ t: kind, id }, () => { plugBusy = ''; });
  renderSettings();
}

function plugSearch(text) {
  if (plugBusy) return;
  plugQ = text.trim();
  plugBusy = 'list';
  setSettingsError('');
  if (plugins) plugins.notice = '';
  send({ t: 'plugins_get', q: plugQ }, () => { plugBusy = ''; });
  renderSettings();
}

function pluginsTab(pane) {
  pane.append(heading('plug.title'));
  if (offline(pane)) return;
  pane.append(setHint('plug.hint'));
  if (plugins === null) {
    // An error answer stays on screen and is not asked again until the tab
    // is opened anew (a tab click clears the error).
    if (!settingsError && plugBusy !== 'list') {
      plugBusy = 'list';
      send({ t: 'plugins_get', q: plugQ }, () => { plugBusy = ''; });
    }
    if (!settingsError) waiting(pane);
    return;
  }
  const st = isRecord(plugins) ? plugins : {};
  if (st.notice) {
    const n = el('div', 'status-ok');
    n.textContent = String(st.notice);
    pane.append(n);
  }
  const working = id => plugBusy !== '' && plugBusy === String(id);
  pane.append(heading('plug.mine'));
  const installed = Array.isArray(st.installed) ? st.installed.filter(isRecord) : [];
  if (!installed.length) pane.append(setHint('plug.none'));
  for (const p of installed) {
    if (p.official) {
      pane.append(plugRow(p, setButton(working(p.id) ? 'plug.working' : 'plug.remove', 'small ghost', () => plugAct('plugin_remove', p.id))));
    } else {
      const b = setButton('plug.remove', 'small ghost', () => {});
      b.disabled = true;
      pane.append(plugRow({ ...p, description: t('plug.other') }, b));
    }
  }

  pane.append(heading('plug.find'));
  const bar = el('div', 'row');
  const q = el('input');
  q.type = 'text';
  q.spellcheck = false;
  q.value = plugQ;
  q.placeholder = t('plug.search', { n: Number(st.total) || 0 });
  q.addEventListener('input', () => { plugQ = q.value; });
  q.addEventListener('keydown', e => {
    if (e.key === 'Enter' && !plugBusy) plugSearch(q.value);
  });
  const go = setButton('plug.go', 'ghost', () => plugSearch(q.value));
  go.disabled = plugBusy !== '';
  bar.append(q, go);
  pane.append(bar);

  const found = Array.isArray(st.found) ? st.found.filter(isRecord) : [];
  if (!found.length) pane.append(setHint('plug.nothing'));
  for (const p of found) {
    let b;
    if (p.installed) {
      b = setButton('plug.installed', 'small ghost', () => {});
      b.disabled = true;
    } else {
      b = setButton(working(p.id) ? 'plug.working' : 'plug.install', 'small', () => plugAct('plugin_install', p.id));
    }
    pane.append(plugRow(p, b));
  }
}

// ---- The server's answers

onChatMessage('settings', m => {
  ccValues = m.values;
  ccSaving = false;
  redrawIf('claude');
});
onChatMessage('instructions', m => {
  instText = strOf(m.text);
  instNotice = instSaving ? t('set.saved') : '';
  instSaving = false;
  redrawIf('instructions');
});
onChatMessage('plugins', m => {
  plugins = m.state;
  plugBusy = '';
  redrawIf('plugins');
});
onServerError(() => {
  ccSaving = false;
  instSaving = false;
  plugBusy = '';
});

settingsTab('claude', claude);
settingsTab('plugins', pluginsTab);
settingsTab('instructions', instructions);
