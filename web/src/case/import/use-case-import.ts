// The steps of a case import: the file step, the person a filled form is about, whom an AI import
// is aimed at, and the reviewed plan that is saved. Files this case does not read itself are handed
// to the AI import.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useImportApply, useImportPlan } from '../../core/data/applications';
import { TovaneError } from '../../core/services/service-requester';
import { useImportFileStep, useImportRoutes, type ImportTarget } from '../../records';
import { aiTakes, caseImportTakes, directFile, isWorkbook, uploadMediaType } from './import-files';
import {
  allConfirmed,
  blockingCount,
  buildImportApply,
  emptyChoices,
  initialChoices,
  type ImportChoices,
  type ImportPlan,
} from './import-plan';
import { serviceText as text } from './service-text';
import type { ImportParty, SubjectCandidate } from './who-choices';

const PLAN_NOT_READ = new Set(['not_quillet_workbook', 'not_supported_form']);

export interface CaseImportOptions {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  applicationId: string;
  onApplied?: () => void;
  party: ImportParty | null;
  handedOver: File | null;
}

export function useCaseImport({ open, onOpenChange, applicationId, onApplied, party: givenParty, handedOver }: CaseImportOptions) {
  const { t } = useTranslation();
  const planRequest = useImportPlan(applicationId);
  const applyRequest = useImportApply(applicationId);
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

  /** Back from a later step to the file step. */
  const back = () => (setPlan(null), setSubject(null), setWho(null), setFailure(null));

  return {
    planRequest,
    applyRequest,
    step,
    file,
    hasInput,
    party,
    dropParty: () => setPartyDropped(true),
    plan,
    choices,
    setChoices,
    subject,
    who,
    failure,
    ai,
    closeAi: () => setAi(null),
    busy,
    laterStep,
    guarded,
    blocked,
    confirmed,
    preview,
    openAi,
    continueToAi,
    close,
    save,
    back,
  };
}
