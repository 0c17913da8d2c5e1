// Find in the conversation (marks, stepping, folded steps, closing back to the
// exact markup) and quoting a selection into the composer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });

// A view with a reply (bold splits a word), a folded step group holding a
// folded step, and copy buttons whose texts hold the query too.
function fill() {
  E('chatview').classList.remove('fresh');
  msgs.querySelector('.empty').remove();
  const reply = el('div', 'm ai', md('Ask **Cla**ude, or CLAUDE.\nclaude claude'));
  const g = el('details', 'steps');
  g.innerHTML = '<summary>ran 1 command(s)</summary><div class="list"><details class="tool"><summary>Run ls</summary><pre>hidden claude output</pre></details></div>';
  const retry = el('button', 'retry');
  retry.textContent = 'Claude retry';
  const other = el('div', 'm ai');
  other.appendChild(document.createTextNode('first piece, '));
  other.appendChild(document.createTextNode('second piece'));
  msgs.append(reply, g, other, retry);
  copyable(reply);
  reply.querySelector('.cpy').textContent = 'Copy claude';
}

test('find: marks in any case, never in buttons or across nodes, stepping and wrapping, folded steps opened, closing restores the markup', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.page.clock.pauseAt(Date.parse('2025-03-14T10:00:00Z'));
    await ui.eval(fill);
    const before = await ui.eval(() => msgs.innerHTML);
    const pieces = await ui.eval(() => msgs.querySelector('.m.ai').childNodes.length);
    await ui.eval(() => openFind());
    await ui.page.keyboard.type('Claude');
    await ui.page.clock.runFor(100);
    assert.equal(await ui.eval(() => msgs.querySelectorAll('mark').length), 0, 'no search before 150 ms after the last key');
    await ui.page.clock.runFor(60);
    const state = () => ui.eval(() => ({
      marks: [...msgs.querySelectorAll('mark.hit')].map(m => m.textContent + (m.classList.contains('cur') ? '*' : '')),
      n: E('findn').textContent,
      open: [...msgs.querySelectorAll('details')].map(d => d.open),
    }));
    // "**Cla**ude" is two text nodes: no match spans them.
    assert.deepEqual(await state(), { marks: ['CLAUDE*', 'claude', 'claude', 'claude'], n: '1/4', open: [false, false] });
    await ui.page.keyboard.press('Shift+Enter');
    assert.deepEqual(await state(), { marks: ['CLAUDE', 'claude', 'claude', 'claude*'], n: '4/4', open: [true, true] });
    await ui.page.keyboard.press('Enter');
    assert.equal((await state()).n, '1/4');
    await ui.page.click('#findprev');
    assert.equal((await state()).n, '4/4');
    await ui.page.click('#findnext');
    assert.equal((await state()).n, '1/4');

    // A re-render replaces the reply: stepping goes on through what is left.
    await ui.eval(() => { const r = msgs.querySelector('.m.ai'); r.replaceWith(r.cloneNode(true)); });
    await ui.page.click('#findnext');
    assert.equal(await ui.eval(() => E('findn').textContent), '1/1');

    await ui.page.focus('#findq');
    await ui.page.keyboard.press('Escape');
    assert.deepEqual(await ui.eval(() => [E('findbar').hidden, document.activeElement.id, msgs.querySelectorAll('mark').length]), [true, 'input', 0]);
    const after = await ui.eval(() => {
      msgs.querySelectorAll('details').forEach(d => { d.open = false; });
      return msgs.innerHTML;
    });
    assert.equal(after, before.replace(/<mark[^>]*>/g, ''));
    assert.equal(await ui.eval(() => msgs.querySelector('.m.ai').childNodes.length), pieces, 'text pieces merged again');

    // Blanks only: nothing found and no counter; no match: "No matches".
    await ui.eval(() => { openFind(); E('findq').value = '   '; runFind(); });
    assert.deepEqual(await state(), { marks: [], n: '', open: [false, false] });
    await ui.eval(() => { E('findq').value = 'zebra'; runFind(); });
    assert.equal((await state()).n, 'No matches');
  });
});

test('find: closing with the buttons after a search leaves the view exactly as before', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.eval(fill);
    const before = await ui.eval(() => msgs.innerHTML);
    await ui.eval(() => { openFind(); E('findq').value = 'piece'; runFind(); });
    assert.equal(await ui.eval(() => msgs.querySelectorAll('mark.hit').length), 2);
    await ui.page.click('#findclose');
    assert.equal(await ui.eval(() => msgs.innerHTML), before);
  });
});

test('quote: the button by a selection in the conversation, the "> " lines before the composer text, and nothing for a selection elsewhere', async () => {
  await withPage(browser, { storage: english() }, async ui => {
    await ui.eval(() => closeSettings()); // the start-up's connection tab covers the conversation
    await ui.page.setViewportSize({ width: 900, height: 700 });
    await ui.eval(() => {
      E('chatview').classList.remove('fresh');
      const m = el('div', 'm ai');
      m.id = 'q';
      m.innerHTML = '<div>a</div><div>b</div>';
      msgs.appendChild(m);
      E('input').value = 'c';
      window.inputs = 0;
      E('input').addEventListener('input', () => { window.inputs++; });
    });
    const box = await ui.page.locator('#q').boundingBox();
    await ui.page.mouse.move(box.x + 1, box.y + 2);
    await ui.page.mouse.down();
    await ui.page.mouse.move(box.x + box.width - 1, box.y + box.height - 2);
    await ui.page.mouse.up();
    await ui.page.waitForFunction(() => !E('quotebtn').hidden);
    const place = await ui.eval(() => [parseFloat(E('quotebtn').style.left), parseFloat(E('quotebtn').style.top)]);
    assert.ok(place[0] >= 8 && place[0] <= 900 - 120 && place[1] >= 8, String(place));
    await ui.page.click('#quotebtn');
    assert.deepEqual(await ui.eval(() => [E('input').value, inputs, document.activeElement.id, getSelection().toString(), E('quotebtn').hidden]),
      ['> a\n> b\n\nc', 1, 'input', '', true]);

    // A selection that starts outside the conversation shows no button.
    await ui.eval(() => {
      const r = document.createRange();
      E('convtitle').textContent = 'A title';
      r.selectNodeContents(E('convtitle'));
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      msgs.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    });
    await new Promise(r => setTimeout(r, 100));
    assert.equal(await ui.eval(() => E('quotebtn').hidden), true);
  });
});
