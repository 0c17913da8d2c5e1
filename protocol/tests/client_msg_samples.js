// Builds client messages the way the page does, with JSON.stringify, and
// prints one case per line as a JSON array [input text, expected text]: the
// expected text is the form the device must send on to the server.
'use strict';

// Objects inside JSON-value fields are written with their keys sorted.
function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v !== null && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort()) out[k] = sortKeys(v[k]);
    return out;
  }
  return v;
}

const tricky = 'q"uote \\ back\nline\u0001\t\u001f é \u007f 中文 😀';
const pics = [
  { media_type: 'image/png', data: 'iVBORw0KGgoAAAANSUhEUgAAAAE=' },
  { media_type: 'image/jpeg', data: '/9j/4AAQSkZJRg==' },
];
const answer = { answers: { 'Which db?': 'postgres, other' }, zeta: [1, 0.5, null, true], alpha: { y: 'é', x: -3 } };

// Every variant with every field given a value that is written, in declaration order.
const full = [
  ['hello', { proto: 2, device_id: 'ab'.repeat(32), public_key: 'AAAA+/==', invite: 'INV-1', name: 'desk', takeover: true, member_name: 'Léa', zip: true }],
  ['proof', { signature: 'c2ln' }],
  ['echo', { text: tricky }],
  ['chat_send', { session: 's1', text: tricky, model: 'opus', effort: 'high', images: pics, folder: 'C:\\work\\proj', plan: false, place: 'cloud', ask: true }],
  ['chat_rewind', { session: 's1', at: 'm7', text: 'again', model: 'sonnet', effort: 'low', images: [pics[0]], plan: true }],
  ['chat_answer', { session: 's1', id: 'q1', answer }],
  ['chat_stop', { session: 's1' }],
  ['chat_refine', { session: 's2', text: 'draft' }],
  ['chat_list', {}],
  ['mobile_pair', {}],
  ['chat_archive', { session: 's1', archived: true }],
  ['chat_rename', { session: 's1', title: 'New title' }],
  ['chat_delete', { session: 's1' }],
  ['transfer_start', {}],
  ['shop_get', {}],
  ['limit_resets', { fresh: true }],
  ['limit_reset_use', { grant_id: 'g1' }],
  ['local_backup', {}],
  ['local_backup_done', { name: 'quarn-backup-20260101.tgz', size: 9007199254740991 }],
  ['local_restore_chunk', { id: 'rmk2x1', seq: 4294967295, data: 'AAEC', last: true }],
  ['shop_order', { plan: 'p30', note: 'paid by transfer' }],
  ['report', { text: 'it broke', log: 'line1\nline2', version: '1.2.3', os: 'Mozilla/5.0' }],
  ['chat_search', { q: 'needle' }],
  ['chat_delete_all', {}],
  ['chat_history', { session: 's1', before: -7 }],
  ['chat_export', { session: 's1' }],
  ['chat_transcript', { session: 's1' }],
  ['settings_get', {}],
  ['settings_set', { values: { model: 'opus', permissions: { deny: ['rm'], allow: [] }, cleanupPeriodDays: 30 } }],
  ['instructions_get', {}],
  ['instructions_set', { text: '# rules\n' }],
  ['account_get', {}],
  ['account_login', {}],
  ['account_code', { code: 'abc#def' }],
  ['account_logout', {}],
  ['account_token_login', {}],
  ['account_token', { token: 'tok-01-xyz' }],
  ['cloud_get', {}],
  ['plugins_get', { q: 'lint' }],
  ['plugin_install', { id: 'pl1' }],
  ['plugin_remove', { id: 'pl2' }],
  ['file_put', { id: 'fmk1', seq: 0, data: '', sum: 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', last: true, name: 'a b.txt', size: 1 }],
  ['file_cancel', { id: 'fmk1' }],
  ['conv_move', { session: 's1' }],
  ['conv_get', { session: 's1', offset: 524288 }],
  ['conv_stored', { session: 's1', digest: '00ff' }],
  ['conv_cancel', { session: 's1' }],
  ['conv_put', { session: 's1', offset: 1048576, data: 'QUJD', sum: 'aa', last: true }],
  ['file_list', { id: 'l1', path: 'src/lib' }],
  ['file_get', { id: 'd1', path: 'out/report.pdf', offset: 7 }],
  ['file_remove', { id: 'r1', path: 'tmp' }],
  ['cloud_undo', { id: 'u1', session: 's1', step: 'st9' }],
  ['sub_get', {}],
  ['sub_renew', { lang: 'fr', up: true }],
  ['invoice_open', { number: 'INV-2026-001' }],
  ['ticket_list', {}],
  ['ticket_get', { ticket: -9007199254740991 }],
  ['ticket_new', { subject: 'Help', text: tricky }],
  ['ticket_reply', { ticket: 0, text: 'thanks' }],
  ['ticket_close', { ticket: 3 }],
  ['shell_run', { id: 's1', command: 'ls -la | wc -l' }],
  ['account_ask', {}],
  ['node_hello', { node_id: 'n1', secret: 'sek', join_token: 'jt', version: '0.9' }],
  ['node_response', { id: 9007199254740991, status: 65535, body: '{"ok":true}' }],
  ['node_stats', { stats: [{ load: 0.25, cpu: 1.5e-7 }, 1e21, 'x'] }],
];

const jsonFields = new Set(['answer', 'values', 'stats']);
function expected(tag, fields) {
  const out = { t: tag };
  for (const [k, v] of Object.entries(fields)) out[k] = jsonFields.has(k) ? sortKeys(v) : v;
  return JSON.stringify(out);
}

const cases = [];
for (const [tag, fields] of full) {
  const want = expected(tag, fields);
  // Object form: fields in reverse order, "t" last, keys that name no field mixed in.
  const obj = { Text: 1, zz_extra: [1, { a: null }] };
  for (const k of Object.keys(fields).reverse()) obj[k] = fields[k];
  obj.T = 'ignored';
  obj.t = tag;
  cases.push([JSON.stringify(obj), want]);
  // Array form: the tag, then the fields in declaration order.
  cases.push([JSON.stringify([tag, ...Object.values(fields)]), want]);
}

// The shapes the page really sends: nulls for "none", defaults left out.
const page = [
  [{ t: 'chat_send', session: null, text: 'hi', model: null, effort: null, images: [], folder: null, plan: false, place: null, ask: null },
    { t: 'chat_send', text: 'hi', plan: false }],
  [{ t: 'chat_send', session: '', text: '' }, { t: 'chat_send', session: '', text: '' }],
  [{ t: 'chat_rewind', session: 's1', text: 'x', model: null, effort: null, images: [], plan: false },
    { t: 'chat_rewind', session: 's1', text: 'x', plan: false }],
  [{ t: 'chat_answer', session: 's1', id: 'q1', answer: null }, { t: 'chat_answer', session: 's1', id: 'q1', answer: null }],
  [{ t: 'chat_refine', session: null, text: 'd' }, { t: 'chat_refine', text: 'd' }],
  [{ t: 'chat_history', session: 's1', before: null }, { t: 'chat_history', session: 's1' }],
  [{ t: 'hello', zip: false, takeover: false, public_key: 'k', device_id: 'd', proto: 2, invite: null },
    { t: 'hello', proto: 2, device_id: 'd', public_key: 'k' }],
  [{ t: 'limit_resets' }, { t: 'limit_resets', fresh: false }],
  [{ t: 'shop_order', plan: 'p1' }, { t: 'shop_order', plan: 'p1', note: '' }],
  [{ t: 'report', text: 'r' }, { t: 'report', text: 'r', log: '', version: '', os: '' }],
  [{ t: 'plugins_get', q: '' }, { t: 'plugins_get' }],
  [{ t: 'plugins_get' }, { t: 'plugins_get' }],
  [{ t: 'file_put', id: 'f', seq: 3, data: 'AA==', sum: 's', last: false },
    { t: 'file_put', id: 'f', seq: 3, data: 'AA==', sum: 's', last: false, size: 0 }],
  [{ t: 'file_put', id: 'f', seq: 0, data: '', sum: 's', last: true, name: '', size: 0 },
    { t: 'file_put', id: 'f', seq: 0, data: '', sum: 's', last: true, size: 0 }],
  [{ t: 'file_list', id: 'l' }, { t: 'file_list', id: 'l', path: '' }],
  [{ path: 'a', id: 'p', t: 'file_get' }, { t: 'file_get', id: 'p', path: 'a', offset: 0 }],
  [{ t: 'conv_get', session: 's' }, { t: 'conv_get', session: 's', offset: 0 }],
  [{ t: 'conv_put', session: 's', data: 'd', sum: 'x' }, { t: 'conv_put', session: 's', offset: 0, data: 'd', sum: 'x', last: false }],
  [{ t: 'sub_renew' }, { t: 'sub_renew', lang: '', up: false }],
  [{ t: 'sub_renew', up: true, lang: 'zh' }, { t: 'sub_renew', lang: 'zh', up: true }],
  [{ t: 'settings_set', values: { b: 1, a: 2 } }, { t: 'settings_set', values: { a: 2, b: 1 } }],
  [{ t: 'settings_set', values: { autoUpdates: null } }, { t: 'settings_set', values: { autoUpdates: null } }],
  [{ t: 'node_stats', stats: null }, { t: 'node_stats', stats: null }],
  [{ t: 'node_hello', version: 'v', secret: null }, { t: 'node_hello', version: 'v' }],
  [{ session: 's1', t: 'chat_stop' }, { t: 'chat_stop', session: 's1' }],
  [{ t: 'chat_list', x: [1, 2] }, { t: 'chat_list' }],
];
for (const [input, want] of page) cases.push([JSON.stringify(input), JSON.stringify(want)]);

for (const c of cases) process.stdout.write(JSON.stringify(c) + '\n');
