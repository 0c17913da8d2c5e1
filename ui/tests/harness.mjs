// The page's test harness: Debian's Chromium driven by playwright-core, the
// built page (build/ui/) served on an https test origin with the page's own
// Content-Security-Policy, the stand-in shell, and a tripwire that fails the
// test on any page error, console error or policy violation.
import { chromium } from 'playwright-core';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { join, extname, dirname } from 'node:path';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { Stand } from './stand.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');

export const UI_DIR = process.env.VARNEL_UI_DIR || join(repo, 'build', 'ui');
export const SHOTS_DIR = process.env.VARNEL_UI_SHOTS || join(repo, 'build', 'ui-shots');
export const ORIGIN = 'https://quarn.test';
// The header the window shell sends too: script injected through outside
// text must not run, whatever the page does with it.
export const CSP = "script-src 'self'; object-src 'none'; base-uri 'none'";
export const FIXED_TIME = '2025-03-14T09:26:53Z';
// How long any one navigation, click or wait may take before it fails.
const WAIT_MS = 120000;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export function readBuilt(name) {
  const path = join(UI_DIR, name);
  if (!existsSync(path)) throw new Error(`${path} is missing: build the target varnel_ui_page first`);
  return readFileSync(path);
}

// The notice version the built page asks to be accepted.
export function privacyVersion() {
  return readBuilt('privacy.js').toString().match(/const PRIVACY_VERSION = '([^']+)'/)[1];
}

// Shown text that is English although the page speaks French: a text node, a
// placeholder or a tooltip equal to an English text of the table whose French
// differs. Every screen a test draws in French should give [].
export function strayEnglish(ui) {
  return ui.eval(() => {
    if (LANG !== 'fr') throw new Error('the stray-English check needs the page in French');
    // A text that is also the French of some key is French too ("Plan").
    const french = new Set(Object.values(STRINGS.fr).map(s => s.trim()));
    const english = new Set(Object.keys(STRINGS.en)
      .filter(k => STRINGS.fr[k] !== STRINGS.en[k])
      .map(k => STRINGS.en[k].trim())
      .filter(s => s && !french.has(s)));
    const shown = e => e && e.checkVisibility();
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.nodeValue.trim();
      // Code is the agent's content, not the page's wording ("new", "for").
      if (english.has(text) && shown(n.parentElement) && !n.parentElement.closest('pre, code')) found.push(text);
    }
    for (const e of document.querySelectorAll('[placeholder], [title]')) {
      for (const text of [e.getAttribute('placeholder'), e.getAttribute('title')]) {
        if (text && english.has(text.trim()) && shown(e)) found.push(text.trim());
      }
    }
    return found;
  });
}

export function launch() {
  return chromium.launch({ executablePath: join(here, 'chromium.sh') });
}

// Opens the page in a fresh context. Options:
//   time        the clock's start (installed before load; null: real clock)
//   timezone, locale, colorScheme ('light'|'dark'), reducedMotion, viewport
//   mac         the platform reads as macOS
//   storage     {key: text} put into local storage before the first load only
//   privacy     false: the privacy notice is not accepted beforehand (it is by
//               default, so that pages start as they do after the first run)
//   init        script texts run before the page's own, on every load
//   stand       a Stand to use (a new one by default); answers can be set first
//   files       {name: text} served instead of the built file of that name
//   load        false: do not navigate yet (call ui.load())
export async function openPage(browser, opts = {}) {
  const stand = opts.stand || new Stand();
  const context = await browser.newContext({
    locale: opts.locale || 'zh-CN',
    timezoneId: opts.timezone || 'Asia/Shanghai',
    colorScheme: opts.colorScheme || 'light',
    reducedMotion: opts.reducedMotion || 'no-preference',
    viewport: opts.viewport || { width: 1180, height: 780 },
  });
  // Playwright's 30 s default is a timed assertion in disguise: on a loaded
  // machine with two cores a page load alone took longer. A wait that never
  // ends still fails, well inside ctest's limit for the file.
  context.setDefaultTimeout(WAIT_MS);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  await context.route('**/*', route => serve(route, opts.files || {}));
  await context.exposeBinding('__standCall', (_source, kind, body) => stand._call(kind, body));

  const page = await context.newPage();
  stand.page = page;
  const errors = [];
  page.on('pageerror', e => errors.push('page error: ' + (e.stack || e.message)));
  page.on('console', m => { if (m.type() === 'error') errors.push('console error: ' + m.text()); });

  if (opts.time !== null) await page.clock.install({ time: new Date(opts.time || FIXED_TIME) });
  await page.addInitScript(stand.initScript());
  await page.addInitScript(recorders, { mac: !!opts.mac });
  const seed = { ...(opts.privacy === false ? {} : { 'varnel-privacy': privacyVersion() }), ...(opts.storage || {}) };
  await page.addInitScript(seedStorage, seed);
  for (const code of opts.init || []) await page.addInitScript(code);

  const ui = new PageUnderTest(page, context, stand, errors);
  if (opts.load !== false) await ui.load();
  return ui;
}

// Runs fn with a page and closes it; the tripwire is checked at the end
// unless the test said which errors it expects.
export async function withPage(browser, opts, fn) {
  const ui = await openPage(browser, opts);
  try {
    await fn(ui);
    ui.assertClean();
  } finally {
    await ui.close();
  }
}

// Runs fn over the cases, a few pages at a time: pages are independent, and
// starting one costs far more than driving it. No more pages at once than
// cores (at least two): more only makes each wait longer.
export async function inBatches(cases, fn, size = Math.max(2, Math.min(6, availableParallelism()))) {
  for (let i = 0; i < cases.length; i += size) await Promise.all(cases.slice(i, i + size).map(fn));
}

class PageUnderTest {
  constructor(page, context, stand, errors) {
    this.page = page;
    this.context = context;
    this.stand = stand;
    this.errors = errors;
    this.allowed = [];
  }

  async load() {
    await this.page.goto(ORIGIN + '/index.html');
    await this.settle();
  }

  async reload() {
    await this.page.reload();
    await this.settle();
  }

  // Waits until no call to the stand-in is in flight and the page has run
  // what its answers started (timers excepted: the test drives the clock).
  async settle() {
    for (let quiet = 0; quiet < 2; ) {
      await this.stand.idle();
      await this.page.evaluate(() => 0);
      quiet = this.stand.inflight === 0 ? quiet + 1 : 0;
    }
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  allowErrors(pattern) {
    this.allowed.push(pattern);
  }

  assertClean() {
    const left = this.errors.filter(e => !this.allowed.some(p => p.test(e)));
    assert.deepEqual(left, [], 'the page reported errors');
  }

  // Window focus as the page sees it (document.hasFocus and focus/blur).
  focus(on) {
    return this.page.evaluate(v => window.__harness.setFocus(v), on);
  }

  // Sounds and speech the page asked for since load.
  audio() {
    return this.page.evaluate(() => window.__harness.audio.slice());
  }

  speech() {
    return this.page.evaluate(() => window.__harness.speech.slice());
  }

  emulate(media) {
    return this.page.emulateMedia(media);
  }

  // For a person to look at; never compared.
  async shot(name, opts = {}) {
    mkdirSync(SHOTS_DIR, { recursive: true });
    const path = join(SHOTS_DIR, name + '.png');
    await this.page.screenshot({ path, ...opts });
    return path;
  }

  close() {
    return this.context.close();
  }
}

async function serve(route, overrides) {
  const url = new URL(route.request().url());
  if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
  const name = decodeURIComponent(url.pathname.replace(/^\/+/, '')) || 'index.html';
  let body;
  if (Object.hasOwn(overrides, name)) body = overrides[name];
  else if (!name.includes('/') && existsSync(join(UI_DIR, name))) body = readFileSync(join(UI_DIR, name));
  else return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
  return route.fulfill({
    status: 200,
    contentType: TYPES[extname(name)] || 'application/octet-stream',
    headers: { 'Content-Security-Policy': CSP },
    body,
  });
}

// Runs in the page before its scripts: recorders of oscillators and speech,
// window focus under the test's control, and the macOS switch.
function recorders({ mac }) {
  const h = window.__harness;
  h.audio = [];
  h.speech = [];
  document.addEventListener('securitypolicyviolation', e => {
    console.error('policy violation: ' + e.violatedDirective + ' ' + e.blockedURI);
  });

  let focused = true;
  Document.prototype.hasFocus = function () { return focused; };
  h.setFocus = on => {
    focused = on;
    window.dispatchEvent(new Event(on ? 'focus' : 'blur'));
  };

  if (mac) Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });

  // Each oscillator: its type, frequency and the envelope of the gain it
  // feeds, in the audio context's time.
  const Ctx = window.AudioContext;
  if (Ctx) {
    const trace = param => {
      const steps = [];
      for (const m of ['setValueAtTime', 'linearRampToValueAtTime', 'exponentialRampToValueAtTime', 'setTargetAtTime']) {
        const orig = param[m].bind(param);
        param[m] = (...a) => { steps.push([m, ...a]); return orig(...a); };
      }
      return steps;
    };
    const createGain = Ctx.prototype.createGain;
    Ctx.prototype.createGain = function () {
      const g = createGain.call(this);
      g.__steps = trace(g.gain);
      return g;
    };
    const createOscillator = Ctx.prototype.createOscillator;
    Ctx.prototype.createOscillator = function () {
      const o = createOscillator.call(this);
      const rec = { type: null, frequency: null, freqSteps: trace(o.frequency), gain: null, start: null, stop: null };
      h.audio.push(rec);
      const connect = o.connect.bind(o);
      o.connect = (dest, ...a) => { if (dest && dest.__steps) rec.gain = dest.__steps; return connect(dest, ...a); };
      const start = o.start.bind(o);
      o.start = (when = 0) => { rec.type = o.type; rec.frequency = o.frequency.value; rec.start = when; return start(when); };
      const stop = o.stop.bind(o);
      o.stop = (when = 0) => { rec.stop = when; return stop(when); };
      return o;
    };
  }

  if (window.speechSynthesis) {
    speechSynthesis.speak = u => { h.speech.push({ text: u.text, lang: u.lang, voice: u.voice && u.voice.name }); };
    speechSynthesis.cancel = () => { h.speech.push({ cancel: true }); };
  }
}

function seedStorage(items) {
  if (sessionStorage.getItem('__harnessSeeded')) return;
  sessionStorage.setItem('__harnessSeeded', '1');
  for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
}
