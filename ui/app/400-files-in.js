// Files into the cloud container: where the open (or the next) conversation
// runs and its chip, every file the user drops, picks or pastes, and the
// uploads themselves. An upload goes in parts of 512 KiB, one part in flight
// and one upload at a time; each part is read from disk only once the one
// before was answered, so a large file never sits in memory whole.

const FILES_MARK = '[uploaded files]';
const UP_CHUNK = 524288;
const FILE_IC = 'M6 3h8l4 4v14H6zM14 3v4h4';
const CLOUD_IC = 'M7 18a4.5 4.5 0 0 1-.5-9 6 6 0 0 1 11.6 1.5A4 4 0 0 1 17 18z';
const PC_IC = 'M4 5h16v10H4zM9 19h6M12 15v4';
const IMAGE_PATH = /\.(png|jpe?g|gif|webp)$/i;
const MAX_IMAGE_BYTES = 5242880;

let uploads = [];                 // the message's uploads, in the order added
let upChain = Promise.resolve();  // runs the uploads one at a time

// ---- Where a conversation runs ----

function cloudOn() {
  const u = lastUsage;
  const a = account;
  return !!((u && u.cloud === true) || (a && a.cloud === true));
}

function onComputer() {
  if (!cloudOn()) return true;
  if (!current) return prefs.place !== 'cloud';
  // A conversation the server does not list runs in the container.
  const s = sessions.find(x => x && x.id === current);
  return !!(s && s.on_computer === true);
}

function convCloud() {
  return cloudOn() && !onComputer();
}

const placeChip = E('placechip');
const placeWrap = el('span', 'selwrap');
placeChip.before(placeWrap);
placeWrap.append(placeChip);

function drawPlaceChip() {
  drawPermMode();
  if (!cloudOn()) {
    placeChip.hidden = true;
    return;
  }
  placeChip.hidden = false;
  const here = onComputer();
  E('placeic').setAttribute('d', here ? PC_IC : CLOUD_IC);
  const label = E('placet');
  label.dataset.i18n = here ? 'place.computer' : 'place.cloud';
  label.textContent = t(label.dataset.i18n);
  placeChip.dataset.i18nTitle = current ? (here ? 'place.fixedComputer' : 'place.fixedCloud')
    : (here ? 'place.newComputer' : 'place.newCloud');
  placeChip.title = t(placeChip.dataset.i18nTitle);
  placeChip.classList.toggle('fixed', !!current);
  const attach = E('attachbtn');
  attach.dataset.i18nTitle = convCloud() ? 'up.add' : 'attach.add';
  attach.title = t(attach.dataset.i18nTitle);
}

function placeMenu() {
  closeMenu();
  const menu = el('div', 'menu sel described');
  const head = menu.appendChild(el('div', 'mhead'));
  head.textContent = t('place.head');
  const now = onComputer() ? 'computer' : 'cloud';
  for (const [value, icon, name, tag, desc] of [
    ['computer', PC_IC, 'place.computer', 'place.computerTag', 'place.computerD'],
    ['cloud', CLOUD_IC, 'place.cloud', 'place.cloudTag', 'place.cloudD'],
  ]) {
    const b = menu.appendChild(el('button', value === now ? 'cur' : ''));
    b.type = 'button';
    const box = b.appendChild(el('span', 'mname'));
    const top = box.appendChild(el('span', 'mtop'));
    top.append(svgIcon(icon), t(name));
    top.appendChild(el('span', 'mtag')).textContent = t(tag);
    box.appendChild(el('small', 'mdesc')).textContent = t(desc);
    b.appendChild(el('span', 'tick')).textContent = value === now ? '✓' : '';
    b.addEventListener('click', e => {
      e.stopPropagation();
      closeMenu();
      prefs.place = value;
      savePrefs();
      drawPlaceChip();
    });
  }
  placeWrap.append(menu);
  const excess = menu.getBoundingClientRect().right - (window.innerWidth - 8);
  if (excess > 0) {
    menu.style.right = 'auto';
    menu.style.left = (menu.offsetLeft - excess) + 'px';
  }
}

placeChip.addEventListener('click', e => {
  e.preventDefault();
  e.stopPropagation();
  // A started conversation keeps its place.
  if (current) {
    tell(t(onComputer() ? 'place.fixedComputer' : 'place.fixedCloud'));
  } else if (placeWrap.querySelector(':scope > .menu')) {
    closeMenu();
  } else {
    placeMenu();
  }
});

// ---- Taking files ----

async function takePath(path) {
  const p = String(path);
  if (IMAGE_PATH.test(p)) {
    if (pending.length < MAX_PENDING) {
      try {
        const a = await invoke('read_attachment', { path: p });
        if (pending.length < MAX_PENDING) {
          pending.push({ media_type: a.media_type, data: a.data, url: 'data:' + a.media_type + ';base64,' + a.data });
          drawAttachments();
        }
        return;
      } catch {
        // The command's own text is English and may name the path; the
        // user's note says what to do in their language.
        if (!convCloud()) {
          note(t('attach.tooBig'));
          return;
        }
      }
    } else if (!convCloud()) {
      return;
    }
  }
  if (convCloud()) {
    await uploadPath(p);
    return;
  }
  msgInput.value = boxWithPath(msgInput.value, p);
  msgInput.dispatchEvent(new Event('input'));
  msgInput.focus();
}

// The box's text with "@name " added: the path relative to the shown folder
// ("." for the folder itself), or the whole path outside it.
function boxWithPath(box, p) {
  const folder = strOf(shownFolder()).replace(/[\\/]+$/, '');
  let name = p;
  if (folder && (p === folder || p.startsWith(folder + '/') || p.startsWith(folder + '\\'))) {
    name = p.slice(folder.length + 1).replace(/\\/g, '/').replace(/\/+$/, '') || '.';
  }
  return box + (box && !/\s$/.test(box) ? ' ' : '') + '@' + name + ' ';
}

function addImageFile(file) {
  if (!file || !IMAGE_TYPES.includes(file.type)) return;
  if (file.size > MAX_IMAGE_BYTES) {
    note(t('attach.tooBig'));
    return;
  }
  if (pending.length >= MAX_PENDING) return;
  const reader = new FileReader();
  reader.onload = () => {
    const url = String(reader.result);
    if (pending.length >= MAX_PENDING) return;
    pending.push({ media_type: file.type, data: url.slice(url.indexOf(',') + 1), url });
    drawAttachments();
  };
  reader.readAsDataURL(file);
}

msgInput.addEventListener('paste', e => {
  const files = [...((e.clipboardData && e.clipboardData.files) || [])];
  if (!files.some(f => IMAGE_TYPES.includes(f.type))) return;
  e.preventDefault();
  for (const f of files) addImageFile(f);
});

composerBox.addEventListener('dragover', e => {
  if (e.dataTransfer && [...e.dataTransfer.types].includes('Files')) {
    e.preventDefault();
    composerBox.classList.add('drop');
  }
});
composerBox.addEventListener('dragleave', () => composerBox.classList.remove('drop'));
composerBox.addEventListener('drop', e => {
  composerBox.classList.remove('drop');
  const files = [...((e.dataTransfer && e.dataTransfer.files) || [])];
  if (!files.length) return;
  e.preventDefault();
  for (const f of files) addImageFile(f);
});

E('attachbtn').addEventListener('click', async () => {
  if (!convCloud()) {
    E('attachfile').click();
    return;
  }
  let paths = [];
  try {
    paths = await invoke('pick_files', {});
  } catch (err) {
    return;
  }
  for (const p of Array.isArray(paths) ? paths : []) await takePath(String(p));
});
E('attachfile').addEventListener('change', () => {
  const input = E('attachfile');
  for (const f of [...input.files]) addImageFile(f);
  input.value = '';
});

// ---- Uploads ----

async function uploadPath(path) {
  let info;
  try {
    info = await invoke('file_stat', { path });
  } catch (err) {
    note(serverText(String(err)), 'err');
    return;
  }
  const u = {
    id: newId('f'), path, name: strOf(info && info.name), size: Number(info && info.size) || 0,
    sent: 0, state: 'waiting', remote: '', error: '', node: null,
  };
  uploads.push(u);
  drawAttachments();
  upChain = upChain.then(() => runUpload(u));
}

async function runUpload(u) {
  if (u.state !== 'waiting') return;
  u.state = 'sending';
  drawUpload(u);
  const live = () => u.state === 'sending';
  try {
    let offset = 0;
    for (let seq = 0; ; seq++) {
      const data = strOf(await invoke('file_read', { path: u.path, offset, len: UP_CHUNK }));
      if (!live()) return;
      const bytes = b64bytes(data);
      const last = offset + bytes.length >= u.size;
      const msg = { t: 'file_put', id: u.id, seq, data, sum: await sha256hex(bytes), last };
      if (seq === 0) {
        msg.name = u.name;
        msg.size = u.size;
      }
      const answer = await sendPart(msg, live);
      if (!live()) return;
      offset += bytes.length;
      u.sent = offset;
      if (answer.kind === 'file_done') {
        u.state = 'done';
        u.remote = strOf(answer.path);
        u.name = strOf(answer.name) || u.name;
        cloudFilesChanged();
        break;
      }
      // A file that shrank or grew while it was read must not loop.
      if (last || !bytes.length) throw new Error('the file is not the size it was said to be');
      drawUpload(u);
    }
  } catch (e) {
    if (!live()) return;
    u.state = 'error';
    u.error = serverText(errText(e));
    note(shownName(u.name) + ': ' + u.error, 'err');
  }
  if (u.node) u.node.querySelector('.nm').textContent = shownName(u.name);
  drawUpload(u);
}

// Every request about the container's files: each try waits 30 s, at most 8.
const FILE_WAIT_MS = 30000;
const FILE_TRIES = 8;

// The same part with the same seq on each try: the server stores a part
// once, so a lost answer costs only the asking.
function sendPart(msg, alive) {
  return serverAsk(msg, {
    key: msg.id, wait: FILE_WAIT_MS, tries: FILE_TRIES, alive,
    take: (kind, a) => {
      if (kind === 'file_error') throw refusal(strOf(a.error));
      if (kind === 'file_done' || a.seq === msg.seq) return { ...a, kind };
      return undefined;
    },
  });
}

// The answers name their request by its id.
function onFileAnswer(kind, text) {
  const a = recordOf(text);
  if (a) serverAnswer(strOf(a.id), kind, a);
}

// The answers of the container's file requests, uploads and downloads alike.
for (const kind of ['file_part', 'file_done', 'file_error', 'file_list', 'file_data', 'file_removed']) {
  onChat(kind, (text, session, k) => onFileAnswer(k, text));
}

function dropUpload(u) {
  const was = u.state;
  u.state = 'cancelled';
  if (was === 'waiting' || was === 'sending') {
    serverSend({ t: 'file_cancel', id: u.id }).catch(() => {});
    // The run stops now rather than after the part's tries, so the next
    // upload need not wait for an answer that may never come.
    serverAbandon(u.id, 'cancelled');
  }
  const i = uploads.indexOf(u);
  if (i >= 0) uploads.splice(i, 1);
  drawAttachments();
}

function drawUpload(u) {
  const chip = u.node;
  if (!chip) return;
  chip.classList.toggle('err', u.state === 'error');
  chip.classList.toggle('done', u.state === 'done');
  chip.title = u.state === 'error' ? u.error : shownName(u.state === 'done' ? u.remote : u.path);
  const st = chip.querySelector('.st');
  if (!st) return;
  if (u.state === 'done') st.textContent = sz(u.size) + ' ✓';
  else if (u.state === 'error') st.textContent = t('up.failed');
  else if (u.state === 'waiting') st.textContent = t('up.waiting');
  else st.textContent = (u.size ? Math.floor(u.sent * 100 / u.size) : 0) + '% · ' + sz(u.size);
}

// ---- The uploads line of a message ----

function splitFiles(text) {
  const s = String(text);
  const mark = FILES_MARK + ' ';
  const at = s.lastIndexOf('\n' + mark);
  const start = at >= 0 ? at + 1 : s.startsWith(mark) ? 0 : -1;
  if (start < 0 || s.indexOf('\n', start) >= 0) return [s, []];
  const paths = s.slice(start + mark.length).split(' | ').map(p => p.trim()).filter(Boolean);
  return [s.slice(0, start).replace(/\s+$/, ''), paths];
}

function fileChips(paths) {
  const box = el('div', 'files');
  for (const p of paths) {
    const chip = box.appendChild(el('span', 'filechip'));
    chip.appendChild(svgIcon(FILE_IC));
    chip.appendChild(el('span', 'nm')).textContent = shownName(String(p).split('/').pop());
    chip.title = shownName(p);
  }
  return box;
}
