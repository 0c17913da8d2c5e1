// A desktop of its own for one window test: an Xvfb server (its display
// number read from -displayfd), openbox, a session bus and a temporary HOME
// with its XDG folders; the program started on it plainly or through
// WebKitWebDriver; the X tools pointed at it. Every process started here
// stays in the runner's process group (never detached), so the runner's
// group kill ends whatever a test leaves behind.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { constants, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

export const binDir = process.env.VARNEL_BIN_DIR;
export const fixtureApp = join(binDir, 'varnel-desktop-fixture');
export const productApp = join(binDir, 'varnel-desktop');

// Leak reports of the libraries we do not own; our own leaks still fail.
const lsanSuppressions = join(process.env.VARNEL_SOURCE_DIR, 'desktop/shell/tests/lsan.supp');
const ubsanSuppressions = join(process.env.VARNEL_SOURCE_DIR, 'desktop/shell/tests/ubsan.supp');

function waitExit(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode ?? 128 + (constants.signals[child.signalCode] ?? 0));
    else child.once('exit', (code, signal) => resolve(code ?? 128 + (constants.signals[signal] ?? 0)));
  });
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export async function until(check, ms, what, step = 100) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(step);
  }
  throw new Error(`timed out after ${ms} ms: ${what} (last: ${JSON.stringify(last)})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export class Desktop {
  constructor() {
    this.children = [];
    this.dir = mkdtempSync(join(tmpdir(), 'varnel-window-'));
    this.home = join(this.dir, 'home');
    for (const d of ['.config', '.local/share', '.cache', '.local/state', 'run']) mkdirSync(join(this.home, d), { recursive: true, mode: 0o700 });
  }

  static async start() {
    const d = new Desktop();
    try {
      await d.#startX();
    } catch (e) {
      // What did start must not outlive the test and hold the runner open.
      await d.close();
      throw e;
    }
    return d;
  }

  async #startX() {
    const xvfb = this.#spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const number = await withTimeout(new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (b) => {
        text += b;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.once('exit', () => reject(new Error('Xvfb ended')));
    }), 20000, 'Xvfb display number');
    this.display = `:${number}`;
    const bus = this.#spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.busAddress = await withTimeout(new Promise((resolve) => {
      let text = '';
      bus.stdout.on('data', (b) => {
        text += b;
        if (text.includes('\n')) resolve(text.trim());
      });
    }), 20000, 'session bus address');
    await this.#startOpenbox();
  }

  // A loaded machine has taken over a minute to bring openbox up. One that
  // ended on its way up is started once more; its own words go in the error.
  async #startOpenbox() {
    for (let attempt = 1; ; attempt++) {
      const wm = this.#spawn('openbox', [], { env: this.env(), stdio: ['ignore', 'ignore', 'pipe'] });
      let said = '';
      wm.stderr.on('data', (b) => (said += b));
      const up = await until(async () => {
        if (wm.exitCode !== null || wm.signalCode !== null) return 'ended';
        return (await this.run('wmctrl', ['-m'])).code === 0 ? 'up' : false;
      }, 150000, 'openbox running');
      if (up === 'up') return;
      if (attempt === 2) throw new Error(`openbox ended (${wm.exitCode ?? wm.signalCode}): ${said.trim()}`);
    }
  }

  // The environment of everything started on this desktop.
  env(extra = {}) {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_DATA_HOME: join(this.home, '.local/share'),
      XDG_CACHE_HOME: join(this.home, '.cache'),
      XDG_STATE_HOME: join(this.home, '.local/state'),
      XDG_RUNTIME_DIR: join(this.home, 'run'),
      ASAN_OPTIONS: 'detect_leaks=1',
      LSAN_OPTIONS: `suppressions=${lsanSuppressions}:print_suppressions=0`,
      UBSAN_OPTIONS: `print_stacktrace=1:suppressions=${ubsanSuppressions}`,
      ...extra,
    };
    for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
    return env;
  }

  #spawn(cmd, args, options = {}) {
    const child = spawn(cmd, args, { stdio: 'ignore', ...options, detached: false });
    child.on('error', () => {});
    this.children.push(child);
    return child;
  }

  // Runs a short command to its end: {code, out, err}.
  run(cmd, args, { env = {}, timeout = 30000 } = {}) {
    return new Promise((resolve) => {
      const child = execFile(cmd, args, { env: this.env(env), timeout, killSignal: 'SIGKILL' }, (error, out, err) => {
        resolve({ code: error ? (typeof error.code === 'number' ? error.code : 128) : 0, out, err });
      });
      this.children.push(child);
    });
  }

  // Starts the program; `exited` settles with its exit code.
  launch(binary, args = [], env = {}) {
    const child = this.#spawn(binary, args, { env: this.env(env), stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (b) => (child.output += b));
    child.stderr.on('data', (b) => (child.output += b));
    child.exited = waitExit(child);
    return child;
  }

  // The program's top-level window, once it is there: its X id in hex.
  async mainWindow(title = 'Quarn Cloud', ms = 60000) {
    return until(async () => {
      const r = await this.run('xdotool', ['search', '--name', `^${title}$`]);
      return r.code === 0 ? r.out.trim().split('\n')[0] : null;
    }, ms, `window "${title}"`, 200);
  }

  async mapState(win) {
    const r = await this.run('xwininfo', ['-id', win]);
    const m = /Map State: (\w+)/.exec(r.out);
    return m ? m[1] : `gone (${r.err.trim()})`;
  }

  // A WebKitWebDriver session on the program started with --automation.
  // `env` is added to the environment the driver hands to the program.
  async session(binary = fixtureApp, args = ['--automation'], env = {}) {
    const port = await freePort();
    this.driverProcess = this.#spawn('WebKitWebDriver', [`--port=${port}`], { env: this.env(env) });
    const url = `http://127.0.0.1:${port}`;
    await until(async () => {
      try {
        return (await fetch(`${url}/status`)).ok;
      } catch {
        return false;
      }
    }, 20000, 'WebKitWebDriver listening');
    const executor = new http.Executor(new http.HttpClient(url));
    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary, args },
      unhandledPromptBehavior: 'dismiss',
    });
    const driver = WebDriver.createSession(executor, caps);
    await withTimeout(driver.getSession(), 120000, 'WebDriver session');
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 120000 });
    return driver;
  }

  // Ends everything this desktop started, and its files.
  async close() {
    for (const c of this.children.reverse()) {
      try {
        c.kill('SIGKILL');
      } catch {}
    }
    await sleep(100);
    // The program's web processes can still be writing their caches for a
    // moment after it is killed, seconds on a loaded machine: retry a folder
    // that refills while emptied for up to 12 s, then leave it to the
    // system's temporary-file cleaning rather than fail the test it served.
    for (let tries = 1; ; ++tries) {
      try {
        rmSync(this.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
        break;
      } catch (e) {
        if (tries >= 20) {
          console.error(`# left ${this.dir} behind: ${e.message}`);
          break;
        }
        await sleep(500);
      }
    }
  }
}

// Quits a driver session without letting a stuck driver hold the test.
export async function quit(driver) {
  try {
    await withTimeout(driver.quit(), 30000, 'driver quit');
  } catch {}
}
