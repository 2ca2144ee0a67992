// ESLint for the page, its tests, benchmarks and build scripts: the
// recommended rules plus a few that the code already keeps.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'dist/', 'build/', 'web/public/', 'tools/npm-stubs/'] },
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Placeholder callbacks name their parameters, as documentation.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      // Texts of the interface hold ideographic spaces.
      'no-irregular-whitespace': ['error', { skipStrings: true, skipTemplates: true }],
      // Control characters are matched on purpose: they are what gets removed.
      'no-control-regex': 'off',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': ['error', { destructuring: 'all' }],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-throw-literal': 'off', // the native bridge's failures are plain texts, and so are ours that mirror them
    },
  },
  {
    files: ['tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}', 'scripts/**/*.{js,mjs}', 'tools/**/*.{js,mjs}', '*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Injected into the page by the host; runs before any module.
    files: ['src/platform/gtk/bridge.js'],
    languageOptions: { sourceType: 'script' },
  },
];
