// Outside text that must come out on the page exactly as it went in: shown as
// text, never run, never reinterpreted. Feed every one of these to each place
// that shows text from the server, the agent, files or the user.
export const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<script>window.__pwned=1</script>',
  '</textarea><svg onload="window.__pwned=1">',
  'javascript:window.__pwned=1',
  'say "hello" and \'bye\'',
  'line\u2028separator\u2029paragraph',
  'price $& and $1 and $$ and $\'',
  '{n} {err} {}',
  '&amp; &lt;b&gt; &#39;',
  '  leading and trailing blanks  ',
];

// Outside texts that carry a secret (an invite, a pin, a token, a code, a
// signed link), each with the secret itself: none of these secrets may show
// in the connection log, the recent events, a problem report, the bridge's
// answers or a note, whatever text carries them.
const INVITE = 'varnel1.' + Buffer.from(JSON.stringify({ u: 'wss://b.example', p: 'cd'.repeat(32), c: 'MOVE-0001' })).toString('base64url');
export const SECRETS = [
  ['unknown device — this invite is for another server; another server: ' + INVITE + ' (ask there)', INVITE.slice(8)],
  ['cannot open https://pay.example/renew?sig=R3NEW-SIGNATURE&t=1', 'R3NEW-SIGNATURE'],
  ['invoice at HTTP://PAY.EXAMPLE/INV/F-7/SECRETPATH', 'SECRETPATH'],
  ['sign in at https://claude.example/oauth/authorize?code=S1GNIN-CODE', 'S1GNIN-CODE'],
  ['pair with https://m.example/pair#k=PAIRKEY-7', 'PAIRKEY-7'],
  ['proxy https://ana:PASSW0RD@proxy.example/', 'PASSW0RD'],
  ['pin ' + 'ab'.repeat(32) + ' refused', 'ab'.repeat(32)],
  ['token sk-ant-oat01-T0KENTOKENTOKENTOKENTOKEN was refused', 'T0KENTOKENTOKENTOKENTOKEN'],
  ['this invite K7QM-3XPA was already used', 'K7QM-3XPA'],
  ['{"code":"QX7P-2M4K-9RTA","until":1741950000}', 'QX7P-2M4K-9RTA'],
  ['https://mcp.example/v1?api_key=MCPKEY-31 answered HTTP/1.1 401 Unauthorized', 'MCPKEY-31'],
  ['relay wss://relay.example/ws?token=WSTOKEN-9 closed', 'WSTOKEN-9'],
  ['got 401 for Authorization: Bearer eyJhbGciOi.UEFZTE9BRA.c2ln-X_y', 'eyJhbGciOi.UEFZTE9BRA.c2ln-X_y'],
];

// Names that pose as other names through bidirectional or invisible
// controls, each with the way the page must show it: every control visible.
export const SPOOFS = [
  ['invoice\u202Efdp.exe', 'invoice⟨U+202E⟩fdp.exe'],
  ['pay\u200Bpal\u200D.com', 'pay⟨U+200B⟩pal⟨U+200D⟩.com'],
  ['\u2067abc\u2069.txt', '⟨U+2067⟩abc⟨U+2069⟩.txt'],
  ['report\u200E\u200F\u061C\uFEFF\u00AD.pdf', 'report⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩⟨U+FEFF⟩⟨U+00AD⟩.pdf'],
  // Joiners inside an emoji stay: they make one picture, not a disguise.
  ['👩🏽\u200D💻 notes \u202A', '👩🏽\u200D💻 notes ⟨U+202A⟩'],
];

// True when one of the strings above ran as script on the page.
export const pwned = page => page.evaluate(() => window.__pwned === 1);
