import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    environment: 'node',
    // The service ports are the machine's: one run at a time (support/port-lock.ts).
    globalSetup: ['support/port-lock.ts'],
    // The program's service addresses are compiled in, so every test uses the same ports: one
    // file at a time, one test at a time.
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 30_000,
  },
});
