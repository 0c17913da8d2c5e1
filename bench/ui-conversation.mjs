// A long conversation in the view, on the real clock: 5,000 turns (Markdown
// with code and tables, tool steps, thinking) opened as history pages of 200
// records, the newest first and then every older one; and 10,000 chat events
// of long turns streamed through the intake, each its own task. Beside each,
// the same records and events in the same run through the same event path,
// with `render` replaced by one that appends the texts as plain text blocks.
// Figures: draw time of the newest page and of each older one; time per
// streamed event (median, p95, max); long tasks; frames over 50 ms while
// streaming; JS heap and DOM nodes after each part.
// VARNEL_BENCH_TURNS and VARNEL_BENCH_EVENTS make shorter runs.
import { launch, openPage } from '../ui/tests/harness.mjs';
import { Stand } from '../ui/tests/stand.mjs';
import { reply, storedRecords } from './ui/turn-records.mjs';

const TURNS = Number(process.env.VARNEL_BENCH_TURNS) || 5000;
const EVENTS = Number(process.env.VARNEL_BENCH_EVENTS) || 10000;
const PAGE = 200;
const T0 = Math.floor(Date.now() / 1000) - TURNS * 60;

// Live events of long turns: thinking and replies in small pieces.
function stream() {
  const out = [];
  for (let i = 0; out.length < EVENTS; i++) {
    out.push(['user', `Turn ${i}: go on with the next module.`], ['status', 'running']);
    const think = `Reading module ${i} and its tests before changing anything. `.repeat(8);
    for (let k = 0; k < think.length; k += 40) out.push(['thinking_delta', think.slice(k, k + 40)]);
    out.push(['thinking', think], ['tool_call', `exec({"command":"cargo test -p m${i}"})`], ['tool_result', 'test result: ok. 12 passed'.repeat(3)]);
    const text = Array.from({ length: 6 }, (_, k) => reply(i * 10 + k)).join('\n\n');
    for (let k = 0; k < text.length; k += 24) out.push(['delta', text.slice(k, k + 24)]);
    out.push(['text', text], ['stats', JSON.stringify({ input: 900, output: 2000, ms: 30000 })], ['mark', `l${i}`], ['status', 'idle']);
  }
  return out.slice(0, EVENTS).map(([kind, text]) => JSON.stringify({ t: 'event', session: 'c1', kind, text }));
}

// Replaces the view's drawing with plain text blocks; the intake stays.
const PLAIN_RENDER = `
  window.__plain = () => {
    let cur = null;
    render = (kind, text) => {
      if (kind === 'delta' && cur) { cur.textContent += text; return; }
      cur = document.createElement('div');
      cur.textContent = text;
      (sink || msgs).appendChild(cur);
      if (kind !== 'delta') cur = null;
    };
  };`;

const LONG_TASKS = `
  window.__longTasks = [];
  new PerformanceObserver(l => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });`;

const pct = (s, p) => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
const stats = times => {
  const s = [...times].sort((a, b) => a - b);
  return { median: pct(s, 50), p95: pct(s, 95), max: s[s.length - 1] };
};

async function metrics(ui) {
  const cdp = await ui.context.newCDPSession(ui.page);
  await cdp.send('Performance.enable');
  const { metrics: m } = await cdp.send('Performance.getMetrics');
  const heap = m.find(x => x.name === 'JSHeapUsedSize').value / 1048576;
  return { heapMB: heap, domNodes: await ui.eval(() => document.getElementsByTagName('*').length) };
}

async function run(browser, plain, records, events) {
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { value: null });
  const ui = await openPage(browser, {
    stand, time: null, init: [PLAIN_RENDER, LONG_TASKS],
    storage: { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', stats: { enabled: true, fields: { tokens: true, time: true } } }) },
  });
  await ui.eval(plain => {
    closeSettings();
    sessions = [{ id: 'c1', title: 'Long work', running: false }];
    current = 'c1';
    if (plain) window.__plain();
  }, plain);

  // History: the newest page, then every older one as the button asks.
  const pages = [];
  for (let end = records.length; end > 0; end -= PAGE) pages.push(records.slice(Math.max(0, end - PAGE), end));
  const pageTimes = await ui.eval(async pages => {
    const times = [];
    for (let i = 0; i < pages.length; i++) {
      const msg = JSON.stringify({ t: 'history', session: 'c1', events: pages[i], more: i < pages.length - 1,
        before: i === 0 ? null : pages[i - 1][0].id });
      const t0 = performance.now();
      window.__harness.emit('varnel-chat', msg);
      void msgs.scrollHeight;
      times.push(performance.now() - t0);
      await new Promise(r => setTimeout(r, 0));
    }
    return times;
  }, pages);
  const afterHistory = await metrics(ui);
  const historyLong = await ui.eval(() => window.__longTasks.splice(0));

  // Streaming into a fresh view of the same conversation, one task per event.
  await ui.eval(() => resetChat());
  const live = await ui.eval(async events => {
    const times = [];
    const frames = [];
    let last = performance.now();
    let on = true;
    const tick = now => { frames.push(now - last); last = now; if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const pump = () => new Promise(r => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
    for (const e of events) {
      const t0 = performance.now();
      window.__harness.emit('varnel-chat', e);
      times.push(performance.now() - t0);
      await pump();
    }
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    on = false;
    const worst = times.map((t, i) => [t, JSON.parse(events[i]).kind, i]).sort((a, b) => b[0] - a[0]).slice(0, 5);
    return { times, worst, slowFrames: frames.filter(f => f > 50).length, frames: frames.length };
  }, events);
  if (process.env.VARNEL_BENCH_WORST) console.log(plain ? 'plain' : 'page', 'slowest events', JSON.stringify(live.worst));
  const streamLong = await ui.eval(() => window.__longTasks.splice(0));
  const afterStream = await metrics(ui);
  await ui.close();
  return { pageTimes, afterHistory, historyLong, live, streamLong, afterStream };
}

const f = v => (Number.isInteger(v) ? String(v) : v.toFixed(2));
const row = (label, cells) => console.log([label.padEnd(26), ...cells.map(c => f(c).padStart(11))].join(''));

const browser = await launch();
try {
  const records = storedRecords(TURNS, T0);
  const events = stream();
  const out = { page: await run(browser, false, records, events), plain: await run(browser, true, records, events) };
  console.log(`history: ${TURNS} turns, ${records.length} records in pages of ${PAGE} (ms)`);
  console.log(''.padEnd(26) + ['newest', 'older med', 'older p95', 'older max', 'long>50', 'longest', 'heap MB', 'DOM nodes']
    .map(c => c.padStart(11)).join(''));
  for (const [label, r] of Object.entries(out)) {
    const older = stats(r.pageTimes.slice(1));
    row(label, [r.pageTimes[0], older.median, older.p95, older.max, r.historyLong.filter(d => d > 50).length,
      Math.max(0, ...r.historyLong), r.afterHistory.heapMB, r.afterHistory.domNodes]);
  }
  console.log(`streaming: ${events.length} events through the intake, one task each (ms per event)`);
  console.log(''.padEnd(26) + ['median', 'p95', 'max', 'long>50', 'longest', 'frames>50', 'heap MB', 'DOM nodes']
    .map(c => c.padStart(11)).join(''));
  for (const [label, r] of Object.entries(out)) {
    const s = stats(r.live.times);
    row(label, [s.median, s.p95, s.max, r.streamLong.filter(d => d > 50).length, Math.max(0, ...r.streamLong),
      r.live.slowFrames, r.afterStream.heapMB, r.afterStream.domNodes]);
  }
} finally {
  await browser.close();
}
