// The desktop application's command table without a window: the program
// command-host as a child process on a private temporary home, one JSON call
// per line in, one answer per line out. Tests hand chosen commands to it
// through the stand-in's forwarder (host.serve(stand, cmds), or
// stand.forward(cmds, host.call)), so what the page asks lands on a real disk
// through the real checks.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Set by ui/CMakeLists.txt for the page's tests.
export const HOST_BIN = process.env.VARNEL_COMMAND_HOST || '';

// Why the host cannot run here, or false when it can: passed to node:test's
// `skip` (which skips on any string, even an empty one), so a missing binary
// is said, not silently passed.
export const hostMissing = !HOST_BIN
  ? 'VARNEL_COMMAND_HOST is not set (run through ctest, or set it to build/bin/command-host)'
  : existsSync(HOST_BIN) ? false : `${HOST_BIN} is missing: build the target command-host`;

export class CommandHost {
  constructor() {
    this.home = mkdtempSync(join(tmpdir(), 'varnel-host-'));
    this.config = join(this.home, 'config');
    this.downloads = join(this.home, 'Downloads');
    mkdirSync(this.config);
    mkdirSync(this.downloads);
    // The Downloads folder as the desktop names it.
    writeFileSync(join(this.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${this.downloads}"\n`);
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    this.child = spawn(HOST_BIN, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', d => { this.stderr += d; });
    this.next = 1;
    this.waiting = new Map();
    this.exited = new Promise(resolve => this.child.on('exit', code => {
      for (const w of this.waiting.values()) w.reject(`command-host ended (code ${code}): ${this.stderr.slice(-2000)}`);
      this.waiting.clear();
      resolve(code);
    }));
    createInterface({ input: this.child.stdout }).on('line', line => {
      let v;
      try {
        v = JSON.parse(line);
      } catch (e) {
        return;
      }
      const w = v && this.waiting.get(v.id);
      if (!w) return;
      this.waiting.delete(v.id);
      if (v.ok) w.resolve(v.value);
      else w.reject(String(v.value));
    });
    this.call = this.call.bind(this);
  }

  // The folder of the conversations kept for an account.
  convFolder(account) {
    return join(this.config, 'com.varnel.quarn', 'conversations', account);
  }

  // A promise of the command's value, rejected with its bare error text (as
  // the window shell gives it to the page).
  call(cmd, args) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
  }

  // Answers those commands of the stand-in through this host.
  serve(stand, cmds) {
    return stand.forward(cmds, this.call);
  }

  // Ends the host (end of input is its signal to stop) and removes its home.
  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 15000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.home, { recursive: true, force: true });
  }
}
