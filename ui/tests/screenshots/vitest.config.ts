import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// `npm run screenshots`: pictures of every page and overlay state in both themes, for a person to
// look at. Not a test: nothing here is asserted, and the test run never includes it.
export default defineConfig({
  test: {
    name: 'screenshots',
    environment: 'node',
    root: fileURLToPath(new URL('../..', import.meta.url)),
    include: ['tests/screenshots/**/*.shots.ts'],
    testTimeout: 600_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    env: { ORVALQUIN_UI_ARTEFACTS: fileURLToPath(new URL('../../test-artefacts/screenshots', import.meta.url)) },
  },
});
