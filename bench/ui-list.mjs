// The side bar's list while the user types in its search box: 20,000
// conversations (pinned ones, shared projects, an archive, day groups over a
// year), one keystroke at a time through the box's input event, each redraw
// taken until the page has laid it out. Beside it, in the same run, a plain
// page that rebuilds 2,000 plain text rows per keystroke.
// Figures: the list's first drawing, time per keystroke (median, p95, max),
// long tasks (Chromium), JS heap (Chromium) and DOM nodes at the end; in
// Chromium and in WebKitGTK (bench/ui/engines.mjs). VARNEL_BENCH_CONVS makes
// a shorter run.
import { PLAIN } from './ui/measure.mjs';
import { ENGINES, openIn, closeEngines } from './ui/engines.mjs';

const COUNT = Number(process.env.VARNEL_BENCH_CONVS) || 20000;
const NOW = Math.floor(Date.now() / 1000);
const WORDS = ['parser', 'login page', 'build script', 'flaky test', 'release notes', 'cache', 'migration', 'docs'];

function conversations() {
  return Array.from({ length: COUNT }, (_, i) => ({
    id: 'c' + i,
    title: `Fix the ${WORDS[i % WORDS.length]} in module ${i}`,
    created_at: NOW - i * 4000 - 60,
    updated_at: NOW - i * 4000,
    running: i % 97 === 0,
    folder: '/home/ana/src/project-' + (i % 12),
    ...(i % 50 === 7 ? { project_id: 'p' + (i % 3), project: 'Team ' + (i % 3) } : {}),
    ...(i % 40 === 3 ? { archived: true } : {}),
  }));
}

// Typed, then erased, then typed again: every prefix is one keystroke.
const TYPED = 'fix the parser in module 1';
const KEYS = [];
for (let n = 1; n <= TYPED.length; n++) KEYS.push(TYPED.slice(0, n));
for (let n = TYPED.length - 1; n >= 0; n--) KEYS.push(TYPED.slice(0, n));
for (let n = 1; n <= 10; n++) KEYS.push('module'.slice(0, n));

// Long tasks are reported by Chromium only.
const LONG_TASKS = `
  window.__longTasks = [];
  if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver(l => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
      .observe({ type: 'longtask', buffered: true });
  }`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function run(engine, label, files) {
  const storage = { 'varnel-prefs': JSON.stringify({ lang: 'en', look: 'workbench', pinned: ['c5', 'c900', 'c14'] }) };
  const ui = await openIn(engine, { files, storage, init: [LONG_TASKS], answers: { is_running: true, control: null } });
  // Each keystroke is its own task, as typing is.
  const first = await ui.eval(([list, plain]) => {
    const t0 = performance.now();
    if (plain) {
      window.__list = list;
      window.__box = document.body.appendChild(document.createElement('div'));
      for (const c of list) window.__box.appendChild(document.createElement('div')).textContent = c.title;
    } else {
      closeSettings();
      sessions = list;
      drawList();
      E('convsearch').hidden = false;
    }
    void document.body.offsetHeight;
    return performance.now() - t0;
  }, [conversations(), !!files]);
  await ui.eval(() => { window.__longTasks.length = 0; });
  const times = [];
  for (const q of KEYS) {
    times.push(await ui.eval(([key, plain]) => {
      const t0 = performance.now();
      if (plain) {
        window.__box.textContent = '';
        for (const c of window.__list) window.__box.appendChild(document.createElement('div')).textContent = c.title;
      } else {
        const search = E('convsearch');
        search.value = key;
        search.dispatchEvent(new Event('input'));
      }
      void document.body.offsetHeight;
      return performance.now() - t0;
    }, [q, !!files]));
  }
  let heap = NaN;
  if (ui.cdp) {
    const cdp = await ui.cdp();
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    heap = metrics.find(m => m.name === 'JSHeapUsedSize').value / 1048576;
  }
  const longTasks = await ui.eval(() => window.__longTasks);
  const nodes = await ui.eval(() => document.getElementsByTagName('*').length);
  await ui.close();
  const s = [...times].sort((a, b) => a - b);
  return [label, first, pct(s, 50), pct(s, 95), s[s.length - 1], longTasks.length, longTasks.length ? Math.max(...longTasks) : 0, heap, nodes];
}

try {
  for (const engine of ENGINES) {
    const rows = [await run(engine, 'page', undefined), await run(engine, 'plain', PLAIN)];
    console.log(`${engine}: ${COUNT} conversations drawn, then ${KEYS.length} search keystrokes (ms unless named)`);
    const cols = ['', 'first', 'median', 'p95', 'max', 'longTasks', 'longestTask', 'heapMB', 'domNodes'];
    console.log(cols.map(c => c.padStart(12)).join(''));
    for (const r of rows) console.log(r.map(v => (typeof v === 'number' && !Number.isInteger(v) ? (Number.isNaN(v) ? '-' : v.toFixed(2)) : String(v)).padStart(12)).join(''));
  }
} finally {
  await closeEngines();
}
