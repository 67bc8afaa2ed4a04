import { describe, expect, it } from 'vitest';
import { factRefOfKey, fieldSourcesByRef, readbackRefs } from './field-refs';
import { cleanNamePart, pagePdfName } from './portal-names';

// SHA-256 of "family_name" as lowercase hex.
const FAMILY_NAME_REF = 'input:8cc0b1e93afa20fd1aab73f2d726554dc4215dcad6cf74ca8c3f97299c2ea997';

describe('fact references of receipt fields', () => {
  it('a key that already is a reference stays; others are hashed', async () => {
    const ref = 'input:' + 'ab'.repeat(32);
    expect(await factRefOfKey(ref)).toBe(ref);
    expect(await factRefOfKey('family_name')).toBe(FAMILY_NAME_REF);
    expect(await factRefOfKey('INPUT:' + 'AB'.repeat(32))).not.toBe('INPUT:' + 'AB'.repeat(32));
  });

  it('groups fields by the reference of their last path segment and skips sources that are no objects', async () => {
    const byRef = await fieldSourcesByRef({
      'page1/applicant/family_name': { kind: 'fact', participant_id: 'p1', ref: 'name' },
      'page2/spouse/family_name': { kind: 'fact', participant_id: 'p2', ref: 'name' },
      'page1/visit_purpose': { kind: 'task_input', participant_id: null, ref: 'visit_purpose' },
      'page1/blank': null,
      'page1/list': ['x'],
    });
    const family = byRef.get(FAMILY_NAME_REF);
    expect(family?.map((f) => f.fieldId)).toEqual(['page1/applicant/family_name', 'page2/spouse/family_name']);
    expect(byRef.get(await factRefOfKey('visit_purpose'))).toHaveLength(1);
    expect(byRef.size).toBe(2);
  });

  it('readbackRefs keeps distinct references with the wanted flag', () => {
    const a = 'input:' + 'a'.repeat(64);
    const b = 'input:' + 'b'.repeat(64);
    const readback = {
      portal_kept: [
        { fact_ref: a, different: true },
        { fact_ref: a, different: true },
        { fact_ref: b, different: false },
        { fact_ref: 'name', different: true },
        { fact_ref: 'input:' + 'A'.repeat(64), different: true },
      ],
    };
    expect(readbackRefs(readback, true)).toEqual([a]);
    expect(readbackRefs(readback, false)).toEqual([b]);
    expect(readbackRefs(null, true)).toEqual([]);
  });
});

describe('page PDF name', () => {
  const at = new Date(2026, 0, 5, 9, 7);
  it.each<[string, Parameters<typeof pagePdfName>[0], Parameters<typeof pagePdfName>[1], string]>([
    [
      'case and portal names',
      { name: 'Li: visitor/2026', templateId: 't' },
      { display_name: { en: 'Gov account' } },
      'Li visitor 2026 - Gov account - 2026-01-05 0907.pdf',
    ],
    [
      'template name, then site',
      { name: '', templateName: { en: 'Visitor visa' }, templateId: 't' },
      { site: 'gov_portal' },
      'Visitor visa - gov_portal - 2026-01-05 0907.pdf',
    ],
    ['template id, then "Portal"', { templateId: 'tr_visitor' }, null, 'tr_visitor - Portal - 2026-01-05 0907.pdf'],
    [
      'control characters and quotes',
      { name: ' A\u0007"B"\t<C> ', templateId: 't' },
      { display_name: { en: 'P|Q' } },
      'A B C - P Q - 2026-01-05 0907.pdf',
    ],
    [
      'a name of forbidden characters only',
      { name: '///', templateId: 'tid' },
      { display_name: { en: '***' }, site: 's' },
      'tid - s - 2026-01-05 0907.pdf',
    ],
  ])('%s', (_name, caseInfo, portal, expected) => {
    expect(pagePdfName(caseInfo, portal, at)).toBe(expected);
  });

  it('cleanNamePart collapses runs to one space', () => {
    expect(cleanNamePart('a\\\\b  ::  c')).toBe('a b c');
  });
});
