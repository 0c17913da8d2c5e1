// Files out of the cloud container: listing, removing and peeking at files
// there, and downloading a whole file into the Downloads folder part by part.
// Each request carries an id of its own and waits for the answer naming it;
// the server keeps nothing between two requests, so a lost answer costs only
// asking again.

const DL_IC = 'M12 4v11M7 10l5 5 5-5M5 20h14';

const downloads = new Map(); // container path -> {state, got, size, local, error}

// One request and its answer of kind `kind`, with the retries of every
// container round trip; a `file_get` waits for the answer of its own offset.
function cloudAsk(msg, kind) {
  return serverAsk(msg, {
    key: msg.id, wait: FILE_WAIT_MS, tries: FILE_TRIES,
    take: (k, a) => {
      if (k === 'file_error') throw refusal(strOf(a.error));
      if (k === kind && (msg.offset === undefined || a.offset === msg.offset)) return a;
      return undefined;
    },
  });
}

function cloudList(path) {
  return cloudAsk({ t: 'file_list', id: newId('l'), path: strOf(path) }, 'file_list');
}

function cloudRemove(path) {
  return cloudAsk({ t: 'file_remove', id: newId('r'), path: strOf(path) }, 'file_removed');
}

async function cloudPeek(path) {
  const a = await cloudAsk({ t: 'file_get', id: newId('p'), path: strOf(path), offset: 0 }, 'file_data');
  const data = strOf(a.data);
  const bytes = await checkedPart(data, a.sum, 'a part arrived damaged; open the file again');
  return { bytes, size: Number(a.size) || 0, whole: a.last === true, data };
}

const baseOf = path => strOf(path).split('/').pop();

async function downloadCloud(path) {
  const was = downloads.get(path);
  if (was && was.state === 'getting') return;
  const rec = { state: 'getting', got: 0, size: 0, local: '', error: '' };
  downloads.set(path, rec);
  const id = newId('d');
  drawDownloads();
  let begun = false;
  try {
    await invoke('download_begin', { id, name: baseOf(path) });
    begun = true;
    let offset = 0;
    let first = null;
    const changed = 'the file changed while it was being read; download it again';
    for (;;) {
      const a = await cloudAsk({ t: 'file_get', id, path, offset }, 'file_data');
      const data = strOf(a.data);
      const bytes = await checkedPart(data, a.sum, 'a part arrived damaged; download the file again');
      if (!first) first = { size: a.size, at: a.at };
      else if (a.size !== first.size || JSON.stringify(a.at) !== JSON.stringify(first.at)) throw refusal(changed);
      await invoke('download_write', { id, data });
      offset += bytes.length;
      rec.got = offset;
      rec.size = Number(a.size) || 0;
      if (a.last === true) break;
      if (!bytes.length) throw refusal(changed);
      drawDownloads();
    }
    rec.local = strOf(await invoke('download_end', { id, ok: true }));
    begun = false;
    rec.state = 'done';
  } catch (e) {
    // The unfinished file goes; its removal failing changes nothing here.
    if (begun) await invoke('download_end', { id, ok: false }).catch(() => {});
    rec.state = 'error';
    rec.error = serverText(errText(e));
    note(shownName(baseOf(path)) + ': ' + rec.error, 'err');
  }
  drawDownloads();
}

function dlButton(path) {
  const b = el('button', 'dl');
  b.type = 'button';
  b.dataset.dl = strOf(path);
  b.append(svgIcon(DL_IC), el('span', 'st'));
  b.addEventListener('click', e => {
    e.preventDefault();
    e.stopPropagation();
    const rec = downloads.get(b.dataset.dl);
    if (rec && rec.state === 'done' && rec.local) invoke('download_show', { path: rec.local }).catch(() => {});
    else downloadCloud(b.dataset.dl);
  });
  drawDownload(b);
  return b;
}

function drawDownload(b) {
  const path = b.dataset.dl;
  const rec = downloads.get(path);
  const state = rec ? rec.state : '';
  b.classList.toggle('going', state === 'getting');
  b.classList.toggle('done', state === 'done');
  b.classList.toggle('err', state === 'error');
  const st = b.querySelector('.st');
  if (state === 'getting') st.textContent = rec.size ? Math.floor(rec.got * 100 / rec.size) + '%' : '…';
  else if (state === 'done') st.textContent = '✓ ' + t('dl.show');
  else if (state === 'error') st.textContent = t('dl.retry');
  else st.textContent = t('dl.get');
  b.title = state === 'error' ? rec.error : shownName(state === 'done' ? rec.local : path);
}

// Every button of one file shows the same state, wherever it is drawn.
function drawDownloads() {
  for (const b of document.querySelectorAll('button.dl[data-dl]')) drawDownload(b);
}
