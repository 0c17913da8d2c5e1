// The side bar's list while the user types in its search box: 2,000
// conversations (pinned ones, shared projects, an archive, day groups over a
// year), one keystroke at a time through the box's input event, each redraw
// taken until the page has laid it out. Beside it, in the same run, a plain
// page that rebuilds 2,000 plain text rows per keystroke.
// Figures: time per keystroke (median, p95, max), long tasks, JS heap and DOM
// nodes at the end. VARNEL_BENCH_CONVS makes a shorter run.
import { launch, openPage } from '../ui/tests/harness.mjs';
import { Stand } from '../ui/tests/stand.mjs';
import { PLAIN } from './ui/measure.mjs';

const COUNT = Number(process.env.VARNEL_BENCH_CONVS) || 2000;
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

const LONG_TASKS = `
  window.__longTasks = [];
  new PerformanceObserver(l => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function run(browser, label, files) {
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { value: null });
  const storage = { 'varnel-prefs': JSON.stringify({ lang: 'en', look: 'workbench', pinned: ['c5', 'c900', 'c14'] }) };
  const ui = await openPage(browser, { time: null, files, stand, storage, init: [LONG_TASKS] });
  // Each keystroke is its own task, as typing is.
  await ui.eval(([list, plain]) => {
    if (plain) {
      window.__list = list;
      window.__box = document.body.appendChild(document.createElement('div'));
      return;
    }
    closeSettings();
    sessions = list;
    drawList();
    E('convsearch').hidden = false;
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
  const cdp = await ui.context.newCDPSession(ui.page);
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find(m => m.name === 'JSHeapUsedSize').value / 1048576;
  const longTasks = await ui.eval(() => window.__longTasks);
  const nodes = await ui.eval(() => document.getElementsByTagName('*').length);
  await ui.close();
  const s = [...times].sort((a, b) => a - b);
  return [label, pct(s, 50), pct(s, 95), s[s.length - 1], longTasks.length, longTasks.length ? Math.max(...longTasks) : 0, heap, nodes];
}

const browser = await launch();
try {
  const rows = [await run(browser, 'page', undefined), await run(browser, 'plain', PLAIN)];
  console.log(`search keystrokes over ${COUNT} conversations, ${KEYS.length} keystrokes (ms unless named)`);
  const cols = ['', 'median', 'p95', 'max', 'longTasks', 'longestTask', 'heapMB', 'domNodes'];
  console.log(cols.map(c => c.padStart(12)).join(''));
  for (const r of rows) console.log(r.map(v => (typeof v === 'number' && !Number.isInteger(v) ? v.toFixed(2) : String(v)).padStart(12)).join(''));
} finally {
  await browser.close();
}
