// The page's own cost per 512 KiB part when 50 MB go up to the container,
// come down from it, and move a conversation here: decoding, the digest, and
// the command and server calls through the stand-in answered at once. Beside
// it, in the same page and run, decoding and digesting the same parts alone,
// and base64-encoding them in chunks.
import { randomBytes, createHash } from 'node:crypto';
import { launch, openPage } from '../ui/tests/harness.mjs';
import { Stand } from '../ui/tests/stand.mjs';
import { FakeServer, answer, parts, sha256hex } from '../ui/tests/server.mjs';

// VARNEL_TRANSFER_MB gives another size for a quick run.
const SIZE = Number(process.env.VARNEL_TRANSFER_MB || 50) * 1048576;
const PART = 524288;
const bytes = randomBytes(SIZE);
const pieces = parts(bytes, { partSize: PART });
const byOffset = new Map(pieces.map(p => [p.offset, p]));
const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const digest = createHash('sha256').update(bytes).digest('hex');

const stand = new Stand()
  .answer('file_stat', { value: { name: 'big.bin', size: SIZE } })
  .answer('file_read', ({ offset }) => byOffset.get(offset).data)
  .answer('download_begin', { value: null })
  .answer('download_write', { value: null })
  .answer('download_end', { value: '/home/u/Downloads/big.bin' })
  .answer('conv_begin', { value: null })
  .answer('conv_write', { value: null })
  .answer('conv_end', { value: { digest, size: SIZE } })
  .answer('conv_list', { value: [] });
stand.server = new FakeServer()
  .on('file_put', m => (m.last ? answer('', 'file_done', { id: m.id, path: 'uploads/big.bin', name: 'big.bin' })
    : answer('', 'file_part', { id: m.id, seq: m.seq })))
  .on('file_get', m => {
    const p = byOffset.get(m.offset);
    return answer('', 'file_data', { id: m.id, offset: p.offset, data: p.data, sum: p.sum, size: SIZE, at: 'v1', last: p.last });
  })
  .on('conv_move', m => answer(m.session, 'conv_ready', { session: m.session, digest, size: SIZE }))
  .on('conv_get', m => {
    const p = byOffset.get(m.offset);
    return answer(m.session, 'conv_data', { session: m.session, offset: p.offset, data: p.data, sum: p.sum, last: p.last });
  })
  .on('conv_stored', m => answer(m.session, 'conv_cleared', { session: m.session }));

const browser = await launch();
try {
  const ui = await openPage(browser, { stand, time: null, storage: { 'varnel-prefs': JSON.stringify({ lang: 'en' }) } });
  const per = ms => (ms / pieces.length).toFixed(2);
  const rows = [];

  const up = await ui.eval(async () => {
    account = { cloud: true };
    const t0 = performance.now();
    await uploadPath('/big.bin');
    await upChain;
    return [performance.now() - t0, uploads[0].state];
  });
  rows.push(['upload', up[0], up[1]]);

  const down = await ui.eval(async () => {
    const t0 = performance.now();
    await downloadCloud('big.bin');
    return [performance.now() - t0, downloads.get('big.bin').state];
  });
  rows.push(['download', down[0], down[1]]);

  const move = await ui.eval(async id => {
    try { lastUsage = { me: 'owner_7', cloud: true }; } catch (e) { window.lastUsage = { me: 'owner_7', cloud: true }; }
    const t0 = performance.now();
    const ok = await moveConv(id, 'auto');
    return [performance.now() - t0, ok ? 'done' : 'failed'];
  }, ID);
  rows.push(['move', move[0], move[1]]);

  // The same parts, decoded and digested alone, then encoded in chunks.
  const alone = await ui.eval(async list => {
    const t0 = performance.now();
    const decoded = [];
    for (const data of list) {
      const b = b64bytes(data);
      await sha256hex(b);
      decoded.push(b);
    }
    const t1 = performance.now();
    for (const b of decoded) {
      let s = '';
      for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
      btoa(s);
    }
    return [t1 - t0, performance.now() - t1];
  }, pieces.map(p => p.data));
  await ui.close();

  console.log(`page transfer of ${SIZE / 1048576} MB in ${pieces.length} parts of 512 KiB (ms per part)`);
  for (const [name, ms, state] of rows) console.log(`${name.padEnd(28)}${per(ms).padStart(10)}   (${state}, ${(ms / 1000).toFixed(1)} s in all)`);
  console.log(`${'decode + digest alone'.padEnd(28)}${per(alone[0]).padStart(10)}`);
  console.log(`${'base64 encode alone'.padEnd(28)}${per(alone[1]).padStart(10)}`);
  if (sha256hex(bytes) !== digest) throw new Error('digest');
} finally {
  await browser.close();
}
