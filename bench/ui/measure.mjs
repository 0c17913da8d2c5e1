// Measuring the page in Chromium on the real clock: a step timed many times
// (median, p95, max), the long tasks it caused, and the JS heap and DOM
// nodes after it, each beside the same step on a plain page in the same run.
import { launch, openPage } from '../../ui/tests/harness.mjs';

// The plain page: the same origin, policy and stand-in shell, no page scripts.
export const PLAIN = { 'index.html': '<!doctype html>\r\n<html><head><meta charset="utf-8"><title>plain</title></head><body></body></html>\r\n' };

const LONG_TASKS = `
  window.__longTasks = [];
  new PerformanceObserver(l => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

function summary(times) {
  const s = [...times].sort((a, b) => a - b);
  return { median: pct(s, 50), p95: pct(s, 95), max: s[s.length - 1] };
}

// step(ui) runs once per round on a page opened with opts; returns per-round
// figures for the real page and the plain one.
export async function compare(name, { rounds = 20, opts = {}, step }) {
  const browser = await launch();
  try {
    const out = {};
    for (const [label, files] of [['page', undefined], ['plain', PLAIN]]) {
      const ui = await openPage(browser, { ...opts, time: null, files, init: [LONG_TASKS, ...(opts.init || [])], load: false });
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        await step(ui, i);
        times.push(performance.now() - t0);
      }
      const cdp = await ui.context.newCDPSession(ui.page);
      await cdp.send('Performance.enable');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const m = Object.fromEntries(metrics.map(x => [x.name, x.value]));
      const longTasks = await ui.eval(() => window.__longTasks);
      out[label] = {
        ...summary(times),
        longTasks: longTasks.length,
        longestTask: longTasks.length ? Math.max(...longTasks) : 0,
        heapMB: m.JSHeapUsedSize / 1048576,
        domNodes: await ui.eval(() => document.getElementsByTagName('*').length),
      };
      await ui.close();
    }
    report(name, out);
    return out;
  } finally {
    await browser.close();
  }
}

function report(name, out) {
  const f = v => (Number.isInteger(v) ? String(v) : v.toFixed(2));
  const cols = ['median', 'p95', 'max', 'longTasks', 'longestTask', 'heapMB', 'domNodes'];
  console.log(`${name} (ms unless named)`);
  console.log(['', ...cols].map(c => c.padStart(12)).join(''));
  for (const [label, r] of Object.entries(out)) console.log([label, ...cols.map(c => f(r[c]))].map(c => c.padStart(12)).join(''));
}
