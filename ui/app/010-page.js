// The version line and the message box's height.

// Five clicks on the version line, at any pace, open the connection tab with
// the server's address and pin shown; the count never expires.
let versionClicks = 0;
let showServer = false;

function askVersion() {
  Promise.resolve()
    .then(() => SHELL.version())
    .then(v => { E('version').textContent = 'Quarn Cloud ' + v; }, () => {});
}

E('version').addEventListener('click', () => {
  versionClicks += 1;
  if (versionClicks < 5) return;
  versionClicks = 0;
  showServer = true;
  openSettings('connection');
});

// Natural height first, so the box also shrinks when lines go.
function fitInput() {
  const box = E('input');
  box.style.height = 'auto';
  box.style.height = Math.min(box.scrollHeight, 240) + 'px';
}
E('input').addEventListener('input', fitInput);

askVersion();
