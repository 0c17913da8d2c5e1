// The built command-host as a child process on a temporary home, so the
// page's calls can be answered by the real commands (stand.forward) and what
// they write checked on disk. The path comes from VARNEL_COMMAND_HOST, which
// ui/CMakeLists.txt sets; without it the tests that need it are skipped.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const HOST_BIN = process.env.VARNEL_COMMAND_HOST || '';

// A reason to skip, or false when the host can run.
export const hostMissing = HOST_BIN && existsSync(HOST_BIN) ? false
  : `command-host is not built (VARNEL_COMMAND_HOST="${HOST_BIN}"): build the target command-host`;

export class CommandHost {
  constructor() {
    this.home = mkdtempSync(join(tmpdir(), 'quarn-ui-host-'));
    this.config = join(this.home, 'config');
    this.downloads = join(this.home, 'Downloads');
    mkdirSync(this.config);
    mkdirSync(this.downloads);
    // The Downloads folder as the desktop names it.
    writeFileSync(join(this.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${this.downloads}"\n`);
    const env = { ...process.env, HOME: this.home, XDG_CONFIG_HOME: this.config, XDG_DATA_HOME: join(this.home, 'data') };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    this.child = spawn(HOST_BIN, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', d => { this.stderr += d; });
    this.exited = new Promise(resolve => this.child.on('exit', resolve));
    this.next = 1;
    this.waiting = new Map();
    createInterface({ input: this.child.stdout }).on('line', line => {
      let m;
      try {
        m = JSON.parse(line);
      } catch (e) {
        return;
      }
      const w = m && this.waiting.get(m.id);
      if (!w) return;
      this.waiting.delete(m.id);
      if (m.ok) w.resolve(m.value);
      else w.reject(String(m.value));
    });
    this.exited.then(() => {
      for (const w of this.waiting.values()) w.reject('command-host ended: ' + this.stderr.slice(-2000));
      this.waiting.clear();
    });
  }

  // The folder of the conversations kept for an account.
  convFolder(account) {
    return join(this.config, 'com.varnel.quarn', 'conversations', account);
  }

  // A command's answer; a failure rejects with its bare text, as the shell's.
  call(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
  }

  // Answers those commands of the stand-in through this host.
  serve(stand, cmds) {
    return stand.forward(cmds, (cmd, args) => this.call(cmd, args));
  }

  async close() {
    this.child.stdin.end();
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 15000);
    await this.exited;
    clearTimeout(killer);
    rmSync(this.home, { recursive: true, force: true });
  }
}
