// The conversation view: every event of the open conversation, live or from a
// stored history page, is drawn by `render`, and every node enters the view
// through `add`. Live and stored events take the same road; what must not
// happen again for history (notifications, buttons that resend, once-only
// notes) is decided by `renderAt` (0 while live) and `sink` (set while an
// older page is drawn apart).

let turn = null;      // the turn being drawn: {group, streaming, thinking, lastTool, steps, started, edits, cardDone}
let convStats = { turns: 0, steps: 0, tokens: 0, cost: 0 };
let sink = null;      // set while an older page is drawn apart
let oldestId = null;  // the oldest record shown, where the next older page ends
// The rewind point of the next message: undefined while none is known, null
// for the conversation's start, else the mark before it.
let lastMark;
const mcpOffSaid = new Set();
let renderAt = 0;
let live = null;      // the working row
let liveSince = 0;    // ms from which the working row counts
let liveTimer = null;
// Set while a whole page is drawn into the view: pinning the bottom after
// each record would lay the page out once per record.
let drawingPage = false;
// History requests held while a short export of the same conversation runs:
// the export takes every history page of its conversation.
const heldHistory = new Map();

const CUBE3D = '<svg class="cube3d" viewBox="0 0 160 150" aria-hidden="true" focusable="false">' +
  '<defs>' +
  '<linearGradient id="c3top" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#FFB27A"/>' +
  '<stop offset=".5" stop-color="#FF6E9C"/><stop offset="1" stop-color="#B080FF"/></linearGradient>' +
  '<linearGradient id="c3left" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#E0527F"/>' +
  '<stop offset="1" stop-color="#7A3FD0"/></linearGradient>' +
  '<linearGradient id="c3right" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#9A55E8"/>' +
  '<stop offset="1" stop-color="#3A64D8"/></linearGradient>' +
  '<radialGradient id="c3halo"><stop offset="0" stop-color="#FF5E8E" stop-opacity=".55"/>' +
  '<stop offset="1" stop-color="#FF5E8E" stop-opacity="0"/></radialGradient>' +
  '</defs>' +
  '<circle class="c3glow" cx="80" cy="72" r="66" fill="url(#c3halo)"/>' +
  '<ellipse cx="80" cy="138" rx="42" ry="6" fill="#000" fill-opacity=".18"/>' +
  '<g class="c3body">' +
  '<path d="M80 22l46 26-46 26-46-26z" fill="url(#c3top)"/>' +
  '<path d="M34 48l46 26v52L34 100z" fill="url(#c3left)"/>' +
  '<path d="M126 48L80 74v52l46-26z" fill="url(#c3right)"/>' +
  '<path d="M80 22l46 26-46 26-46-26z" fill="#fff" fill-opacity=".12"/>' +
  '<path d="M46 78l12 9-12 9M62 104h14" fill="none" stroke="#1a1030" stroke-width="4" stroke-linecap="round" ' +
  'stroke-linejoin="round" stroke-opacity=".8"/>' +
  '</g>' +
  '<path class="c3sp s1" d="M22 30l2 4 4 2-4 2-2 4-2-4-4-2 4-2z" fill="#fff"/>' +
  '<path class="c3sp s2" d="M138 26l2 4 4 2-4 2-2 4-2-4-4-2 4-2z" fill="#fff"/>' +
  '<path class="c3sp s3" d="M146 98l1.5 3 3 1.5-3 1.5-1.5 3-1.5-3-3-1.5 3-1.5z" fill="#fff"/>' +
  '<path class="c3sp s4" d="M14 96l1.5 3 3 1.5-3 1.5-1.5 3-1.5-3-3-1.5 3-1.5z" fill="#fff"/>' +
  '<path class="c3sp s5" d="M80 2l1.5 3 3 1.5-3 1.5-1.5 3-1.5-3-3-1.5 3-1.5z" fill="#fff"/>' +
  '</svg>';

function note(text, cls) {
  const n = el('div', cls ? 'note ' + cls : 'note');
  n.textContent = text;
  return add(n);
}

// ---- Putting nodes into the view ----

function whenText(at) {
  const d = new Date(at * 1000);
  const hm = two(d.getHours()) + ':' + two(d.getMinutes());
  return d.toDateString() === new Date().toDateString() ? hm : d.toLocaleDateString(locale()) + ' ' + hm;
}

function add(node) {
  if (node.classList && node.classList.contains('m')) {
    const w = el('time', 'when');
    w.textContent = whenText(renderAt || Date.now() / 1000);
    node.appendChild(w);
  }
  if (sink) {
    sink.appendChild(node);
    return node;
  }
  E('chatview').classList.remove('fresh');
  const empty = msgs.querySelector(':scope > .empty');
  if (empty) empty.remove();
  msgs.appendChild(node);
  placeLive();
  if (!drawingPage) keepBottom();
  return node;
}

// The last element of the view that is not the working row.
function lastShown() {
  let n = (sink || msgs).lastElementChild;
  if (n && n === live) n = n.previousElementSibling;
  return n;
}

function inGroup(node) {
  group().querySelector(':scope > .list').appendChild(node);
  return node;
}

function markLive(node) {
  if (sink) return;
  for (const n of msgs.querySelectorAll('.live')) if (n !== node) n.classList.remove('live');
  node.classList.add('live');
}

// A reply's content is drawn again whole from its Markdown; its time stamp stays.
function drawReply(m) {
  streamed.delete(m);
  arriving.delete(m);
  const when = m.querySelector(':scope > time.when');
  const html = md(m.dataset.raw);
  m.innerHTML = html;
  if (html.length > TEXT_NODE_CUT) m.normalize();
  if (when) m.appendChild(when);
}

// The HTML parser cuts a long text into nodes of this many characters, and
// WebKit lays a long unbroken word out over such nodes many times slower than
// over one node: long markup has its texts joined again.
const TEXT_NODE_CUT = 65536;

// A reply that is still arriving: what its text can no longer change stays as
// drawn, and only the open rest is drawn again, so a piece costs what it
// brings. Reply element -> {state, tail, pieces, open, when, big}: `tail` the
// text from where the open rest starts (the state's offsets count from there,
// so no piece touches the whole text again), `pieces` the whole text as it
// came, joined when it is written, `open` the nodes of the open rest,
// `when` the time stamp they go before, `big` a code block too long to colour
// that grows in place.
const streamed = new WeakMap();
// Text of a reply that arrived since it was last drawn.
const arriving = new WeakMap();
const markupBox = document.createElement('template');

function markup(html) {
  markupBox.innerHTML = html;
  if (html.length > TEXT_NODE_CUT) markupBox.content.normalize();
  return markupBox.content;
}

function drawStreamed(m) {
  const added = arriving.get(m) || '';
  arriving.delete(m);
  let st = streamed.get(m);
  if (!st) {
    const when = m.querySelector(':scope > time.when');
    m.textContent = '';
    if (when) m.appendChild(when);
    const raw = m.dataset.raw + added;
    st = { state: mdStart(), tail: raw, pieces: [raw], open: [], when, big: null };
    streamed.set(m, st);
  } else {
    st.tail += added;
    st.pieces.push(added);
  }
  if (added) rawBehind.add(m);
  const when = st.when && st.when.parentNode === m ? st.when : null;
  // A code block too long to colour is plain text: what arrives is added to
  // it, unless a fence closes it (one may start in the last two characters).
  const big = st.big;
  if (big) {
    if (!added) return;
    const seam = big.last + added;
    if (!seam.includes('```')) {
      const add = big.last.endsWith('\n') ? '\n' + added : added;
      big.node.appendData(add.endsWith('\n') ? add.slice(0, -1) : add);
      big.last = seam.slice(-2);
      st.state.seen = Math.max(st.state.at, st.tail.length - 2);
      return;
    }
  }
  st.big = null;
  const done = mdCommit(st.tail, st.state);
  const open = mdOpen(st.tail, st.state);
  if (st.state.at) {
    const at = st.state.at;
    st.tail = st.tail.slice(at);
    st.state.seen = Math.max(0, st.state.seen - at);
    st.state.at = 0;
  }
  for (const n of st.open) n.remove();
  if (done) m.insertBefore(markup(done), when);
  const nodes = markup(open);
  // The open rest is drawn again or grows as text arrives: it is coloured
  // once it is done.
  for (const c of nodes.querySelectorAll('code[data-later]')) holdColouring(c);
  st.open = [...nodes.childNodes];
  m.insertBefore(nodes, when);
  const pre = st.open.length === 1 ? st.open[0] : null;
  const text = pre && pre.firstChild && pre.firstChild.firstChild;
  if (st.state.code && text && text.nodeType === Node.TEXT_NODE && !text.nextSibling && text.length > PLAIN_CODE &&
      st.tail.includes('\n')) {
    st.big = { node: text, last: st.tail.slice(-2) };
  }
}

// Replies whose whole text is not yet on the element: writing a long text
// there costs its length (WebKit copies and hashes it), so it is written
// once before any other event, not at every frame. Its readers (copy,
// speech, handoff, the closing text) come after such an event.
const rawBehind = new Set();

function writeRaw() {
  for (const m of rawBehind) {
    const st = streamed.get(m);
    if (!st) continue;
    const raw = st.pieces.join('');
    st.pieces = [raw];
    m.dataset.raw = raw;
  }
  rawBehind.clear();
}

// Pieces of a reply that arrive within one frame are drawn once, at the
// frame; any other event draws them first, so what follows sees them.
const repliesDue = new Set();
let replyFrame = 0;

function flushReplies() {
  if (replyFrame) cancelAnimationFrame(replyFrame);
  replyFrame = 0;
  for (const m of repliesDue) drawStreamed(m);
  repliesDue.clear();
  if (!drawingPage) keepBottom();
}

function countStep() {
  if (turn) turn.steps += 1;
  convStats.steps += 1;
}

// ---- Turns ----

// edits: path -> {a, r}; keyed by the agent's paths, so a map without a prototype.
function newTurn() {
  closeTurn();
  turn = { group: null, streaming: null, thinking: null, lastTool: null, steps: 0, started: Date.now(), edits: Object.create(null), cardDone: false };
  return turn;
}

function closeTurn(stats) {
  if (!turn) return;
  if (Object.keys(turn.edits).length && !turn.cardDone) {
    turn.cardDone = true;
    addToView(changesCard(turn.edits));
  }
  cloudFilesChanged();
  // Steps still waiting for their end will not get one now.
  for (const d of stepCards.values()) d.classList.remove('run', 'live');
  stepCards.clear();
  if (prefs.view !== 'expanded') {
    const took = stats && stats.ms ? ' · ' + t('sum.took', { s: secs(stats.ms) }) : '';
    for (const g of (sink || msgs).querySelectorAll('details.steps')) {
      if (g.dataset.closed) continue;
      g.dataset.closed = '1';
      g.open = false;
      g.querySelector(':scope > summary').textContent = stepsLine(g) + took;
      // A stored turn's steps wait until they come near the view.
      if (sink || drawingPage) stepsLater(g);
    }
  }
  turn = null;
}

// The conversation just created by this window can start again from its first message.
function markFromStart() {
  if (lastMark === undefined) lastMark = null;
}

// ---- Drawing one event ----

function render(kind, text) {
  text = strOf(text);
  if (kind !== 'delta' && repliesDue.size) flushReplies();
  if (kind !== 'delta' && rawBehind.size) writeRaw();
  if ((kind === 'error' || kind === 'text') && /^\s*\[Request interrupted by user/.test(text)) return;
  if (!renderAt && current) noteActivity(current);
  const draw = drawers.get(kind);
  if (draw) draw(text, kind);
}

// The view's own drawers by event kind; other parts add theirs with onDraw.
const VIEW_DRAWERS = {
  user: drawUser,
  attach: text => {
    const last = lastShown();
    if (!(last && last.querySelector(':scope > .imgs'))) add(el('div', 'attachnote')).textContent = t('attach.note', { n: text });
    return;
  },
  delta: text => {
    if (!turn) newTurn();
    turn.group = null;
    let m = turn.streaming;
    if (!m) {
      m = el('div', 'm ai');
      m.dataset.raw = '';
      add(m);
      turn.streaming = m;
    }
    arriving.set(m, (arriving.get(m) || '') + text);
    if (sink || drawingPage) {
      drawStreamed(m);
    } else {
      repliesDue.add(m);
      if (!replyFrame) replyFrame = requestAnimationFrame(flushReplies);
    }
    return;
  },
  text: text => {
    if (!turn) newTurn();
    let m = turn.streaming;
    if (!m) m = add(el('div', 'm ai'));
    // The whole text of a reply drawn as it arrived needs only its open rest drawn.
    if (streamed.has(m) && m.dataset.raw === text) {
      drawStreamed(m);
      streamed.delete(m);
    } else if ((sink || drawingPage) && !streamed.has(m)) {
      // A stored reply is drawn when it comes near the view.
      replyLater(m, text);
      m = null;
    } else {
      m.dataset.raw = text;
      drawReply(m);
    }
    if (m) {
      copyable(m);
      speakable(m);
    }
    turn.streaming = null;
    turn.group = null;
    return;
  },
  thinking_delta: text => {
    let d = turn && turn.thinking;
    if (!d) {
      d = el('details', 'think');
      const s = el('summary');
      s.textContent = t('chat.thinking') + '…';
      d.append(s, el('pre'));
      inGroup(d);
      markLive(d);
      turn.thinking = d;
    }
    d.querySelector(':scope > pre').textContent += text;
    return;
  },
  thinking: text => {
    let d = turn && turn.thinking;
    if (!d) {
      d = el('details', 'think');
      d.append(el('summary'), el('pre'));
      inGroup(d);
    }
    d.querySelector(':scope > pre').textContent = text;
    d.querySelector(':scope > summary').textContent = t('chat.thinking') +
      (prefs.view === 'expanded' ? '：' + firstLine(text).slice(0, 120) : '');
    d.classList.remove('live');
    turn.thinking = null;
    return;
  },
  tool_call: drawToolCall,
  step: text => {
    const v = jsonOf(text);
    cloudStep(v, renderAt);
    const card = inGroup(stepCard(v));
    stepCards.set(strOf(v.id), card);
    if (['Write', 'Edit', 'MultiEdit', 'NotebookEdit'].includes(v.name)) noteEdit(strOf(v.path), v.added, v.removed);
    countStep();
    updateGroup();
    if (!drawingPage) keepBottom();
    return;
  },
  step_done: text => {
    const v = jsonOf(text);
    cloudStepDone(v, !renderAt);
    const card = stepCards.get(strOf(v.id));
    if (!card) return;
    stepEnd(card, v);
    stepCards.delete(strOf(v.id));
    if (!drawingPage) keepBottom();
    return;
  },
  todos: text => {
    const v = jsonOf(text);
    drawTodos(Array.isArray(v.todos) ? v.todos : []);
    return;
  },
  web_search: text => {
    const d = el('details', 'tool');
    d.dataset.k = 'web';
    d.appendChild(el('summary')).textContent = t('tool.webSearch', { q: strOf(jsonOf(text).query) });
    inGroup(d);
    countStep();
    updateGroup();
    return;
  },
  agent: text => {
    const v = jsonOf(text);
    const d = el('details', 'tool agent run');
    d.appendChild(el('summary')).textContent = t('agent.line', { d: strOf(v.description || v.type) });
    const log = d.appendChild(el('div', 'alog'));
    log.appendChild(el('pre', 'aprompt')).textContent = strOf(v.prompt);
    inGroup(d);
    agentCards.set(strOf(v.id), d);
    countStep();
    updateGroup();
    return;
  },
  agent_text: drawAgentLog,
  agent_done: drawAgentLog,
  tool_image: text => {
    const v = jsonOf(text);
    // Only a picture type the window takes, with base64 text: nothing else goes into the address.
    const ok = IMAGE_TYPES.includes(v.media_type) && typeof v.data === 'string' && /^[A-Za-z0-9+/]+=*$/.test(v.data);
    if (turn && turn.lastTool && ok) showToolImage(turn.lastTool, 'data:' + v.media_type + ';base64,' + v.data);
    return;
  },
  tool_result: (text, kind) => drawToolResult(kind, text),
  tool_error: (text, kind) => drawToolResult(kind, text),
  stats: text => endTurn(jsonOf(text)),
  file: text => drawFile(jsonOf(text)),
  compaction: () => {
    note(t('chat.compacted'));
    return;
  },
  mark: text => {
    lastMark = text;
    return;
  },
  mcp_off: text => {
    const v = jsonOf(text);
    const name = strOf(v.server) || '?';
    if (sink || mcpOffSaid.has(name)) return;
    mcpOffSaid.add(name);
    note(t('mcp.off', { n: shownName(name) })).title = hideSecrets(strOf(v.error));
    return;
  },
  auto_model: text => {
    const key = { haiku: 'auto.haiku', fable_off: 'auto.fableOff', fable_refused: 'auto.fableRefused' }[text];
    if (key) note(t(key));
    return;
  },
  turn_cap: text => {
    const n = note(t('cap.stop'));
    if (!sink) n.appendChild(resendButton('cap.go', () => t('cap.goText')));
    return;
  },
  error: drawFailure,
  budget: drawFailure,
  locked: drawFailure,
};

// A step of a running agent, or its result.
function drawAgentLog(text, kind) {
  const v = jsonOf(text);
  const d = agentCards.get(strOf(v.id));
  if (!d) return;
  d.querySelector(':scope > .alog').appendChild(el('div', kind === 'agent_text' ? 'astep' : 'aresult', md(strOf(v.text))));
  if (kind === 'agent_done') {
    d.classList.remove('run');
    if (v.error === true) d.classList.add('err');
    agentCards.delete(strOf(v.id));
  }
  return;
}

// A failure of the conversation: an error may be tried again.
function drawFailure(text, kind) {
  const n = note(serverText(text), 'err');
  const again = lastSent;
  if (kind === 'error' && !sink && again) n.appendChild(resendButton('msg.retry', () => again));
  return;
}

for (const [kind, draw] of Object.entries(VIEW_DRAWERS)) onDraw(kind, draw);

// A button that removes itself and sends a text again through the composer.
function resendButton(key, textOf) {
  const b = el('button', 'ghost small retry');
  b.type = 'button';
  b.textContent = t(key);
  b.addEventListener('click', () => {
    b.remove();
    const input = E('input');
    input.value = textOf();
    input.dispatchEvent(new Event('input', { bubbles: true }));
    sendMsg();
  });
  return b;
}

function drawUser(text) {
  cloudTurn();
  const m = el('div', 'm user');
  if (!sink && sentImages.length) {
    const box = m.appendChild(el('div', 'imgs'));
    for (const src of sentImages.splice(0)) box.appendChild(el('img')).src = src;
  }
  if (text) {
    const [body, paths] = splitFiles(text);
    m.appendChild(document.createTextNode(body));
    if (paths.length) m.appendChild(fileChips(paths));
    m.dataset.raw = text;
    foldable(m);
    if (lastMark !== undefined && current) {
      // The point to start again from is the mark before this message.
      const mark = lastMark;
      const since = renderAt ? renderAt * 1000 : Date.now();
      const b = el('button', 'cpy whole edit');
      b.type = 'button';
      b.textContent = t('msg.redo');
      b.addEventListener('click', ev => {
        ev.stopPropagation();
        startRewind(current, mark, text, since);
      });
      m.appendChild(b);
    }
    copyable(m);
  }
  if (m.childNodes.length) add(m);
  if (!sink) liveSince = renderAt ? renderAt * 1000 : Date.now();
  newTurn();
  convStats.turns += 1;
}

function toolKind(name) {
  if (['fs_read', 'fs_list', 'fs_search', 'read_bytes'].includes(name)) return 'read';
  if (name === 'fs_edit' || name === 'fs_write') return 'edit';
  if (name === 'exec' || name.startsWith('job_')) return 'run';
  if (name.startsWith('browser_')) return 'web';
  if (name === 'screen_capture') return 'screen';
  if (name.includes('__')) return 'mcp';
  return '';
}

function drawToolCall(text) {
  const m = /^([A-Za-z0-9_-]+)\(([\s\S]*)\)$/.exec(text);
  const name = m ? m[1] : '';
  const d = el('details', 'tool');
  const s = d.appendChild(el('summary'));
  s.textContent = toolLine(text);
  d.appendChild(el('pre')).textContent = text;
  d.dataset.k = toolKind(name);
  inGroup(d);
  if (name === 'fs_edit' || name === 'fs_write') {
    const args = recordOf(m[2]);
    const path = args && typeof args.path === 'string' && args.path ? args.path : '?';
    noteEdit(path, 0, 0);
    if (!sink) {
      const b = s.appendChild(el('button', 'seediff'));
      b.type = 'button';
      b.textContent = t('tool.seeDiff');
      b.addEventListener('click', ev => {
        // A click in a summary would also fold the step.
        ev.preventDefault();
        ev.stopPropagation();
        openPanelAt('changes');
      });
    }
  }
  markLive(d);
  updateGroup();
  if (!drawingPage) keepBottom();
  turn.lastTool = d;
  countStep();
}

function drawToolResult(kind, text) {
  if (kind === 'tool_error' && text.includes('the device disconnected during this call')) {
    kind = 'tool_result';
    text = serverText(text);
  }
  const d = turn && turn.lastTool;
  if (text === '[image]' && d && !d.dataset.img) localToolImage(d);
  if (d) {
    const pre = d.querySelector(':scope > pre');
    pre.textContent += '\n\n' + text;
    if (kind === 'tool_error') d.classList.add('err');
    d.classList.remove('live');
  } else {
    note(text, kind === 'tool_error' ? 'err' : '');
  }
  if (turn) turn.lastTool = null;
}

const FILE_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/></svg>';

function drawFile(v) {
  const path = strOf(v.path);
  if (!path) return;
  closeTurnGroup();
  const card = el('div', 'filecard', FILE_ICON);
  const box = card.appendChild(el('div', 'fc'));
  box.appendChild(el('span', 'nm')).textContent = shownName(strOf(v.name) || path);
  const size = v.size === undefined || v.size === null ? '' : sz(v.size);
  box.appendChild(el('span', 'sub')).textContent = [size, strOf(v.note)].filter(Boolean).join(' · ');
  card.title = shownName(path);
  card.appendChild(dlButton(path));
  add(card);
  if (current) {
    handedFiles.push({ conv: current, path, at: renderAt ? renderAt * 1000 : Date.now() });
    if (handedFiles.length > 400) handedFiles.shift();
  }
}

// ---- End of a turn ----

function statValue(field, v, tokens) {
  const has = x => x !== undefined && x !== null;
  switch (field) {
    case 'tokens': return tk(tokens);
    case 'time': return has(v.ms) ? secs(v.ms) : '';
    case 'requests': return has(v.requests) ? String(v.requests) : '';
    case 'input': return has(v.input) ? tk(v.input) : '';
    case 'output': return has(v.output) ? tk(v.output) : '';
    case 'cacheRead': return has(v.cache_read) ? tk(v.cache_read) : '';
    case 'cacheWrite': return has(v.cache_write) ? tk(v.cache_write) : '';
    case 'cost': return has(v.cost_usd) ? usd(v.cost_usd) : '';
    default: return '';
  }
}

function endTurn(v) {
  const num = x => Number(x) || 0;
  const up = num(v.input) + num(v.cache_write) + num(v.cache_read);
  const tokens = up + num(v.output);
  convStats.tokens += tokens;
  convStats.cost += num(v.cost_usd);
  convStats.up = (convStats.up || 0) + up;
  convStats.down = (convStats.down || 0) + num(v.output);
  if (v.context !== undefined && v.context !== null) {
    const before = convStats.context || 0;
    convStats.context = num(v.context);
    drawContext(convStats.context);
    if (convStats.context >= CTX_HIGH && before < CTX_HIGH) {
      const n = note(t('ctx.advice', { n: tk(convStats.context) }), 'warn');
      if (!renderAt) n.append(' ', handoffButton());
    }
  }
  const st = prefs.stats || {};
  if (st.enabled) {
    const fields = st.fields || {};
    const parts = STAT_FIELDS.filter(f => fields[f]).map(f => [f, statValue(f, v, tokens)]).filter(([, x]) => x);
    if (parts.length) {
      const line = el('div', 'statsline');
      line.textContent = parts.map(([f, x]) => t('stat.' + f) + ' ' + x).join(' · ');
      add(line);
    }
  }
  closeTurn(v);
  drawBar();
  if (!renderAt && handoff) finishHandoff();
}

// ---- The conversation bar, the working row, the empty view, the task list ----

function drawBar() {
  const sb = prefs.sessionBar || {};
  const bar = E('sessionbar');
  const on = !!(sb.enabled && current);
  bar.classList.toggle('show', on);
  if (!on) return;
  const fields = sb.fields || {};
  const value = { turns: convStats.turns, steps: convStats.steps, tokens: tk(convStats.tokens), cost: usd(convStats.cost) };
  bar.textContent = BAR_FIELDS.filter(f => fields[f]).map(f => t('stat.' + f) + ' ' + value[f]).join(' · ');
}

function tickLive() {
  if (!live) return;
  const s = Math.max(0, Math.floor((Date.now() - liveSince) / 1000));
  live.querySelector('.t').textContent = t('chat.working') + ' ' + secs(s * 1000).replace(/\.0s$/, 's');
}

function placeLive() {
  if (live && msgs.lastElementChild !== live) msgs.appendChild(live);
}

function setWorking(on) {
  on = !!on;
  if (on && !live) {
    live = el('div', 'liverow', '<span class="dots"><i></i><i></i><i></i></span><span class="t"></span>');
    liveSince = (turn && turn.started) || Date.now();
    tickLive();
    liveTimer = setInterval(tickLive, 1000);
    const empty = msgs.querySelector(':scope > .empty');
    if (empty) empty.remove();
    E('chatview').classList.remove('fresh');
    msgs.appendChild(live);
    keepBottom();
  } else if (!on && live) {
    clearInterval(liveTimer);
    liveTimer = null;
    live.remove();
    live = null;
    for (const n of msgs.querySelectorAll('.live')) n.classList.remove('live');
  }
  E('working').classList.toggle('show', on);
  const halt = E('halt');
  halt.disabled = !on;
  halt.hidden = !on;
  halt.classList.toggle('show', on);
  E('send').classList.toggle('hide', on);
}

function greeting() {
  const h = new Date().getHours();
  const key = h >= 5 && h < 12 ? 'greet.morning' : h >= 12 && h < 18 ? 'greet.afternoon' : 'greet.evening';
  const c = activeConn();
  return t(key, { n: c && c.name ? shownName(c.name) : '' }).replace(/[,，]\s*$/, '');
}

function resetChat(emptyKey) {
  dropHandoff();
  turn = null;
  repliesDue.clear();
  rawBehind.clear();
  convStats = { turns: 0, steps: 0, tokens: 0, cost: 0 };
  lastMark = undefined;
  drawContext(0);
  forgetFind();
  forgetLater();
  msgs.textContent = '';
  if (emptyKey) {
    msgs.appendChild(el('div', 'empty', CUBE3D + '<span class="mark">Quarn<i></i></span><h2>' + escHtml(greeting()) +
      '</h2><p>' + escHtml(t(emptyKey)) + '</p>'));
  }
  E('chatview').classList.toggle('fresh', !!emptyKey);
  drawTodos([]);
  drawBar();
}

const TODO_STATES = ['pending', 'in_progress', 'completed'];

function drawTodos(list) {
  const box = E('todos');
  const items = (Array.isArray(list) ? list : []).filter(x => x && typeof x === 'object');
  if (!items.length || items.every(x => x.status === 'completed')) {
    box.hidden = true;
    return;
  }
  const done = items.filter(x => x.status === 'completed').length;
  const now = items.find(x => x.status === 'in_progress');
  box.querySelector('summary').textContent = t('todo.head', { done, n: items.length }) +
    (now ? ' · ' + strOf(now.activeForm || now.content) : '');
  const ol = box.querySelector('ol');
  ol.textContent = '';
  for (const x of items) {
    // The status becomes the item's class: only the three known ones.
    const li = ol.appendChild(el('li', TODO_STATES.includes(x.status) ? x.status : 'pending'));
    li.textContent = strOf(x.content);
  }
  box.hidden = false;
}

// ---- History pages ----

function loadHistory(id, before) {
  if (!before && isLocal(id)) {
    openLocal(id);
    return;
  }
  if (exporting && exporting.session === id) {
    heldHistory.set(id, before);
    return;
  }
  serverSend({ t: 'chat_history', session: id, before: before === undefined ? null : before })
    .catch(err => note(t('chat.loadFailed', { err: serverText(String(err)) }), 'err'));
}

// Called when a short export ends: the open conversation's held request goes
// out now; one for a conversation no longer open is dropped.
function releaseHistory(id) {
  if (!heldHistory.has(id)) return;
  const before = heldHistory.get(id);
  heldHistory.delete(id);
  if (id === current) loadHistory(id, before);
}

function moreButton() {
  const b = el('button', 'ghost small more');
  b.type = 'button';
  b.textContent = t('chat.more');
  b.addEventListener('click', () => {
    b.disabled = true;
    b.textContent = t('chat.loading');
    loadHistory(current, oldestId);
  });
  return b;
}

function renderRecords(events) {
  for (const r of events) {
    renderAt = Number(r.at) || 0;
    render(strOf(r.kind), strOf(r.text));
  }
  renderAt = 0;
  closeTurn();
}

function drawHistory(page) {
  const events = (Array.isArray(page.events) ? page.events : []).filter(r => r && typeof r === 'object');
  if (page.before !== null && page.before !== undefined) {
    const savedTurn = turn;
    // The live mark belongs to the newest message: an older page must not leave its own.
    const savedMark = lastMark;
    turn = null;
    lastMark = page.more ? undefined : null;
    sink = document.createElement('div');
    try {
      renderRecords(events);
    } finally {
      const drawn = sink;
      sink = null;
      turn = savedTurn;
      lastMark = savedMark;
      prependPage(drawn, page.more ? moreButton() : null);
    }
  } else {
    resetChat(events.length ? undefined : 'chat.nothing');
    if (!page.more) lastMark = null;
    drawingPage = true;
    try {
      renderRecords(events);
    } finally {
      drawingPage = false;
    }
    tickLive();
    const s = sessions.find(x => x && x.id === current);
    if (!(s && s.running)) expireCards();
    if (page.more) msgs.prepend(moreButton());
    idleNote(events);
    placeLive();
    followBottom();
    laterDrawn();
  }
  if (events.length) oldestId = events[0].id;
}

onChatMessage('history', m => {
  if (m.session !== current || current === null) return;
  drawHistory(m);
});

// A page of stored records, each [at, kind, text]: the first one into the
// view, an older one drawn apart and put above what is shown; `more`, when
// given, is the button for the page before it.
function drawStoredPage(events, older, more) {
  if (!older) for (const b of msgs.querySelectorAll(':scope > button.more')) b.remove();
  const savedTurn = turn;
  // The live mark belongs to the newest message: an older page must not leave its own.
  const savedMark = lastMark;
  turn = null;
  lastMark = undefined;
  if (older) sink = document.createElement('div');
  else drawingPage = true;
  try {
    for (const ev of events) {
      const [at, kind, text] = Array.isArray(ev) ? ev : [];
      renderAt = Number(at) || 0;
      render(strOf(kind), strOf(text));
    }
  } finally {
    renderAt = 0;
    drawingPage = false;
  }
  if (!older) {
    if (more) msgs.prepend(more);
    laterDrawn();
    return;
  }
  closeTurn();
  const drawn = sink;
  sink = null;
  turn = savedTurn;
  lastMark = savedMark;
  prependPage(drawn, more);
}

// An older page drawn apart goes above what is shown, in place of the button
// that asked for it, and the reader stays where they were. The old button
// goes in the same change as the page: removed earlier, the height read
// before the page would lay the whole view out once more.
function prependPage(drawn, more) {
  const height = msgs.scrollHeight;
  const top = msgs.scrollTop;
  for (const b of msgs.querySelectorAll(':scope > button.more')) b.remove();
  const nodes = document.createDocumentFragment();
  if (more) nodes.append(more);
  nodes.append(...drawn.childNodes);
  msgs.prepend(nodes);
  // Set from the remembered place: a view that anchors its scrolling
  // itself has moved already.
  msgs.scrollTop = top + msgs.scrollHeight - height;
  laterDrawn();
}

for (const slot of document.querySelectorAll('.cubeslot')) slot.innerHTML = CUBE3D;
