// Looks at the browser's page from outside, through playwright-core over
// connectOverCDP: "eval EXPRESSION" on stdin prints the value's JSON on one
// line (or "error ..."). Prints "ready" once connected to the port given.
const readline = require('readline');
const { chromium } = require('playwright-core');

async function main() {
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${process.argv[2]}`);
  const page = browser.contexts()[0].pages()[0];
  console.log('ready');
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    if (!line.startsWith('eval ')) continue;
    try {
      console.log(JSON.stringify(await page.evaluate(line.slice(5))));
    } catch (e) {
      console.log('error ' + String(e.message || e).split('\n')[0]);
    }
  }
  await browser.close();
}

main().catch((e) => console.log('error ' + e.message));
