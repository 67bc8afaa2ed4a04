// The case's representative: who represents the applicant, and whose account the portal uses.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useRepresentativeMutations, useRepresentatives, useSetRepresentation } from '../../core/data/applications';
import { TovaneError } from '../../core/services/service-requester';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { AddRepresentativePicker, useRepresentativeLabels } from '../../records';
import { REPRESENTATION_ANCHOR } from '../case-items';
import { representativeRole, type CaseDetail, type CaseTemplate } from '../case-types';
import { selectClassNames } from '../ui/choice-list';
import { clearedRefs } from './selection-slot-card';

type RepresentativeEntry = {
  id?: string;
  representative_id?: string;
  label?: string;
  is_default?: boolean;
  active?: boolean;
  is_active?: boolean;
  revision?: number;
};

const repId = (r: RepresentativeEntry) => r.representative_id ?? r.id ?? '';
const isActive = (r: RepresentativeEntry) => r.active !== false && r.is_active !== false;

/** The portal login a new choice gets: the representative's when one is newly chosen or already logged in. */
export function representationLogin(
  chosen: string | null,
  before: { representative_id?: string | null; portal_login?: string | null } | null | undefined,
): 'representative' | 'applicant' {
  if (!chosen) return 'applicant';
  return !before?.representative_id || before.portal_login === 'representative' ? 'representative' : 'applicant';
}

export interface RepresentationBoxProps {
  app: CaseDetail;
  template: CaseTemplate | null;
  onCleared: (refs: string[]) => void;
}

/** The select's entry that opens the adder in place of choosing. */
const NEW_REPRESENTATIVE = '__new_representative__';

export function RepresentationBox({ app, template, onCleared }: RepresentationBoxProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const list = useRepresentatives(true);
  const setRepresentation = useSetRepresentation(app.id);
  const { update } = useRepresentativeMutations();
  const [adding, setAdding] = useState(false);
  const labelOf = useRepresentativeLabels(list.data);
  if (!template?.roles?.some((r) => r.role === representativeRole)) return null;

  const representation = app.representation ?? null;
  const current = representation?.representative_id ?? '';
  const all = (list.data ?? []) as RepresentativeEntry[];
  const chosen = all.find((r) => repId(r) === current) ?? null;
  const shown = all.filter((r) => isActive(r) || repId(r) === current);
  const representativeAllowed = (template.targets ?? []).some(
    (target) => target.kind === 'website' && (target.portal?.login_policy ?? '').includes('representative'),
  );

  const save = async (representativeId: string | null, login: string) => {
    const reply = await setRepresentation.mutateAsync({
      representative_id: representativeId,
      portal_login: login,
      expected_revision: representation?.revision ?? 0,
    });
    toast.success(t('applications.saved'));
    onCleared(clearedRefs(reply));
  };
  const choose = async (value: string) => {
    const next = value || null;
    const login = representationLogin(next, representation);
    try {
      await save(next, login);
    } catch (error) {
      if (login === 'representative' && error instanceof TovaneError && error.code === 'representative_portal_unavailable') {
        if (representativeAllowed) toast.info(t('representatives.noPortalUsesApplicant'));
        try {
          await save(next, 'applicant');
        } catch (again) {
          showFailureToast(t, again, 'save');
        }
        return;
      }
      showFailureToast(t, error, 'save');
    }
  };
  const switchOn = async () => {
    if (!chosen) return;
    try {
      await update.mutateAsync({ id: repId(chosen), body: { active: true, expected_revision: chosen.revision ?? 0 } });
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };

  return (
    <section
      data-field-name={REPRESENTATION_ANCHOR}
      aria-label={t('representatives.onApplication')}
      className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm"
    >
      <label className="grid gap-1">
        <span className="font-medium">{t('representatives.onApplication')}</span>
        <select
          className={selectClassNames('max-w-md')}
          value={current}
          disabled={locked || setRepresentation.isPending || list.isPending}
          onChange={(e) => {
            if (e.target.value === NEW_REPRESENTATIVE) setAdding(true);
            else void choose(e.target.value);
          }}
        >
          <option value="">{t('representatives.noneOnApplication')}</option>
          {shown.map((r) => (
            <option key={repId(r)} value={repId(r)}>
              {labelOf(r)}
              {r.is_default ? ` · ${t('representatives.default')}` : ''}
            </option>
          ))}
          {all.length > 0 && <option value={NEW_REPRESENTATIVE}>{t('representatives.newOne')}</option>}
        </select>
      </label>
      {(adding || (list.isSuccess && all.length === 0)) && (
        <AddRepresentativePicker
          disabled={locked || setRepresentation.isPending}
          onAdded={(id) => {
            setAdding(false);
            void choose(id);
          }}
        />
      )}
      {chosen && !isActive(chosen) && (
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-foreground-secondary">{t('representatives.inactive')}</span>
          <Button size="sm" variant="secondary" disabled={locked} loading={update.isPending} onClick={() => void switchOn()}>
            {t('representatives.switchOn')}
          </Button>
        </div>
      )}
    </section>
  );
}
