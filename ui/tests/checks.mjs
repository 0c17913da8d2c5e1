// Static checks of the built scripts, shared by the tests of every issue.
import { Parser } from 'acorn';

// The page's scripts in load order; all share one global scope.
export const SCRIPTS = ['i18n.js', 'privacy.js', 'app.js', 'cli.js', 'panel.js', 'local.js',
  'cards.js', 'export.js', 'accounts.js', 'billing.js', 'bridge.js'];

// What the main script may use of the scripts after it only after testing
// it: a function is tested with typeof X === 'function', a variable with
// typeof X !== 'undefined'.
export const HOOKS = {
  functions: ['onShellDone', 'remember', 'bangOn', 'drawBang', 'runBang', 'takeShellNotes', 'giveBackShellNotes',
    'expandCustom', 'contextNote', 'customCommands', 'changesSince', 'cloudFilesChanged', 'cloudStep', 'cloudStepDone', 'cloudTurn',
    'onUndoAnswer', 'openPanelFile', 'panelSync', 'allConvs', 'ensureOnServer', 'isLocal', 'localSection',
    'localSync', 'onConvAnswer', 'drawPlanChip', 'exportFailed', 'exportPage', 'transcriptFailed',
    'transcriptPart', 'drawAccount', 'billingOnline', 'onBilling'],
  variables: ['histPop', 'ptab', 'handedFiles', 'moving', 'exporting', 'fullJob'],
};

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

// Each use of a later script's hook that is not under the test of its kind.
export function unguardedHooks(text, name, hooks = HOOKS) {
  const kinds = new Map([...hooks.functions.map(n => [n, 'function']), ...hooks.variables.map(n => [n, 'variable'])]);
  const found = [];
  const tests = (expr, id, kind) => {
    let ok = false;
    walk(expr, [], n => {
      if (n.type !== 'BinaryExpression') return;
      const [a, b] = [n.left, n.right];
      const typeOf = x => x.type === 'UnaryExpression' && x.operator === 'typeof' && x.argument.type === 'Identifier' && x.argument.name === id;
      const lit = x => x.type === 'Literal' ? x.value : undefined;
      const [t, v] = typeOf(a) ? [a, lit(b)] : typeOf(b) ? [b, lit(a)] : [null];
      if (!t) return;
      if (kind === 'function' && /^===?$/.test(n.operator) && v === 'function') ok = true;
      if (kind === 'variable' && /^!==?$/.test(n.operator) && v === 'undefined') ok = true;
    });
    return ok;
  };
  walk(parse(text, name), [], (node, ancestors) => {
    if (node.type !== 'Identifier' || !kinds.has(node.name)) return;
    const parent = ancestors[ancestors.length - 1];
    if (parent && parent.type === 'UnaryExpression' && parent.operator === 'typeof') return;
    if (parent && (parent.type === 'MemberExpression' || parent.type === 'Property') && !parent.computed && parent[parent.type === 'Property' ? 'key' : 'property'] === node) return;
    const kind = kinds.get(node.name);
    const chain = [...ancestors, node];
    for (let i = chain.length - 2; i >= 0; i--) {
      const a = chain[i], child = chain[i + 1];
      if ((a.type === 'IfStatement' || a.type === 'ConditionalExpression') && a.consequent === child && tests(a.test, node.name, kind)) return;
      if (a.type === 'LogicalExpression' && a.operator === '&&' && a.right === child && tests(a.left, node.name, kind)) return;
    }
    found.push(`${name}:${node.loc.start.line}: ${node.name} is used without testing that it ${kind === 'function' ? 'is a function' : 'is defined'}`);
  });
  return found;
}

function walk(node, ancestors, fn) {
  if (!node || typeof node.type !== 'string') return;
  fn(node, ancestors);
  const next = [...ancestors, node];
  for (const [key, child] of Object.entries(node)) {
    if (key === 'loc') continue;
    if (Array.isArray(child)) for (const c of child) walk(c, next, fn);
    else if (child && typeof child === 'object') walk(child, next, fn);
  }
}
