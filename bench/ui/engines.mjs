// The page's benchmarks in both engines: Chromium through the tests' harness,
// and WebKitGTK, the window's own engine, through bench/ui/webkit.py (a bare
// web view under Xvfb) with the same stand-in shell answering from a table.
// openIn(engine, opts) gives {eval(fn, arg), close()}; opts: files, init,
// storage, answers ({command: value}), inPage (Chromium: the shell's calls
// answered inside the page from the table, as in WebKitGTK, instead of by the
// driver over a binding: a benchmark of the page's own work then does not
// time the driver's round trips), beforeLoad (Chromium: async fn(cdp) given
// the page's DevTools session before it is loaded, to trace the load).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch, openPage, UI_DIR, privacyVersion } from '../../ui/tests/harness.mjs';
import { Stand, SHELL } from '../../ui/tests/stand.mjs';

export const ENGINES = (process.env.VARNEL_BENCH_ENGINES || 'chromium,webkit').split(',').filter(Boolean);

let chromium = null;
let webkit = null;

export async function openIn(engine, opts = {}) {
  if (engine === 'chromium') {
    chromium ??= await launch();
    const stand = new Stand();
    for (const [cmd, value] of Object.entries(opts.answers || {})) stand.answer(cmd, { value });
    const init = [...(opts.inPage ? [tableCall(opts.answers || {})] : []), ...(opts.init || [])];
    const ui = await openPage(chromium, { time: null, stand, files: opts.files, storage: opts.storage, init, load: !opts.beforeLoad });
    if (opts.beforeLoad) {
      await opts.beforeLoad(await ui.context.newCDPSession(ui.page));
      await ui.load();
    }
    return { eval: (fn, arg) => ui.eval(fn, arg), close: () => ui.close(), cdp: () => ui.context.newCDPSession(ui.page) };
  }
  webkit ??= new WebKitDriver();
  const storage = { 'varnel-privacy': privacyVersion(), ...(opts.storage || {}) };
  const init = [standInPage(opts.answers || {}), `(${seed.toString()})(${JSON.stringify(storage)});`, ...(opts.init || [])];
  await webkit.ask({ op: 'open', dir: UI_DIR, files: opts.files || {}, init });
  // The page's start-up calls are answered on the page's own timers.
  await webkit.ask({ op: 'eval', fn: '() => new Promise(r => setTimeout(r, 200))', arg: 'null' });
  return {
    eval: async (fn, arg) => JSON.parse(await webkit.ask({ op: 'eval', fn: fn.toString(), arg: JSON.stringify(arg ?? null) })),
    close: () => webkit.ask({ op: 'close' }),
    cdp: null,
  };
}

export async function closeEngines() {
  if (chromium) await chromium.close();
  if (webkit) webkit.quit();
  chromium = webkit = null;
}

class WebKitDriver {
  constructor() {
    const script = fileURLToPath(new URL('./webkit.py', import.meta.url));
    this.child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', '/usr/bin/python3', script], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    createInterface({ input: this.child.stdout }).on('line', line => {
      const w = this.waiting.shift();
      if (!w) return;
      const r = JSON.parse(line);
      if ('error' in r) w.reject(new Error('webkit: ' + r.error));
      else w.resolve(r.value);
    });
    this.child.on('exit', () => { for (const w of this.waiting.splice(0)) w.reject(new Error('webkit: the driver ended')); });
  }

  ask(req) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(JSON.stringify(req) + '\n');
    });
  }

  quit() {
    this.child.stdin.end();
  }
}

// The shell's object as the tests' stand-in makes it, its answers from a
// table inside the page (commands not in it fail as the shell's would).
function standInPage(answers) {
  return tableCall(answers) + new Stand().initScript();
}

// The stand-in's channel answering from the table inside the page.
function tableCall(answers) {
  const table = JSON.stringify({ ...DEFAULTS, ...answers });
  return `{ const table = ${table};
    window.__standCall = (kind, body) => Promise.resolve(kind === 'version' ? { value: '0.1.38' }
      : kind === 'note' ? {} : Object.hasOwn(table, body.cmd) ? { value: table[body.cmd] }
      : { error: 'Command ' + body.cmd + ' not found' }); }`;
}

const DEFAULTS = {
  is_running: false, set_consent: null, set_hooks: null, set_network: null, set_consent_deny: null, set_writes_in_folder: null,
  set_keep_running: null, set_mcp: null, set_folders: null, network_back: null, control: null, seats: null, installer_code: null,
  clipboard_code: null,
};

function seed(items) {
  if (sessionStorage.getItem('__benchSeeded')) return;
  sessionStorage.setItem('__benchSeeded', '1');
  for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
}

export { SHELL };
