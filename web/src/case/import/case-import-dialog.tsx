// The case import: reads an export workbook, a package of one or a filled PDF form on the service,
// shows what it would add or change, lets the representative settle the open points and saves the
// reviewed plan.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useImportApply, useImportPlan } from '../../core/data/applications';
import { useFactTypes } from '../../core/data/records';
import { describeError, reportableFailure } from '../../core/failures/failure';
import { TovaneError } from '../../core/services/service-requester';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Alert } from '../../design/alert';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { i18nInstance, localizedLabel } from '../../i18n/i18n';
import { localizedText, type Localized } from '../../core/data/localized';
import {
  AiImportDialog,
  ImportFileStep,
  ImportRoutesPanel,
  useImportFileStep,
  useImportRoutes,
  type FileRefusal,
  type ImportTarget,
} from '../../records';
import { useCaseRequirements } from '../case-data';
import { representativeRole, type Participant, type TemplateRole } from '../case-types';
import { selectClassNames } from '../ui/choice-list';
import { aiTakes, caseImportAccept, caseImportTakes, directFile, isWorkbook, isWorkbookOrPackage, uploadMediaType } from './import-files';
import {
  allConfirmed,
  blockingCount,
  buildImportApply,
  confirmKey,
  emptyChoices,
  initialChoices,
  unansweredMatches,
  visibleIssues,
  type ImportChoices,
  type ImportPlan,
  type PlanIssue,
} from './import-plan';

export interface ImportParty {
  role: string;
  ordinal: number;
  name: string;
  label: string;
  into: { kind: 'person' | 'employer'; id: string };
}

export interface CaseImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  applicationId: string;
  onApplied?: () => void;
  participants: Participant[];
  roles: TemplateRole[];
  party?: ImportParty | null;
  handedOver?: File | null;
}

interface SubjectCandidate {
  role: string;
  ordinal: number;
  participant_id?: string | null;
  person_id?: string | null;
  name?: string | null;
}

interface FactTypeInfo {
  fact_type: string;
  display_name?: { en?: string | null; zh?: string | null };
  create?: { key: string; display_name?: { en?: string | null }; value_names?: Record<string, { en?: string | null }> }[];
  correct?: { key: string; display_name?: { en?: string | null }; value_names?: Record<string, { en?: string | null }> }[];
}

/** A record of the case that an AI import can be aimed at, as the "who" step offers it. */
export interface WhoChoice {
  key: string;
  role: string;
  name: string;
  target: ImportTarget & { kind: 'person' | 'employer'; id: string };
}

/** One choice per distinct person or employer of the case; the representative is left out. */
export function whoChoices(participants: readonly Participant[]): WhoChoice[] {
  const seen = new Set<string>();
  const choices: WhoChoice[] = [];
  for (const p of participants) {
    if (p.role === representativeRole) continue;
    const target = p.person_id
      ? ({ kind: 'person', id: p.person_id } as const)
      : p.employer_id
        ? ({ kind: 'employer', id: p.employer_id } as const)
        : null;
    if (!target) continue;
    const key = `${target.kind}:${target.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    choices.push({ key, role: p.role, name: p.display_name ?? '', target });
  }
  return choices;
}

const PLAN_NOT_READ = new Set(['not_quillet_workbook', 'not_supported_form']);

/** A service's text or localized text in the interface's language. */
const text = (x: string | Localized | null | undefined) => localizedText(x, i18nInstance.language);

export function CaseImportDialog({
  open,
  onOpenChange,
  applicationId,
  onApplied,
  participants,
  roles,
  party: givenParty = null,
  handedOver = null,
}: CaseImportDialogProps) {
  const { t, i18n } = useTranslation();
  const planRequest = useImportPlan(applicationId);
  const applyRequest = useImportApply(applicationId);
  const factTypes = useFactTypes();
  const routes = useImportRoutes();
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [choices, setChoices] = useState<ImportChoices>(emptyChoices);
  const [subject, setSubject] = useState<{ form: string; candidates: SubjectCandidate[] } | null>(null);
  const [who, setWho] = useState<{ notice: boolean } | null>(null);
  const [partyDropped, setPartyDropped] = useState(false);
  const [failure, setFailure] = useState<{ error: unknown; operation: 'import' | 'save' } | null>(null);
  // The AI import this dialog handed its files to; it outlives this dialog's closing.
  const [ai, setAi] = useState<{ target: ImportTarget; files: File[]; text: string; key: number } | null>(null);
  const busy = planRequest.isPending || applyRequest.isPending;
  const laterStep = !!plan || !!subject || !!who;
  const step = useImportFileStep({ isAllowed: caseImportTakes, locked: busy || laterStep, onInput: () => setFailure(null) });
  const { files, text: draft, hasInput } = step;
  const file = directFile(files, draft);
  const party = partyDropped ? null : givenParty;

  const roleName = (role: string | null | undefined, fallback?: { en?: string | null } | null) =>
    localizedLabel(roles.find((r) => r.role === role)?.display_name, i18n.language) || text(fallback) || role || '';
  const types = useMemo(() => new Map(((factTypes.data ?? []) as FactTypeInfo[]).map((f) => [f.fact_type, f])), [factTypes.data]);
  const typeName = (type: string) => text(types.get(type)?.display_name) || type;
  const fieldOf = (type: string, key: string) =>
    [...(types.get(type)?.correct ?? []), ...(types.get(type)?.create ?? [])].find((f) => f.key === key);
  const valueText = (type: string | null, key: string, value: unknown) => {
    if (value === null || value === undefined || value === '') return '—';
    if (typeof value === 'boolean') return value ? 'Yes' : 'No';
    const named = type ? text(fieldOf(type, key)?.value_names?.[String(value)]) : '';
    return named || (typeof value === 'object' ? JSON.stringify(value) : String(value));
  };

  const entries = useCaseRequirements(applicationId).data?.items;
  const answerName = (participantId: string | null | undefined, ref: string, value: unknown) => {
    const entry = entries?.find(
      (e) => e.item.kind === 'input' && e.item.ref === ref && (e.item.participant_id || 'application') === (participantId || 'application'),
    );
    return value === null || value === undefined ? '' : text(entry?.value_names?.[String(value)]);
  };

  const reset = () => {
    step.reset();
    setPlan(null);
    setChoices(emptyChoices());
    setSubject(null);
    setWho(null);
    setPartyDropped(false);
    setFailure(null);
    planRequest.reset();
    applyRequest.reset();
  };

  /** Hands the collected files and text to the AI import aimed at one record; this dialog closes. */
  const openAi = (target: ImportTarget, sent: File[] = files, sentText: string = draft) => {
    setAi((last) => ({ target, files: sent, text: sentText, key: (last?.key ?? 0) + 1 }));
    reset();
    onOpenChange(false);
  };

  const preview = async (chosen: File, subjectRef?: string) => {
    setFailure(null);
    try {
      const upload = new File([chosen], chosen.name, { type: uploadMediaType(chosen) });
      const reply = (await planRequest.mutateAsync({ file: upload, subject: subjectRef })) as ImportPlan;
      setPlan(reply);
      setChoices(initialChoices(reply));
      setSubject(null);
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'subject_required') {
        const details = (error.details ?? {}) as { form?: { display_name?: unknown }; candidates?: SubjectCandidate[] };
        const form = details.form?.display_name;
        setSubject({ form: typeof form === 'string' ? form : text(form as { en?: string }), candidates: details.candidates ?? [] });
        return;
      }
      if (error instanceof TovaneError && PLAN_NOT_READ.has(error.code) && aiTakes(chosen.name)) {
        planRequest.reset();
        // Not a file this case reads itself: the AI import reads it into a record of the case.
        if (party) openAi(party.into, [chosen], '');
        else setWho({ notice: isWorkbook(chosen) });
        return;
      }
      setFailure({ error, operation: 'import' });
    }
  };

  /** Files or text that are not one direct file go to the AI import: the party's, or one chosen. */
  const continueToAi = () => {
    if (!hasInput || busy) return;
    if (party) openAi(party.into);
    else setWho({ notice: files.some(isWorkbook) });
  };

  const handedOverRef = useRef<File | null>(null);
  useEffect(() => {
    if (!open || !handedOver || handedOverRef.current === handedOver) return;
    handedOverRef.current = handedOver;
    reset();
    step.setFiles([handedOver]);
    void preview(handedOver);
    // The hand-over is taken once per file.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, handedOver]);

  const close = (next: boolean) => {
    if (busy) return;
    if (!next) reset();
    onOpenChange(next);
  };

  const save = async () => {
    if (!plan || busy || blockingCount(plan, choices) > 0 || !allConfirmed(plan, choices)) return;
    setFailure(null);
    try {
      await applyRequest.mutateAsync(buildImportApply(plan, choices));
      toast.success(t('import.success'));
      reset();
      // Files an AI import left for a case's Import stay in view until they are opened.
      if (routes.length === 0) onOpenChange(false);
      onApplied?.();
    } catch (error) {
      setFailure({ error, operation: 'save' });
    }
  };

  const guarded = laterStep || busy || hasInput;
  const blocked = plan ? blockingCount(plan, choices) : 0;
  const confirmed = plan ? allConfirmed(plan, choices) : false;
  const candidates = whoChoices(participants);

  return (
    <>
      <Dialog open={open} onOpenChange={close}>
        <DialogContent
          className="max-h-[90vh] overflow-y-auto sm:max-w-2xl"
          showCloseButton={!busy}
          onEscapeKeyDown={(e) => guarded && e.preventDefault()}
          onInteractOutside={(e) => guarded && e.preventDefault()}
          onPaste={step.paste}
        >
          <DialogHeader>
            <DialogTitle>{party ? t('import.partyTitle', { name: party.name }) : t('import.title')}</DialogTitle>
            <DialogDescription>{party ? t('import.descriptionParty') : t('import.description')}</DialogDescription>
            {party && !laterStep && !isWorkbookOrPackage(file) && (
              <p className="flex flex-wrap items-center gap-2 text-sm" data-testid="import-party">
                <span>{t('import.into', { name: party.name })}</span>
                <Button size="sm" variant="link" disabled={busy} onClick={() => setPartyDropped(true)}>
                  {t('import.someoneElse')}
                </Button>
              </p>
            )}
          </DialogHeader>

          {failure && (
            <FailureAlert about={failure.error} failure={reportableFailure(failure.error, failure.operation)}>
              <strong>{t(`report.what.${failure.operation}`)}</strong> {describeError(t, failure.error)}
            </FailureAlert>
          )}

          {subject ? (
            <section className="grid gap-2">
              <h3 className="text-sm font-semibold">{t('import.subjectTitle', { form: subject.form })}</h3>
              <div className="flex flex-wrap gap-2">
                {[...subject.candidates]
                  .sort((a, b) => Number(isParty(b, party)) - Number(isParty(a, party)))
                  .map((c) => (
                    <Button
                      key={`${c.role}:${c.ordinal}`}
                      variant={isParty(c, party) ? 'primary' : 'secondary'}
                      disabled={busy}
                      onClick={() => file && void preview(file, `${c.role}:${c.ordinal}`)}
                    >
                      {roleName(c.role)} · {c.name || t('import.newPerson')}
                    </Button>
                  ))}
              </div>
            </section>
          ) : who ? (
            <section className="grid gap-2" data-testid="import-who">
              <h3 className="text-sm font-semibold">{t('aiImport.who.title')}</h3>
              {who.notice && (
                <Alert role="status">
                  <p>{t('import.notQuilletNotice')}</p>
                </Alert>
              )}
              <p className="text-xs text-foreground-secondary">{t('aiImport.who.description')}</p>
              {candidates.length === 0 ? (
                <p className="text-sm">{t('aiImport.who.none')}</p>
              ) : (
                <div className="flex flex-wrap gap-2">
                  {candidates.map((c) => (
                    <Button key={c.key} variant="secondary" onClick={() => openAi(c.target)}>
                      {roleName(c.role)} · {c.name || t('common.unnamed')}
                    </Button>
                  ))}
                </div>
              )}
            </section>
          ) : plan ? (
            <PlanReview
              plan={plan}
              choices={choices}
              setChoices={setChoices}
              roleName={roleName}
              typeName={typeName}
              fieldName={(type, key) => text(fieldOf(type, key)?.display_name) || key}
              answerName={answerName}
              valueText={valueText}
              blocked={blocked}
            />
          ) : (
            <section className="grid gap-3">
              <ImportRoutesPanel onLeave={() => close(false)} />
              <ImportFileStep
                step={step}
                disabled={busy}
                accept={caseImportAccept}
                dropzoneHint={t('import.dropzoneHint')}
                refusalNotice={(refused) => <RefusedFiles refused={refused} />}
              />
            </section>
          )}

          <DialogFooter>
            {laterStep && (
              <Button variant="secondary" disabled={busy} onClick={() => (setPlan(null), setSubject(null), setWho(null), setFailure(null))}>
                {t('import.back')}
              </Button>
            )}
            {plan ? (
              <Button loading={applyRequest.isPending} disabled={busy || blocked > 0 || !confirmed} onClick={() => void save()}>
                {applyRequest.isPending ? t('import.applying') : failure?.operation === 'save' ? t('import.retry') : t('import.confirm')}
              </Button>
            ) : !laterStep && hasInput && !file ? (
              <Button disabled={busy} onClick={continueToAi}>
                {t('aiImport.who.continue')}
              </Button>
            ) : (
              !laterStep && (
                <Button loading={planRequest.isPending} disabled={!file || busy} onClick={() => file && void preview(file)}>
                  {planRequest.isPending ? t('import.analyzing') : failure ? t('import.retry') : t('import.analyze')}
                </Button>
              )
            )}
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {ai && (
        <AiImportDialog
          key={ai.key}
          open
          onOpenChange={(next) => !next && setAi(null)}
          target={ai.target}
          initialFiles={ai.files}
          initialText={ai.text}
        />
      )}
    </>
  );
}

/** The refused files: of a kind not taken, past the size limit, or past the count (with their names). */
function RefusedFiles({ refused }: { refused: FileRefusal }) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-1 text-sm text-error-600" data-testid="import-refused">
      {refused.wrongType.length > 0 && <p>{t('import.invalidType')}</p>}
      {refused.tooLarge.length > 0 && <p>{t('import.tooLarge')}</p>}
      {refused.tooMany.length > 0 && <p>{t('aiImport.refused.tooMany', { names: refused.tooMany.join(', ') })}</p>}
    </div>
  );
}

const isParty = (c: SubjectCandidate, party: ImportParty | null) => !!party && c.role === party.role && c.ordinal === party.ordinal;

interface PlanReviewProps {
  plan: ImportPlan;
  choices: ImportChoices;
  setChoices: (update: (c: ImportChoices) => ImportChoices) => void;
  roleName: (role: string | null | undefined, fallback?: { en?: string | null } | null) => string;
  typeName: (type: string) => string;
  fieldName: (type: string, key: string) => string;
  valueText: (type: string | null, key: string, value: unknown) => string;
  /** An answer's name among its question's options, else empty. */
  answerName: (participantId: string | null | undefined, ref: string, value: unknown) => string;
  blocked: number;
}

function Tile({ label, count }: { label: string; count: number }) {
  return (
    <div className="grid rounded-md border border-border px-3 py-2 text-center">
      <span className="text-lg font-semibold">{count}</span>
      <span className="text-xs text-foreground-secondary">{label}</span>
    </div>
  );
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="text-sm font-semibold">{children}</h3>;
}

function PlanReview({ plan, choices, setChoices, roleName, typeName, fieldName, valueText, answerName, blocked }: PlanReviewProps) {
  const { t } = useTranslation();
  const s = plan.summary ?? {};
  const pdf = plan.source?.kind === 'pdf_form' || plan.source?.kind === 'supported_form';
  const issues = visibleIssues(plan, choices);
  const confirms = issues.filter(({ issue }) => issue.severity === 'confirm');
  const unanswered = unansweredMatches(plan, choices).length;
  const facts = plan.fact_changes ?? [];
  const inputs = plan.input_changes ?? [];
  const bindings = plan.role_bindings ?? [];
  const who = (role?: string | null, name?: string | null) => `${roleName(role)} · ${name || t('common.unnamed')}`;
  const nameOfRef = (ref?: string | null) => bindings.find((b) => b.person_ref === ref)?.person_name;

  const updates: { key: string; who: string; what: string; before: string; after: string }[] = [];
  for (const c of facts.filter((c) => c.action === 'update'))
    for (const field of c.changed_fields ?? [])
      updates.push({
        key: `${c.change_id}/${field}`,
        who: who(c.role, nameOfRef(c.person_ref)),
        what: [typeName(c.fact_type), c.other_person_name, fieldName(c.fact_type, field)].filter(Boolean).join(' · '),
        before: valueText(c.fact_type, field, c.previous_fields?.[field]),
        after: valueText(c.fact_type, field, c.fields?.[field]),
      });
  for (const c of inputs.filter((c) => c.previous_value !== null && c.previous_value !== undefined && c.previous_value !== ''))
    updates.push({
      key: c.change_id,
      who: c.person_ref ? who(c.role, nameOfRef(c.person_ref)) : t('import.summary.inputs'),
      what: text(c.display_name) || c.ref,
      before: answerName(c.participant_id, c.ref, c.previous_value) || valueText(null, c.ref, c.previous_value),
      after: text(c.value_name) || answerName(c.participant_id, c.ref, c.value) || valueText(null, c.ref, c.value),
    });
  const additions =
    facts.filter((c) => c.action === 'add').length + inputs.filter((c) => updates.every((u) => u.key !== c.change_id)).length;
  const nothing = !facts.length && !inputs.length && !issues.length;

  return (
    <div className="grid gap-4" data-testid="import-review">
      <div className="grid grid-cols-3 gap-2 sm:grid-cols-4">
        <Tile label={t('import.summary.roles')} count={(s.roles_matched ?? 0) + (s.roles_to_create ?? 0)} />
        <Tile label={t('import.summary.factsAdd')} count={s.facts_to_add ?? 0} />
        {!pdf && <Tile label={t('import.summary.factsUpdate')} count={s.facts_to_update ?? 0} />}
        <Tile label={t('import.summary.inputs')} count={s.inputs_to_update ?? 0} />
        {!pdf && <Tile label={t('import.summary.aiMatches')} count={s.ai_option_matches ?? 0} />}
        {!pdf && <Tile label={t('import.summary.aiTranslations')} count={s.ai_translations ?? 0} />}
        <Tile label={t('import.summary.issues')} count={issues.length + unanswered} />
      </div>

      {pdf ? (
        <section className="grid gap-2">
          <p className="text-sm">{t('import.readFromPdf', { form: text(plan.source?.form_name) })}</p>
          {additions > 0 && <Heading>{t('import.additionsHeading', { count: additions })}</Heading>}
          <ul className="grid gap-1 text-sm">
            {facts
              .filter((c) => c.action === 'add')
              .map((c) => (
                <li key={c.change_id}>
                  <strong>{c.person_ref ? who(c.role, nameOfRef(c.person_ref)) : t('import.summary.inputs')}</strong> —{' '}
                  {[typeName(c.fact_type), c.other_person_name].filter(Boolean).join(' · ')}:{' '}
                  {Object.entries(c.fields ?? {})
                    .filter(([k, v]) => k !== 'other_person_id' && v !== null && v !== '' && v !== undefined)
                    .map(([k, v]) => `${fieldName(c.fact_type, k)}: ${valueText(c.fact_type, k, v)}`)
                    .join(', ')}
                </li>
              ))}
            {inputs.map((c) => (
              <li key={c.change_id}>
                {text(c.display_name) || c.ref}: {text(c.value_name) || valueText(null, c.ref, c.value)}
              </li>
            ))}
          </ul>
        </section>
      ) : (
        updates.length > 0 && (
          <section className="grid gap-2">
            <Heading>{t('import.updatesHeading', { count: updates.length })}</Heading>
            <ul className="grid gap-1 text-sm" data-testid="import-updates">
              {updates.map((u) => (
                <li key={u.key}>
                  <span className="text-foreground-secondary">{u.who}</span> · {u.what}: <s>{u.before}</s> {t('import.becomes')}{' '}
                  <strong>{u.after}</strong>
                </li>
              ))}
            </ul>
          </section>
        )
      )}

      {nothing && <p className="text-sm">{t('import.noChanges')}</p>}

      {bindings.length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.rolesHeading')}</Heading>
          {bindings.map((b) => (
            <div key={b.person_ref} className="flex flex-wrap items-center justify-between gap-2 text-sm">
              <span>{who(b.role, b.person_name)}</span>
              {b.matches?.length ? (
                <select
                  aria-label={who(b.role, b.person_name)}
                  className={selectClassNames()}
                  value={choices.roles[b.person_ref] ?? ''}
                  onChange={(e) => setChoices((c) => ({ ...c, roles: { ...c.roles, [b.person_ref]: e.target.value } }))}
                >
                  <option value="">{t('import.newPerson')}</option>
                  {b.matches.map((m) => (
                    <option key={m.person_id} value={m.person_id}>
                      {m.born_on
                        ? t('import.samePersonBorn', { name: m.name ?? '', born: m.born_on, lng: 'en' })
                        : t('import.samePerson', { name: m.name ?? '', lng: 'en' })}
                    </option>
                  ))}
                </select>
              ) : (
                <Badge variant="secondary">
                  {b.action === 'create_person' || b.action === 'create'
                    ? t('import.roleCreateNew')
                    : b.action === 'bind_existing'
                      ? t('import.roleBindExisting')
                      : t('import.roleExisting')}
                </Badge>
              )}
            </div>
          ))}
        </section>
      )}

      {(plan.ai_option_matches ?? []).length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.aiMatchesHeading')}</Heading>
          <p className="text-xs text-foreground-secondary">{t('import.aiMatchesHint')}</p>
          {(plan.ai_option_matches ?? []).map((m) => {
            const code = choices.options[m.match_id] ?? '';
            const confidence =
              (m.method === 'unmatched' && code !== (m.matched_code ?? '')) || (m.confidence ?? 0) >= 0.85
                ? 'high'
                : (m.confidence ?? 0) >= 0.6
                  ? 'medium'
                  : 'low';
            return (
              <div key={m.match_id} className="grid gap-1 text-sm">
                <span>
                  <strong>{m.field_label}</strong> · {t('import.issueLocation', { sheet: m.sheet, row: m.row })} · {m.raw_value}
                </span>
                <span className="flex items-center gap-2">
                  <select
                    aria-label={m.field_label ?? m.match_id}
                    className={selectClassNames()}
                    value={code}
                    onChange={(e) => setChoices((c) => ({ ...c, options: { ...c.options, [m.match_id]: e.target.value } }))}
                  >
                    {!code && <option value="">{t('common.selectPlaceholder')}</option>}
                    {(m.allowed_options ?? []).map((o) => (
                      <option key={o.code} value={o.code}>
                        {o.label || o.code}
                      </option>
                    ))}
                  </select>
                  <Badge variant={code ? 'secondary' : 'warning'}>
                    {code ? t(`import.confidence.${confidence}`) : t('import.unmatchedOption')}
                  </Badge>
                </span>
              </div>
            );
          })}
        </section>
      )}

      {(plan.ai_translations ?? []).length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.translationsHeading')}</Heading>
          <p className="text-xs text-foreground-secondary">{t('import.translationsHint')}</p>
          {(plan.ai_translations ?? []).map((tr) => (
            <label key={tr.translation_id} className="grid gap-1 text-sm">
              <span>
                <strong>{tr.field_label}</strong> · {t('import.issueLocation', { sheet: tr.sheet, row: tr.row })} · {tr.original_text}
                {tr.warning === 'verify_passport_spelling' && (
                  <Badge variant="warning" className="ml-2">
                    {t('import.verifyPassportSpelling')}
                  </Badge>
                )}
              </span>
              <input
                className="rounded-md border border-border px-2 py-1"
                placeholder={t('import.translationPlaceholder')}
                value={choices.translations[tr.translation_id] ?? ''}
                onChange={(e) => setChoices((c) => ({ ...c, translations: { ...c.translations, [tr.translation_id]: e.target.value } }))}
              />
            </label>
          ))}
        </section>
      )}

      {issues.length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.issuesHeading')}</Heading>
          {confirms.length > 0 && (
            <p className="text-xs text-foreground-secondary">
              <strong>{t('import.confirmHeading')}</strong> {t('import.confirmHint')}
            </p>
          )}
          <ul className="grid gap-2">
            {issues.map(({ issue, index }) => (
              <IssueRow
                key={index}
                issue={issue}
                fieldName={issue.field ? issueField(issue.field, typeName, fieldName) : ''}
                ticked={!!choices.ticked[confirmKey(issue, index)]}
                onTick={(on) => setChoices((c) => ({ ...c, ticked: { ...c.ticked, [confirmKey(issue, index)]: on } }))}
              />
            ))}
          </ul>
        </section>
      )}

      {blocked > 0 && <p className="text-sm text-error-600">{t('import.issuesBlocking')}</p>}
    </div>
  );
}

function issueField(field: string, typeName: (type: string) => string, fieldName: (type: string, key: string) => string) {
  const dot = field.indexOf('.');
  if (dot < 0) return typeName(field);
  const type = field.slice(0, dot);
  return `${typeName(type)} · ${fieldName(type, field.slice(dot + 1))}`;
}

function IssueRow({
  issue,
  fieldName,
  ticked,
  onTick,
}: {
  issue: PlanIssue;
  fieldName: string;
  ticked: boolean;
  onTick: (on: boolean) => void;
}) {
  const { t } = useTranslation();
  const severity = issue.severity === 'error' ? 'error' : issue.severity === 'confirm' ? 'confirm' : 'warning';
  return (
    <li className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm">
      <span className="flex flex-wrap items-center gap-2">
        <Badge variant={severity === 'error' ? 'error' : severity === 'confirm' ? 'info' : 'warning'}>
          {t(`import.issueSeverity.${severity}`)}
        </Badge>
        <span className="text-foreground-secondary">
          {issue.row != null
            ? t('import.issueLocation', { sheet: issue.sheet, row: issue.row })
            : t('import.issueLocationSheetOnly', { sheet: issue.sheet })}
        </span>
        {fieldName && <span>{fieldName}</span>}
      </span>
      <span>{text(issue.message)}</span>
      {issue.guidance && <span className="text-xs text-foreground-secondary">{text(issue.guidance)}</span>}
      {severity === 'confirm' && (
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={ticked} onChange={(e) => onTick(e.target.checked)} />
          {t('import.confirmCheckbox')}
        </label>
      )}
    </li>
  );
}
