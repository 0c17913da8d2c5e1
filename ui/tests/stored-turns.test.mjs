// A long stored conversation: replies and folded steps are finished as they
// come near the view. Each view is compared with one where everything is
// near (a view taller than the conversation), so all is drawn at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';
import { Stand } from './stand.mjs';
import { chat } from './server.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const AT = Date.parse('2025-03-14T09:26:53Z') / 1000;
const TURNS = 48;

// Turn 0 alone holds "marmalade" (in its reply, split by bold from
// "Jam"), "zebrafish" (in a folded tool result) and "quokka" (in a code
// block of its reply); every turn holds "parser".
function turnRecords(i) {
  const first = i === 0;
  const reply = `## Result ${i}\n\nThe **parser** of \`mod${i}.rs\` ${first ? '**Jam**marmalade ' : ''}returns early; ` +
    `see https://docs.example/p${i}.\n\n1. checked the callers\n2. added a test\n\n` +
    '```rust\n' + `fn parse_${i}(s: &str) -> u32 { ${first ? 'quokka(s)' : 's.len()'} }\n` + '```\n\n' +
    `| file | lines |\n|---|---:|\n| mod${i}.rs | +${i % 7} |\n\n` + 'More words to give the reply its height. '.repeat(6);
  return [
    ['user', `Please fix the parser of mod${i} for empty input.`],
    ['thinking', `Check mod${i} first.`],
    ['tool_call', `fs_read({"path":"src/mod${i}.rs"})`],
    ['tool_result', first ? 'fn zebrafish() {}' : `fn parse_${i}() {}`],
    ['step', JSON.stringify({ id: `s${i}`, name: 'Edit', title: `Edit(src/mod${i}.rs)`, path: `src/mod${i}.rs`,
      old: '    s.parse().unwrap()', new: `    s.len() + ${i}`, added: 1, removed: 1 })],
    ['step_done', JSON.stringify({ id: `s${i}`, text: 'edited', lines: 1 })],
    ['text', reply],
    ['mark', `m${i}`],
    ['stats', JSON.stringify({ input: 1200, output: 400, ms: 8000 + i })],
  ];
}

const RECORDS = [];
for (let i = 0; i < TURNS; i++) for (const [kind, text] of turnRecords(i)) RECORDS.push({ id: RECORDS.length + 1, at: AT + RECORDS.length, kind, text });
const HALF = RECORDS.findIndex(r => r.text === 'Please fix the parser of mod24 for empty input.');

const prefs = { 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', stats: { enabled: true, fields: { tokens: true, time: true } } }) };

// The conversation open with its newest page and the older one above it;
// tall: the view is taller than the whole conversation.
async function withConversation(tall, fn) {
  const stand = new Stand().answer('is_running', { value: true }).answer('control', { value: null });
  await withPage(browser, { stand, storage: prefs }, async ui => {
    await ui.eval(tall => {
      closeSettings();
      sessions = [{ id: 'c1', title: 'Parser work', running: false }];
      current = 'c1';
      if (tall) Object.assign(msgs.style, { flex: 'none', height: '400000px', maxHeight: 'none' });
    }, tall);
    await ui.stand.emitJson('varnel-chat', chat.history('c1', RECORDS.slice(HALF), true, null));
    const newest = await ui.eval(() => ({
      gap: msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight,
      lastReply: [...msgs.querySelectorAll('.m.ai')].pop().querySelectorAll(':scope > :not(time, [aria-hidden])').length > 0,
    }));
    await ui.eval(() => msgs.scrollTo(0, 0));
    await ui.stand.emitJson('varnel-chat', chat.history('c1', RECORDS.slice(0, HALF), false, RECORDS[HALF].id));
    await fn(ui, newest);
  });
}

const openAll = () => msgs.querySelectorAll('details.steps').forEach(g => { g.open = true; });

test('stored turns finished as the reader scrolls draw what drawing them at once draws', async () => {
  let whole;
  await withConversation(true, async ui => {
    whole = await ui.eval(() => ({ nodes: msgs.getElementsByTagName('*').length }));
    await ui.eval(openAll);
    whole.markup = await ui.eval(() => msgs.innerHTML);
  });
  await withConversation(false, async (ui, newest) => {
    assert.ok(newest.gap <= 1 && newest.lastReply, 'the newest page ends at the bottom, drawn');
    const nodes = await ui.eval(() => msgs.getElementsByTagName('*').length);
    assert.ok(nodes < whole.nodes / 2, `${nodes} elements in the view against ${whole.nodes} drawn at once`);
    // Down the whole view a half screen at a time: no reply the reader
    // sees is waiting, at any stop.
    const stops = await ui.eval(async () => {
      // A reply that shows only its time (and a hidden stand-in) has not been drawn.
      const waiting = () => [...msgs.querySelectorAll('.m.ai')].filter(m => {
        const r = m.getBoundingClientRect();
        const v = msgs.getBoundingClientRect();
        return r.bottom > v.top && r.top < v.bottom && !m.querySelector(':scope > :not(time, [aria-hidden])');
      }).length;
      // Each stop is looked at in the frame after its scroll event (which
      // a loaded browser may send a frame or more after the move).
      const scrolled = () => new Promise(r => msgs.addEventListener('scroll', () => requestAnimationFrame(() => r()), { once: true }));
      const seen = [];
      for (let y = 0; y <= msgs.scrollHeight; y += msgs.clientHeight / 2) {
        const moved = scrolled();
        msgs.scrollTop = y;
        await Promise.race([moved, new Promise(r => setTimeout(r, 500))]);
        seen.push(waiting());
      }
      return seen;
    });
    assert.ok(stops.length > 20, `${stops.length} stops`);
    assert.deepEqual(stops.filter(n => n), []);
    await ui.eval(openAll);
    assert.equal(await ui.eval(() => msgs.innerHTML), whole.markup);

    // Each reply as the live path draws it when its text arrives whole.
    const replies = () => ui.eval(() => [...msgs.querySelectorAll('.m.ai')].map(m => {
      const copy = m.cloneNode(true);
      copy.querySelector('time.when').remove();
      return copy.outerHTML;
    }));
    const stored = await replies();
    await ui.eval(() => resetChat());
    for (const r of RECORDS.filter(r => r.kind === 'text')) await ui.stand.emitJson('varnel-chat', chat.event('c1', 'text', r.text));
    const live = await replies();
    assert.equal(stored.length, TURNS);
    assert.deepEqual(stored, live);
  });
});

test('find, an opened group and the steps button reach stored turns far from the view', async () => {
  const QUERIES = ['marmalade', 'zebrafish', 'quokka', 'JAMMARMALADE', 'parser', 'parser of mod0', 'mod47.rs', '| +'];
  // Each query's count and whether its first hit is in view; then the
  // steps button twice (the finds opened some groups: closed, then all open).
  const probe = ui => ui.eval(async queries => {
    const out = {};
    for (const q of queries) {
      openFind();
      E('findq').value = q;
      runFind();
      const cur = msgs.querySelector('mark.cur');
      const r = cur && cur.getBoundingClientRect();
      const v = msgs.getBoundingClientRect();
      out[q] = { n: E('findn').textContent, shown: !r || (r.top >= v.top && r.bottom <= v.bottom) };
      closeFind();
    }
    return out;
  }, QUERIES);
  const stepsButton = ui => ui.eval(() => {
    E('stepsbtn').click();
    E('stepsbtn').click();
    return msgs.querySelectorAll('details[open]').length;
  });
  let whole;
  await withConversation(true, async ui => {
    whole = await probe(ui);
    whole.open = await stepsButton(ui);
  });
  assert.deepEqual([whole.marmalade.n, whole.zebrafish.n, whole.quokka.n, whole.JAMMARMALADE.n], ['1/1', '1/1', '1/1', 'No matches']);
  assert.ok(whole.open >= TURNS * 4, `${whole.open} open`);
  await withConversation(false, async ui => {
    const far = await probe(ui);
    for (const q of QUERIES) {
      assert.equal(far[q].n, whole[q].n, q);
      assert.ok(far[q].shown, `${q}: the first hit is in view`);
    }
    // A folded group far from the view (no find needed it), opened by hand.
    const steps = await ui.eval(() => {
      msgs.scrollTop = msgs.scrollHeight;
      const g = msgs.querySelectorAll('details.steps')[10];
      g.open = true;
      return new Promise(r => queueMicrotask(() => r(g.querySelectorAll(':scope > .list > details').length)));
    });
    assert.equal(steps, 3);
    assert.equal(await stepsButton(ui), whole.open);
  });
});
