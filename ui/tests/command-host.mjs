// The desktop application's command table without a window: the program
// command-host as a child process, one JSON call per line in, one answer per
// line out. Tests hand chosen commands to it through the stand-in's
// forwarder (stand.forward(cmds, host.call)), so what the page asks lands on
// a real disk through the real checks.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Set by ui/CMakeLists.txt for the page's tests.
export const HOST_BIN = process.env.VARNEL_COMMAND_HOST || '';

// Why the host cannot run here, or '' when it can: tests pass this to
// node:test's `skip`, so a missing binary is said, not silently passed.
export function hostMissing() {
  if (!HOST_BIN) return 'VARNEL_COMMAND_HOST is not set (run through ctest, or set it to build/bin/command-host)';
  if (!existsSync(HOST_BIN)) return `${HOST_BIN} is missing: build the target command-host`;
  return '';
}

export class CommandHost {
  // The host's own settings and data go to a private temporary home.
  constructor() {
    this.home = mkdtempSync(join(tmpdir(), 'varnel-host-'));
    this.child = spawn(HOST_BIN, [], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: {
        ...process.env,
        HOME: this.home,
        XDG_CONFIG_HOME: join(this.home, 'config'),
        XDG_DATA_HOME: join(this.home, 'data'),
        XDG_CACHE_HOME: join(this.home, 'cache'),
      },
    });
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    this.exited = new Promise(resolve => this.child.on('exit', code => {
      for (const w of this.waiting.values()) w.reject('command-host ended (code ' + code + ')');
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
      if (v.event !== undefined) {
        this.events.push(v);
        return;
      }
      const w = this.waiting.get(v.id);
      if (!w) return;
      this.waiting.delete(v.id);
      if (v.ok) w.resolve(v.value);
      else w.reject(String(v.value));
    });
    this.call = this.call.bind(this);
  }

  // A promise of the command's value, rejected with its error text (as the
  // window shell gives it to the page).
  call(cmd, args) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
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
