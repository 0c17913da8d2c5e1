// The page's first script: what the window had put in place before it ran.
window.fixtureFirstScript = {
  global: typeof window.__QuarnShell,
  functions: window.__QuarnShell ? ['invoke', 'listen', 'version'].map((f) => typeof window.__QuarnShell[f]) : [],
  dialog: window.__QuarnShell ? typeof window.__QuarnShell.dialog : 'none',
};
