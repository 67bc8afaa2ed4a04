import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor } from '../../records';
import type { SelectionSlot } from '../case-items';
import type { Issue, RecordHolder, RequirementEntry } from '../case-types';
import type { TodoGroup } from '../progress/case-progress';
import { neededNames, todoEntry, todoStatus, type TodoContext, type TodoStatusArgs } from './todo-entries';

const wei: RecordHolder = { kind: 'person', id: 'wei' };

const descriptors: FactTypeDescriptor[] = [
  { fact_type: 'travel_document', display_name: { en: 'Travel document' }, create: [{ key: 'number' }] },
  { fact_type: 'immigration_status', display_name: { en: 'Immigration status' }, create: [{ key: 'status' }] },
  { fact_type: 'alias', display_name: { en: 'Alias' }, create: [{ key: 'family_name' }] },
  { fact_type: 'death', display_name: { en: 'Death' }, create: [{ key: 'died_on' }] },
  {
    fact_type: 'fact_absence',
    create: [{ key: 'kind', enum: ['alias', 'death'], value_names: { alias: { en: 'No aliases' }, death: { en: 'Living' } } }],
  },
];

function context(rows: FactRowData[] = [], issues: Issue[] = [], language = 'en'): TodoContext {
  return {
    t: i18nInstance.getFixedT(language),
    language,
    roleLabel: (role) => ({ applicant: 'Principal applicant' })[role] ?? role,
    entityName: (h) => (h?.id === 'wei' ? 'Wei Zhang' : h?.id === 'lin' ? 'Lin Li' : '—'),
    groupTitle: (p) => (p === 'application' ? 'Application' : 'Wei Zhang'),
    descriptor: (type) => descriptors.find((d) => d.fact_type === type) ?? null,
    rowsOf: () => rows,
    issues,
  };
}

const fact = (fact: string, factType: string, extra: Partial<RequirementEntry> = {}): RequirementEntry => ({
  item: { kind: 'fact', participant_id: 'p1', fact, fact_type: factType },
  status: 'missing',
  display_name: { en: fact },
  ...extra,
});

const slot = (state: string, extra: Partial<SelectionSlot> = {}): SelectionSlot => ({
  key: 'selection/p1/email/1',
  participantId: 'p1',
  holder: wei,
  slot: 'email',
  ordinal: 1,
  factType: 'contact_method',
  itemNames: [],
  name: { en: 'Email address' },
  onForm: true,
  options: [],
  noneAllowed: true,
  newRow: null,
  input: null,
  state,
  issueCodes: [],
  ...extra,
});

const factsGroup = (over: Partial<Extract<TodoGroup, { kind: 'facts' }>>): TodoGroup => ({
  kind: 'facts',
  key: 'facts/x',
  entity: wei,
  factType: null,
  factId: null,
  newRow: null,
  items: [],
  ...over,
});

const question = (participant: string, ref: string, extra: Partial<RequirementEntry> = {}): RequirementEntry => ({
  item: { kind: 'input', participant_id: participant, ref },
  status: 'unset',
  display_name: { en: ref.toUpperCase() },
  ...extra,
});
const answers = (participantId: string, items: RequirementEntry[]): TodoGroup => ({
  kind: 'answers',
  key: `answers/${participantId}`,
  participantId,
  items,
});
const invalid = (participant: string, ref: string, en: string): Issue => ({
  code: 'value_invalid',
  message: { en },
  fix: { kind: 'input', participant_id: participant, ref },
});

describe('todoEntry', () => {
  test.each<{
    name: string;
    group: TodoGroup;
    rows?: FactRowData[];
    issues?: Issue[];
    language?: string;
    label: string;
    detail?: string;
    actions: string[];
  }>([
    {
      name: 'a missing participant',
      group: { kind: 'participant', key: 'participant/applicant/1', role: 'applicant', ordinal: 1 },
      label: 'Choose the Principal applicant',
      actions: ['Choose'],
    },
    {
      name: 'an empty slot that allows none',
      group: { kind: 'place', key: 'place/p1/email/1', slot: slot('empty') },
      label: 'Wei Zhang · Email address: none recorded yet',
      actions: ['There is none'],
    },
    {
      name: 'a slot to choose in',
      group: { kind: 'place', key: 'place/p1/email/1', slot: slot('choose') },
      label: 'Wei Zhang · Which Email address?',
      actions: ['Choose'],
    },
    {
      name: 'a stale slot says why',
      group: { kind: 'place', key: 'place/p1/email/1', slot: slot('stale', { input: { slot: 'email', fact_id: 'gone' } }) },
      label: 'Wei Zhang · Which Email address?',
      detail: 'The chosen record was deleted: choose again',
      actions: ['Choose'],
    },
    {
      name: 'a representative login',
      group: { kind: 'portal_login', key: 'k', site: 'gov', portalName: { en: 'Gov portal' }, holder: { kind: 'representative', id: 'r' } },
      label: 'Gov portal account · Representative',
      actions: ['Enter login'],
    },
    {
      name: 'unanswered questions name the first three',
      group: {
        kind: 'answers',
        key: 'answers/application',
        participantId: 'application',
        items: ['a', 'b', 'c', 'd'].map((ref) => ({
          item: { kind: 'input', ref },
          status: 'unset',
          display_name: { en: ref.toUpperCase() },
        })),
      },
      label: 'Application: 4 unanswered',
      detail: 'A, B, C …',
      actions: ['Answer'],
    },
    {
      name: 'exactly three unanswered questions are the whole list',
      group: answers('application', [question('application', 'a'), question('application', 'b'), question('application', 'c')]),
      label: 'Application: 3 unanswered',
      detail: 'A, B, and C',
      actions: ['Answer'],
    },
    {
      name: 'unanswered questions listed in Chinese',
      group: answers(
        'application',
        ['a', 'b', 'c', 'd'].map((ref) => question('application', ref)),
      ),
      language: 'zh',
      label: 'Application：4 个问题未回答',
      detail: 'A、B、C …',
      actions: ['去回答'],
    },
    {
      name: "the reason is the issue of the group's own question, not the first issue of that code",
      group: answers('p1', [question('p1', 'd', { issue_codes: ['value_invalid'] })]),
      issues: [
        invalid('application', 'd', 'The case-level D is wrong'),
        invalid('p1', 'a', 'A is wrong'),
        invalid('p1', 'd', 'D is wrong'),
      ],
      label: 'Wei Zhang: 1 unanswered',
      detail: 'D · D is wrong',
      actions: ['Answer'],
    },
    {
      name: "a relative's life: living is one click",
      group: factsGroup({ key: 'life/person:lin', entity: { kind: 'person', id: 'lin' }, life: true, items: [fact('deceased', 'death')] }),
      label: 'Lin Li: alive or deceased?',
      actions: ['Living', 'Deceased'],
    },
    {
      name: 'a missing relative is added to the owner',
      group: factsGroup({ missingRelativeRole: 'mother', factType: 'relationship', items: [fact('mother', 'relationship')] }),
      label: 'Wei Zhang: add mother',
      detail: 'mother',
      actions: ['Add family member'],
    },
    {
      name: "a missing relative is named by the place's name in the interface's language",
      group: factsGroup({
        missingRelativeRole: 'mother',
        factType: 'relationship',
        items: [fact('mother', 'relationship', { slot_display_name: { en: 'Mother', zh: '母亲' } })],
      }),
      language: 'zh',
      label: 'Wei Zhang：添加母亲',
      actions: ['添加家人'],
    },
    {
      name: 'a missing passport',
      group: factsGroup({
        key: 'facts/person:wei/travel_document///passport//null',
        factType: 'travel_document',
        items: [fact('passport_number', 'travel_document')],
      }),
      label: 'Wei Zhang · Travel document',
      detail: 'passport_number',
      actions: ['Add passport'],
    },
    {
      name: 'a missing status of a citizen living at home offers "Citizen of"',
      group: factsGroup({ factType: 'immigration_status', items: [fact('status', 'immigration_status')] }),
      rows: [
        { fact_type: 'residence', fact_id: 'r1', revision: 1, fields: { address_kind: 'residential', country: 'China' } },
        { fact_type: 'citizenship', fact_id: 'c1', revision: 1, fields: { country: 'China' } },
      ],
      label: 'Wei Zhang · Immigration status',
      actions: ['Add', 'Citizen of China'],
    },
    {
      name: 'an absence kind offers its statement unless a row contradicts it',
      group: factsGroup({
        factType: 'alias',
        absenceKind: 'alias_present',
        items: [fact('alias_present', 'alias', { item: { kind: 'fact', fact: 'alias_present', fact_type: 'alias', slot: 'alias' } })],
      }),
      label: 'Wei Zhang · Alias',
      actions: ['Add', 'No aliases'],
    },
    {
      name: 'an absence kind with a row of its type is not offered',
      group: factsGroup({
        factType: 'alias',
        absenceKind: 'alias_present',
        items: [fact('alias_present', 'alias', { item: { kind: 'fact', fact: 'alias_present', fact_type: 'alias', slot: 'alias' } })],
      }),
      rows: [{ fact_type: 'alias', fact_id: 'a1', revision: 1, fields: {} }],
      label: 'Wei Zhang · Alias',
      actions: ['Add'],
    },
  ])('$name', ({ group, rows, issues, language, label, detail, actions }) => {
    const entry = todoEntry(group, context(rows, issues, language));
    expect(entry.label).toBe(label);
    if (detail !== undefined) expect(entry.detail).toBe(detail);
    expect(entry.actions.map((a) => a.label)).toEqual(actions);
  });

  test('an entry with a statement can be batched', () => {
    const entry = todoEntry(
      factsGroup({ key: 'life/person:lin', entity: { kind: 'person', id: 'lin' }, life: true, items: [fact('deceased', 'death')] }),
      context(),
    );
    expect(entry.statement).toMatchObject({ kind: 'alive', absenceKind: 'death', text: 'Living' });
  });
});

describe('neededNames', () => {
  test('a shared prefix is written once', () => {
    const e = (name: string): RequirementEntry => ({ item: { kind: 'fact' }, status: 'missing', display_name: { en: name } });
    expect(neededNames([e('Passport number'), e('Passport expiry')], 'en')).toBe('Passport number and expiry');
    expect(neededNames([e('Name'), e('Birth date')], 'en')).toBe('Name and Birth date');
  });
  test('a name that is the start of another keeps its last word', () => {
    const e = (name: string): RequirementEntry => ({ item: { kind: 'fact' }, status: 'missing', display_name: { en: name } });
    expect(neededNames([e('Passport'), e('Passport number')], 'en')).toBe('Passport and Passport number');
    expect(neededNames([e('Passport number'), e('Passport')], 'en')).toBe('Passport number and Passport');
  });
  test('an entry without a name goes by its fields, a list of the language', () => {
    const entry: RequirementEntry = { item: { kind: 'fact', missing_fields: ['city', 'country'] }, status: 'missing' };
    expect(neededNames([entry], 'zh-CN')).toBe('city和country');
    expect(neededNames([entry], 'en')).toBe('city and country');
  });
});

describe('todoStatus', () => {
  const base: TodoStatusArgs = {
    loaded: true,
    nothingToGenerate: false,
    checkProblems: 0,
    blockingCount: 0,
    isSyncing: false,
    portalsPendingOrError: false,
    isReady: false,
    pdfReady: false,
    portalStepOpen: 0,
  };
  test.each<[string, Partial<TodoStatusArgs>, ReturnType<typeof todoStatus>]>([
    ['nothing before loading', { loaded: false }, null],
    ['no forms needed', { nothingToGenerate: true, checkProblems: 2 }, { text: 'nothingToGenerate' }],
    ['problems of the last check', { checkProblems: 2 }, { text: 'checkProblems', count: 2 }],
    ['the blocking count without a check', { blockingCount: 3 }, { text: 'checkProblems', count: 3 }],
    ['checking while syncing', { isSyncing: true }, { text: 'checking' }],
    ['ready', { isReady: true }, { text: 'ready' }],
    ['ready when not told otherwise', { isReady: undefined }, { text: 'ready' }],
    ['forms ready, two portal questions', { pdfReady: true, portalStepOpen: 2 }, { text: 'pdfsReadyPortalOpen', count: 2 }],
    ['portal questions without forms', { portalStepOpen: 1 }, { text: 'portalOpen', count: 1 }],
    ['forms ready', { pdfReady: true }, { text: 'done' }],
    ['otherwise unsaved edits', {}, { text: 'unsaved' }],
  ])('%s', (_name, over, expected) => {
    expect(todoStatus({ ...base, ...over })).toEqual(expected);
  });
});
