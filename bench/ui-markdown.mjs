// A streaming reply re-rendered whole at each delta: a 60 KB answer with code
// blocks and tables arriving in 1,000 pieces, each time drawn again with md()
// into one message element, beside setting the same text as a text node; and
// highlight() of 20,000 characters of code beside setting it as text. Timed inside
// the page on the real clock (layout forced after each delta).
import { launch, openPage } from '../ui/tests/harness.mjs';
import { Stand } from '../ui/tests/stand.mjs';

function reply() {
  const parts = [];
  let i = 0;
  while (parts.join('').length < 60000) {
    i++;
    parts.push(`## Step ${i}\n\nThe function **parse_${i}** reads \`src/mod${i}.rs\` and returns *early* when the input is empty; ` +
      `see https://docs.example/p${i}.\n\n- first point ${i}\n  - nested detail\n1. numbered one\n2. numbered two\n\n` +
      '```rust\n' + `fn parse_${i}(s: &str) -> Result<u32, Error> {\n    // read digits\n    let n = s.trim().parse::<u32>()?;\n` +
      `    if n > 0x${i.toString(16)} { return Err(Error::new("too big")); }\n    Ok(n * ${i})\n}\n` + '```\n\n' +
      `| name | value | note |\n|---|---:|:--|\n| a${i} | ${i} | plain |\n| b${i} | ${i * 2} | \`x.ts\` |\n\n`);
  }
  return parts.join('');
}

function code() {
  const line = 'const total = items.filter(x => x.ok).map(x => x.size * 1.5e3).reduce((a, b) => a + b, 0); // sum\n';
  return line.repeat(Math.ceil(20000 / line.length)).slice(0, 20000);
}

const browser = await launch();
try {
  const stand = new Stand().answer('is_running', { value: true });
  const ui = await openPage(browser, { stand, time: null, storage: { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en' }) } });
  const r = await ui.eval(([text, src]) => {
    const box = el('div', 'm ai');
    msgs.appendChild(box);
    const steps = 1000;
    const cut = i => text.slice(0, Math.round(text.length * i / steps));
    const run = draw => {
      const t0 = performance.now();
      for (let i = 1; i <= steps; i++) { draw(cut(i)); void box.offsetHeight; }
      return (performance.now() - t0) / steps;
    };
    const mdPer = run(s => { box.innerHTML = md(s); });
    const textPer = run(s => { box.textContent = s; });
    const time = (f, n) => { const t0 = performance.now(); for (let i = 0; i < n; i++) f(); return (performance.now() - t0) / n; };
    const pre = el('pre');
    msgs.appendChild(pre);
    const hl = time(() => { pre.innerHTML = highlight(src, 'js'); void pre.offsetHeight; }, 50);
    const esc = time(() => { pre.textContent = src; void pre.offsetHeight; }, 50);
    return { size: text.length, mdPer, textPer, hl, esc };
  }, [reply(), code()]);
  const f = v => v.toFixed(3);
  console.log(`reply of ${r.size} characters, 1000 deltas, each re-rendered whole (ms per delta)`);
  console.log(`  md into the element   ${f(r.mdPer)}`);
  console.log(`  same text as text     ${f(r.textPer)}`);
  console.log(`  ratio                 ${(r.mdPer / r.textPer).toFixed(1)}`);
  console.log('highlight of 20,000 characters drawn into a block (ms per call)');
  console.log(`  highlight             ${f(r.hl)}`);
  console.log(`  same code as text     ${f(r.esc)}`);
  console.log(`  ratio                 ${(r.hl / r.esc).toFixed(1)}`);
  await ui.close();
} finally {
  await browser.close();
}
