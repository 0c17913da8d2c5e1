// The page's first script: what the window had put in place before it ran.
window.fixtureFirstScript = { loadedAt: Date.now() };
