import { describe, expect, test } from 'vitest';
import { replyMismatches, replyRouteOf } from './replies.js';

const truncation = {
  task_id: 't1',
  field_id: 'employment.0.duties',
  form_id: 'imm5645',
  form_name: { en: 'Family information', zh: '家庭信息' },
  section: 'employment',
  section_name: { en: 'Employment', zh: '工作' },
  title: 'Duties',
  limit: 200,
  length: 240,
};
const continuation = {
  code: 'continuation_rows',
  task_id: 't1',
  participant_id: 'p1',
  slot: 'residence',
  ordinals: [6],
  fact_ids: ['f6'],
  columns: [{ key: 'country', column: { en: 'Country', zh: '国家' }, values: ['CA'], value_names: { CA: { en: 'Canada', zh: '加拿大' } } }],
  form_id: 'imm5645',
  form_name: { en: 'Family information', zh: '家庭信息' },
};
const requirements = (extra: Record<string, unknown>) => ({ items: [], issues: [], notices: [], truncations: [], ...extra });
const plan = (valueName: unknown) => ({
  input_changes: [{ change_id: 'c1', ref: 'wage', action: 'set', value: 36.5, value_name: valueName }],
});
const REQUIREMENTS = '/v0/applications/a1/requirements';
const PLAN = '/v0/applications/a1/import/plan';

describe('replyMismatches', () => {
  test.each([
    [
      'requirements with a truncation and a continuation notice',
      REQUIREMENTS,
      requirements({ truncations: [truncation], notices: [continuation] }),
      [],
    ],
    [
      'a row overflow sent as a truncation',
      REQUIREMENTS,
      requirements({ truncations: [{ task_id: 't1', participant_id: 'p1', fact: 'residence', shown: 5, total: 6 }] }),
      [
        'truncations.0.field_id',
        'truncations.0.form_id',
        'truncations.0.section',
        'truncations.0.title',
        'truncations.0.limit',
        'truncations.0.length',
      ],
    ],
    [
      'a continuation notice without its values and form name',
      REQUIREMENTS,
      requirements({ notices: [{ ...continuation, columns: [{ key: 'country', display_name: { en: 'Country' } }] }] }),
      ['notices.0.columns.0.column', 'notices.0.columns.0.values'],
    ],
    ['a notice without a code', REQUIREMENTS, requirements({ notices: [{ kind: 'sign_declaration', task_id: 't1' }] }), ['notices.0.code']],
    ['a value name as a text', PLAN, plan('36.50'), []],
    ['a value name as a localized text', PLAN, plan({ en: 'Yes', zh: '是' }), []],
    ['a value name as a number', PLAN, plan(36.5), ['input_changes.0.value_name']],
  ])('%s', (_name, path, body, wrongAt) => {
    const found = replyMismatches('tovane', path === PLAN ? 'POST' : 'GET', path, body);
    expect(found.map((line) => line.split(':')[0])).toEqual(wrongAt);
  });

  test('a route without a reply shape is itself a mismatch', () => {
    expect(replyMismatches('tovane', 'GET', '/v0/unknown', {})).toEqual(['no reply shape for tovane GET /v0/unknown']);
  });
});

describe('replyRouteOf', () => {
  test.each([
    ['tovane', 'GET', '/v0/persons/bundles?id=a&id=b', '/v0/persons/bundles'],
    ['tovane', 'GET', '/v0/persons/p1', '/v0/persons/:id'],
    ['tovane', 'get', '/v0/applications/a1/requirements', '/v0/applications/:id/requirements'],
    ['morvex', 'GET', '/api/v1/fill-jobs/j1', '/api/v1/fill-jobs/:id'],
    ['morvex', 'GET', '/v0/persons/p1', null],
  ])('%s %s %s', (service, method, path, pattern) => {
    expect(replyRouteOf(service, method, path)?.path ?? null).toBe(pattern);
  });
});
