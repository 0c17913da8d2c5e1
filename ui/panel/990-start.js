// Load-time work of the panel, last in its script.

E('panel').style.width = (Number(prefs.panelWidth) || 400) + 'px';
drawFloatButton();
placeFloat();
for (const b of document.querySelectorAll('#panel [data-ptab]')) {
  b.addEventListener('click', () => {
    ptab = b.dataset.ptab;
    drawPanel();
  });
}
E('paneltoggle').addEventListener('click', togglePanel);
E('panelclose').addEventListener('click', () => setPanel(false));
E('panelfloat').addEventListener('click', () => {
  prefs.panelFloat = prefs.panelFloat ? null : { x: null, y: null, h: null };
  savePrefs();
  drawFloatButton();
  placeFloat();
});
bindPanelDrags();
window.addEventListener('resize', () => { if (prefs.panelFloat) placeFloat(); });
listen('varnel-activity', e => onActivity(e.payload));
setPanel(!!prefs.panel);
