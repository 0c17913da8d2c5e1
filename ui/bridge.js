// The window's side of the local bridge: other front ends on this computer
// call the window's commands through it, with the window's identity and
// settings, and read its preferences, version and recent events. A copy of
// the page that itself runs over the bridge (the host sets __Quarn_REMOTE)
// installs nothing, so it never answers bridge calls.

if (!window.__Quarn_REMOTE) {
  // The bridge's own requests; the application's commands never begin "__".
  const pseudo = {
    // Every "varnel-" entry of local storage as its stored text, in storage order.
    __prefs: () => {
      const out = {};
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key !== null && key.startsWith('varnel-')) out[key] = localStorage.getItem(key);
      }
      return out;
    },
    __version: () => SHELL.version(),
    // n as a number or a numeric text, whole entries of it; nothing, 0 or
    // anything below one entry (which would slice the wrong end) gives 60.
    __recent: args => {
      const given = args && (typeof args.n === 'number' || typeof args.n === 'string') ? Math.floor(Number(args.n)) : NaN;
      return recent.slice(-(given >= 1 ? given : 60));
    },
  };

  // Each call runs on its own: one waiting for its command holds up nothing.
  // Failures go back as the shell's own text, untranslated.
  const handle = async call => {
    const { client = null, id = null, cmd = null, args = null } = call || {};
    let ok = true;
    let value = null;
    try {
      value = Object.hasOwn(pseudo, cmd) ? await pseudo[cmd](args) : await invoke(cmd, args === null ? {} : args);
    } catch (e) {
      ok = false;
      value = typeof e === 'string' ? e : e && e.message ? e.message : String(e);
    }
    try {
      await invoke('bridge_reply', { client, id, ok, value: value === undefined ? null : value });
    } catch (e) { /* the bridge refused the answer: nothing more to do */ }
  };

  // The answer goes through bridge_reply; the evaluating script gets nothing.
  window.__bridgeInvoke = call => {
    handle(call);
  };
}
