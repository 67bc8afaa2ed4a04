// Lint for every TypeScript and JavaScript package of the workspace. Formatting is Prettier's job
// (.prettierrc.json); this file holds correctness rules and the import direction of web/src.
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The interface's layers, highest first. A layer imports only from layers below it:
// app → features → core → design → i18n. app-config.ts and testing/ stand beside the layers.
const FEATURES = ['records', 'case', 'portal', 'update'];
const src = (dir) => `./web/src/${dir}`;

const layerZones = [
  { target: src('i18n'), from: [src('design'), src('core'), src('app'), ...FEATURES.map(src)], message: 'i18n imports no other layer.' },
  { target: src('design'), from: [src('core'), src('app'), ...FEATURES.map(src)], message: 'design imports only i18n.' },
  { target: src('core'), from: [src('app'), ...FEATURES.map(src)], message: 'core imports only design and i18n.' },
  // The shell bridge sits under the data layer: data reads through it, never the other way round.
  { target: src('core/native'), from: [src('core/data')], message: 'core/native is below core/data.' },
  ...FEATURES.map((feature) => ({ target: src(feature), from: src('app'), message: 'A feature never imports app.' })),
  // A feature reaches another only through that feature's index.ts.
  ...FEATURES.flatMap((feature) =>
    FEATURES.filter((other) => other !== feature).map((other) => ({
      target: src(feature),
      from: src(other),
      except: ['./index.ts'],
      message: `A feature imports another only through its index.ts: ${other}/index.ts.`,
    })),
  ),
];

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'build/**', 'config/tests/fixture-dist/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.node } },
    rules: {
      // A leading underscore marks a binding kept on purpose (a destructured field left out).
      // An initial value that a try block then replaces keeps the variable's type and the fallback in
      // one place; the rule would have it split.
      'no-useless-assignment': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['web/**/*.{ts,tsx,js}', 'framework/tests/desktop/page/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['web/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      // The two rules of hooks. The compiler-oriented rules of the plugin's preset are left out:
      // the interface is not built with the React compiler, and they flag deliberate ref reads.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-restricted-paths': ['error', { basePath: import.meta.dirname, zones: layerZones }],
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
    },
  },
  {
    // Tests, fixtures and the stand-in services read loosely typed requests and replies on purpose.
    files: ['**/*.test.{ts,tsx}', '**/test/**', '**/testing/**', 'tests/**', 'stand-ins/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
