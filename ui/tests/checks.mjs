// Static checks of the built scripts, shared by the tests of every issue.
import { Parser } from 'acorn';

// The page's scripts in load order; all share one global scope.
export const SCRIPTS = ['i18n.js', 'privacy.js', 'app.js', 'bridge.js'];

export function parse(text, name) {
  try {
    return Parser.parse(text, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
  } catch (e) {
    throw new Error(`${name}: does not parse as a classic script: ${e.message}`);
  }
}

function patternNames(p, out) {
  if (!p) return out;
  switch (p.type) {
    case 'Identifier': out.push(p); break;
    case 'ObjectPattern': for (const q of p.properties) patternNames(q.type === 'RestElement' ? q.argument : q.value, out); break;
    case 'ArrayPattern': for (const q of p.elements) patternNames(q, out); break;
    case 'RestElement': patternNames(p.argument, out); break;
    case 'AssignmentPattern': patternNames(p.left, out); break;
  }
  return out;
}

// Every name a script puts in the shared scope: its top-level let, const,
// class and function declarations, and each var outside a function.
export function globalNames(ast) {
  const out = [];
  const visit = (node, top) => {
    if (!node || typeof node.type !== 'string') return;
    if (/^(FunctionExpression|ArrowFunctionExpression)$/.test(node.type)) return;
    if (node.type === 'FunctionDeclaration') { if (top) out.push({ name: node.id.name, kind: 'function', line: node.loc.start.line }); return; }
    if (node.type === 'ClassDeclaration' && top) out.push({ name: node.id.name, kind: 'class', line: node.loc.start.line });
    if (node.type === 'ClassDeclaration' || node.type === 'ClassExpression') return;
    if (node.type === 'VariableDeclaration' && (top || node.kind === 'var')) {
      for (const d of node.declarations) for (const id of patternNames(d.id, [])) out.push({ name: id.name, kind: node.kind, line: id.loc.start.line });
    }
    for (const [key, child] of Object.entries(node)) {
      if (key === 'loc') continue;
      if (Array.isArray(child)) for (const c of child) visit(c, false);
      else if (child && typeof child === 'object') visit(child, false);
    }
  };
  for (const stmt of ast.body) visit(stmt, true);
  return out;
}

// Names declared more than once across the scripts: a second let or const
// stops the whole later script; a second function silently replaces the first.
export function duplicates(files) {
  const seen = new Map();
  const found = [];
  for (const { name, text } of files) {
    for (const d of globalNames(parse(text, name))) {
      const where = `${name}:${d.line} (${d.kind})`;
      if (seen.has(d.name)) found.push(`${d.name}: ${seen.get(d.name)} and ${where}`);
      else seen.set(d.name, where);
    }
  }
  return found;
}

function walkAll(node, fn) {
  if (!node || typeof node.type !== 'string') return;
  fn(node);
  for (const [key, child] of Object.entries(node)) {
    if (key === 'loc') continue;
    if (Array.isArray(child)) for (const c of child) walkAll(c, fn);
    else if (child && typeof child === 'object') walkAll(child, fn);
  }
}

// Every command call of a script, `invoke(…)` or `X.invoke(…)`: the names it
// may call (a text, or either text of a ?:) and the keys of its argument
// object; names and keys are null where they cannot be read from the text.
export function commandCalls(text, name) {
  const calls = [];
  walkAll(parse(text, name), n => {
    if (n.type !== 'CallExpression') return;
    const c = n.callee;
    const invoke = (c.type === 'Identifier' && c.name === 'invoke') ||
      (c.type === 'MemberExpression' && !c.computed && c.property.name === 'invoke');
    if (!invoke) return;
    const [first, second] = n.arguments;
    const lit = x => (x && x.type === 'Literal' && typeof x.value === 'string' ? x.value : null);
    let names = null;
    if (lit(first) !== null) names = [lit(first)];
    else if (first && first.type === 'ConditionalExpression' && lit(first.consequent) !== null && lit(first.alternate) !== null) {
      names = [lit(first.consequent), lit(first.alternate)];
    }
    let keys = null;
    if (!second) keys = [];
    else if (second.type === 'ObjectExpression' && second.properties.every(p => p.type === 'Property' && !p.computed)) {
      keys = second.properties.map(p => (p.key.type === 'Identifier' ? p.key.name : String(p.key.value)));
    }
    calls.push({ where: `${name}:${n.loc.start.line}`, source: text.slice(n.start, n.end), names, keys });
  });
  return calls;
}

// What a call does wrong against the command table's catalogue ({commands:
// [{name, args: [{key, type}]}]}): a command the table lacks, a key its row
// does not take, a key it needs that is missing, or a call that cannot be
// read at all (unless its source text is one of `passThrough`).
export function callProblems(calls, catalogue, passThrough = []) {
  const rows = new Map(catalogue.commands.map(c => [c.name, c]));
  const found = [];
  for (const call of calls) {
    if (passThrough.includes(call.source)) continue;
    if (!call.names || !call.keys) {
      found.push(`${call.where}: cannot be read: ${call.source}`);
      continue;
    }
    for (const cmd of call.names) {
      const row = rows.get(cmd);
      if (!row) {
        found.push(`${call.where}: ${cmd} is not a command`);
        continue;
      }
      const takes = row.args.map(a => a.key);
      for (const k of call.keys) if (!takes.includes(k)) found.push(`${call.where}: ${cmd} takes no "${k}"`);
      for (const a of row.args) {
        if (!a.type.startsWith('optional_') && !call.keys.includes(a.key)) found.push(`${call.where}: ${cmd} needs "${a.key}"`);
      }
    }
  }
  return found;
}
