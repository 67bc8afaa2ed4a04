import shared from '../../../../dv-plugin-common/src/signals/diagnostics/scrub-cases.json';
import { failureBase } from '../failures/failure';
import { redactFailureText } from '../failures/failure-text';
import { buildBugReport, scrubSignalText } from './report';
import { scrubText } from './scrub';

interface Case {
  name: string;
  input: string;
  expected: string;
  limit?: number;
  repeat?: number;
  suffix?: string;
  secret?: string;
}

// The same cases as the shell's scrubber test.
const cases: Case[] = shared.cases;
const inputOf = (c: Case) => (c.repeat ? c.input.repeat(c.repeat) + (c.suffix ?? '') : c.input);

test.each(cases.map((c) => [c.name, c] as const))('scrubText: %s', (_name, c) => {
  expect(scrubText(inputOf(c), c.limit ?? 2048)).toBe(c.expected);
});

test.each(cases.filter((c) => c.secret).map((c) => [c.name, c] as const))('no report carries the secret of %s', (_name, c) => {
  const text = inputOf(c);
  expect(scrubSignalText(text, 1024)).not.toContain(c.secret);
  expect(redactFailureText(text)).not.toContain(c.secret);
  // A record built without scrubbing its message (a service's own text) is scrubbed in the report.
  const report = buildBugReport({ ...failureBase('load', 'tovane'), message: text }, { what: 'x', language: 'en', key: 'k' });
  expect(JSON.stringify(report)).not.toContain(c.secret);
});

test('lone surrogates become U+FFFD, and the cut counts UTF-8 bytes', () => {
  expect(scrubText('a\uD800b', 100)).toBe('a\uFFFDb');
  expect(scrubText('表格表格', 7)).toBe('表格');
});
