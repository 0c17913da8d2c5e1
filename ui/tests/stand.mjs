// The stand-in for the window shell: exactly the shell's global object (built
// from ui/shell-interface.json), with every call recorded in order on the
// test's side so the record survives reloads. Per-test answers say what a
// command gives back; the load-time commands have defaults.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const SHELL = JSON.parse(readFileSync(fileURLToPath(new URL('../shell-interface.json', import.meta.url)), 'utf8'));

export const VERSION = '0.1.38';

// What the page's load-time work may ask before a test says anything.
const DEFAULTS = {
  is_running: false,
  set_consent: null,
  set_hooks: null,
  set_network: null,
  set_consent_deny: null,
  set_writes_in_folder: null,
  set_keep_running: null,
  set_mcp: null,
  set_folders: null,
  network_back: null,
  control: null,
  seats: null,
  installer_code: null,
  clipboard_code: null,
};

const clone = v => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

export class Stand {
  constructor() {
    this.calls = [];        // {cmd, args} for commands, {fn, args} for notes
    this.answers = new Map();
    this.version = { value: VERSION };
    this.server = null;     // a FakeServer, consulted for `control`
    this.page = null;
    this.inflight = 0;
    this.versionCalls = 0;
  }

  async idle() {
    while (this.inflight > 0) await new Promise(r => setTimeout(r, 2));
  }

  // spec: {value}, {error: text}, either with {delay: ms}; or a function
  // (args, n) -> value, which may be async; a thrown text or Error fails the
  // call with that text. n counts the calls of that command from 0.
  answer(cmd, spec) {
    this.answers.set(cmd, spec);
    return this;
  }

  // Chosen commands answered by another process (the command host), so
  // what they write lands on disk: call(cmd, args) -> Promise of the value,
  // rejected with the error text.
  forward(cmds, call) {
    for (const cmd of cmds) this.answer(cmd, args => call(cmd, args));
    return this;
  }

  commands() {
    return this.calls.filter(c => c.cmd !== undefined).map(c => c.cmd);
  }

  argsOf(cmd) {
    return this.calls.filter(c => c.cmd === cmd).map(c => c.args);
  }

  // The whole record as short texts: "cmd:start", "fn:connect".
  log() {
    return this.calls.map(c => (c.cmd !== undefined ? 'cmd:' + c.cmd : 'fn:' + c.fn));
  }

  // The bound only ends a stuck test: on a loaded machine the page's own work
  // (reading, hashing and sending parts) can take several seconds.
  async waitFor(pred, { timeout = 120000 } = {}) {
    const test = typeof pred === 'string' ? () => this.commands().includes(pred) : pred;
    const end = Date.now() + timeout;
    while (!test()) {
      if (Date.now() > end) throw new Error('stand-in: timed out waiting; log: ' + this.log().join(', '));
      await new Promise(r => setTimeout(r, 10));
    }
  }

  // A window event as the shell sends it: a text for the line events, an
  // object for consent and drops.
  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__harness.emit(n, p), [name, payload]);
  }

  emitJson(name, value) {
    return this.emit(name, JSON.stringify(value));
  }

  // The event names the page has subscribed to, in order.
  listened() {
    return this.page.evaluate(() => window.__harness.listened.slice());
  }

  async _call(kind, body) {
    this.inflight += 1;
    try {
      return await this._record(kind, body);
    } finally {
      this.inflight -= 1;
    }
  }

  async _record(kind, body) {
    if (kind === 'note') {
      this.calls.push({ fn: body.name, args: clone(body.args) });
      return {};
    }
    if (kind === 'version') {
      this.versionCalls += 1;
      return { ...this.version };
    }
    const { cmd } = body;
    const args = body.json === undefined ? null : JSON.parse(body.json);
    const n = this.calls.filter(c => c.cmd === cmd).length;
    this.calls.push({ cmd, args: clone(args) });
    const out = await this._answer(cmd, args, n);
    if (cmd === 'control' && this.server && !('error' in out)) {
      out.replies = this.server.handle(args && args.msg);
    }
    return out;
  }

  async _answer(cmd, args, n) {
    const spec = this.answers.get(cmd);
    if (typeof spec === 'function') {
      try {
        return { value: clone(await spec(args, n)) ?? null };
      } catch (e) {
        return { error: typeof e === 'string' ? e : e && e.message ? e.message : String(e) };
      }
    }
    if (spec) return 'error' in spec ? { error: spec.error, delay: spec.delay } : { value: spec.value ?? null, delay: spec.delay };
    if (Object.hasOwn(DEFAULTS, cmd)) return { value: DEFAULTS[cmd] };
    return { error: `Command ${cmd} not found` };
  }

  // The script run before any of the page's: the shell's object and the
  // harness's own controls under window.__harness (a name the page never uses).
  initScript() {
    return `(${pageSide.toString()})(${JSON.stringify(SHELL)});`;
  }
}

// Runs in the page. Answers come from the test's side through the binding
// __standCall; delays and replies run on the page's own timers, so an
// installed clock governs them.
function pageSide(shell) {
  const call = (kind, body) => window.__standCall(kind, body);
  const handlers = new Map();
  const listened = [];

  function emit(name, payload) {
    for (const h of [...(handlers.get(name) || [])]) h({ event: name, payload });
  }

  // The arguments travel as JSON text, as the shell sends them: what JSON
  // keeps (an own "__proto__" key too) is what the program gets.
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let json;
      try {
        json = JSON.stringify(args === undefined ? null : args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      call('invoke', { cmd, json }).then(r => {
        const settle = () => {
          if ('error' in r) reject(r.error);
          else resolve(r.value);
          for (const rep of r.replies || []) setTimeout(() => emit(rep.event, rep.payload), rep.after || 0);
        };
        if (r.delay) setTimeout(settle, r.delay);
        else settle();
      });
    });
  }

  function listen(name, handler) {
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    listened.push(name);
    return Promise.resolve(() => handlers.get(name).delete(handler));
  }

  function version() {
    return call('version', {}).then(r => ('error' in r ? Promise.reject(r.error) : r.value));
  }

  const object = {};
  object[shell.functions.invoke] = invoke;
  object[shell.functions.listen] = listen;
  object[shell.functions.version] = version;
  Object.defineProperty(window, shell.global, { value: Object.freeze(object), enumerable: false });

  Object.defineProperty(window, '__harness', {
    enumerable: false,
    value: {
      emit,
      listened,
      note: (name, args) => call('note', { name, args: args === undefined ? [] : Array.from(args) }),
    },
  });
}
