// The first step's people: who holds each role of the case's template, and its representative.
import { useTranslation } from 'react-i18next';
import { useApplicationMutations } from '../api/case-operations';
import { showFailureToast } from '../../core/reporting/failure-notice';
import type { CaseDetail, CaseTemplate } from '../case-types';
import { ParticipantRoles } from '../participants/participant-roles';
import { RepresentationBox } from '../participants/representation-box';

export function PeopleStep({
  applicationId,
  detail,
  template,
  locked,
  onCleared,
}: {
  applicationId: string;
  detail: CaseDetail;
  template: CaseTemplate | null;
  locked: boolean;
  onCleared: (refs: string[]) => void;
}) {
  const { t } = useTranslation();
  const mutations = useApplicationMutations(applicationId);
  const participants = detail.participants ?? [];
  return (
    <section className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4">
      <h2 className="text-base font-semibold text-foreground-primary">{t('applications.participants')}</h2>
      <ParticipantRoles
        roles={template?.roles ?? []}
        held={participants.map((p) => ({ role: p.role, ordinal: p.ordinal, personId: p.person_id, employerId: p.employer_id }))}
        applicationId={applicationId}
        disabled={locked || mutations.setParticipant.isPending || mutations.removeParticipant.isPending}
        confirmDestructive
        labelOfPerson={(id) => participants.find((p) => p.person_id === id)?.display_name}
        labelOfEmployer={(id) => participants.find((p) => p.employer_id === id)?.display_name}
        onSet={async (role, ordinal, id, kind) => {
          try {
            await mutations.setParticipant.mutateAsync({
              role,
              ordinal,
              ...(kind === 'employer' ? { employerId: id } : { personId: id }),
            });
          } catch (error) {
            showFailureToast(t, error, 'save');
          }
        }}
        onRemove={async (role, ordinal) => {
          try {
            await mutations.removeParticipant.mutateAsync({ role, ordinal });
          } catch (error) {
            showFailureToast(t, error, 'save');
            throw error;
          }
        }}
      />
      <RepresentationBox app={detail} template={template} onCleared={onCleared} />
    </section>
  );
}
