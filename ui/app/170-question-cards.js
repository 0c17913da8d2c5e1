// Question cards and plan approval: the agent's questions with options, its
// plan, and a step waiting for leave, drawn as cards that answer the server;
// and plan mode, a switch per conversation.
// Everything in a card comes from the server and is set as text; a card is
// found by comparing its id, never through a selector built from one.

// Conversation id -> plan mode; the empty id is the new conversation not yet
// created. Memory only: all off at load.
const planBy = new Map();

function planOn() {
  return planBy.get(current || '') === true;
}

function drawPlanChip() {
  const chip = E('planchip');
  const on = planOn();
  chip.classList.toggle('on', on);
  chip.title = t(on ? 'plan.chipOn' : 'plan.chipOff');
}

function togglePlan() {
  planBy.set(current || '', !planOn());
  drawPlanChip();
}

// The conversation just created takes the switch set while it did not exist.
function planFollows(session) {
  planBy.set(session, planBy.get('') === true);
  planBy.set('', false);
}

E('planchip').addEventListener('click', togglePlan);

// Each open card's redraw of its own controls, used when a failed send gives
// them back.
const cardControls = new WeakMap();

function cardButton(label, cls, onClick) {
  const b = el('button', cls);
  b.type = 'button';
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

function renderCard(kind, text) {
  if (!turn) newTurn();
  closeTurnGroup();
  turn.streaming = null;
  const v = recordOf(text);
  if (!v) return;
  const card = kind === 'question' ? questionCard(v) : kind === 'plan' ? planCard(v) : kind === 'approve' ? actCard(v) : null;
  if (!card) return;
  card.dataset.qid = String(v.id);
  card.dataset.session = current || '';
  addToView(card);
}

function questionCard(v) {
  const card = el('div', 'qcard');
  const questions = (Array.isArray(v.questions) ? v.questions : []).filter(q => q && typeof q === 'object');
  const single = questions.length === 1 && !questions[0].multiSelect;
  // Per question: the option indexes in the order picked, and its free text.
  const state = questions.map(() => ({ picks: [], field: null, buttons: [] }));
  let submit = null;

  const answer = () => {
    // Keyed by the question's own words: "__proto__" too must stay an answer.
    const answers = Object.create(null);
    questions.forEach((q, i) => {
      const s = state[i];
      const opts = Array.isArray(q.options) ? q.options : [];
      const parts = s.picks.map(k => String(opts[k] && opts[k].label));
      const typed = s.field.value.trim();
      if (typed) parts.push(typed);
      if (parts.length) answers[String(q.question)] = parts.join(', ');
    });
    return { answers };
  };
  const ready = () => state.some(s => s.picks.length || s.field.value.trim());
  const refresh = () => {
    state.forEach(s => s.buttons.forEach((b, k) => b.classList.toggle('on', s.picks.includes(k))));
    if (submit) submit.disabled = !ready();
  };
  cardControls.set(card, refresh);

  questions.forEach((q, i) => {
    const s = state[i];
    const box = el('div', 'q');
    const top = el('div', 'qtop');
    if (q.header) {
      const h = el('span', 'qh');
      h.textContent = String(q.header);
      top.appendChild(h);
    }
    const qt = el('span', 'qt');
    qt.textContent = String(q.question == null ? '' : q.question) + (q.multiSelect ? t('q.multi') : '');
    top.appendChild(qt);
    box.appendChild(top);
    (Array.isArray(q.options) ? q.options : []).forEach((o, k) => {
      o = o && typeof o === 'object' ? o : {};
      const b = el('button', 'opt');
      b.type = 'button';
      const label = el('b');
      label.textContent = String(o.label == null ? '' : o.label);
      b.appendChild(label);
      if (o.description) {
        const d = el('small');
        d.textContent = String(o.description);
        b.appendChild(d);
      }
      b.addEventListener('click', () => {
        if (q.multiSelect) {
          const at = s.picks.indexOf(k);
          if (at >= 0) s.picks.splice(at, 1);
          else s.picks.push(k);
        } else {
          s.picks = [k];
          s.field.value = '';
        }
        refresh();
        if (single) answerCard(card, answer());
      });
      s.buttons.push(b);
      box.appendChild(b);
    });
    const field = el('input', 'qother');
    field.type = 'text';
    field.placeholder = t('q.other');
    field.addEventListener('input', () => {
      if (!q.multiSelect && field.value.trim()) s.picks = [];
      refresh();
    });
    field.addEventListener('keydown', ev => {
      if (ev.key !== 'Enter' || imeBusy(ev)) return;
      ev.preventDefault();
      if (ready()) answerCard(card, answer());
    });
    s.field = field;
    box.appendChild(field);
    card.appendChild(box);
  });

  const row = el('div', 'row qrow2');
  if (!single) {
    submit = cardButton(t('q.submit'), 'primary', () => answerCard(card, answer()));
    row.appendChild(submit);
  }
  row.appendChild(cardButton(t('q.skip'), 'ghost', () => answerCard(card, { skipped: true })));
  const hint = el('span', 'hint');
  hint.textContent = t('q.orType');
  row.appendChild(hint);
  card.appendChild(row);
  refresh();
  return card;
}

function planCard(v) {
  const card = el('div', 'qcard plancard');
  const top = el('div', 'ptop');
  top.textContent = t('plan.title');
  const body = el('div', 'm ai plan', md(typeof v.plan === 'string' ? v.plan : ''));
  const fb = el('div', 'fb');
  fb.hidden = true;
  const area = el('textarea');
  area.rows = 2;
  area.placeholder = t('plan.feedbackPh');
  fb.append(area, cardButton(t('plan.sendFeedback'), 'primary', () => answerCard(card, { approve: false, feedback: area.value.trim() })));
  const row = el('div', 'row');
  row.append(
    cardButton(t('plan.approve'), 'primary', () => answerCard(card, { approve: true })),
    cardButton(t('plan.revise'), 'ghost', () => { fb.hidden = false; area.focus(); }));
  card.append(top, body, row, fb);
  return card;
}

function actCard(v) {
  const card = el('div', 'qcard actcard');
  const top = el('div', 'ptop');
  top.textContent = t('act.title');
  const title = el('div', 'atitle');
  title.textContent = typeof v.title === 'string' && v.title ? v.title : typeof v.name === 'string' ? v.name : '';
  const body = el('div', 'abody');
  const command = typeof v.command === 'string' ? v.command : '';
  if (command) {
    const pre = el('pre', 'cccmd');
    pre.textContent = '$ ' + command;
    body.appendChild(pre);
  }
  if (typeof v.new === 'string') body.appendChild(diffNode(typeof v.old === 'string' ? v.old : '', v.new));
  if (!command && typeof v.input === 'string' && v.input) {
    const pre = el('pre');
    pre.textContent = v.input;
    body.appendChild(pre);
  }
  const row = el('div', 'row');
  const hint = el('span', 'hint');
  hint.textContent = t('act.orType');
  row.append(
    cardButton(t('act.allow'), 'primary', () => answerCard(card, { approve: true })),
    cardButton(t('act.deny'), 'ghost', () => answerCard(card, { approve: false })),
    hint);
  card.append(top, title, body, row);
  return card;
}

const cardInputs = card => card.querySelectorAll('button, input, textarea');

function answerCard(card, answer) {
  cardInputs(card).forEach(c => { c.disabled = true; });
  card.classList.add('sending');
  serverSend({ t: 'chat_answer', session: card.dataset.session || '', id: String(card.dataset.qid), answer })
    .catch(err => {
      // The server never heard it: the user can answer again.
      if (card.classList.contains('done')) return;
      card.classList.remove('sending');
      cardInputs(card).forEach(c => { c.disabled = false; });
      const refresh = cardControls.get(card);
      if (refresh) refresh();
      addToView(el('div', 'note err', escHtml(serverText(String(err)))));
    });
}

function findCard(id) {
  for (const c of (sink || msgs).querySelectorAll('.qcard')) if (c.dataset.qid === id) return c;
  return null;
}

const answerTexts = a => (a.answers && typeof a.answers === 'object' ? Object.values(a.answers).map(String) : null);

// How a settled card words its answer; the export words answers the same way.
function answerWording(a) {
  if (!a || typeof a !== 'object') return '';
  if (a.stopped) return t('q.stopped');
  if (a.typed) return t('q.typed');
  if (a.skipped) return t('q.skipped');
  if (a.act) return t(a.approve ? 'act.allowed' : 'act.denied');
  if ('approve' in a) return a.approve ? t('plan.approved') : t('plan.sentBack') + (a.feedback ? '：' + a.feedback : '');
  return t('q.answered') + (answerTexts(a) || []).join('；');
}

function closeCard(text) {
  const a = recordOf(text);
  if (!a) return;
  const answers = answerTexts(a);
  const wording = answerWording(a);
  const card = findCard(String(a.id));
  if (!card) {
    const note = el('div', 'note');
    note.textContent = wording;
    addToView(note);
    return;
  }
  settle(card, wording, a.approve === false || a.stopped || a.skipped ? 'no' : 'yes');
  if (answers) {
    const picked = new Set(answers.join(', ').split(', '));
    for (const b of card.querySelectorAll('.opt')) {
      const label = b.querySelector('b');
      b.classList.toggle('on', picked.has(label ? label.textContent : ''));
    }
  }
}

function settle(card, wording, how) {
  card.classList.remove('sending');
  card.classList.add('done');
  cardInputs(card).forEach(c => { c.disabled = true; });
  const fb = card.querySelector('.fb');
  if (fb) fb.hidden = true;
  const old = card.querySelector(':scope > .qstate');
  if (old) old.remove();
  const line = el('div', 'qstate ' + how);
  line.textContent = wording;
  card.appendChild(line);
}

function expireCards() {
  for (const c of msgs.querySelectorAll('.qcard')) {
    if (!c.classList.contains('done')) settle(c, t('q.expired'), 'no');
  }
}

// ---- What the intake hands over

function askedNotice(session) {
  if (session) notify('question', t('ntf.questionBody', { t: titleOf(session) }));
}

// A plan card asks like a question; "off" only turns the switch off.
onChatEvent('plan', (text, session) => {
  if (text !== 'off') {
    askedNotice(session);
    return false;
  }
  planBy.set(session, false);
  drawPlanChip();
  return true;
});
onChatEvent('question', (text, session) => {
  askedNotice(session);
  return false;
});
for (const kind of ['question', 'plan', 'approve']) onDraw(kind, text => renderCard(kind, text));
onDraw('answer', text => closeCard(text));
