// The page's linter: faults only, no style. tests/lint.test.mjs runs it over
// the built scripts joined in their load order, since they share one global
// scope: a name used and declared nowhere, a name declared twice, a top-level
// function or variable nothing uses, and the like.
import globals from 'globals';

export default [
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'script',
      globals: globals.browser,
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      'no-redeclare': ['error', { builtinGlobals: true }],
      'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
      'no-global-assign': 'error',
      'no-const-assign': 'error',
      'no-func-assign': 'error',
      'no-dupe-keys': 'error',
      'no-duplicate-case': 'error',
      'no-unreachable': 'error',
      'valid-typeof': 'error',
    },
  },
];
