import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';

// The suites run in parallel with the rest of the test run; a loaded machine can take longer than
// the library's default second to render a lazily loaded page, so findBy*/waitFor wait longer.
configure({ asyncUtilTimeout: 5000 });
