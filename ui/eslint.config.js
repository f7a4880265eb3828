// The user interface's lint: TypeScript's recommended rules, the rules of hooks, and the layering
// of the source tree. `npm run lint` runs it; `scripts/check ui` and the test run call that.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The windows' code never reaches into the other window's code: what both need lives in shared/.
const otherWindow = (name) => ({
  regex: `^(\\.\\.?/)+(src/)?${name}(/|$)`,
  message: `main/ and overlay/ are separate windows; move what both need to shared/.`,
});

// Only bridge/ talks to the native shell; everything else calls bridge/'s functions.
const SHELL_GLOBALS = '/^(webkit|__ORVALQUIN__|__ORVALQUIN_IPC__)$/';
const shellAccess = [
  {
    selector: `MemberExpression[property.name=${SHELL_GLOBALS}]`,
    message: 'Only bridge/ talks to the native shell; call a bridge/ function instead.',
  },
  {
    selector: `TSPropertySignature[key.name=${SHELL_GLOBALS}]`,
    message: 'Only bridge/ talks to the native shell; call a bridge/ function instead.',
  },
];

export default defineConfig([
  globalIgnores(['dist/', 'node_modules/']),
  {
    files: ['**/*.{js,ts,tsx}'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2023, globals: { ...globals.browser } },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended],
  },
  {
    files: ['src/overlay/**/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [otherWindow('main')] }] },
  },
  {
    files: ['src/main/**/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [otherWindow('overlay')] }] },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/bridge/**', 'src/test/**'],
    rules: { 'no-restricted-syntax': ['error', ...shellAccess] },
  },
  {
    // The Node side: the build configuration and the page tests' harness.
    files: ['vite.config.ts', 'eslint.config.js', 'tests/**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
]);
