// Start-up, the last statement of the main script: every earlier fragment has
// done its load-time work (the switches are pushed before the privacy gate).

function startStep() {
  invoke('is_running', {})
    .then(v => v === true, () => false)
    .then(up => {
      if (up) {
        // The device loop outlives a reload: adopt it, never start a second one.
        adoptLoop();
      } else if (prefs.autoConnect && prefs.connected) {
        connect();
      } else {
        openSettings('connection');
      }
    });
}

drawList();
drawRail();
syncFolders();
drawBar();
drawPermMode();
// The draft restored at load may already be a command.
drawBang();
privacyGate(prefs.lang, startStep);
// Asked after the start step: what this computer keeps (listed even before
// the server answers), and the installer's code.
if (localAccount()) loadLocal();
offerInstallerCode();
