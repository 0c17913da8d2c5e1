// The account's usage as the server last reported it: the quota windows in
// the side bar and on one short line beside the message box, the pause
// banner, and the free limit resets, each used after a confirmation.

let lastUsage = null;   // the last usage record; null again at every connect
let resets = null;      // the last limit-resets record, or null
let resetBusy = false;  // a reset is being used: every reset button waits

const QUOTA_TITLES = { five_hour: 'quota.five', seven_day: 'quota.week', seven_day_overage_included: 'quota.fable', seven_day_oauth_apps: '' };
const RESET_REASONS = ['already_used', 'not_limited', 'cooldown', 'ineligible'];

// A window's title, or empty for a window that is not shown.
function qname(name) {
  if (Object.hasOwn(QUOTA_TITLES, name)) return QUOTA_TITLES[name] ? t(QUOTA_TITLES[name]) : '';
  return t('quota.weekModel', { m: name.replace(/^seven_day_/, '') });
}

function drawQuota() {
  const box = E('quota');
  const quick = E('quickquota');
  const u = lastUsage && typeof lastUsage === 'object' ? lastUsage : {};
  box.removeAttribute('data-i18n');
  box.textContent = '';
  const put = (cls, text) => box.appendChild(el('div', cls)).textContent = text;
  const label = strOf(u.label);
  if (label) put('hint', t('account.no', { n: label }));
  const windows = (Array.isArray(u.quota) ? u.quota : []).filter(w => w && typeof w === 'object' && qname(strOf(w.name)));
  if (!windows.length) {
    put('qwait', t('quota.wait'));
    quick.textContent = '';
    quick.title = '';
    quick.classList.remove('show');
    return;
  }
  const now = Date.now() / 1000;
  const short = [];
  for (const w of windows) {
    const name = strOf(w.name);
    const at = Number(w.resets_at) || 0;
    // The server reports the new figure only with the next request.
    const passed = at > 0 && at <= now;
    const used = passed ? 0 : Number(w.utilization) || 0;
    const pct = Math.min(100, Math.max(0, Math.round(used)));
    const row = box.appendChild(el('div', 'qrow'));
    const top = row.appendChild(el('div', 'top'));
    top.appendChild(el('span')).textContent = qname(name);
    top.appendChild(el('b')).textContent = pct + '%';
    const bar = row.appendChild(el('div', 'bar')).appendChild(el('i', pct >= 90 ? 'high' : pct >= 70 ? 'mid' : ''));
    bar.style.width = pct + '%';
    row.appendChild(el('div', 'hint')).textContent = passed ? t('quota.wasReset')
      : at ? t('quota.resets', { t: new Date(at * 1000).toLocaleString(locale(), { weekday: 'short', hour: '2-digit', minute: '2-digit' }) }) : '';
    if (name === 'five_hour' || name === 'seven_day') {
      short.push(t(name === 'five_hour' ? 'quota.short5' : 'quota.shortWeek') + ' ' + Math.round(used) + '%');
    }
  }
  const asOf = Number(u.quota_at) || 0;
  if (asOf) put('hint', t('quota.asOf', { t: new Date(asOf * 1000).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }) }));
  // The line gives way first in a full row; its tooltip keeps it whole.
  quick.textContent = short.join(' · ');
  quick.title = quick.textContent;
  quick.classList.toggle('show', prefs.quotaNearComposer === true && short.length > 0);
}

// Nothing is known until the next connection reports.
function forgetUsage() {
  lastUsage = null;
  drawQuota();
}

// A window that passes its reset shows so without a new report.
setInterval(() => { if (lastUsage) drawQuota(); }, 60000);

function onUsage(payload) {
  const u = jsonValue(String(payload));
  if (u === undefined) return;
  lastUsage = isRecord(u) ? u : null;
  localSync();
  const files = convCloud() ? 'up.add' : 'attach.add';
  E('attachbtn').dataset.i18nTitle = files;
  E('attachbtn').title = t(files);
  drawPlaceChip();
  const locked = lastUsage && typeof lastUsage.locked === 'string' ? lastUsage.locked : '';
  E('locked').classList.toggle('show', locked !== '');
  E('lockwhy').textContent = locked ? serverText(locked) : '';
  drawQuota();
  if (settingsOpen && currentTab === 'usage') renderSettings();
}

listen('varnel-usage', e => onUsage(e.payload));

// ---- Limit resets ----

function onResets(text, failed) {
  resetBusy = false;
  if (failed) {
    if (resets) drawResets();
    return;
  }
  const r = recordOf(text);
  if (!r) return;
  resets = r;
  const result = r.used && typeof r.used === 'object' ? r.used.result : undefined;
  if (result !== undefined && result !== null) {
    if (result === 'reset') note(t('resets.done'));
    else note(t(RESET_REASONS.includes(result) ? 'resets.no.' + result : 'resets.no.other'), 'err');
  }
  drawResets();
}

function untilText(endsAt) {
  const d = new Date(strOf(endsAt));
  return isNaN(d.getTime()) ? '' : d.toLocaleDateString(locale(), { month: 'long', day: 'numeric' });
}

function drawResets() {
  const box = E('resets');
  const grants = resets && Array.isArray(resets.grants) ? resets.grants.filter(g => g && typeof g === 'object') : [];
  if (!grants.length) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  box.textContent = '';
  box.appendChild(el('div', 'hint')).appendChild(el('b')).textContent = t('resets.title');
  for (const g of grants) {
    const row = box.appendChild(el('div', 'rrow'));
    const info = row.appendChild(el('div', 'grow'));
    const name = strOf(g.label) || t('resets.one');
    info.appendChild(el('div')).textContent = name;
    const until = g.ends_at ? untilText(g.ends_at) : '';
    const parts = [];
    if (until) parts.push(t('resets.until', { d: until }));
    if (Number(g.total) > 1) parts.push(t('resets.left', { n: Number(g.left) || 0, total: Number(g.total) }));
    info.appendChild(el('div', 'hint')).textContent = parts.join(' · ');
    const usable = Number(g.left) > 0 && !g.paused && (g.usable_now === true || g.needs_limit === false);
    const b = row.appendChild(el('button'));
    b.type = 'button';
    b.textContent = t('resets.use');
    b.disabled = !usable || resetBusy;
    if (!usable) b.title = t('resets.notNow');
    b.addEventListener('click', () => useReset(g, name));
  }
}

async function useReset(g, name) {
  const yes = await dialog(t('resets.askTitle'), t('resets.askBody', { n: name }), [
    { label: t('sw.cancel'), cls: 'ghost', value: false },
    { label: t('resets.use'), cls: 'primary', value: true },
  ]);
  if (yes !== true) return;
  resetBusy = true;
  drawResets();
  serverSend({ t: 'limit_reset_use', grant_id: strOf(g.id) }).catch(() => {
    resetBusy = false;
    drawResets();
  });
}

// The record is asked again every 15 minutes while connected (and once at each "online").
setInterval(() => { if (online) serverSend({ t: 'limit_resets' }).catch(() => {}); }, 15 * 60 * 1000);

drawQuota();
onChat('limit_resets', text => onResets(text));
onChat('limit_resets_error', text => onResets(text, true));
