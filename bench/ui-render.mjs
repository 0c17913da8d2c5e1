// Drawing the agent's text at real sizes, in the page on the real clock:
// - a 1 MB reply arriving in 1,000 deltas through the view's own drawing (each
//   delta drawn as its frame would, layout forced), beside the same deltas
//   appended to a block as plain text; and the longest frame of script (layout
//   apart) when the same reply arrives at 100 KB/s (1,700 characters a frame);
// - 1 MB of each crafted input (long link starts, dots in an address, escaped
//   quotes in code, backticks) rendered and drawn, beside 1 MB of plain prose;
// - a very large code block: time and elements.
// In Chromium and in WebKitGTK (bench/ui/engines.mjs). VARNEL_BENCH_REPLY and
// VARNEL_BENCH_INPUT set the sizes in bytes (default 1 MB).
import { ENGINES, openIn, closeEngines } from './ui/engines.mjs';

const SIZE = Number(process.env.VARNEL_BENCH_REPLY) || 1 << 20;

function reply(size) {
  const parts = [];
  let n = 0;
  for (let i = 1; n < size; i++) {
    const p = `## Step ${i}\n\nThe function **parse_${i}** reads \`src/mod${i}.rs\` and returns *early* when the input is empty; ` +
      `see https://docs.example/p${i}.\n\n- first point ${i}\n  - nested detail\n1. numbered one\n2. numbered two\n\n` +
      '```rust\n' + `fn parse_${i}(s: &str) -> Result<u32, Error> {\n    // read digits\n    let n = s.trim().parse::<u32>()?;\n` +
      `    if n > 0x${i.toString(16)} { return Err(Error::new("too big")); }\n    Ok(n * ${i})\n}\n` + '```\n\n' +
      `| name | value | note |\n|---|---:|:--|\n| a${i} | ${i} | plain |\n| b${i} | ${i * 2} | \`x.ts\` |\n\n`;
    parts.push(p);
    n += p.length;
  }
  return parts.join('').slice(0, size);
}

const MB = Number(process.env.VARNEL_BENCH_INPUT) || 1 << 20;
const fill = (unit, size = MB) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const CRAFTED = {
  'plain prose': fill('The parser reads the input once and keeps the state it needs for the next line of text. '),
  'link starts': fill('[a](https://x'),
  'dots in an address': fill('see https://a' + '.'.repeat(100000) + 'x '),
  // Blocks short enough to be coloured, each one line of quotes that never closes.
  'escaped quotes in code': fill('```js\n' + '"\\'.repeat(9000) + '\n```\n'),
  'backticks': fill('`'),
  'one code block of 1 MB': '```js\n' + fill('const total = items.filter(x => x.ok).map(x => x.size * 1.5e3).reduce((a, b) => a + b, 0); // sum\n', MB - 10) + '```',
};

async function run(engine) {
  const ui = await openIn(engine, { answers: { is_running: true }, storage: { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en' }) } });
  await ui.eval(() => closeSettings());
  const text = reply(SIZE);
  const stream = await ui.eval(text => {
    const steps = 1000;
    const cut = i => Math.round(text.length * i / steps);
    const pieces = [];
    for (let i = 0; i < steps; i++) pieces.push(text.slice(cut(i), cut(i + 1)));
    const viewDraw = () => {
      resetChat();
      render('user', 'go');
      const t0 = performance.now();
      for (const p of pieces) { render('delta', p); flushReplies(); void msgs.scrollHeight; }
      const ms = performance.now() - t0;
      return ms / steps;
    };
    const plainDraw = () => {
      resetChat();
      const box = msgs.appendChild(document.createElement('div'));
      const t0 = performance.now();
      for (const p of pieces) { box.appendChild(document.createTextNode(p)); void msgs.scrollHeight; }
      return (performance.now() - t0) / steps;
    };
    // At 100 KB/s a frame brings about 1,700 characters. The layout the
    // view's following of the bottom forces is timed apart from the script.
    const frames = () => {
      resetChat();
      render('user', 'go');
      let worst = 0;
      let worstLayout = 0;
      let layout = 0;
      const keep = window.keepBottom;
      window.keepBottom = () => {
        const t = performance.now();
        void msgs.scrollHeight;
        layout += performance.now() - t;
        keep();
      };
      try {
        for (let at = 0; at < text.length; at += 1700) {
          layout = 0;
          const t0 = performance.now();
          render('delta', text.slice(at, at + 1700));
          flushReplies();
          worst = Math.max(worst, performance.now() - t0 - layout);
          worstLayout = Math.max(worstLayout, layout);
          void msgs.scrollHeight;
        }
      } finally {
        window.keepBottom = keep;
      }
      return { worst, worstLayout };
    };
    const view = viewDraw();
    const plain = plainDraw();
    const { worst, worstLayout } = frames();
    const elements = msgs.getElementsByTagName('*').length;
    resetChat();
    return { size: text.length, view, plain, worst, worstLayout, elements };
  }, text);
  const f = v => v.toFixed(3);
  console.log(`${engine}, streaming: a reply of ${stream.size} characters in 1000 deltas (ms per delta)`);
  console.log(`  view's drawing          ${f(stream.view)}`);
  console.log(`  same deltas as text     ${f(stream.plain)}`);
  console.log(`  ratio                   ${(stream.view / stream.plain).toFixed(2)}   (goal ≤ 2)`);
  console.log(`  longest frame's script at 100 KB/s ${f(stream.worst)} ms   (goal ≤ 16)`);
  console.log(`  longest frame's layout at 100 KB/s ${f(stream.worstLayout)} ms`);
  console.log(`  elements of the reply   ${stream.elements}`);

  console.log(`${engine}: ${MB} characters of each input rendered and drawn into a reply (ms, elements)`);
  const rows = [];
  for (const [name, input] of Object.entries(CRAFTED)) {
    const r = await ui.eval(input => {
      const box = msgs.appendChild(el('div', 'm ai'));
      box.dataset.raw = input;
      const t0 = performance.now();
      drawReply(box);
      void msgs.scrollHeight;
      const ms = performance.now() - t0;
      const elements = box.getElementsByTagName('*').length;
      box.remove();
      return { ms, elements };
    }, input);
    rows.push([name, r]);
  }
  const base = rows[0][1].ms;
  const goals = [
    ['streaming: × plain deltas (goal ≤ 2)', stream.view / stream.plain],
    ['longest frame\'s script, ms (goal ≤ 16)', stream.worst],
    ...rows.slice(1).map(([name, r]) => [`${name}: × prose (goal < 3)`, r.ms / base]),
  ];
  for (const [name, r] of rows) {
    console.log(`  ${name.padEnd(24)}${f(r.ms).padStart(12)}${String(r.elements).padStart(10)}   ×${(r.ms / base).toFixed(2)} of prose (goal < 3)`);
  }
  // The same block's colouring in idle slices, each call as the idle time would run it.
  const later = await ui.eval(input => {
    const box = msgs.appendChild(el('div', 'm ai', md(input)));
    const code = box.querySelector('code');
    let worst = 0;
    let total = 0;
    let calls = 0;
    while (code.hasAttribute('data-later') && calls < 100000) {
      const t0 = performance.now();
      colourSome();
      const ms = performance.now() - t0;
      worst = Math.max(worst, ms);
      total += ms;
      calls++;
    }
    const elements = box.getElementsByTagName('*').length;
    box.remove();
    return { worst, total, calls, elements };
  }, CRAFTED['one code block of 1 MB']);
  console.log(`  its colouring in idle time: ${f(later.total)} ms in ${later.calls} slices, the longest ${f(later.worst)} ms, ` +
    `${later.elements} elements after`);
  await ui.close();
  return goals;
}

try {
  const byEngine = [];
  for (const engine of ENGINES) byEngine.push(await run(engine));
  console.log(`goals, each engine${ENGINES.map(e => e.padStart(12)).join('')}`);
  byEngine[0].forEach(([name], i) => {
    console.log(`  ${name.padEnd(44)}${byEngine.map(g => g[i][1].toFixed(2).padStart(12)).join('')}`);
  });
} finally {
  await closeEngines();
}
