import { defineConfig } from 'vitest/config';

// Measurements for scripts/bench (not tests): `npx vitest run --config vitest.measure.config.ts`.
export default defineConfig({
  test: {
    include: ['measure/**/*.measure.ts'],
    environment: 'node',
    // The service ports are the machine's: one run at a time (support/port-lock.ts).
    globalSetup: ['support/port-lock.ts'],
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 30_000,
  },
});
