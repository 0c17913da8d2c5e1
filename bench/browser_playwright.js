// The other side of bench_browser: playwright-core on the same browser, driven
// by one command a line on stdin; each answer is one line on stdout, the
// nanoseconds the work took inside this process.
//
//   connect PORT          connectOverCDP to http://127.0.0.1:PORT, CDP session on its first page
//   eval1 N               N Runtime.evaluate "1", one at a time
//   eval50 N              N rounds of 50 Runtime.evaluate "1" in flight
//   launch N EXE          N times: launch EXE (headed), open a page, close
//   read N FILE           N times page.evaluate of the reading expression in FILE
//   aria N                N times locator("body").ariaSnapshot()
//   shot N                N times page.screenshot as JPEG quality 60
const fs = require('fs');
const readline = require('readline');
const { chromium } = require('playwright-core');

let browser, context, page, session;

function since(t0) {
  return process.hrtime.bigint() - t0;
}

const commands = {
  async connect(port) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    context = browser.contexts()[0];
    page = context.pages()[0] || (await context.newPage());
    session = await context.newCDPSession(page);
    return 0n;
  },
  async eval1(n) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await session.send('Runtime.evaluate', { expression: '1' });
    return since(t0);
  },
  async eval50(n) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) {
      const calls = [];
      for (let k = 0; k < 50; k++) calls.push(session.send('Runtime.evaluate', { expression: '1' }));
      await Promise.all(calls);
    }
    return since(t0);
  },
  async read(n, file) {
    const expression = fs.readFileSync(file, 'utf8');
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await page.evaluate(expression);
    return since(t0);
  },
  async aria(n) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await page.locator('body').ariaSnapshot();
    return since(t0);
  },
  async shot(n) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await page.screenshot({ type: 'jpeg', quality: 60 });
    return since(t0);
  },
  async launch(n, exe) {
    let total = 0n;
    for (let i = 0; i < n; i++) {
      const t0 = process.hrtime.bigint();
      const b = await chromium.launch({ executablePath: exe, headless: false });
      await b.newPage();
      total += since(t0);
      await b.close();
    }
    return total;
  },
};

async function main() {
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    const [name, ...args] = line.trim().split(' ');
    if (!commands[name]) continue;
    try {
      const ns = await commands[name](...args.map((a) => (/^\d+$/.test(a) ? Number(a) : a)));
      console.log(String(ns));
    } catch (e) {
      console.log('error ' + String(e.message || e).split('\n')[0]);
    }
  }
  if (browser) await browser.close().catch(() => {});
}

main();
