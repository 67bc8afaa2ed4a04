import { defineConfig } from 'vitest/config';
import base from './vite.config';

// Measurements for scripts/bench (not tests): `npx vitest run --config vitest.bench.config.ts`.
// The interface's build constants of vite.config.ts, with the Node environment and the bench files only.
export default defineConfig({
  define: base.define,
  test: {
    environment: 'node',
    include: ['bench/**/*.measure.ts'],
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 60_000,
  },
});
