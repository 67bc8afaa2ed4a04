// What the case's to-do list says: the one-line status when nothing is left, and for each to-do
// group its label, its detail and the actions that settle it. Pure: the list component runs the
// actions.
import type { TFunction } from 'i18next';
import { humanizeKey, listText } from '../../core/data/localized';
import { localizedLabel } from '../../i18n/i18n';
import {
  absenceFactType,
  absenceKindOf,
  ALIVE_ABSENCE_KIND,
  canonicalAbsenceKind,
  conditionText,
  type FactRowData,
  type FactTypeDescriptor,
} from '../../records';
import { itemFieldKeys, selectionKey, staleChoiceText, type SelectionSlot } from '../case-items';
import type { Issue, NewRowRule, RecordHolder, RequirementEntry } from '../case-types';
import { issueEntry, issueText } from '../case-items';
import type { TodoGroup } from '../progress/case-progress';
import { slotName } from '../participants/selection-slot-card';

export type TodoAction =
  | { kind: 'jump'; label: string; anchor: string }
  | { kind: 'slotNone'; label: string; slot: SelectionSlot }
  | { kind: 'addRelative'; label: string; personId: string; place: string | null; newRow: NewRowRule | null }
  | {
      kind: 'openFact';
      label: string;
      entity: RecordHolder;
      factType: string;
      row: FactRowData | null;
      preset?: Record<string, string>;
      fixed?: Record<string, string>;
    }
  | { kind: 'record'; label: string; entity: RecordHolder; factType: string; values: Record<string, unknown> };

/** A statement that a batch button can record for many entries at once. */
export interface TodoStatement {
  kind: 'alive' | 'none';
  entity: RecordHolder;
  absenceKind: string;
  text: string;
}

export interface TodoEntryView {
  key: string;
  label: string;
  detail: string;
  actions: TodoAction[];
  /** The entry only says to contact support. */
  support?: boolean;
  statement?: TodoStatement;
}

export interface TodoContext {
  t: TFunction;
  language: string;
  roleLabel: (role: string) => string;
  /** The name of a record's holder ("—" when unknown). */
  entityName: (holder: RecordHolder | null) => string;
  groupTitle: (participantId: string) => string;
  descriptor: (factType: string) => FactTypeDescriptor | null;
  rowsOf: (holder: RecordHolder | null) => readonly FactRowData[];
  /** Bundles of persons, for stale choices. */
  bundleOf?: (holder: RecordHolder | null) => { relationships?: { id?: string }[]; fact_rows?: { fact_id?: string }[] } | null;
  issues: readonly Issue[];
}

const ABSENCE = 'fact_absence';

const typeName = (ctx: TodoContext, factType: string | null | undefined) =>
  (factType && localizedLabel(ctx.descriptor(factType)?.display_name, ctx.language)) || (factType ? humanizeKey(factType) : '');

/** The kinds the absence type allows, and the name of one. */
export function absenceKinds(descriptor: FactTypeDescriptor | null): string[] {
  const field = descriptor?.create?.find((f) => f.key === 'kind');
  return field?.enum ?? [];
}

export function absenceKindName(descriptor: FactTypeDescriptor | null, kind: string, t: TFunction, language: string): string {
  const field = descriptor?.create?.find((f) => f.key === 'kind');
  return (
    localizedLabel(field?.value_names?.[kind], language) ||
    (kind === ALIVE_ABSENCE_KIND ? t('applications.life.living') : humanizeKey(kind))
  );
}

/** The reason of an entry's first issue code, else its note. */
function reasonOf(ctx: TodoContext, entries: readonly RequirementEntry[]): string {
  for (const e of entries) {
    const code = e.issue_codes?.[0];
    if (!code) continue;
    const issue = ctx.issues.find((i) => i.code === code && issueEntry(i, [e]) === e);
    const text = issue ? issueText(ctx.t, issue, ctx.language) : null;
    return text || ctx.t(`applications.issueCodes.${code}`, { defaultValue: humanizeKey(code) });
  }
  return '';
}

/** The needed fields' names, a label prefix they share written once. */
export function neededNames(entries: readonly RequirementEntry[], language: string): string {
  const names = [
    ...new Set(entries.map((e) => localizedLabel(e.display_name, language) || listText(language, itemFieldKeys(e.item, e.status)))),
  ].filter(Boolean);
  if (names.length < 2) return names.join('');
  const words = names.map((n) => n.split(' '));
  let shared = 0;
  while (words.every((w) => w.length > shared + 1 && w[shared] === words[0]![shared])) shared += 1;
  if (!shared) return listText(language, names);
  return `${words[0]!.slice(0, shared).join(' ')} ${listText(
    language,
    words.map((w) => w.slice(shared).join(' ')),
  )}`;
}

/** A name used inside a sentence: its first letter in lower case, unless it starts an acronym. */
const lowerFirst = (text: string) => (/^\p{Lu}\p{Lu}/u.test(text) ? text : text.charAt(0).toLowerCase() + text.slice(1));

const joinDetail = (...parts: string[]) => parts.filter(Boolean).join(' · ');

/** The rows of a type on a holder, newest first. */
const rowsOfType = (ctx: TodoContext, holder: RecordHolder | null, factType: string) =>
  ctx.rowsOf(holder).filter((r) => r.fact_type === factType);

const canCreate = (d: FactTypeDescriptor | null) => !!d && (d.create?.length ?? 0) > 0;

/** The absence kind a facts group stands for, when the absence type allows it. */
export function groupAbsenceKind(
  group: Extract<TodoGroup, { kind: 'facts' }>,
  slotKind: string | null,
  allowed: readonly string[],
): string | null {
  if (group.life) return allowed.includes(ALIVE_ABSENCE_KIND) || allowed.includes('living') ? ALIVE_ABSENCE_KIND : null;
  if (!group.absenceKind) return null;
  const kind = absenceKindOf({ kind: slotKind, factType: group.factType, field: group.absenceKind });
  return kind && allowed.map(canonicalAbsenceKind).includes(canonicalAbsenceKind(kind)) ? kind : null;
}

/** The country of a person's current residence that is also one of their citizenships, for "Citizen of". */
function citizenCountry(rows: readonly FactRowData[]): string | null {
  const current = rows.find(
    (r) => r.fact_type === 'residence' && conditionText(r.fields?.address_kind) !== 'mailing' && !conditionText(r.fields?.valid_to),
  );
  const country = conditionText(current?.fields?.country);
  if (!country) return null;
  return rows.some((r) => r.fact_type === 'citizenship' && conditionText(r.fields?.country) === country) ? country : null;
}

/** The to-do entry of one group. */
export function todoEntry(group: TodoGroup, ctx: TodoContext): TodoEntryView {
  const { t } = ctx;
  switch (group.kind) {
    case 'participant':
      return {
        key: group.key,
        label: t('applications.todo.participant', { role: ctx.roleLabel(group.role) }),
        detail: '',
        actions: [{ kind: 'jump', label: t('applications.todo.choose'), anchor: group.key }],
      };
    case 'portal_login': {
      const portal = localizedLabel(group.portalName, ctx.language) || group.site;
      const label =
        group.holder.kind === 'representative'
          ? t('applications.todo.portalLoginRep', { portal })
          : t('applications.todo.portalLoginFor', { portal, who: ctx.entityName(group.holder as RecordHolder) });
      return {
        key: group.key,
        label,
        detail: '',
        actions: [{ kind: 'jump', label: t('applications.todo.enterLogin'), anchor: group.key }],
      };
    }
    case 'place':
      return placeEntry(group.key, group.slot, ctx);
    case 'support':
      return {
        key: group.key,
        label: localizedLabel(group.item.display_name, ctx.language) || group.item.item.ref || group.item.item.fact || '',
        detail: t('applications.todo.support'),
        actions: [],
        support: true,
      };
    case 'answers': {
      const names = group.items.map((e) => localizedLabel(e.display_name, ctx.language) || e.item.ref || '');
      const listed = listText(ctx.language, names, 3);
      const first = group.items[0]!;
      return {
        key: group.key,
        label: t('applications.todo.answers', { section: ctx.groupTitle(group.participantId), count: group.items.length }),
        detail: joinDetail(listed, reasonOf(ctx, group.items)),
        actions: [
          {
            kind: 'jump',
            label: t('applications.todo.answer'),
            anchor: `input/${first.item.participant_id || 'application'}/${first.item.ref ?? ''}`,
          },
        ],
      };
    }
    case 'facts':
      return factsEntry(group, ctx);
  }
}

function placeEntry(key: string, slot: SelectionSlot, ctx: TodoContext): TodoEntryView {
  const { t } = ctx;
  const name = slotName(slot, ctx.language, (type) => typeName(ctx, type) || null);
  const who = ctx.entityName(slot.holder);
  const anchor = selectionKey(slot.participantId, slot.slot, slot.ordinal);
  if (slot.state !== 'empty') {
    const stale = slot.state === 'stale' ? staleChoiceText(t, slot.input, ctx.bundleOf?.(slot.holder) ?? null) : '';
    const code = slot.issueCodes[0];
    return {
      key,
      label: `${who} · ${t('applications.chooseRecord', { name })}`,
      detail: stale || (code ? t(`applications.issueCodes.${code}`, { defaultValue: humanizeKey(code) }) : ''),
      actions: [{ kind: 'jump', label: t('applications.todo.choose'), anchor }],
    };
  }
  const actions: TodoAction[] = [];
  const holder = slot.holder;
  const factType = slot.factType;
  if (holder?.kind === 'person' && factType === 'relationship') {
    actions.push({ kind: 'addRelative', label: t('applications.addRecord'), personId: holder.id, place: name, newRow: slot.newRow });
  } else if (holder && factType && canCreate(ctx.descriptor(factType))) {
    const passport = slot.slot === 'passport';
    const preset = Object.fromEntries(Object.entries(slot.newRow?.values ?? {}).map(([k, v]) => [k, conditionText(v)]));
    actions.push({
      kind: 'openFact',
      label: passport ? t('applications.addPassport') : t('applications.addRecord'),
      entity: holder,
      factType,
      row: null,
      preset,
      fixed: passport ? { document_kind: 'passport' } : undefined,
    });
  }
  if (slot.noneAllowed) actions.push({ kind: 'slotNone', label: t('applications.markNone'), slot });
  return { key, label: `${who} · ${t('applications.slotEmpty', { name })}`, detail: '', actions };
}

function factsEntry(group: Extract<TodoGroup, { kind: 'facts' }>, ctx: TodoContext): TodoEntryView {
  const { t, language } = ctx;
  const name = ctx.entityName(group.entity);
  const needed = neededNames(group.items, language);
  const first = group.items[0]!;
  const jump: TodoAction = {
    kind: 'jump',
    label: t('applications.todo.fix'),
    anchor: `fact/${first.item.participant_id || 'application'}/${first.item.relative?.role ? `${first.item.relative.role}.` : ''}${first.item.fact ?? ''}`,
  };
  const absence = ctx.descriptor(ABSENCE);
  const allowed = absenceKinds(absence);
  const slotKind = first.item.slot ?? null;

  if (group.missingRelativeRole) {
    const personId = group.entity?.kind === 'person' ? group.entity.id : null;
    const place = localizedLabel(group.items.find((e) => e.slot_display_name)?.slot_display_name, language);
    return {
      key: group.key,
      label: t('applications.todo.missingRelative', { name, role: lowerFirst(place || humanizeKey(group.missingRelativeRole)) }),
      detail: needed,
      actions: personId
        ? [
            {
              kind: 'addRelative',
              label: t('applications.addFamilyMember'),
              personId,
              place: localizedLabel(first.slot_display_name, language) || null,
              newRow: group.newRow,
            },
          ]
        : [jump],
    };
  }

  if (group.life) {
    const actions: TodoAction[] = [];
    const kind = groupAbsenceKind(group, null, allowed);
    const person = group.entity?.kind === 'person' ? group.entity : null;
    if (kind && person)
      actions.push({ kind: 'record', label: t('applications.life.living'), entity: person, factType: ABSENCE, values: { kind } });
    if (person && canCreate(ctx.descriptor('death')))
      actions.push({ kind: 'openFact', label: t('applications.life.deceased'), entity: person, factType: 'death', row: null });
    if (!actions.length) actions.push(jump);
    return {
      key: group.key,
      label: t('applications.todo.life', { name }),
      detail: '',
      actions,
      statement: kind && person ? { kind: 'alive', entity: person, absenceKind: kind, text: t('applications.life.living') } : undefined,
    };
  }

  const factType = group.factType ?? '';
  const descriptor = ctx.descriptor(factType);
  const rows = rowsOfType(ctx, group.entity, factType);
  const row = group.factId ? (rows.find((r) => r.fact_id === group.factId) ?? null) : null;
  const newValues = group.newRow?.values ?? null;

  if (newValues && !group.factId && group.entity) {
    const other = conditionText(newValues.other_person_id);
    const country = conditionText(newValues.country);
    const preset = Object.fromEntries(Object.entries(newValues).map(([k, v]) => [k, conditionText(v)]));
    const label = other
      ? t('applications.todo.newRelationship', { name, other: ctx.entityName({ kind: 'person', id: other }) })
      : t(country ? 'applications.todo.newRowFrom' : 'applications.todo.newRow', { name, type: typeName(ctx, factType), country });
    return {
      key: group.key,
      label,
      detail: needed,
      actions: [{ kind: 'openFact', label: t('applications.addRecord'), entity: group.entity, factType, row: null, preset }],
    };
  }

  const slotNames = [...new Set(group.items.map((e) => localizedLabel(e.slot_display_name, language)).filter(Boolean))];
  const educationIndex =
    factType === 'education' && group.factId ? [...rows].sort(newestFirst).findIndex((r) => r.fact_id === group.factId) : -1;
  const label =
    educationIndex > 0
      ? t('applications.todo.educationRow', { name, number: educationIndex + 1 })
      : t('applications.todo.facts', { name, type: slotNames.length === 1 ? slotNames[0] : typeName(ctx, factType) });
  const actions: TodoAction[] = [];
  const passport = group.key.includes('/passport/');
  if (factType === 'relationship' && !row && group.entity?.kind === 'person') {
    actions.push({
      kind: 'addRelative',
      label: t('applications.addRecord'),
      personId: group.entity.id,
      place: slotNames[0] ?? null,
      newRow: group.newRow,
    });
  } else if (group.entity && (row || canCreate(descriptor))) {
    actions.push({
      kind: 'openFact',
      label: row ? t('applications.todo.fix') : passport ? t('applications.addPassport') : t('applications.addRecord'),
      entity: group.entity,
      factType,
      row,
      fixed: passport ? { document_kind: 'passport' } : undefined,
    });
  } else actions.push(jump);

  const person = group.entity?.kind === 'person' ? group.entity : null;
  if (person && factType === 'immigration_status' && !row) {
    const country = citizenCountry(ctx.rowsOf(person));
    if (country)
      actions.push({
        kind: 'record',
        label: t('applications.todo.citizenOf', { country }),
        entity: person,
        factType,
        values: { country, status: 'citizen' },
      });
  }
  let statement: TodoStatement | undefined;
  const kind = person ? groupAbsenceKind(group, slotKind, allowed) : null;
  if (person && kind) {
    const stood = absenceFactType(kind);
    if (!stood || rowsOfType(ctx, person, stood).length === 0) {
      const text = absenceKindName(absence, kind, t, language);
      actions.push({ kind: 'record', label: text, entity: person, factType: ABSENCE, values: { kind } });
      statement = { kind: 'none', entity: person, absenceKind: kind, text };
    }
  }
  return { key: group.key, label, detail: joinDetail(needed, reasonOf(ctx, group.items)), actions, statement };
}

export const newestFirst = (a: FactRowData, b: FactRowData) =>
  conditionText(b.fields?.valid_from).localeCompare(conditionText(a.fields?.valid_from)) ||
  String(b.fact_id).localeCompare(String(a.fact_id));

export interface TodoStatusArgs {
  loaded: boolean;
  nothingToGenerate: boolean;
  checkProblems: number;
  blockingCount: number;
  isSyncing: boolean;
  portalsPendingOrError: boolean;
  isReady?: boolean;
  pdfReady: boolean;
  portalStepOpen: number;
}

export type TodoStatus =
  | { text: 'nothingToGenerate' }
  | { text: 'checkProblems'; count: number }
  | { text: 'checking' }
  | { text: 'ready' }
  | { text: 'pdfsReadyPortalOpen' | 'portalOpen'; count: number }
  | { text: 'done' }
  | { text: 'unsaved' };

/** The one line shown when nothing is left to do; null before loading. */
export function todoStatus(a: TodoStatusArgs): TodoStatus | null {
  if (!a.loaded) return null;
  if (a.nothingToGenerate) return { text: 'nothingToGenerate' };
  const problems = a.checkProblems || a.blockingCount;
  if (problems > 0) return { text: 'checkProblems', count: problems };
  if (a.isSyncing || a.portalsPendingOrError) return { text: 'checking' };
  if (a.isReady ?? true) return { text: 'ready' };
  if (a.portalStepOpen > 0) return { text: a.pdfReady ? 'pdfsReadyPortalOpen' : 'portalOpen', count: a.portalStepOpen };
  if (a.pdfReady) return { text: 'done' };
  return { text: 'unsaved' };
}
