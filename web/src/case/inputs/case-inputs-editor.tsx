// The editor of one participant's case questions on a page of the case: it saves by itself after
// a pause, shows clashing answers side by side, and reports its unsaved state.
import { useQueryClient } from '@tanstack/react-query';
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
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
  conditionFields,
  MarkRemainingNo,
  ConflictChoice,
  fieldLayout,
  requirementField,
  type SchemaField,
  type Condition,
} from '../../records';
import { groupByPrefix, groupBySection, labelPrefix, labelRest } from './block-order';
import { describeQuestion, engineItem, type QuestionEntry } from './field-description';
import { hiddenRows } from './repeat-families';
import { inputKey } from '../case-items';
import type { RequirementEntry } from '../case-types';
import { InputsSync, type Answer, type DraftReport } from './inputs-sync';

const WARNING_GROUPS = new Set(['background', 'bcpnp_background', 'prc_history']);

import { isYesNo, optionsOf, sectionKeyOf, type EditorField } from './editor-field';
import { blocksOf, drawGrid, familiesOf, familyAsTable, RepeatTable } from './editor-blocks';
import { QuestionField } from './question-field';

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
