// Messages for the server and the answers they wait for. Every client message
// goes through the desktop application's command `control` (serverSend); a
// request whose answer comes back as a chat event that names it waits here
// (serverAsk), under one rule of waits and tries: each try waits a fixed
// time, a failed try goes again 3 s later with the very same message, and a
// refusal ends the request at once.
// Bytes travel as standard base64, each part with its SHA-256.

const RETRY_MS = 3000;
const requestsWaiting = new Map();  // the key an answer names -> the waiter of the try in flight

// A request id of the page's own.
function newId(prefix) {
  return prefix + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

// A failure that must not be tried again: the server said no.
function refusal(text) {
  const e = new Error(text);
  e.refused = true;
  return e;
}

// A try that got no answer in its time.
function noAnswer() {
  const e = new Error('no answer from the server');
  e.noAnswer = true;
  return e;
}

// Command failures arrive as bare texts, the page's own as Errors.
const errText = e => (e instanceof Error ? e.message : String(e));

// A client message for the server: a promise that it was queued, rejected
// with the command's failure text ("not connected to the server" offline).
function serverSend(msg) {
  return invoke('control', { msg });
}

// One request and the answer that names it under `key`. `take(kind, answer)`
// reads each answer for the key: a value ends the request with it, a thrown
// refusal ends it at once, undefined waits on. Each try waits `wait` ms, at
// most `tries` tries; `alive`, when given, is asked before each (a cancelled
// upload stops asking). The last try's failure is the request's.
async function serverAsk(msg, { key, take, wait, tries = 1, alive }) {
  let last = null;
  for (let i = 0; i < tries; i++) {
    if (i) await new Promise(r => setTimeout(r, RETRY_MS));
    if (alive && !alive()) throw refusal('cancelled');
    try {
      return await new Promise((resolve, reject) => {
        const w = {};
        const timer = setTimeout(() => w.reject(noAnswer()), wait);
        const end = fn => v => {
          clearTimeout(timer);
          if (requestsWaiting.get(key) === w) requestsWaiting.delete(key);
          fn(v);
        };
        w.resolve = end(resolve);
        w.reject = end(reject);
        w.take = (kind, answer) => {
          let v;
          try {
            v = take(kind, answer);
          } catch (e) {
            w.reject(e);
            return;
          }
          if (v !== undefined) w.resolve(v);
        };
        requestsWaiting.set(key, w);
        serverSend(msg).catch(err => w.reject(new Error(String(err))));
      });
    } catch (e) {
      if (e && e.refused) throw e;
      last = e;
    }
  }
  throw last;
}

// An answer for the request requestsWaiting under `key`, if one does.
function serverAnswer(key, kind, answer) {
  const w = requestsWaiting.get(key);
  if (w) w.take(kind, answer);
}

// The request requestsWaiting under `key` ends now, refused with `text`.
function serverAbandon(key, text) {
  const w = requestsWaiting.get(key);
  if (w) w.reject(refusal(text));
}

// ---- Bytes
function b64bytes(text) {
  const bin = atob(String(text));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function sha256hex(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of d) hex += (b < 16 ? '0' : '') + b.toString(16);
  return hex;
}

// The bytes of a part whose digest matched, else the failure `damaged`.
async function checkedPart(data, sum, damaged) {
  let bytes;
  try {
    bytes = b64bytes(data);
  } catch (e) {
    throw refusal(damaged);
  }
  if ((await sha256hex(bytes)) !== strOf(sum)) throw refusal(damaged);
  return bytes;
}
