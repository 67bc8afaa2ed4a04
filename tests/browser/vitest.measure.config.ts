import { defineConfig } from 'vitest/config';

// Measurements for scripts/bench (not tests): `npx vitest run --config vitest.measure.config.ts`.
export default defineConfig({
  test: {
    include: ['measure/**/*.measure.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 60_000,
  },
});
