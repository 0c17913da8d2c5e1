// Numbers for people: token counts, dollars, durations and byte counts.

function tk(n) {
  const v = Number(n) || 0;
  if (v >= 1000000) return (v / 1000000).toFixed(2) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(1) + 'k';
  return String(v);
}

function usd(amount) {
  const v = Number(amount) || 0;
  return '$' + v.toFixed(v < 1 ? 4 : 2);
}

function secs(ms) {
  const v = Number(ms) || 0;
  if (v < 60000) return (v / 1000).toFixed(1) + 's';
  // Rounding the seconds may reach 60: carry it into the minutes.
  let m = Math.floor(v / 60000);
  let s = Math.round((v - m * 60000) / 1000);
  if (s === 60) { m += 1; s = 0; }
  return m + 'm' + s + 's';
}

function sz(n) {
  const v = Number(n) || 0;
  if (v >= 1073741824) return (v / 1073741824).toFixed(1) + ' GB';
  if (v >= 1048576) return (v / 1048576).toFixed(1) + ' MB';
  if (v >= 1024) return Math.round(v / 1024) + ' KB';
  return v + ' B';
}
