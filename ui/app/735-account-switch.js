// Accounts: each one a saved connection with its own device identity. The
// account button at the foot of the sidebar names the active one and opens
// the menu of all of them; adding one always makes a new connection from a
// pasted invite, so an account already on this computer is never overwritten.

function drawAccount() {
  // The server names the account: shown as a name from outside.
  E('acctname').textContent = shownName(activeConn().name) || 'Quarn Cloud';
}

async function switchAccount(id) {
  closeMenu();
  if (id === prefs.active && running) return;
  if (running) await disconnect();
  prefs.active = id;
  savePrefs();
  syncFolders();
  // The account before's conversations go until the new list arrives.
  forgetConversations();
  newConversation();
  forgetLocal();
  drawList();
  forgetServerState();
  drawAccount();
  if (settingsOpen) renderSettings();
  await connect();
}

function accountMenu() {
  const menu = el('div', 'menu acctmenu');
  for (const c of prefs.connections) {
    const cur = c.id === prefs.active;
    const b = el('button', cur ? 'cur' : '');
    b.type = 'button';
    const name = el('span');
    name.textContent = (cur ? '✓ ' : '') + (shownName(c.name) || 'Quarn Cloud');
    b.append(name);
    if (cur) {
      const state = el('small');
      state.textContent = t(online ? 'sw.online' : 'sw.current');
      b.append(state);
    }
    b.addEventListener('click', () => switchAccount(c.id));
    menu.append(b);
  }
  const add = el('button', 'pick');
  add.type = 'button';
  add.textContent = t('sw.add');
  add.addEventListener('click', () => {
    closeMenu();
    addAccount();
  });
  const phone = el('button');
  phone.type = 'button';
  phone.textContent = t('phone.menu');
  phone.addEventListener('click', () => {
    closeMenu();
    expectAnswer('mobile_pair');
    serverSend({ t: 'mobile_pair' }).catch(err => {
      expectAnswer('mobile_pair', false);
      tell(serverText(String(err)));
    });
  });
  const manage = el('button');
  manage.type = 'button';
  manage.textContent = t('sw.manage');
  manage.addEventListener('click', () => {
    closeMenu();
    openSettings('connection');
  });
  menu.append(add, phone, manage);
  return menu;
}

function addAccount(code) {
  closeDialogs();
  const back = el('div', 'dlgback');
  const box = el('div', 'dlg');
  const title = el('b');
  title.textContent = t('sw.addTitle');
  const hint = el('div', 'hint');
  hint.textContent = t(code ? 'sw.fromInstaller' : 'sw.addHint');
  const area = el('textarea');
  area.rows = 3;
  area.spellcheck = false;
  area.placeholder = 'K7QM-3XPA';
  if (code) area.value = String(code);
  const name = el('input');
  name.type = 'text';
  name.spellcheck = false;
  name.placeholder = t('sw.namePh');
  const err = el('div', 'dlgerr hint status-err');
  const acts = el('div', 'row');
  const cancel = el('button', 'ghost');
  cancel.type = 'button';
  cancel.textContent = t('sw.cancel');
  const signIn = el('button', 'primary');
  signIn.type = 'button';
  signIn.textContent = t('sw.signIn');
  acts.append(el('span', 'grow'), cancel, signIn);
  box.append(title, hint, area, name, err, acts);
  back.append(box);

  const close = () => back.remove();
  cancel.addEventListener('click', close);
  back.addEventListener('click', e => { if (e.target === back) close(); });
  back.addEventListener('keydown', e => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  });
  signIn.addEventListener('click', () => {
    const text = area.value.replace(/\s+/g, '');
    const inv = parseInvite(text);
    if (!inv) {
      err.textContent = inviteRefusal(text);
      return;
    }
    if (prefs.connections.some(c => Array.isArray(c.invites) && c.invites.includes(inv.c))) {
      err.textContent = t('sw.used');
      return;
    }
    const now = Date.now();
    const before = activeConn();
    const c = {
      id: 'c' + now,
      name: name.value.trim() || t('conn.newName', { n: prefs.connections.length + 1 }),
      url: inv.u,
      pin: inv.p || '',
      root: before.root || '',
      invite: inv.c,
      profile: 'p' + now,
      from: before.id,
    };
    prefs.connections.push(c);
    savePrefs();
    close();
    switchAccount(c.id);
  });

  document.body.append(back);
  (code ? signIn : area).focus();
}

// The installer's note is deleted when read, so its code is offered once,
// after the privacy notice.
function offerInstallerCode() {
  invoke('installer_code', {}).then(code => {
    if (typeof code === 'string' && code) afterPrivacy(() => setTimeout(() => addAccount(code), 600));
  }, () => {});
}

// ---- load-time work

E('acctbtn').addEventListener('click', e => {
  // The document's click would close the menu this opens.
  e.stopPropagation();
  if (document.querySelector('.menu:not(.popup)')) {
    closeMenu();
    return;
  }
  E('acctbtn').parentNode.append(accountMenu());
});

drawAccount();
