// The editor of one participant's case questions on a page of the case: it saves by itself after
// a pause, shows clashing answers side by side, and reports its unsaved state.
import { useQueryClient } from '@tanstack/react-query';
import {
  Fragment,
  isValidElement,
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { applicationKeys } from '../../core/data/keys';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError } from '../../core/failures/failure';
import { useFlushOnLeave, useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { localizedLabel } from '../../i18n/i18n';
import { toast } from 'sonner';
import { ConfirmDialog } from '../../design/confirm-dialog';
import {
  ChoiceGroup,
  conditionFields,
  FactLedgerTable,
  LedgerRowError,
  MarkRemainingNo,
  ConflictChoice,
  fieldLayout,
  requirementField,
  type SchemaField,
  type Condition,
  type LedgerColumn,
  type LedgerRowValues,
} from '../../records';
import { followedRefs, groupKeyOf } from '../case-types';
import { gridColumns, groupByPrefix, groupBySection, labelPrefix, labelRest, orderBlocks, startDateOf } from './block-order';
import { ItemStatusBadge, RadioCards } from './question-fields';
import { describeQuestion, engineItem, type QuestionEntry } from './field-description';
import { reportFieldConfigDefect, RequirementField, type FieldControl, type FieldDescription } from './requirement-field';
import { mergeClassNames } from '../../design/merge-class-names';
import { visibleIssueCodes } from './field-helpers';
import { hiddenRows, parseFamilyRef, repeatFamilies, type FamilyMember, type RepeatFamily } from './repeat-families';
import { inputKey } from '../case-items';
import type { RequirementEntry } from '../case-types';
import { answersEqual, fieldProblem, InputsSync, type Answer, type DraftReport, type InputField } from './inputs-sync';

const BENIGN_STATUSES = new Set([
  'known',
  'known_none',
  'missing',
  'unset',
  'unknown',
  'selection_required',
  'selection_stale',
  'inactive',
]);
const WARNING_GROUPS = new Set(['background', 'bcpnp_background', 'prc_history']);

const optionsOf = (entry: QuestionEntry, language: string) =>
  (entry.domain ?? entry.enum ?? []).map((value) => ({ value, label: localizedLabel(entry.value_names?.[value], language) || value }));
const isYesNo = (entry: QuestionEntry) => {
  const values = entry.domain ?? entry.enum ?? [];
  return values.length === 2 && values.includes('yes') && values.includes('no') && !entry.none_allowed;
};

/** A question of the page with the description its drawing reads. */
type EditorField = InputField & { description: FieldDescription; schema: SchemaField };

const sectionKeyOf = (field: InputField) => field.entry.section?.key ?? null;

export interface CaseInputsEditorProps {
  applicationId: string;
  participantId: string;
  revision: number;
  document?: Record<string, unknown> | null;
  entries: readonly RequirementEntry[];
  locked: boolean;
  onDraftChange?: (participantId: string, report: DraftReport | null) => void;
  pageTitle?: string;
  /** Whom these questions are about, when the page asks the same of several people: each label names them. */
  about?: string | null;
}

export function CaseInputsEditor({
  applicationId,
  participantId,
  revision,
  document,
  entries,
  locked,
  onDraftChange,
  pageTitle,
  about,
}: CaseInputsEditorProps) {
  const { t, i18n } = useTranslation();
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const lockedNow = useRef(locked);
  lockedNow.current = locked;
  const [sync] = useState(
    () =>
      new InputsSync({
        client,
        applicationId,
        participantId,
        revision,
        isLocked: () => lockedNow.current,
        describe: (error) => describeError(t, error),
        refresh: () => {
          void queryClient.invalidateQueries({ queryKey: applicationKeys.detail(applicationId) });
          void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(applicationId) });
        },
      }),
  );
  useSyncExternalStore(sync.subscribe, sync.getVersion);

  // The page hands over fresh arrays on every render: the fields change only when their content does.
  const entriesText = JSON.stringify(entries);
  const language = i18n.language;
  const fields: EditorField[] = useMemo(
    () =>
      (JSON.parse(entriesText) as RequirementEntry[])
        .filter((e) => e.item.ref)
        .map((e): EditorField => {
          const schema = requirementField(engineItem(e as QuestionEntry), language);
          const description = describeQuestion(e as QuestionEntry, language, schema);
          return { ref: e.item.ref!, entry: e, kind: description.type, description, schema };
        }),
    [entriesText, language],
  );
  useEffect(() => sync.setFields(fields), [sync, fields]);
  // The layout's columns of each section, for its grids of three or more single questions.
  const layoutColumns = useMemo(() => {
    const bySection = new Map<string | null, SchemaField[]>();
    for (const f of fields) bySection.set(sectionKeyOf(f), [...(bySection.get(sectionKeyOf(f)) ?? []), f.schema]);
    return new Map([...bySection].map(([key, schemas]) => [key, fieldLayout(schemas).columns]));
  }, [fields]);
  // The editor itself redraws for the answers that decide what it shows: show conditions, the
  // triggers of dependent choices and the yes/no checklists; a typed answer redraws only its field.
  const watched = useMemo(() => {
    const refs = new Set<string>();
    for (const f of fields) {
      const when = f.entry.shown_when as Condition | null | undefined;
      if (when) for (const k of conditionFields(when)) refs.add(k);
      // A checklist item's detail decides its "Needs details" mark.
      if (when && fields.some((y) => conditionFields(when).includes(y.ref) && isYesNo(y.entry as QuestionEntry))) refs.add(f.ref);
      if (f.entry.domain_by?.ref) refs.add(f.entry.domain_by.ref);
      if (isYesNo(f.entry as QuestionEntry)) refs.add(f.ref);
    }
    for (const family of familiesOf(fields)) for (const { members } of family.rows) for (const member of members) refs.add(member.ref);
    return [...refs];
  }, [fields]);
  const [revealed, setRevealed] = useState<Record<string, number[]>>({});
  const subscribeWatched = useCallback(
    (listener: () => void) => {
      const offs = watched.map((ref) => sync.subscribeRef(ref, listener));
      return () => offs.forEach((off) => off());
    },
    [sync, watched],
  );
  useSyncExternalStore(subscribeWatched, () => watched.map((ref) => sync.refVersion(ref)).join('|'));
  useEffect(() => {
    if (document) sync.takeInDocument(revision, document);
  }, [sync, revision, document]);

  const reportText = useSyncExternalStore(sync.subscribeDraft, () => sync.reportText());
  const report = useMemo(() => JSON.parse(reportText) as DraftReport, [reportText]);
  const draftListener = useRef(onDraftChange);
  draftListener.current = onDraftChange;
  useEffect(() => {
    draftListener.current?.(participantId, report);
  }, [participantId, report]);
  useEffect(() => () => draftListener.current?.(participantId, null), [participantId]);

  const failed = sync.phase.kind === 'failed' ? sync.phase : null;
  useRegisterPendingSave({
    dirty: report.dirtyRefs.length > 0 || sync.conflicts.size > 0 || report.invalidRefs.length > 0,
    saving: report.saving,
    error: failed ? failed.message : null,
    flush: sync.flush,
  });
  useFlushOnLeave(sync.flush);
  useEffect(() => {
    const online = () => sync.dirty && void sync.flush();
    window.addEventListener('online', online);
    return () => {
      window.removeEventListener('online', online);
      const invalid = sync.fields.filter((f) => sync.isActive(f) && sync.isInvalid(f));
      if (invalid.length) {
        const names = invalid.map((f) => localizedLabel(f.entry.display_name, i18n.language) || f.ref).join(', ');
        toast.warning(t('applications.autosave.leftUnsaved', { fields: names }));
      }
      if (sync.dirty) void sync.flush();
    };
  }, [sync, t, i18n.language]);
  const [askNo, setAskNo] = useState<EditorField[] | null>(null);

  const label = (f: EditorField) => {
    const own = localizedLabel(f.entry.display_name, i18n.language) || f.ref;
    return about ? t('applications.questionAbout', { question: own, who: about }) : own;
  };
  const shownAnswer = (f: EditorField, a: Answer | undefined) => {
    if (!a || (!a.value && !a.none)) return t('conflict.empty');
    if (a.none) return t('applications.answeredNone');
    const names = (f.entry as QuestionEntry).value_names;
    return localizedLabel(names?.[a.value], i18n.language) || a.value;
  };

  return (
    <form
      className="grid gap-3"
      data-testid={`inputs-${participantId}`}
      onSubmit={(e) => {
        e.preventDefault();
        void sync.flush();
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null) && sync.dirty) void sync.flush();
      }}
    >
      {sync.conflicts.size > 0 && (
        <div data-testid="answer-conflicts">
          <FailureAlert about={sync.conflicts.size}>
            <span className="grid gap-2">
              <span>{t('conflict.answers')}</span>
              {[...sync.conflicts].map(([ref, theirs]) => {
                const f = fields.find((x) => x.ref === ref);
                if (!f) return null;
                // The clash as the records' choice shows it: the answers as they read here.
                return (
                  <ConflictChoice
                    key={ref}
                    clash={{ field: ref, theirs: shownAnswer(f, theirs), mine: shownAnswer(f, sync.answer(ref)), picked: null }}
                    fields={[{ key: ref, display_name: { en: label(f), zh: label(f) }, type: 'string' }]}
                    onPick={(_, picked) => sync.resolve(ref, picked)}
                    disabled={locked}
                  />
                );
              })}
            </span>
          </FailureAlert>
        </div>
      )}
      {groupBySection(
        blocksOf(
          fields.filter((f) => sync.isActive(f)),
          label,
        ),
        (b) => b.section,
      ).map((run) => {
        const columns = layoutColumns.get(run.key) ?? 3;
        const body = run.blocks.map((block) => {
          const families = familiesOf(block.fields);
          const familyOf = new Map(
            families.flatMap((family) => family.rows.flatMap((r) => r.members.map((member) => [member.ref, family] as const))),
          );
          const drawnFamilies = new Set<string>();
          const yesNo = block.fields.filter((f) => isYesNo(f.entry as QuestionEntry));
          const checklist = yesNo.length >= 2 ? yesNo : [];
          const group = block.fields[0]?.entry.group;
          const named = typeof group === 'object' && group?.display_name ? localizedLabel(group.display_name, i18n.language) : null;
          const title = named && named !== pageTitle ? named : null;
          const looseNo =
            block.key === null ? [] : yesNo.filter((f) => !checklist.includes(f) && !sync.answer(f.ref).value && !sync.answer(f.ref).none);
          const warn = (f: EditorField) =>
            WARNING_GROUPS.has((block.key ?? '').toLowerCase()) || /^task\.(bg_|pr_bg_|bcpnp_bg_|prc_history)/.test(f.ref);
          let checklistShown = false;
          // A checklist item's detail fields: the block's questions shown on its answer, drawn under it.
          const detailsOf = new Map<string, EditorField[]>();
          for (const f of block.fields) {
            const when = f.entry.shown_when as Condition | null | undefined;
            const item = when ? checklist.find((c) => conditionFields(when).includes(c.ref)) : undefined;
            if (item && !checklist.includes(f)) detailsOf.set(item.ref, [...(detailsOf.get(item.ref) ?? []), f]);
          }
          const detailRefs = new Set([...detailsOf.values()].flat().map((f) => f.ref));
          // Rows of a checklist that share a label prefix show only the rest.
          const sharedPrefixes = new Map<string, number>();
          for (const c of checklist) {
            const p = labelPrefix(label(c))?.toLowerCase();
            if (p) sharedPrefixes.set(p, (sharedPrefixes.get(p) ?? 0) + 1);
          }
          const checklistLabel = (c: EditorField) => {
            const p = labelPrefix(label(c))?.toLowerCase();
            return p && (sharedPrefixes.get(p) ?? 0) >= 2 ? labelRest(label(c)) : label(c);
          };
          // Single questions outside a group gather under a label prefix that several of them share.
          const prefixGroups = new Map<string, { prefix: string; fields: { field: EditorField; label: string }[] }>();
          if (block.key === null)
            for (const run of groupByPrefix(
              block.fields.filter((f) => !checklist.includes(f) && !familyOf.has(f.ref)),
              label,
            ))
              if (run.kind === 'prefix') for (const { field } of run.fields) prefixGroups.set(field.ref, run);
          return (
            <section key={block.id} className="grid gap-3" aria-label={title ?? undefined}>
              {(title || looseNo.length > 0) && (
                <div className="flex flex-wrap items-center justify-between gap-2">
                  {title && <h4 className="text-sm font-semibold text-foreground-primary">{title}</h4>}
                  {looseNo.length > 0 && (
                    <Button
                      size="sm"
                      variant="outline"
                      disabled={locked}
                      aria-label={`${named ?? ''}: ${t('applications.batch.groupNo', { count: looseNo.length })}`}
                      onClick={() => setAskNo(looseNo)}
                    >
                      {t('applications.batch.groupNo', { count: looseNo.length })}
                    </Button>
                  )}
                </div>
              )}
              {drawGrid(
                block.fields.map((f) => {
                  if (checklist.includes(f)) {
                    if (checklistShown) return null;
                    checklistShown = true;
                    return (
                      <MarkRemainingNo
                        key={`checklist:${f.ref}`}
                        items={checklist.map((c) => {
                          const options = optionsOf(c.entry as QuestionEntry, i18n.language);
                          return {
                            key: c.ref,
                            label: checklistLabel(c),
                            no: options.find((o) => o.value === 'no')!,
                            yes: options.find((o) => o.value === 'yes')!,
                            yesTone: warn(c) || detailsOf.has(c.ref) ? 'warning' : undefined,
                            status:
                              sync.answer(c.ref).value === 'yes' &&
                              (detailsOf.get(c.ref) ?? []).some(
                                (d) => !d.entry.optional && !sync.answer(d.ref).value && !sync.answer(d.ref).none,
                              ) ? (
                                <span className="text-xs font-medium text-warning-600">{t('caseOutline.needsDetails')}</span>
                              ) : undefined,
                            details: detailsOf.has(c.ref) ? (
                              <div className="grid gap-2 pl-4">
                                {detailsOf.get(c.ref)!.map((d) => (
                                  <QuestionField
                                    key={d.ref}
                                    field={d}
                                    sync={sync}
                                    fields={fields}
                                    participantId={participantId}
                                    locked={locked}
                                    label={label(d)}
                                    language={i18n.language}
                                  />
                                ))}
                              </div>
                            ) : undefined,
                            value: sync.answer(c.ref).value,
                            disabled: locked,
                            rowProps: { 'data-field-name': inputKey(participantId, c.ref) } as React.HTMLAttributes<HTMLDivElement>,
                          };
                        })}
                        onAnswer={(ref, value) => sync.change(ref, { value, none: false })}
                        onMarkRemaining={(refs) => setAskNo(checklist.filter((c) => refs.includes(c.ref)))}
                        markRemainingLabel={t('applications.batch.groupNo', {
                          count: checklist.filter((c) => !sync.answer(c.ref).value).length,
                        })}
                      />
                    );
                  }
                  if (detailRefs.has(f.ref)) return null;
                  const family = familyOf.get(f.ref);
                  if (family) {
                    if (drawnFamilies.has(family.family)) return null;
                    drawnFamilies.add(family.family);
                    const filled = (ref: string) => {
                      const a = sync.answer(ref);
                      return a.value !== '' || a.none;
                    };
                    const hidden = hiddenRows(family, filled, new Set(revealed[family.family] ?? []));
                    const reveal = () =>
                      setRevealed((all) => ({ ...all, [family.family]: [...(all[family.family] ?? []), Math.min(...hidden)] }));
                    if (familyAsTable(family))
                      return (
                        <RepeatTable
                          key={`family:${family.family}`}
                          family={family}
                          hidden={hidden}
                          sync={sync}
                          locked={locked}
                          label={label}
                          language={i18n.language}
                          onAddRow={hidden.size > 0 ? reveal : undefined}
                        />
                      );
                    return (
                      <div key={`family:${family.family}`} className="grid gap-2">
                        {family.rows
                          .filter((r) => !hidden.has(r.row))
                          .map((r, i) => {
                            const clearable = i > 0 && r.members.every((m) => m.optional) && r.members.some((m) => filled(m.ref));
                            return (
                              <div key={r.row} className="grid gap-2 rounded-md border border-border p-3" data-testid="repeat-row">
                                <div className="flex items-center justify-between gap-2">
                                  <span className="text-sm font-semibold">{t('applications.repeatRow', { number: r.row })}</span>
                                  {clearable && (
                                    <Button
                                      size="sm"
                                      variant="ghost"
                                      disabled={locked}
                                      onClick={() => {
                                        for (const m of r.members) sync.change(m.ref, { value: '', none: false });
                                        void sync.flush();
                                      }}
                                    >
                                      {t('applications.clearRow')}
                                    </Button>
                                  )}
                                </div>
                                {r.members.map((m) => (
                                  <QuestionField
                                    key={m.ref}
                                    field={m.field}
                                    sync={sync}
                                    fields={fields}
                                    participantId={participantId}
                                    locked={locked}
                                    label={label(m.field)}
                                    language={i18n.language}
                                  />
                                ))}
                              </div>
                            );
                          })}
                        {hidden.size > 0 && (
                          <div>
                            <Button size="sm" variant="outline" disabled={locked} onClick={reveal}>
                              {t('layout.addRow')}
                            </Button>
                          </div>
                        )}
                      </div>
                    );
                  }
                  const prefixGroup = prefixGroups.get(f.ref);
                  if (prefixGroup) {
                    if (prefixGroup.fields[0]!.field !== f) return null;
                    return (
                      <fieldset key={`prefix:${f.ref}`} className="grid gap-3 rounded-md border border-border p-3">
                        <legend className="px-1 text-sm font-semibold text-foreground-primary">{prefixGroup.prefix}</legend>
                        {drawGrid(
                          prefixGroup.fields.map((member) => ({
                            single: (
                              <QuestionField
                                key={member.field.ref}
                                field={member.field}
                                sync={sync}
                                fields={fields}
                                participantId={participantId}
                                locked={locked}
                                label={member.label}
                                language={i18n.language}
                              />
                            ),
                          })),
                          columns,
                        )}
                      </fieldset>
                    );
                  }
                  return {
                    single: (
                      <QuestionField
                        key={f.ref}
                        field={f}
                        sync={sync}
                        fields={fields}
                        participantId={participantId}
                        locked={locked}
                        label={label(f)}
                        language={i18n.language}
                      />
                    ),
                  };
                }),
                columns,
              )}
            </section>
          );
        });
        if (run.key === null) return <Fragment key="no-section">{body}</Fragment>;
        const named = run.blocks[0]!.fields[0]!.entry.section?.display_name;
        const name = localizedLabel(named, i18n.language) || run.key;
        return (
          <section
            key={`section:${run.key}`}
            className="grid gap-4 rounded-lg border border-border bg-background-elevated p-4"
            aria-label={name}
            data-testid={`input-section-${run.key}`}
            data-section={run.key}
          >
            <h3 className="text-base font-semibold text-foreground-primary">{name}</h3>
            {body}
          </section>
        );
      })}
      {askNo && (
        <ConfirmDialog
          open
          onOpenChange={(open) => !open && setAskNo(null)}
          title={t('applications.batch.confirmTitle')}
          description={t('applications.batch.confirmNo', { count: askNo.length })}
          items={askNo.map((f) => label(f))}
          confirmText={t('applications.batch.confirmNoAction', { count: askNo.length })}
          onConfirm={async () => {
            for (const f of askNo) sync.change(f.ref, { value: 'no', none: false });
            setAskNo(null);
            await sync.flush();
          }}
        />
      )}
      {failed && (
        <div className="sticky bottom-0">
          <FailureAlert about={failed} failure={failed.failure}>
            <span className="flex flex-wrap items-center gap-2">
              {t('applications.autosave.failed', { message: failed.message })}
              <Button size="sm" variant="secondary" onClick={() => void sync.flush()}>
                {t('applications.autosave.retry')}
              </Button>
            </span>
          </FailureAlert>
        </div>
      )}
    </form>
  );
}

const GRID_CLASSES: Record<number, string> = {
  2: 'grid grid-cols-1 gap-3 sm:grid-cols-2',
  3: 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3',
  4: 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-4',
};

/** Runs of single questions laid into grids (one column for one, two for two, else `columns`); other pieces stand alone. */
function drawGrid(pieces: readonly (ReactNode | { single: ReactNode })[], columns: number): ReactNode[] {
  const out: ReactNode[] = [];
  let run: ReactNode[] = [];
  const end = () => {
    if (!run.length) return;
    const n = gridColumns(run.length, columns);
    const first = run[0];
    out.push(
      <div key={`grid:${isValidElement(first) ? first.key : out.length}`} className={GRID_CLASSES[n] ?? 'flex flex-col gap-3'}>
        {run}
      </div>,
    );
    run = [];
  };
  for (const piece of pieces) {
    if (piece && typeof piece === 'object' && !isValidElement(piece) && 'single' in piece) run.push(piece.single);
    else if (piece !== null && piece !== undefined && piece !== false) {
      end();
      out.push(piece);
    }
  }
  end();
  return out;
}

type Member = FamilyMember & { field: EditorField };

const TABLE_UNFIT_KINDS = new Set(['textarea', 'array', 'info', 'file', 'password', 'checkbox']);

/** A family is one table when its rows have the same boxes and every box fits a plain cell. */
function familyAsTable(family: RepeatFamily<Member>): boolean {
  const boxesOf = (members: readonly Member[]) => members.map((m) => parseFamilyRef(m.ref)!.box).join('|');
  const first = boxesOf(family.rows[0]!.members);
  if (family.rows.some((r) => boxesOf(r.members) !== first)) return false;
  return family.rows.every((r) => {
    const refs = new Set(r.members.map((m) => m.ref));
    return r.members.every(({ field: { entry, kind } }) => {
      const when = entry.shown_when as Condition | null | undefined;
      return (
        !TABLE_UNFIT_KINDS.has(kind) && !entry.domain_by && !entry.none_allowed && !(when && conditionFields(when).some((k) => refs.has(k)))
      );
    });
  });
}

/** The heading of a family's table and the titles of its columns, from the labels of its first row. */
export function tableTitles(labels: readonly string[]): { heading: string | null; columns: string[] } {
  const noDigits = (s: string) => s.replace(/\d+/g, '').replace(/\s+/g, ' ').trim();
  const prefixes = labels.map((l) => labelPrefix(l));
  const shared =
    prefixes.length > 0 && prefixes.every((p) => p !== null && noDigits(p).toLowerCase() === noDigits(prefixes[0]!).toLowerCase())
      ? noDigits(prefixes[0]!)
      : null;
  const columns = labels.map((l) =>
    shared
      ? labelRest(l)
      : l
          .replace(/^Row\s*\d+\s*[:：]\s*/i, '')
          .replace(/\s*\d+\s*$/, '')
          .trim() || l,
  );
  return { heading: shared, columns };
}

/** The rows of a question family as one table: a row saves at once, "+ Add row" reveals the next one. */
function RepeatTable({
  family,
  hidden,
  sync,
  locked,
  label,
  language,
  onAddRow,
}: {
  family: RepeatFamily<Member>;
  hidden: ReadonlySet<number>;
  sync: InputsSync;
  locked: boolean;
  label: (field: EditorField) => string;
  language: string;
  onAddRow?: () => void;
}) {
  const { t } = useTranslation();
  const first = family.rows[0]!.members;
  const boxes = first.map((m) => parseFamilyRef(m.ref)!.box);
  const { heading, columns: titles } = tableTitles(first.map((m) => label(m.field)));
  const shown = family.rows.filter((r) => !hidden.has(r.row));
  const refOf = (row: number, box: string) =>
    family.rows.find((r) => r.row === row)?.members.find((m) => parseFamilyRef(m.ref)!.box === box)?.field;
  const rowNumber = (id: string | undefined) => Number(id?.replace(/^row/, ''));
  const filled = (ref: string) => {
    const a = sync.answer(ref);
    return a.value !== '' || a.none;
  };
  const columns: LedgerColumn[] = [
    {
      key: '#',
      label: '#',
      type: 'static',
      width: 76,
      render: (row) => t('applications.repeatRow', { number: rowNumber(row.id) }),
    },
    ...first.map((m, i): LedgerColumn => {
      const options = optionsOf(m.field.entry as QuestionEntry, language);
      return {
        key: boxes[i]!,
        label: titles[i]!,
        type: m.field.kind === 'select' ? 'select' : m.field.kind === 'date' ? 'date' : 'text',
        options,
        cellAriaLabel: (row) => `${titles[i]} · ${t('applications.repeatRow', { number: rowNumber(row.id) })}`,
      };
    }),
  ];
  const rows = shown.map((r): LedgerRowValues => {
    const values: LedgerRowValues = { id: `row${r.row}` };
    for (const box of boxes) {
      const f = refOf(r.row, box);
      if (f) values[box] = sync.answer(f.ref).value;
    }
    return values;
  });
  // A cell's answer is checked as it changes: a value the service would refuse stays out of the save.
  const problemOf = (f: EditorField, value: string) => {
    const problem = value ? fieldProblem(f, value) : null;
    if (!problem) return null;
    if (problem === 'date') return t('applications.issueCodes.date_invalid');
    if (problem === 'invalid_length') return t('form.maxLength', { max: (f.entry as QuestionEntry).max_length });
    if (problem === 'invalid_range' || problem === 'invalid_format') return t('form.patternMismatch');
    return t('form.patternMismatch');
  };
  return (
    <div className="grid gap-2" data-testid="repeat-table">
      {heading && <h4 className="text-sm font-semibold text-foreground-primary">{heading}</h4>}
      <FactLedgerTable
        columns={columns}
        rows={rows}
        disabled={locked}
        allowInlineAdd={false}
        onAddRow={onAddRow}
        onCellChange={(_, key, value, rowId) => {
          const f = refOf(rowNumber(rowId), key);
          if (f) sync.change(f.ref, { value, none: false });
        }}
        onSaveRow={async (rowId, values) => {
          const row = rowNumber(rowId);
          for (const box of boxes) {
            const f = refOf(row, box);
            const problem = f ? problemOf(f, values[box] ?? '') : null;
            if (problem) throw new LedgerRowError(`${titles[boxes.indexOf(box)]}: ${problem}`);
          }
          if (!(await sync.flush()) && sync.phase.kind === 'failed') throw new LedgerRowError(sync.phase.message);
        }}
        onRemoveRow={(index, rowId) => {
          const r = family.rows.find((x) => x.row === rowNumber(rowId));
          if (!r || index === 0 || !r.members.every((m) => m.optional) || !r.members.some((m) => filled(m.ref))) return;
          for (const m of r.members) sync.change(m.ref, { value: '', none: false });
          void sync.flush();
        }}
      />
    </div>
  );
}

/** The repeated question families among these fields. */
function familiesOf(fields: readonly EditorField[]): RepeatFamily<Member>[] {
  return repeatFamilies(
    fields.map((f) => ({
      ref: f.ref,
      field: f,
      yesNo: isYesNo(f.entry as QuestionEntry),
      grouped: !!groupKeyOf(f.entry),
      optional: !!f.entry.optional,
    })),
  );
}

/**
 * Runs of fields of one group, in requirement order, each run moved after the run holding the field
 * it depends on: its trigger, else the first field of its show condition, else the question it
 * follows, else (for an end date) its start date.
 */
function blocksOf(
  fields: readonly EditorField[],
  labelOf: (field: EditorField) => string,
): { id: string; key: string | null; section: string | null; fields: EditorField[] }[] {
  const blocks: { id: string; key: string | null; section: string | null; fields: EditorField[] }[] = [];
  for (const f of fields) {
    const key = groupKeyOf(f.entry);
    const section = sectionKeyOf(f);
    const last = blocks.at(-1);
    if (last && last.key === key && last.section === section) last.fields.push(f);
    else blocks.push({ id: `${section ?? ''}:${key ?? ''}:${f.ref}`, key, section, fields: [f] });
  }
  const named = fields.map((f) => ({ ref: f.ref, label: labelOf(f) }));
  const byRef = new Map(fields.map((f) => [f.ref, f]));
  const linkOf = (ref: string): string | null => {
    const f = byRef.get(ref);
    if (!f) return null;
    const when = f.entry.shown_when as Condition | null | undefined;
    return (
      f.entry.domain_by?.ref ??
      (when ? conditionFields(when)[0] : undefined) ??
      followedRefs(f.entry)[0] ??
      (f.kind === 'date' ? startDateOf({ ref, label: labelOf(f) }, named) : null)
    );
  };
  // No block moves out of its section.
  return orderBlocks(
    blocks,
    (b) => b.fields.map((f) => f.ref),
    (b) => b.section,
    linkOf,
  );
}

const QuestionField = memo(function QuestionField({
  field,
  sync,
  fields,
  participantId,
  locked,
  label,
  language,
}: {
  field: EditorField;
  sync: InputsSync;
  fields: readonly EditorField[];
  participantId: string;
  locked: boolean;
  label: string;
  language: string;
}) {
  const { t } = useTranslation();
  const entry = field.entry as QuestionEntry;
  useSyncExternalStore(
    useCallback((listener: () => void) => sync.subscribeRef(field.ref, listener), [sync, field.ref]),
    () => sync.refVersion(field.ref),
  );
  const answer = sync.answer(field.ref);
  const id = `q-${participantId}-${field.ref}`;
  const trigger = entry.domain_by?.ref ? fields.find((f) => f.ref === entry.domain_by!.ref) : undefined;
  const triggerEmpty = !!trigger && !sync.answer(trigger.ref).value;
  const disabled = locked || answer.none || triggerEmpty;
  const problem = !answer.none && answer.value ? fieldProblem(field, answer.value) : null;
  const set = (value: string, saveNow = false) => sync.change(field.ref, { value, none: false }, { saveNow });
  const triggerValue = trigger ? sync.answer(trigger.ref).value : null;
  const options =
    entry.domain_by && triggerValue !== null
      ? (entry.domain_by.cases?.[triggerValue] ?? []).map((value) => ({
          value,
          label: localizedLabel(entry.value_names?.[value], language) || value,
        }))
      : optionsOf(entry, language);
  const yesNo = isYesNo(entry);
  const codes = visibleIssueCodes(entry.issue_codes);
  // A dependent choice no longer offered for the trigger's new answer is emptied.
  useEffect(() => {
    if (trigger && answer.value && !options.some((o) => o.value === answer.value)) sync.change(field.ref, { value: '', none: false });
  }, [trigger, answer.value, options, sync, field.ref]);
  // A date entry that is no day yet is the field's error until mended, disabled or left.
  const badDate = field.kind === 'date' && sync.isBadEntry(field.ref);
  useEffect(() => {
    if (disabled) sync.setBadEntry(field.ref, false);
  }, [disabled, sync, field.ref]);
  useEffect(() => () => sync.setBadEntry(field.ref, false), [sync, field.ref]);
  const problemText =
    problem === 'date' || badDate
      ? t('form.dateInvalid')
      : problem === 'invalid_length'
        ? t('form.maxLength', { max: entry.max_length })
        : problem
          ? localizedLabel(entry.pattern_note, language) || t('form.patternMismatch')
          : null;
  // The form state of this question as the field drawing reads it: its answer by ref.
  const binding = useMemo(() => {
    const control: FieldControl = {
      get: (ref) => sync.answer(ref).value,
      // Answers are texts: a yes/no box as "true"/"false", several choices joined by commas.
      set: (ref, value) => {
        const text =
          typeof value === 'string' ? value : typeof value === 'boolean' ? String(value) : Array.isArray(value) ? value.join(',') : null;
        if (text !== null) sync.change(ref, { value: text, none: false });
      },
      subscribe: (ref, listener) => sync.subscribeRef(ref, listener),
    };
    return {
      control,
      getValues: control.get,
      setValue: control.set,
      register: (ref: string) => ({
        name: ref,
        value: sync.answer(ref).value,
        onChange: (e: { target: { value: string } }) => control.set(ref, e.target.value),
        onBlur: () => {},
      }),
      // The date entry reports from inside its own state update: the editor hears of it after that.
      setError: (ref: string) => queueMicrotask(() => sync.setBadEntry(ref, true)),
      clearErrors: (ref: string) => queueMicrotask(() => sync.setBadEntry(ref, false)),
    };
  }, [sync]);

  if (field.description.type === 'info')
    return (
      <div className="col-span-full" data-field-name={inputKey(participantId, field.ref)}>
        <RequirementField field={{ ...field.description, label }} {...binding} />
      </div>
    );

  let control;
  if (field.description.type === 'file') {
    // The case's answers are texts; a file picked here would have no reference the service keeps.
    reportFieldConfigDefect('unsupported_field_type', field.description);
    control = <p className="text-sm text-error-600">{t('form.unsupportedType', { ns: 'errors', type: 'file' })}</p>;
  } else if (field.kind === 'select' && !entry.domain_by && options.length === 1 && !entry.none_allowed) {
    const only = options[0]!;
    const pressed = answer.value === only.value;
    control = (
      <div className="grid gap-1">
        <Button
          data-testid="single-option-toggle"
          variant={pressed ? 'primary' : 'outline'}
          aria-pressed={pressed}
          disabled={disabled}
          onClick={() => sync.change(field.ref, { value: pressed ? '' : only.value, none: false }, { saveNow: true })}
        >
          {pressed ? only.label : `${t('applications.confirmOption')}: ${only.label}`}
        </Button>
        <span className="text-xs text-foreground-secondary">{t('applications.singleOptionHint')}</span>
      </div>
    );
  } else if (field.kind === 'select' && yesNo) {
    const ordered = ['no', 'yes'].map((v) => options.find((o) => o.value === v)!);
    control = <ChoiceGroup id={id} options={ordered} value={answer.value} ariaLabel={label} disabled={disabled} onChange={(v) => set(v)} />;
  } else if (field.kind === 'select' && !entry.domain_by && options.length >= 2 && options.length <= 4 && !entry.none_allowed) {
    control = <RadioCards id={id} label={label} options={options} value={answer.value} disabled={disabled} onChange={(v) => set(v)} />;
  }
  const known = answersEqual(answer, sync.held.get(field.ref)) && (answer.value !== '' || answer.none);
  const statusLine = (
    <>
      {triggerEmpty && trigger && (
        <p className="text-xs text-foreground-secondary">
          {t('applications.answerFirst', { name: localizedLabel(trigger.entry.display_name, language) || trigger.ref })}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-3 text-xs text-foreground-secondary">
        {(codes.length > 0 || !BENIGN_STATUSES.has(entry.status)) && (
          <ItemStatusBadge status={entry.status} optional={entry.optional} issueCodes={entry.issue_codes} />
        )}
        {known && !codes.length && <span className="text-success-600">{t('applications.autosave.saved')}</span>}
        {entry.none_allowed && (
          <label className="inline-flex items-center gap-1.5">
            <input
              type="checkbox"
              checked={answer.none}
              disabled={locked}
              onChange={(e) => sync.change(field.ref, { value: '', none: e.target.checked })}
            />
            {t('applications.declareNone')}
          </label>
        )}
      </div>
    </>
  );
  const wide = field.description.type === 'textarea' ? 'sm:col-span-2' : '';
  // Each question is positioned (without a z-index, so no stacking context of its own): the browser
  // then paints it as a unit of its own, and a keystroke repaints the question typed into instead of
  // every question of the page's grid.
  if (!control)
    return (
      <div className={mergeClassNames('relative flex flex-col gap-1', wide)} data-field-name={inputKey(participantId, field.ref)}>
        <RequirementField
          field={{ ...field.description, label, options }}
          {...binding}
          required={!entry.optional}
          disabled={disabled}
          domId={id}
          errors={
            problemText
              ? { [field.ref]: { type: badDate || problem === 'date' ? 'date' : (problem ?? 'invalid'), message: problemText } }
              : {}
          }
        />
        {statusLine}
      </div>
    );
  // Option cards of three or more take two columns of a grid, so that their labels stay readable.
  const cards = field.kind === 'select' && !yesNo && options.length >= 3 && options.length <= 4 && !entry.domain_by && !entry.none_allowed;
  return (
    <div
      className={mergeClassNames('relative grid content-start gap-1', cards && 'sm:col-span-2')}
      data-field-name={inputKey(participantId, field.ref)}
    >
      <label htmlFor={id} className="text-sm font-medium text-foreground-secondary">
        {label}
        {!entry.optional && <span aria-hidden="true"> *</span>}
      </label>
      {control}
      {problemText && <p className="text-xs text-error-600">{problemText}</p>}
      {statusLine}
    </div>
  );
});
