import { describe, expect, it } from 'vitest';
import { batchWorkers, fillIdempotencyKey, formFileNames, formLabel, formTasks, humanizeCode, runPool, safeNamePart } from './generation';

describe('file names', () => {
  // 2026-03-04 17:05:09 UTC is 09:05:09 in Vancouver (PST).
  const startedAt = Date.UTC(2026, 2, 4, 17, 5, 9);

  it.each([
    ['a person with accents and punctuation', "Zoë O'Brien-Li", '2026-03-01', 'Family Information-Zoë_O_Brien_Li-2026-03-01-090509'],
    ['letters of any script', '李娜', null, 'Family Information-李娜-2026-03-04-090509'],
    [
      'an employer ending in a dot',
      'Harbourline Seafoods Ltd.',
      '2026-12-26',
      'Family Information-Harbourline_Seafoods_Ltd_-2026-12-26-090509',
    ],
  ])('%s', (_name, person, asOf, stem) => {
    const names = formFileNames({ label: 'Family Information', person, asOf, startedAt });
    expect(names.form).toBe(`${stem}.pdf`);
    expect(names.continuation).toBe(`${stem}-continuation.pdf`);
  });

  it.each([
    ['path separators', '../IMM 5257', 'a/b', '2026/../01', '..IMM 5257-a_b-2026..01-090509.pdf'],
    [
      'control and bidirectional-control characters',
      'IMM\u0007 5257\u202e',
      'Li\u202eNa',
      '2026-01-02\u200f',
      'IMM 5257-Li_Na-2026-01-02-090509.pdf',
    ],
    ['a trailing dot or blank', 'Schedule A. ', 'Ana', '2026-01-02 ', 'Schedule A-Ana-2026-01-02-090509.pdf'],
  ])('takes out of the label and date only what a file name cannot hold: %s', (_name, label, person, asOf, form) => {
    expect(formFileNames({ label, person, asOf, startedAt }).form).toBe(form);
  });

  it('leaves out a person without a name', () => {
    expect(formFileNames({ label: 'IMM', person: '', asOf: '2026-01-02', startedAt }).form).toBe('IMM-2026-01-02-090509.pdf');
    expect(formFileNames({ label: 'IMM', person: '?!', asOf: '2026-01-02', startedAt }).form).toBe('IMM-2026-01-02-090509.pdf');
    expect(safeNamePart('C:\\x')).toBe('C_x');
  });
});

describe('labels and tasks', () => {
  it.each([
    ['tr-visitor-application', 'Tr Visitor Application'],
    ['BCPNP_SKILLS_IMMIGRATION', 'BCPNP Skills Immigration'],
    ['LMIA_PDF', 'LMIA PDF'],
  ])('%s', (code, label) => expect(humanizeCode(code)).toBe(label));

  it.each([
    ['its own name', { display_name: { en: 'Visitor visa application', zh: '访客签证申请表' } }, 'en', 'Visitor visa application'],
    ['its own name in Chinese', { display_name: { en: 'Visitor visa application', zh: '访客签证申请表' } }, 'zh', '访客签证申请表'],
    ['its form id in words without a name', {}, 'en', 'Tr Visitor Application'],
  ])('a form is labelled by %s', (_name, extra, language, label) => {
    const template = { template_id: 'x', targets: [{ task_key: 'visitor', binding: { form_id: 'tr-visitor-application' }, ...extra }] };
    expect(formLabel(template, 'visitor', language)).toBe(label);
  });

  it('lists the needed PDF forms, not the portal task', () => {
    const tasks = formTasks(
      {
        id: 'app-1',
        template_id: 't',
        status: 'open',
        revision: 1,
        tasks: [
          { id: 't1', task_key: 'visitor_application', status: 'open' },
          { id: 't2', task_key: 'visitor_portal', status: 'open' },
          { id: 't3', task_key: 'family_information', status: 'not_required' },
        ],
      },
      { template_id: 't', targets: [{ kind: 'website', task_key: 'visitor_portal' }] },
    );
    expect(tasks.map((t) => t.id)).toEqual(['t1']);
  });
});

describe('the fill key', () => {
  it('depends only on the case, the form and the payload', async () => {
    const a = await fillIdempotencyKey('app-1', 'f', 'abc');
    expect(a).toMatch(/^v4-[0-9a-f]{32}$/);
    expect(await fillIdempotencyKey('app-1', 'f', 'abc')).toBe(a);
    expect(await fillIdempotencyKey('app-1', 'f', 'abd')).not.toBe(a);
  });
});

describe('Generate all', () => {
  it.each([
    [2, 5, 2],
    [3, 5, 3],
    [8, 5, 3],
    [0, 5, 1],
    [3, 1, 1],
  ])('recommended %i with %i forms runs %i at a time', async (recommended, forms, expected) => {
    const workers = batchWorkers(recommended, forms);
    expect(workers).toBe(expected);
    let live = 0;
    let peak = 0;
    const order: number[] = [];
    await runPool(
      Array.from({ length: forms }, (_v, i) => i),
      workers,
      async (i) => {
        live += 1;
        peak = Math.max(peak, live);
        await new Promise((r) => setTimeout(r, 1));
        order.push(i);
        live -= 1;
      },
    );
    expect(peak).toBe(expected);
    expect(order.sort()).toEqual(Array.from({ length: forms }, (_v, i) => i));
  });
});
