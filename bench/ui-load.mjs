// Loading the window page, in Chromium and in WebKitGTK (bench/ui/engines.mjs),
// beside a plain page served the same way. Timed inside the page from the
// navigation's start: the parsed document, the load event, and "ready": the
// first frame drawn after the start-up's last call to the shell was answered
// and handled (style, layout and paint of the first screen included).
// Then a call from the page to the program beside a bare evaluation, each a
// round trip from the driver. In both engines the shell's calls are answered
// inside the page from a table (engines.mjs, inPage): over Chromium's binding
// each answer was one more round trip to the driver, which then timed the
// driver rather than the page's start and call path. VARNEL_BENCH_ROUNDS sets
// the loads per side.
import { PLAIN } from './ui/measure.mjs';
import { ENGINES, openIn, closeEngines } from './ui/engines.mjs';

const ROUNDS = Number(process.env.VARNEL_BENCH_ROUNDS) || 15;
const CALLS = 200;

// Wraps the stand-in's channel: every answer, and the load event, ask for
// the next frame; the last such frame is the start-up's end.
const READY = `
  window.__ready = { frame: 0, inflight: 0, quiet: 0 };
  {
    const mark = () => window.__ready.done || requestAnimationFrame(() => setTimeout(() => {
      window.__ready.frame = performance.now();
    }));
    const call = window.__standCall;
    window.__standCall = (kind, body) => {
      window.__ready.inflight++;
      return Promise.resolve(call(kind, body)).finally(() => {
        window.__ready.inflight--;
        window.__ready.quiet = performance.now();
        setTimeout(mark);
      });
    };
    addEventListener('load', () => setTimeout(mark));
  }`;

// Resolves once no call has been in flight for a while and the last frame was drawn.
function settled() {
  return new Promise(resolve => {
    const look = () => {
      const r = window.__ready;
      const nav = performance.getEntriesByType('navigation')[0];
      if (r.inflight === 0 && r.frame > 0 && r.frame >= r.quiet && performance.now() - Math.max(r.quiet, r.frame) > 150) {
        resolve({ dom: nav.domContentLoadedEventEnd, load: nav.loadEventEnd, ready: r.frame });
      } else setTimeout(look, 25);
    };
    look();
  });
}

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const storage = { 'varnel-prefs': JSON.stringify({ lang: 'en' }) };

async function loads(engine, files) {
  const rows = [];
  for (let i = 0; i < ROUNDS; i++) {
    const ui = await openIn(engine, { files, storage, init: [READY], inPage: true });
    rows.push(await ui.eval(settled));
    await ui.close();
  }
  return { dom: median(rows.map(r => r.dom)), load: median(rows.map(r => r.load)), ready: median(rows.map(r => r.ready)) };
}

// Chromium: the main thread's own work from the navigation until ready, in
// thread time (a loaded machine stretches it far less than the clock), by
// phase, read from a trace of the load. Each phase counts its time without
// the phases inside it (a layout forced by a script is layout).
const PHASES = {
  parse: ['ParseHTML', 'ParseAuthorStyleSheet'],
  script: ['EvaluateScript', 'FunctionCall', 'RunMicrotasks', 'TimerFire', 'FireAnimationFrame', 'EventDispatch'],
  style: ['UpdateLayoutTree'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'Commit'],
};
const PHASE_OF = new Map(Object.entries(PHASES).flatMap(([k, names]) => names.map(n => [n, k])));

function mainThread(events) {
  const doc = events.find(e => e.name === 'ParseHTML' && /\/index\.html$/.test(e.args?.beginData?.url || ''));
  const own = events.filter(e => e.pid === doc.pid && e.tid === doc.tid && e.ph === 'X' && e.tdur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const out = { all: 0, parse: 0, script: 0, style: 0, layout: 0, paint: 0 };
  let taskEnd = -1;
  const open = [];
  for (const e of own) {
    if (e.name === 'ThreadControllerImpl::RunTask' && e.ts >= taskEnd) {
      out.all += e.tdur / 1000;
      taskEnd = e.ts + e.dur;
    }
    const phase = PHASE_OF.get(e.name);
    if (!phase) continue;
    while (open.length && open.at(-1).end <= e.ts) open.pop();
    out[phase] += e.tdur / 1000;
    if (open.length) out[open.at(-1).phase] -= e.tdur / 1000;
    open.push({ phase, end: e.ts + e.dur });
  }
  return out;
}

async function work(files) {
  const rows = [];
  for (let i = 0; i < ROUNDS; i++) {
    let cdp = null;
    const events = [];
    const ui = await openIn('chromium', {
      files, storage, init: [READY], inPage: true, beforeLoad: async c => {
        cdp = c;
        cdp.on('Tracing.dataCollected', d => events.push(...d.value));
        await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
      },
    });
    await ui.eval(settled);
    const done = new Promise(r => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    rows.push(mainThread(events));
    await ui.close();
  }
  return Object.fromEntries(Object.keys(rows[0]).map(k => [k, median(rows.map(r => r[k]))]));
}

// Round trips from the driver: a command through the page's call path
// (invoke, the shell's object, its answer handed back) against an evaluation
// that does nothing.
async function calls(engine) {
  const ui = await openIn(engine, { storage, init: [READY], inPage: true });
  await ui.eval(settled);
  // Started: a call no longer asks for a frame, which the next round trip
  // would wait behind.
  await ui.eval(() => { window.__ready.done = true; });
  // Alternated round by round, so that a busy moment of the machine falls on
  // both sides alike.
  const timed = async fn => {
    const t0 = performance.now();
    await ui.eval(fn);
    return performance.now() - t0;
  };
  const bares = [];
  const calls = [];
  for (let i = 0; i < CALLS; i++) {
    bares.push(await timed(() => 0));
    calls.push(await timed(() => invoke('is_running', {})));
  }
  const [bare, call] = [median(bares), median(calls)];
  await ui.close();
  return { bare, call };
}

try {
  const f = v => v.toFixed(2).padStart(10);
  for (const engine of ENGINES) {
    const page = await loads(engine, undefined);
    const plain = await loads(engine, PLAIN);
    const c = await calls(engine);
    console.log(`${engine}: page load and start-up, median of ${ROUNDS} loads (ms from the navigation's start)`);
    console.log(['', 'parsed', 'loaded', 'ready'].map(s => s.padStart(10)).join(''));
    console.log('page'.padStart(10) + f(page.dom) + f(page.load) + f(page.ready));
    console.log('plain'.padStart(10) + f(plain.dom) + f(plain.load) + f(plain.ready));
    console.log(`  ready ×${(page.ready / plain.ready).toFixed(2)} of the plain page (goal ≤ 2)`);
    if (engine === 'chromium') {
      const [pw, bw] = [await work(undefined), await work(PLAIN)];
      console.log(`${engine}: the main thread's work until ready, thread time, median of ${ROUNDS} loads (ms)`);
      console.log(['', ...Object.keys(pw)].map(s => s.padStart(10)).join(''));
      console.log('page'.padStart(10) + Object.values(pw).map(f).join(''));
      console.log('plain'.padStart(10) + Object.values(bw).map(f).join(''));
      console.log(`  work ×${(pw.all / bw.all).toFixed(2)} of the plain page`);
    }
    console.log(`${engine}: a call to the program ${c.call.toFixed(3)} ms, a bare evaluation ${c.bare.toFixed(3)} ms, ` +
      `×${(c.call / c.bare).toFixed(2)} (goal ≤ 1.5), median of ${CALLS}`);
  }
} finally {
  await closeEngines();
}
