// The window's own modal dialogs (the web view's prompt does nothing in this
// shell), and the dialogs built on them: the move code, the phone pairing
// picture and the problem report.

// One dialog at a time. A dialog removed by the next one never answers, so a
// caller must hold nothing (a busy flag, a lock) while it waits for one.
function closeDialogs() {
  for (const d of document.querySelectorAll('.dlgback')) d.remove();
}

// buttons: [{label, cls, value, act}]. Pressing a button closes the dialog
// and answers its value; a button with `act` runs act(button) instead and
// leaves the dialog open. Escape answers null, unless opts.escape is false
// (dialogs that close only through their own button). A click on the
// backdrop does nothing.
function dialog(title, body, buttons, opts) {
  closeDialogs();
  return new Promise(resolve => {
    const back = el('div', 'dlgback');
    const box = el('div', 'dlg');
    const head = el('b');
    head.textContent = title;
    box.append(head);
    if (body) {
      const holder = el('div', 'dlgbody');
      holder.append(body);
      box.append(holder);
    }
    const finish = value => {
      if (!back.isConnected) return;
      back.remove();
      resolve(value);
    };
    const row = el('div', 'row');
    row.append(el('span', 'grow'));
    for (const b of buttons || []) {
      const btn = el('button', b.cls || '');
      btn.type = 'button';
      btn.textContent = b.label;
      btn.addEventListener('click', () => (b.act ? b.act(btn) : finish(b.value)));
      row.append(btn);
    }
    box.append(row);
    back.append(box);
    // The backdrop neither answers nor takes the focus from the dialog.
    back.addEventListener('mousedown', e => { if (e.target === back) e.preventDefault(); });
    if (!opts || opts.escape !== false) {
      // Inside the dialog, or with the focus lost to the page (a button that
      // was pressed and disabled itself).
      const onKey = e => {
        if (!back.isConnected) {
          document.removeEventListener('keydown', onKey);
          return;
        }
        const at = document.activeElement;
        if (e.key !== 'Escape' || (at && at !== document.body && !back.contains(at))) return;
        e.preventDefault();
        e.stopPropagation();
        document.removeEventListener('keydown', onKey);
        finish(null);
      };
      document.addEventListener('keydown', onKey);
    }
    document.body.append(back);
    const first = box.querySelector('textarea, input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=hidden])')
      || box.querySelector('button.primary') || box.querySelector('button');
    if (first) first.focus();
  });
}

function askText(title, value) {
  const input = el('input');
  input.type = 'text';
  input.value = value === undefined || value === null ? '' : String(value);
  const answer = dialog(title, input, [
    { label: t('sw.cancel'), cls: 'ghost', value: null },
    { label: t('dlg.ok'), cls: 'primary', value: true },
  ]);
  input.select();
  input.addEventListener('keydown', e => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    input.closest('.dlg').querySelector('button.primary').click();
  });
  return answer.then(v => (v === true ? input.value : null));
}

// With danger no button is primary, so the focus starts on Cancel: Enter at
// once cancels.
function askConfirm(question, label, danger) {
  return dialog(question, null, [
    { label: t('sw.cancel'), cls: 'ghost', value: false },
    { label: label || t('dlg.ok'), cls: danger ? 'danger' : 'primary', value: true },
  ]).then(v => v === true);
}

function tell(message) {
  return dialog(message, null, [{ label: t('dlg.ok'), cls: 'primary', value: true }]);
}

// ---- the move code and the phone pairing picture

// The answers the user asked for and that have not come yet: the server
// cannot open these dialogs unasked, and each request opens one.
const answersAsked = new Set();

function expectAnswer(kind, on = true) {
  if (on) answersAsked.add(kind);
  else answersAsked.delete(kind);
}

// Local hours and minutes of Unix seconds; empty without a time.
function clockOf(seconds) {
  if (typeof seconds !== 'number' || !isFinite(seconds)) return '';
  const d = new Date(seconds * 1000);
  return two(d.getHours()) + ':' + two(d.getMinutes());
}

function copyAct(label, text) {
  return {
    label,
    cls: 'ghost',
    act: btn => {
      try {
        navigator.clipboard.writeText(text).then(() => { btn.textContent = t('move.copied'); }, () => {});
      } catch (e) { /* no clipboard: the label stays */ }
    },
  };
}

function showTransfer(text) {
  if (!answersAsked.delete('transfer_code')) return;
  const j = jsonOf(text);
  const code = typeof j.code === 'string' ? j.code : '';
  const body = el('div');
  const box = el('div', 'movecode');
  box.textContent = code;
  const hint = el('div', 'hint');
  hint.textContent = t('move.steps', { t: clockOf(j.until) });
  body.append(box, hint);
  dialog(t('move.codeTitle'), body, [copyAct(t('move.copy'), code), { label: t('dlg.ok'), cls: 'primary', value: true }]);
}

// UTF-8 bytes of a text as standard base64 (lone surrogates become U+FFFD).
function utf8Base64(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

// The QR picture comes from the server: it is shown as an image, where its
// scripts and handlers never run, and never becomes part of the page.
function showPhonePair(text) {
  if (!answersAsked.delete('mobile_pair')) return;
  const j = jsonOf(text);
  const url = typeof j.url === 'string' ? j.url : '';
  const body = el('div');
  const qr = el('div', 'phoneqr');
  if (typeof j.svg === 'string' && j.svg) {
    const img = el('img');
    img.alt = '';
    img.src = 'data:image/svg+xml;base64,' + utf8Base64(j.svg.replace(/^\s*<\?xml[^>]*\?>/, ''));
    qr.append(img);
  }
  const hint = el('div', 'hint');
  hint.textContent = t('phone.steps', { t: clockOf(j.expires_at) });
  body.append(qr, hint);
  dialog(t('phone.title'), body, [copyAct(t('phone.copy'), url), { label: t('dlg.ok'), cls: 'primary', value: true }]);
}

// ---- problem reports

let reportDlg = null;
const REPORT_LOG_MAX = 350000;

function shellVersion() {
  return Promise.resolve().then(() => SHELL.version()).then(v => String(v), () => '');
}

// The newest part of the log survives the cut, header lines included.
function reportLog(version) {
  const conv = current ? current : '(new)';
  const folder = shownFolder() ? 'set' : 'none';
  const lines = [
    'Quarn Cloud ' + version + ' · ' + navigator.userAgent + ' · ' + LANG + ' · ' + new Date().toISOString(),
    'state: ' + E('statelabel').textContent + ' · conversation ' + conv + ' · folder ' + folder,
    '--- connection log ---',
    ...logLines.slice(-200),
    '--- recent events ---',
    ...recent,
  ];
  let log = lines.join('\n').slice(-REPORT_LOG_MAX);
  // Never start on the second half of a surrogate pair.
  if (/^[\uDC00-\uDFFF]/.test(log)) log = log.slice(1);
  return log;
}

function reportDialog() {
  const body = el('div');
  const hint = el('div', 'hint');
  hint.textContent = t('report.hint');
  const area = el('textarea');
  area.rows = 5;
  area.placeholder = t('report.ph');
  const label = el('label', 'row');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = true;
  const what = el('span');
  what.textContent = t('report.withLog');
  label.append(box, what);
  const err = el('div', 'dlgerr hint status-err');
  body.append(hint, area, label, err);

  const send = async btn => {
    const text = area.value.trim();
    if (!text) { err.textContent = t('report.empty'); return; }
    if (!online) { err.textContent = t('cc.offline'); return; }
    btn.disabled = true;
    err.textContent = '';
    const version = await shellVersion();
    const log = box.checked ? reportLog(version) : '';
    try {
      await serverSend({ t: 'report', text, log, version, os: navigator.userAgent });
    } catch (e) {
      err.textContent = serverText(String(e));
      btn.disabled = false;
    }
  };
  const answer = dialog(t('report.title'), body, [
    { label: t('sw.cancel'), cls: 'ghost', value: null },
    { label: t('report.send'), cls: 'primary', act: send },
  ]);
  const back = document.querySelector('.dlgback');
  reportDlg = back;
  answer.then(() => { if (reportDlg === back) reportDlg = null; });
}

function reportSent(n) {
  if (!reportDlg || !reportDlg.isConnected) return;
  const back = reportDlg;
  back.querySelector('.dlg').innerHTML =
    '<b>' + escHtml(t('report.thanks', { n })) + '</b>' +
    '<div class="hint">' + escHtml(t('report.thanksHint')) + '</div>' +
    '<div class="row"><span class="grow"></span><button type="button" class="primary">' + escHtml(t('dlg.ok')) + '</button></div>';
  const ok = back.querySelector('button.primary');
  ok.addEventListener('click', () => {
    back.remove();
    if (reportDlg === back) reportDlg = null;
  });
  ok.focus();
}

onChat('report_ok', reportSent);
onChat('transfer_code', showTransfer);
onChat('mobile_pair', showPhonePair);
