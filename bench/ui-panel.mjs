// The side panel on the real clock: the Changes tab with 400 records of
// 1,000-line files drawn, then drawn again when one more record arrives (the
// store drops the oldest); and the file viewer on a 512 KB file. Beside each,
// in the same run, the same texts set as plain text blocks. Figures in ms:
// median, p95 and max over the rounds, layout included.
// In Chromium and in WebKitGTK (bench/ui/engines.mjs). VARNEL_BENCH_ROUNDS
// makes shorter runs.
import { ENGINES, openIn, closeEngines } from './ui/engines.mjs';

const ROUNDS = Number(process.env.VARNEL_BENCH_ROUNDS) || 10;
const ROOT = '/bench/project';
const BIG = Array.from({ length: 9000 }, (_, i) => `  const field${i} = record.values[${i}] ?? defaults.get("f${i}"); // ${i}`)
  .join('\n').slice(0, 512 * 1024 - 1) + '\n';

const storage = {
  'varnel-prefs': JSON.stringify({
    look: 'official', lang: 'en', active: 'c1', panel: true,
    connections: [{ id: 'c1', name: 'Bench', url: 'wss://a.example', pin: '', root: ROOT }],
  }),
};

const stats = times => {
  const s = [...times].sort((a, b) => a - b);
  const at = p => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
  return { median: at(50), p95: at(95), max: s[s.length - 1] };
};
const row = (name, t) => console.log(name.padEnd(44) + ['median', 'p95', 'max'].map(k => t[k].toFixed(1).padStart(10)).join(''));

async function run(engine) {
  const ui = await openIn(engine, { storage, answers: { is_running: true, read_text: BIG } });
  const changes = await ui.eval(rounds => {
    const file = i => Array.from({ length: 1000 }, (_, k) => `line ${k} of file ${i}: value = compute(${k});`).join('\n') + '\n';
    const record = i => {
      const old = file(i);
      return { id: i, at: Date.now(), root: '/bench/project', tool: 'fs_write', ok: true, path: `src/file${i}.js`, old,
        new: old.replace(`line 200 of file ${i}`, 'changed line').replace(`line 800 of file ${i}`, 'another change') };
    };
    for (let i = 0; i < 400; i++) storeRecord(record(i));
    ptab = 'changes';
    const body = E('pbody');
    const time = f => { const t0 = performance.now(); f(); void body.offsetHeight; return performance.now() - t0; };
    const first = time(() => drawPanel());
    const again = [];
    for (let r = 0; r < rounds; r++) again.push(time(() => onActivity(JSON.stringify(record(400 + r)))));
    // The same texts as plain text blocks.
    const plain = [];
    for (let r = 0; r < rounds; r++) {
      plain.push(time(() => {
        const box = document.createElement('div');
        for (const rec of activity) box.appendChild(document.createElement('pre')).textContent = rec.new.slice(0, 200);
        body.replaceChildren(box);
      }));
    }
    return { first, again, plain };
  }, ROUNDS);

  const viewer = [], viewerPlain = [];
  for (let r = 0; r < ROUNDS; r++) {
    viewer.push(await ui.eval(() => new Promise(resolve => {
      const t0 = performance.now();
      viewing = 'big.js';
      ptab = 'files';
      drawPanel();
      const wait = () => {
        if (document.querySelector('#pbody pre.numbered')) { void E('pbody').offsetHeight; resolve(performance.now() - t0); } else setTimeout(wait, 0);
      };
      wait();
    })));
    viewerPlain.push(await ui.eval(text => {
      const t0 = performance.now();
      const pre = document.createElement('pre');
      pre.textContent = text;
      E('pbody').replaceChildren(pre);
      void E('pbody').offsetHeight;
      return performance.now() - t0;
    }, BIG));
  }
  await ui.close();

  console.log(`ui-panel, ${engine} (ms; ${ROUNDS} rounds)`.padEnd(44) + ['median', 'p95', 'max'].map(c => c.padStart(10)).join(''));
  row('Changes: 400 records of 1,000 lines, first', { median: changes.first, p95: changes.first, max: changes.first });
  row('Changes: redrawn when one more arrives', stats(changes.again));
  row('  plain text blocks of the same records', stats(changes.plain));
  row('viewer: 512 KB file (with its read)', stats(viewer));
  row('  plain text of the same file', stats(viewerPlain));
}

try {
  for (const engine of ENGINES) await run(engine);
} finally {
  await closeEngines();
}
