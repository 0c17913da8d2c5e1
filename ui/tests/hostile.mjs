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

// True when one of the strings above ran as script on the page.
export const pwned = page => page.evaluate(() => window.__pwned === 1);
