// The stored records of a long conversation, shared by the conversation
// benches: turn i as Markdown with code and a table, tool steps, thinking and
// stats, each turn a minute after the one before, from t0.
export function reply(i) {
  return `## Result ${i}\n\nThe function **parse_${i}** in \`src/mod${i % 40}.rs\` now returns *early* on empty input; ` +
    `see https://docs.example/p${i}.\n\n- checked the callers\n- added a test\n\n` +
    '```rust\n' + `fn parse_${i}(s: &str) -> Result<u32, Error> {\n    let n = s.trim().parse::<u32>()?;\n    Ok(n * ${i})\n}\n` + '```\n\n' +
    `| file | lines |\n|---|---:|\n| src/mod${i % 40}.rs | +${i % 17} |\n| tests/t${i % 9}.rs | +3 |`;
}

// One turn as stored records.
export function turnRecords(i) {
  return [
    ['user', `Please fix parse_${i} for empty input and add a test.`],
    ['thinking', `The caller passes an empty string when the field is missing; check mod${i % 40} first.`],
    ['tool_call', `fs_read({"path":"src/mod${i % 40}.rs"})`],
    ['tool_result', `fn parse_${i}(s: &str) -> u32 {\n    s.parse().unwrap()\n}`],
    ['step', JSON.stringify({ id: `s${i}`, name: 'Edit', title: `Edit(src/mod${i % 40}.rs)`, path: `src/mod${i % 40}.rs`,
      old: `    s.parse().unwrap()`, new: `    let n = s.trim().parse::<u32>()?;\n    Ok(n * ${i})`, added: 2, removed: 1 })],
    ['step_done', JSON.stringify({ id: `s${i}`, text: 'edited', lines: 1 })],
    ['text', reply(i)],
    ['stats', JSON.stringify({ input: 1200, output: 400, cache_read: 9000, cost_usd: 0.01, ms: 8000 + i, context: 20000 })],
    ['mark', `m${i}`],
  ];
}

export function storedRecords(turns, t0) {
  const out = [];
  for (let i = 0; i < turns; i++) for (const [kind, text] of turnRecords(i)) out.push({ id: out.length + 1, at: t0 + i * 60, kind, text });
  return out;
}
