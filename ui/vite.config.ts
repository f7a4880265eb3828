/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';

// The @fontsource style sheets offer every face as woff2 with a woff fallback. Both web views we
// ship to read woff2, so the fallback would only add files to the embedded assets.
function woff2Only(): Plugin {
  return {
    name: 'orvalquin-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/].*\.css$/.test(id)) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g, ''), map: null };
    },
  };
}

export default defineConfig({
  plugins: [woff2Only(), react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every script is a file of its own (the shell allows scripts by hash, never inline).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1' },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          // A first render in a fresh worker can take seconds on a loaded machine.
          testTimeout: 20_000,
          include: ['src/**/*.test.{ts,tsx}'],
          setupFiles: ['src/test-setup.ts'],
        },
      },
      {
        test: {
          name: 'pages',
          environment: 'node',
          include: ['tests/pages/**/*.test.ts'],
          // Each wait inside a test ends as soon as its condition holds and gives up after 20 s; a
          // test of a dozen steps can spend over a minute when every core is busy, so the whole
          // test is bounded only loosely.
          testTimeout: 180_000,
          hookTimeout: 180_000,
          // One Chromium at a time keeps the run steady on a loaded two-core machine.
          fileParallelism: false,
        },
      },
    ],
  },
});
