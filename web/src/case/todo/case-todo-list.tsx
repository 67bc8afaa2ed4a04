// "Still to do": what the case needs before its forms can be generated, each entry with the action
// that settles it; when nothing is left, one line saying how the case stands.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useApplicationMutations } from '../api/case-operations';
import { useFactTypes, usePersonBundles, useEmployerBundles, type FactRow } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { useRecordLock } from '../../design/record-lock';
import { AddFamilyMemberSheet, FactEditorSheet, conditionText, type FactRowData, type FactTypeDescriptor } from '../../records';
import { holderName, itemRecordHolder, recordsNewRow, type SelectionSlot } from '../case-items';
import type { CaseTemplate, Issue, Participant, RecordHolder, RequirementEntry } from '../case-types';
import { todoGroups, type NeededPortalLogin } from '../progress/case-progress';
import { clearedRefs } from '../participants/selection-slot-card';
import { useRecordFact } from './record-fact';
import { newestFirst, todoEntry, todoStatus, type TodoAction, type TodoEntryView, type TodoStatement } from './todo-entries';

export interface TodoGap {
  key: string;
  label: string;
  detail: string;
  onOpen: () => void;
}

export interface CaseTodoListProps {
  applicationId: string;
  items: readonly RequirementEntry[];
  slots: readonly SelectionSlot[];
  participants: readonly Participant[];
  template: CaseTemplate | null;
  loaded: boolean;
  issues: readonly Issue[];
  roleLabel: (role: string) => string;
  /** The title of a participant's section ("application" for the case's own). */
  groupTitle: (participantId: string) => string;
  onCleared: (refs: string[]) => void;
  checkProblems: number;
  onShowCheck: () => void;
  isReady?: boolean;
  pdfReady: boolean;
  portalStepOpen: number;
  onOpenPortalStep: () => void;
  nothingToGenerate: boolean;
  isSyncing: boolean;
  blockingCount: number;
  missingPortals: readonly NeededPortalLogin[];
  portalsPendingOrError: boolean;
  gaps: readonly TodoGap[];
  onJump: (anchor: string) => void;
}

type Sheet =
  | {
      kind: 'fact';
      entity: RecordHolder;
      descriptor: FactTypeDescriptor;
      row: FactRowData | null;
      preset?: Record<string, string>;
      fixed?: Record<string, string>;
    }
  | { kind: 'relative'; personId: string; place: string | null; newRow: Extract<TodoAction, { kind: 'addRelative' }>['newRow'] };

const holderKey = (h: RecordHolder | null) => (h ? `${h.kind}:${h.id}` : '');

export function CaseTodoList(props: CaseTodoListProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const { select } = useApplicationMutations(props.applicationId);
  const recordFact = useRecordFact();
  const factTypes = useFactTypes();
  const descriptors = useMemo(() => (factTypes.data as FactTypeDescriptor[] | undefined) ?? [], [factTypes.data]);
  const descriptor = (type: string) => descriptors.find((d) => d.fact_type === type) ?? null;
  const [busy, setBusy] = useState<string | null>(null);
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [statements, setStatements] = useState<{
    kind: TodoStatement['kind'];
    list: { entry: TodoEntryView; statement: TodoStatement }[];
  } | null>(null);

  const groups = useMemo(
    () => todoGroups(props.items, props.slots, props.participants, props.template, props.missingPortals),
    [props.items, props.slots, props.participants, props.template, props.missingPortals],
  );

  // The records the entries name: their holders' rows and names.
  const holders = useMemo(() => {
    const out = new Map<string, RecordHolder>();
    for (const p of props.participants) {
      const h = p.employer_id
        ? { kind: 'employer' as const, id: p.employer_id }
        : p.person_id
          ? { kind: 'person' as const, id: p.person_id }
          : null;
      if (h) out.set(holderKey(h), h);
    }
    for (const e of props.items) {
      const h = itemRecordHolder(
        e.item,
        props.participants.find((p) => p.participant_id === e.item.participant_id),
      );
      if (h) out.set(holderKey(h), h);
      const other = conditionText(e.item.new_row?.values?.other_person_id);
      if (other) out.set(`person:${other}`, { kind: 'person', id: other });
    }
    return [...out.values()];
  }, [props.participants, props.items]);
  const personIds = useMemo(() => holders.filter((h) => h.kind === 'person').map((h) => h.id), [holders]);
  const employerIds = useMemo(() => holders.filter((h) => h.kind === 'employer').map((h) => h.id), [holders]);
  const people = usePersonBundles(personIds);
  const employers = useEmployerBundles(employerIds);
  const bundleOf = (h: RecordHolder | null) => (!h ? null : h.kind === 'person' ? people.get(h.id) : employers.get(h.id)) ?? null;
  const rowsOf = (h: RecordHolder | null) => ((bundleOf(h)?.fact_rows as FactRow[] | undefined) ?? []) as FactRowData[];
  const entityName = (h: RecordHolder | null) => holderName(h, props.participants, bundleOf(h));

  const ctx = {
    t,
    language: i18n.language,
    roleLabel: props.roleLabel,
    entityName,
    groupTitle: props.groupTitle,
    descriptor,
    rowsOf,
    bundleOf: (h: RecordHolder | null) => bundleOf(h) as never,
    issues: props.issues,
  };
  const entries = groups.map((g) => todoEntry(g, ctx));

  // Education rows after the first, for each person the case asks education of.
  const education = (() => {
    const out: { person: RecordHolder; rows: FactRowData[] }[] = [];
    const seen = new Set<string>();
    for (const e of props.items) {
      if (e.item.kind !== 'fact' || e.item.fact_type !== 'education' || e.status === 'inactive') continue;
      const h = itemRecordHolder(
        e.item,
        props.participants.find((p) => p.participant_id === e.item.participant_id),
      );
      if (!h || h.kind !== 'person' || seen.has(h.id)) continue;
      seen.add(h.id);
      const rows = rowsOf(h)
        .filter((r) => r.fact_type === 'education')
        .sort(newestFirst);
      if (rows.length > 1) out.push({ person: h, rows });
    }
    return out;
  })();

  const run = async (key: string, action: TodoAction) => {
    if (action.kind === 'jump') return props.onJump(action.anchor);
    if (action.kind === 'addRelative')
      return setSheet({ kind: 'relative', personId: action.personId, place: action.place, newRow: action.newRow });
    if (action.kind === 'openFact') {
      const d = descriptor(action.factType);
      if (d) setSheet({ kind: 'fact', entity: action.entity, descriptor: d, row: action.row, preset: action.preset, fixed: action.fixed });
      return;
    }
    setBusy(`${key}/${action.label}`);
    try {
      if (action.kind === 'slotNone') {
        const s = action.slot;
        const reply = await select.mutateAsync({
          participantId: s.participantId,
          slot: s.slot,
          ordinal: s.ordinal,
          body: { explicit_none: true, expected_revision: s.input?.revision ?? 0 },
        });
        props.onCleared(clearedRefs(reply));
      } else {
        await recordFact.mutateAsync({ holder: action.entity, factType: action.factType, values: action.values });
      }
      toast.success(t('applications.saved'));
    } catch (error) {
      showFailureToast(t, error, 'save');
    } finally {
      setBusy(null);
    }
  };

  const recordAll = async () => {
    if (!statements) return;
    try {
      for (const { statement } of statements.list)
        await recordFact.mutateAsync({ holder: statement.entity, factType: 'fact_absence', values: { kind: statement.absenceKind } });
      toast.success(t('applications.saved'));
    } catch (error) {
      showFailureToast(t, error, 'save');
      throw error;
    }
  };

  const withStatement = (kind: TodoStatement['kind']) =>
    entries.flatMap((entry) => (entry.statement?.kind === kind ? [{ entry, statement: entry.statement }] : []));
  const alive = withStatement('alive');
  const none = withStatement('none');

  if (!props.loaded) return null;
  const nothing = entries.length === 0 && props.gaps.length === 0;
  if (nothing) {
    const status = todoStatus(props);
    if (!status) return null;
    const line = (() => {
      switch (status.text) {
        case 'nothingToGenerate':
          return t('applications.todo.nothingToGenerate');
        case 'checkProblems':
          return t('applications.todo.checkProblems', { count: status.count });
        case 'checking':
          return t('caseOutline.checking');
        case 'ready':
          return t('applications.todo.pdfsReady');
        case 'pdfsReadyPortalOpen':
          return t('applications.todo.pdfsReadyPortalOpen', { count: status.count });
        case 'portalOpen':
          return t('applications.todo.portalStepOpen', { count: status.count });
        case 'done':
          return t('applications.todo.done');
        case 'unsaved':
          return t('applications.todo.unsavedChanges');
      }
    })();
    return (
      <section
        className="flex flex-wrap items-center gap-3 rounded-lg border border-border bg-background-elevated p-4 text-sm"
        data-testid="case-todo"
      >
        <span>{line}</span>
        {status.text === 'checkProblems' && (
          <Button size="sm" variant="secondary" onClick={props.onShowCheck}>
            {t('applications.todo.seeCheck')}
          </Button>
        )}
        {(status.text === 'pdfsReadyPortalOpen' || status.text === 'portalOpen') && (
          <Button size="sm" variant="secondary" onClick={props.onOpenPortalStep}>
            {t('applications.todo.goToPortalStep')}
          </Button>
        )}
      </section>
    );
  }

  const actionButton = (entry: TodoEntryView, action: TodoAction, index: number) => (
    <Button
      key={`${action.kind}/${index}`}
      size="sm"
      variant={index === 0 ? 'secondary' : 'outline'}
      disabled={locked || (busy !== null && busy !== `${entry.key}/${action.label}`)}
      loading={busy === `${entry.key}/${action.label}`}
      onClick={() => void run(entry.key, action)}
    >
      {action.label}
    </Button>
  );

  return (
    <section
      className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4"
      data-testid="case-todo"
      aria-label={t('applications.todo.title')}
    >
      <h3 className="text-base font-semibold text-foreground-primary">{t('applications.todo.title')}</h3>
      <ul className="grid gap-2">
        {entries.map((entry) => (
          <li
            key={entry.key}
            className="flex flex-wrap items-center justify-between gap-2 border-b border-border pb-2 text-sm last:border-b-0"
            data-todo={entry.key}
          >
            <div className="min-w-0">
              <div className="font-medium wrap-anywhere">{entry.label}</div>
              {entry.detail && <div className="text-xs text-foreground-secondary wrap-anywhere">{entry.detail}</div>}
            </div>
            <div className="flex flex-wrap gap-1">{entry.actions.map((a, i) => actionButton(entry, a, i))}</div>
          </li>
        ))}
        {props.gaps.map((gap) => (
          <li key={gap.key} className="flex flex-wrap items-center justify-between gap-2 text-sm" data-todo={gap.key}>
            <div className="min-w-0">
              <div className="font-medium">{gap.label}</div>
              {gap.detail && <div className="text-xs text-foreground-secondary">{gap.detail}</div>}
            </div>
            <Button size="sm" variant="secondary" disabled={locked} onClick={gap.onOpen}>
              {t('layout.fillGap')}
            </Button>
          </li>
        ))}
        {education.flatMap(({ person, rows }) => [
          ...rows.slice(1).map((row, i) => (
            <li key={`education/${person.id}/${row.fact_id}`} className="flex flex-wrap items-center justify-between gap-2 text-sm">
              <div className="min-w-0">
                <div className="font-medium">{t('applications.todo.educationRow', { name: entityName(person), number: i + 2 })}</div>
                <div className="text-xs text-foreground-secondary">{conditionText(row.fields?.institution ?? row.fields?.school_name)}</div>
              </div>
              <Button
                size="sm"
                variant="outline"
                disabled={locked}
                onClick={() => {
                  const d = descriptor('education');
                  if (d) setSheet({ kind: 'fact', entity: person, descriptor: d, row });
                }}
              >
                {t('applications.editRecord')}
              </Button>
            </li>
          )),
          <li key={`education/${person.id}/add`}>
            <Button
              size="sm"
              variant="ghost"
              disabled={locked}
              onClick={() => {
                const d = descriptor('education');
                if (d) setSheet({ kind: 'fact', entity: person, descriptor: d, row: null });
              }}
            >
              {t('applications.todo.addEducation')}
            </Button>
          </li>,
        ])}
      </ul>
      {(alive.length > 1 || none.length > 1 || props.portalStepOpen > 0) && (
        <div className="flex flex-wrap gap-2">
          {alive.length > 1 && (
            <Button size="sm" variant="secondary" disabled={locked} onClick={() => setStatements({ kind: 'alive', list: alive })}>
              {t('applications.todo.allAlive')} ({alive.length})
            </Button>
          )}
          {none.length > 1 && (
            <Button size="sm" variant="secondary" disabled={locked} onClick={() => setStatements({ kind: 'none', list: none })}>
              {t('applications.todo.noneOfThese')} ({none.length})
            </Button>
          )}
          {props.portalStepOpen > 0 && (
            <Button size="sm" variant="outline" onClick={props.onOpenPortalStep}>
              {t('applications.todo.portalStepOpen', { count: props.portalStepOpen })} · {t('applications.todo.goToPortalStep')}
            </Button>
          )}
        </div>
      )}
      <ConfirmDialog
        open={!!statements}
        onOpenChange={(open) => !open && setStatements(null)}
        title={statements?.kind === 'alive' ? t('applications.todo.allAlive') : t('applications.todo.noneOfThese')}
        description={t('applications.todo.confirmStatements', { count: statements?.list.length ?? 0 })}
        items={(statements?.list ?? []).map(({ statement }) => `${entityName(statement.entity)} · ${statement.text}`)}
        confirmText={t('applications.todo.confirmStatementsAction', { count: statements?.list.length ?? 0 })}
        onConfirm={async () => {
          await recordAll();
          setStatements(null);
        }}
      />
      {sheet?.kind === 'fact' && (
        <FactEditorSheet
          holder={sheet.entity}
          holderName={entityName(sheet.entity)}
          caseId={props.applicationId}
          target={{ descriptor: sheet.descriptor, row: sheet.row, preset: sheet.preset, fixed: sheet.fixed }}
          onClose={() => setSheet(null)}
        />
      )}
      {sheet?.kind === 'relative' && (
        <AddFamilyMemberSheet
          personId={sheet.personId}
          place={sheet.place}
          newRow={recordsNewRow(sheet.newRow)}
          onClose={() => setSheet(null)}
        />
      )}
    </section>
  );
}
