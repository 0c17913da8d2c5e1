// The side panel: project files, changes and command output. Its fragments
// (ui/app/600-panel/NNN-name.js) take their place in the main script in name
// order.

// ---- The activity store: one record per command or file change, for this
// run of the page only (never written anywhere).

let ptab = 'info';           // the tab shown: info, files, changes or output
const activity = [];         // oldest first
const ACTIVITY_MAX = 400;
const unseen = { changes: 0, output: 0 };
let panelConv = null;        // the conversation the counters belong to
const cloudSteps = new Map(); // cloud step id -> its record in the store
const handedFiles = [];      // {conv, path, at}: files handed over in the cloud (the view keeps 400)
let panelTimer = null;       // the 150 ms redraw of live steps
let filesTimer = null;       // the 600 ms redraw of the Files tab while the device edits

// The tab to show, drawn at once.
function showPanelTab(tab) {
  ptab = tab;
  drawPanel();
}

// The panel opened at that tab.
function openPanelAt(tab) {
  ptab = tab;
  setPanel(true);
}

const isChange = r => r.tool === 'fs_edit' || r.tool === 'fs_write';
const tabOf = r => (isChange(r) ? 'changes' : 'output');

const panelFolder = () => shownFolder() || '';
const panelCloud = () => convCloud();

function folderOf(r) {
  if (r.root) return r.root;
  const c = activeConn();
  return (c && c.root) || '';
}

const convRuns = id => !!id && sessions.some(s => s && s.id === id && s.running);

// Hours, minutes and seconds in the computer's own locale, always on a
// 24-hour clock (the Overview keeps the first five characters). The formatter
// is made on the first record shown: making it loads the locale's data, a
// good part of the whole script's work at start.
let clockFormat = null;
const clock = ms => (clockFormat ??= new Intl.DateTimeFormat(undefined,
  { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' })).format(new Date(ms));

// The records the Changes and Output tabs show.
function here() {
  if (panelCloud()) {
    // History pages can arrive out of order; sort keeps arrival order on ties.
    return activity.filter(r => r.cloud && r.conv === current).sort((a, b) => a.at - b.at);
  }
  const folder = panelFolder();
  return activity.filter(r => !r.cloud && folderOf(r) === folder);
}

function storeRecord(r) {
  activity.push(r);
  while (activity.length > ACTIVITY_MAX) {
    const gone = activity.shift();
    // An evicted step is forgotten as seen, so history can record it again.
    if (gone.cloud && gone.id != null && cloudSteps.get(String(gone.id)) === gone) cloudSteps.delete(String(gone.id));
  }
}

const panelOpenOn = tab => !!prefs.panel && ptab === tab;

function countUnseen(tab) {
  if (!panelOpenOn(tab)) unseen[tab] += 1;
}

// A device record (the payload of varnel-activity).
function onActivity(payload) {
  const r = recordOf(payload);
  if (!r) return;
  delete r.cloud;
  delete r.undone;
  // Only one conversation runs at a time; with two, the change is nobody's.
  const running = sessions.filter(s => s && s.running);
  if (running.length === 1) r.conv = running[0].id;
  else delete r.conv;
  storeRecord(r);
  if (panelCloud() || folderOf(r) !== panelFolder()) return;
  const tab = tabOf(r);
  countUnseen(tab);
  if (!prefs.panel) drawBadges();
  else if (ptab === tab) {
    if (tab !== 'changes' || !changeArrived(r)) drawPanel();
  }
  else if (ptab === 'files' && tab === 'changes') {
    // The tree and the open file catch up once the edits pause.
    clearTimeout(filesTimer);
    drawBadges();
    filesTimer = setTimeout(() => { filesTimer = null; if (prefs.panel && ptab === 'files') drawPanel(); }, 600);
  } else drawBadges();
}

const stepText = v => (typeof v === 'string' ? v : '');

// A cloud step that begins; time is the history record's seconds, 0 live.
function cloudStep(step, time) {
  if (!step || typeof step !== 'object' || step.id == null || step.id === '' || !current) return;
  const key = String(step.id);
  if (cloudSteps.has(key)) return;
  let r;
  if (step.name === 'Bash') {
    r = { tool: 'exec', command: stepText(step.command), cut: true };
  } else if (['Write', 'Edit', 'MultiEdit', 'NotebookEdit'].includes(step.name) && step.path) {
    r = {
      tool: step.name === 'Write' ? 'fs_write' : 'fs_edit',
      path: String(step.path),
      old: stepText(step.old),
      new: stepText(step.new),
      added: step.added,
      removed: step.removed,
      whole: step.name === 'Write',
      cut: false,
    };
  } else {
    return;
  }
  Object.assign(r, { cloud: true, conv: current, id: step.id, at: time ? time * 1000 : Date.now(), ok: true, running: true });
  cloudSteps.set(key, r);
  storeRecord(r);
  if (!time) panelSoon();
}

function lineCount(text) {
  if (!text) return 0;
  return text.replace(/\n$/, '').split('\n').length;
}

// A cloud step's end; live is false while history is drawn.
function cloudStepDone(step, live) {
  if (!step || typeof step !== 'object' || step.id == null) return;
  const r = cloudSteps.get(String(step.id));
  if (!r || !r.running) return;
  r.running = false;
  if (!isChange(r)) {
    r.stdout = stepText(step.text);
    r.bad = !!step.error;
    r.more = Math.max(0, (Number(step.lines) || 0) - lineCount(r.stdout));
  } else if (step.error) {
    r.ok = false;
    r.error = stepText(step.text) || stepText(step.summary) || '';
  }
  if (!live) return;
  countUnseen(tabOf(r));
  panelSoon();
  if (isChange(r) && r.ok) cloudFilesChanged();
}

// A command the user ran in the container with "!".
function cloudBang(command, result) {
  if (!current) return;
  const res = result && typeof result === 'object' ? result : {};
  storeRecord({
    cloud: true, conv: current, tool: 'exec', command: '! ' + command, stdout: stepText(res.out),
    bad: res.code !== 0, at: Date.now(), ok: true, cut: true,
  });
  panelSoon();
}

// A new turn: steps still open will never end.
function cloudTurn() {
  for (const r of activity) {
    if (r.cloud && r.conv === current && r.running) {
      r.running = false;
      r.halted = true;
    }
  }
}

// Several live steps in a row are drawn once.
function panelSoon() {
  if (!prefs.panel || ptab === 'files') {
    drawBadges();
    return;
  }
  clearTimeout(panelTimer);
  panelTimer = setTimeout(() => { panelTimer = null; if (prefs.panel) drawPanel(); }, 150);
}

function panelSync() {
  treeFollows(panelFolder());
  if (panelConv !== current) {
    panelConv = current;
    unseen.changes = 0;
    unseen.output = 0;
  }
  if (prefs.panel) drawPanel();
  else drawBadges();
}

const countText = n => (n > 99 ? '99+' : n > 0 ? String(n) : '');

function drawBadges() {
  E('pn-changes').textContent = countText(unseen.changes);
  E('pn-output').textContent = countText(unseen.output);
  const sum = Math.min(99, unseen.changes + unseen.output);
  E('panelbadge').textContent = !prefs.panel && sum > 0 ? String(sum) : '';
}
