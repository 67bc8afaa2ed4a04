import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The interface's build constants come from the same files as the shell's compiled configuration.
const configDir = fileURLToPath(new URL('../config/', import.meta.url));
const edition = process.env.QUILLET_EDITION ?? 'local';
if (!/^(local|production)$/.test(edition)) throw new Error(`unknown edition ${edition}`);
const app = JSON.parse(readFileSync(resolve(configDir, 'app.json'), 'utf8'));
const editionValues = JSON.parse(readFileSync(resolve(configDir, 'editions', `${edition}.json`), 'utf8'));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __QUILLET_APP_VERSION__: JSON.stringify(app.version),
    __QUILLET_EDITION__: JSON.stringify(edition),
    __QUILLET_SERVICE_BASE_URLS__: JSON.stringify(editionValues.services),
  },
  build: {
    outDir: process.env.QUILLET_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Every script must be a file of its own: the page's policy admits no inline script. The only
    // assets held inline are the two tiny Cyrillic-extended font subsets (the policy's font rule
    // admits data addresses); every other font face is a file of its own.
    assetsInlineLimit: (file) => /cyrillic-ext-wght-(normal|italic)\.woff2$/.test(file),
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['src/testing/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // Above the five seconds findBy*/waitFor may wait (src/testing/setup.ts): a test that types into
    // a long list on a loaded machine must time out on what it waits for, not on the whole test.
    testTimeout: 20_000,
  },
});
