// Saved prompts (offered in the composer after ";") and scheduled tasks: prompts
// the window sends by itself in a new conversation at a time of day. A task
// waits, for up to two hours after its time, until nothing runs and the owner
// is not typing, so it never takes over their work; later it waits for the next day.

const SCHED_WINDOW_MS = 7200000;

function textField(value, placeholderKey) {
  const f = el('input');
  f.type = 'text';
  f.value = value;
  f.placeholder = t(placeholderKey);
  return f;
}

function promptArea(value, placeholderKey, onText) {
  const a = el('textarea');
  a.rows = 3;
  a.value = value;
  a.placeholder = t(placeholderKey);
  // Stored as typed, so closing the window mid-sentence loses nothing.
  a.addEventListener('input', () => onText(a.value));
  return a;
}

function ownList(key) {
  if (!Array.isArray(prefs[key])) prefs[key] = [];
  prefs[key] = prefs[key].filter(isRecord);
  return prefs[key];
}

// ---- Saved prompts ----

function snippetsTab(pane) {
  const list = ownList('snippets');
  pane.append(heading('set.snippets'), setHint('snip.intro'));
  if (!list.length) pane.append(setHint('snip.none'));
  for (const s of list) {
    const card = el('div', 'snipcard');
    const line = el('div', 'row');
    const name = textField(String(s.n ?? ''), 'snip.name');
    name.spellcheck = false;
    name.classList.add('grow');
    name.addEventListener('change', () => {
      const v = name.value.trim().replace(/\s+/g, '-');
      if (v) s.n = v;
      name.value = String(s.n ?? '');
      savePrefs();
    });
    line.append(name, setButton('conn.delete', 'small danger', () => {
      list.splice(list.indexOf(s), 1);
      savePrefs();
      renderSettings();
    }));
    card.append(line, promptArea(String(s.v ?? ''), 'snip.text', v => {
      s.v = v;
      savePrefs();
    }));
    pane.append(card);
  }
  pane.append(setButton('snip.add', '', () => {
    const taken = new Set(list.map(s => String(s.n)));
    let n = 1;
    while (taken.has('prompt' + n)) n += 1;
    list.push({ n: 'prompt' + n, v: '' });
    savePrefs();
    renderSettings();
    const names = E('spane').querySelectorAll('.snipcard input[type="text"]');
    const last = names[names.length - 1];
    last.focus();
    last.select();
  }));
}

// ---- Scheduled tasks ----

function dayKey(d) {
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
}

function scheduleDue(s, now) {
  if (!s || !s.on || !String(s.v ?? '').trim()) return false;
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(s.at ?? ''));
  if (!m) return false;
  const day = now.getDay();
  if (s.days === 'weekdays' && (day === 0 || day === 6)) return false;
  if (s.last === dayKey(now)) return false;
  const due = new Date(now.getFullYear(), now.getMonth(), now.getDate(), Number(m[1]), Number(m[2]), 0, 0).getTime();
  return now.getTime() >= due && now.getTime() < due + SCHED_WINDOW_MS;
}

async function runSchedule(s) {
  // Marked first: whatever fails later, the task does not run twice today.
  s.last = dayKey(new Date());
  savePrefs();
  newConversation();
  if (s.folder) useFolder(s.folder);
  const going = sendScheduled(String(s.v ?? ''));
  const n = prefs.notify || {};
  if (n.enabled && !document.hasFocus()) {
    invoke('notify', { title: 'Quarn Cloud', body: t('sched.started', { n: String(s.n ?? '') }), sound: n.sound === true }).catch(() => {});
  }
  await going;
}

function scheduleTick() {
  if (!online || sessions.some(s => s && s.running) || msgInput.value.trim() || rewindFrom) return;
  const now = new Date();
  const due = ownList('schedules').find(s => scheduleDue(s, now));
  if (due) runSchedule(due);
}

setInterval(scheduleTick, 30000);

function schedulesTab(pane) {
  const list = ownList('schedules');
  pane.append(heading('set.schedules'), setHint('sched.intro'));
  if (!list.length) pane.append(setHint('sched.none'));
  for (const s of list) {
    const card = el('div', 'snipcard');
    const line = el('div', 'row schedrow');
    const on = check(s.on, v => {
      s.on = v;
      savePrefs();
    });
    on.title = t('sched.on');
    const name = textField(String(s.n ?? ''), 'sched.name');
    name.classList.add('schedname');
    name.addEventListener('change', () => {
      const v = name.value.trim();
      if (v) s.n = v;
      name.value = String(s.n ?? '');
      savePrefs();
    });
    const time = el('input');
    time.type = 'time';
    const m = /^(\d{1,2}):(\d{2})$/.exec(String(s.at ?? ''));
    time.value = m ? two(m[1]) + ':' + m[2] : '';
    time.addEventListener('change', () => {
      s.at = time.value;
      // A new time may come later today: let it run again.
      s.last = '';
      savePrefs();
      renderSettings();
    });
    const days = select([['daily', t('sched.daily')], ['weekdays', t('sched.weekdays')]], s.days === 'daily' ? 'daily' : 'weekdays', v => {
      s.days = v;
      savePrefs();
    });
    const folders = [];
    for (const f of [s.folder, ...(Array.isArray(prefs.folders) ? prefs.folders : [])]) {
      if (f && typeof f === 'string' && !folders.includes(f)) folders.push(f);
    }
    const folder = select([['', t('sched.anyFolder')], ...folders.map(f => [f, baseName(f)])], s.folder || '', v => {
      s.folder = v;
      savePrefs();
    });
    line.append(on, name, time, days, folder,
      setButton('sched.now', 'small ghost', () => { if (online) runSchedule(s); }),
      setButton('conn.delete', 'small danger', () => {
        list.splice(list.indexOf(s), 1);
        savePrefs();
        renderSettings();
      }));
    card.append(line, promptArea(String(s.v ?? ''), 'sched.text', v => {
      s.v = v;
      savePrefs();
    }));
    if (s.last) {
      const last = el('div', 'hint');
      last.textContent = t('sched.last', { d: String(s.last) });
      card.append(last);
    }
    pane.append(card);
  }
  pane.append(setButton('sched.add', '', () => {
    list.push({
      id: 's' + Date.now(), n: t('sched.default'), v: '', folder: shownFolder() || '',
      at: '09:00', days: 'weekdays', on: true, last: '',
    });
    savePrefs();
    renderSettings();
  }));
}

settingsTab('snippets', snippetsTab);
settingsTab('schedules', schedulesTab);
