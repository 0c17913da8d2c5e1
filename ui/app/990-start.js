// Start-up, the last statement of the main script: every earlier fragment has
// done its load-time work (the switches are pushed before the privacy gate).
// Parts that are not built yet are called only when they exist.

function startStep() {
  invoke('is_running', {})
    .then(v => v === true, () => false)
    .then(up => {
      if (up) {
        // The device loop outlives a reload: adopt it, never start a second one.
        running = true;
        if (settingsOpen) renderSettings();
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
privacyGate(prefs.lang, startStep);
