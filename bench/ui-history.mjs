// A long stored conversation in the view, in Chromium and in WebKitGTK
// (bench/ui/engines.mjs), on the real clock: 5,000 turns (Markdown with code
// and tables, tool steps, thinking) as history pages of 200 records, the
// newest first and then every older one as its button asks; then the reader
// scrolls up a screen at a time. Beside it, in the same run and page, the same
// records through the same event path with `render` replaced by one that
// appends each text as a plain block.
// Figures: the newest page (median of a few draws into an emptied view), each
// older page (median, p95, max), a scroll step up to the next frame (median,
// max), and the elements in the document once every page is in.
// Each draw is timed until the page has laid it out. VARNEL_BENCH_TURNS makes
// a shorter run.
import { ENGINES, openIn, closeEngines } from './ui/engines.mjs';
import { storedRecords } from './ui/turn-records.mjs';

const TURNS = Number(process.env.VARNEL_BENCH_TURNS) || 5000;
const PAGE = 200;
const NEWEST_ROUNDS = 7;
const SCROLLS = 60;
const T0 = Math.floor(Date.now() / 1000) - TURNS * 60;

// The history messages, newest page first.
function pages() {
  const records = storedRecords(TURNS, T0);
  const out = [];
  for (let end = records.length; end > 0; end -= PAGE) out.push(records.slice(Math.max(0, end - PAGE), end));
  return out.map((events, i) => JSON.stringify({ t: 'history', session: 'c1', events, more: i < out.length - 1,
    before: i === 0 ? null : out[i - 1][0].id }));
}

// Replaces the view's drawing with plain text blocks; the intake stays.
const PLAIN_RENDER = `
  window.__plain = () => {
    render = (kind, text) => {
      const b = document.createElement('div');
      b.textContent = text;
      (sink || msgs).appendChild(b);
    };
  };`;

async function run(engine, plain, messages) {
  const storage = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', stats: { enabled: true, fields: { tokens: true, time: true } } }) };
  const ui = await openIn(engine, { storage, init: [PLAIN_RENDER], answers: { is_running: true, control: null } });
  await ui.eval(plain => {
    closeSettings();
    sessions = [{ id: 'c1', title: 'Long work', running: false }];
    current = 'c1';
    if (plain) window.__plain();
    window.__draw = msg => {
      const t0 = performance.now();
      window.__harness.emit('varnel-chat', msg);
      void msgs.scrollHeight;
      return performance.now() - t0;
    };
  }, plain);
  const newest = [];
  for (let i = 0; i < NEWEST_ROUNDS; i++) {
    newest.push(await ui.eval(msg => {
      resetChat();
      return window.__draw(msg);
    }, messages[0]));
  }
  // Every older page, each its own task.
  const older = await ui.eval(async messages => {
    const times = [];
    for (const msg of messages) {
      times.push(window.__draw(msg));
      await new Promise(r => setTimeout(r, 0));
    }
    return times;
  }, messages.slice(1));
  const nodes = await ui.eval(() => document.getElementsByTagName('*').length);
  // Up from the bottom a screen at a time, each step until its frame is drawn.
  const scrolls = await ui.eval(async n => {
    msgs.scrollTop = msgs.scrollHeight;
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      msgs.scrollTop -= msgs.clientHeight;
      await new Promise(r => requestAnimationFrame(() => setTimeout(r)));
      times.push(performance.now() - t0);
    }
    return times;
  }, SCROLLS);
  await ui.close();
  return { newest, older, scrolls, nodes };
}

const sorted = xs => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => { const s = sorted(xs); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };
const f = v => (Number.isInteger(v) ? String(v) : v.toFixed(2));

try {
  const messages = pages();
  for (const engine of ENGINES) {
    const out = { page: await run(engine, false, messages), plain: await run(engine, true, messages) };
    console.log(`${engine}: ${TURNS} turns in ${messages.length} history pages of ${PAGE} records (ms unless named)`);
    console.log(''.padEnd(8) + ['newest', 'older med', 'older p95', 'older max', 'scroll med', 'scroll max', 'elements']
      .map(c => c.padStart(11)).join(''));
    for (const [label, r] of Object.entries(out)) {
      console.log(label.padEnd(8) + [pct(r.newest, 50), pct(r.older, 50), pct(r.older, 95), Math.max(...r.older),
        pct(r.scrolls, 50), Math.max(...r.scrolls), r.nodes].map(v => f(v).padStart(11)).join(''));
    }
    const ratio = k => (k(out.page) / k(out.plain)).toFixed(2);
    console.log(`  newest page ×${ratio(r => pct(r.newest, 50))} of the plain blocks (goal ≤ 2), older page ×${ratio(r => pct(r.older, 50))}, ` +
      `elements ×${ratio(r => r.nodes)} (${(out.page.nodes / TURNS).toFixed(1)} a turn)`);
  }
} finally {
  await closeEngines();
}
