// A scripted stand-in for the server behind the command `control`: a test
// says what each client message gets back, as `varnel-chat` events with
// delays. The builders give the exact shapes the device session writes.
import { createHash } from 'node:crypto';

// One `varnel-chat` event per ChatUiMsg form; `t` comes first, as on the wire.
export const chat = {
  event: (session, kind, text) => ({ t: 'event', session, kind, text }),
  sessions: sessions => ({ t: 'sessions', sessions }),
  history: (session, events, more = false, before = null) => ({ t: 'history', session, events, more, before }),
  transcript: (session, text, done) => ({ t: 'transcript', session, text, done }),
  searchHits: (q, hits) => ({ t: 'chat_search_hits', q, hits }),
  settings: values => ({ t: 'settings', values }),
  instructions: text => ({ t: 'instructions', text }),
  account: state => ({ t: 'account', state }),
  cloud: state => ({ t: 'cloud', state }),
  plugins: state => ({ t: 'plugins', state }),
};

// A reply: the window event and its payload (a JSON text, as the shell
// delivers line events), sent `after` ms after the control call answered.
export const reply = (msg, after = 0) => ({ event: 'varnel-chat', payload: JSON.stringify(msg), after });

// An answer whose text is JSON (file and conversation round trips).
export const answer = (session, kind, fields, after = 0) =>
  reply(chat.event(session, kind, JSON.stringify(fields)), after);

export const sha256hex = bytes => createHash('sha256').update(bytes).digest('hex');

// A file cut into parts as the server sends them: standard base64 with the
// SHA-256 of each part's bytes.
export function parts(bytes, { partSize = 512 * 1024 } = {}) {
  const buf = Buffer.from(bytes);
  const out = [];
  let offset = 0;
  do {
    const piece = buf.subarray(offset, offset + partSize);
    out.push({
      offset,
      data: piece.toString('base64'),
      sum: sha256hex(piece),
      size: buf.length,
      last: offset + piece.length >= buf.length,
    });
    offset += piece.length;
  } while (offset < buf.length);
  return out;
}

// Faults, each a change to a list of replies.
const textOf = r => JSON.parse(JSON.parse(r.payload).text);
const withText = (r, fields) => {
  const msg = JSON.parse(r.payload);
  return { ...r, payload: JSON.stringify({ ...msg, text: JSON.stringify(fields) }) };
};
export const fault = {
  drop: () => [],
  late: (ms, replies) => replies.map(r => ({ ...r, after: (r.after || 0) + ms })),
  repeat: (times, replies) => replies.flatMap(r => Array(times).fill(r)),
  wrongOffset: (delta, replies) => replies.map(r => withText(r, { ...textOf(r), offset: textOf(r).offset + delta })),
  damaged: replies => replies.map(r => {
    const f = textOf(r);
    const bytes = Buffer.from(f.data, 'base64');
    if (bytes.length) bytes[0] ^= 0xff;
    return withText(r, { ...f, data: bytes.toString('base64') });
  }),
  errorKind: (session, kind, id, error, after = 0) => [answer(session, kind, { id, error }, after)],
};

export class FakeServer {
  constructor() {
    this.rules = new Map();
    this.received = [];
  }

  // fn(msg, n) answers the n-th (from 0) message of that tag with a reply, a
  // list of replies, or nothing.
  on(tag, fn) {
    this.rules.set(tag, fn);
    return this;
  }

  handle(msg) {
    const tag = msg && msg.t;
    const n = this.received.filter(m => m && m.t === tag).length;
    this.received.push(msg);
    const fn = this.rules.get(tag);
    const out = fn ? fn(msg, n) : [];
    return out === undefined || out === null ? [] : Array.isArray(out) ? out : [out];
  }
}
