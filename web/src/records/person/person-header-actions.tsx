// The person page's header actions: a new case, the case in view, and deleting the person, with
// the list of cases that still hold them when the service refuses.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { forgetPersonBundle, useDeletePerson } from '../api/record-writes';
import { TovaneError } from '../../core/services/service-requester';
import { buttonClassNames } from '../../design/button';
import { caseLinks, DeleteRecordButton } from '../deleting/delete-record-button';

export interface ReferencingCase {
  id: string;
  name?: string | null;
}

/** The cases a `person_referenced` refusal names; null for any other failure. */
export function referencingCases(error: unknown): ReferencingCase[] | null {
  if (!(error instanceof TovaneError) || error.code !== 'person_referenced') return null;
  const cases = (error.details as { cases?: ReferencingCase[] } | null)?.cases;
  return Array.isArray(cases) ? cases : [];
}

export interface PersonHeaderActionsProps {
  personId: string;
  name: string;
  /** The case "Open case →" goes to: the one in view, else the first open one. */
  openCaseId: string | null;
}

export function PersonHeaderActions({ personId, name, openCaseId }: PersonHeaderActionsProps) {
  const { t } = useTranslation();
  const remove = useDeletePerson();

  return (
    <>
      <Link to={`/applications/new?person=${encodeURIComponent(personId)}`} className={buttonClassNames('secondary')}>
        {t('peopleView.newCase')}
      </Link>
      {openCaseId && (
        <Link to={`/applications/${encodeURIComponent(openCaseId)}`} className={buttonClassNames('secondary')}>
          {t('peopleView.continueInCase')}
        </Link>
      )}
      <DeleteRecordButton
        id={personId}
        remove={remove.mutateAsync}
        forget={forgetPersonBundle}
        refusalLinks={(error) => {
          const cases = referencingCases(error);
          return cases && caseLinks(cases, t('persons.deletePerson.unnamedApplication'));
        }}
        texts={{
          action: t('persons.deletePerson.action'),
          title: t('persons.deletePerson.title', { name }),
          body: t('persons.deletePerson.body'),
          deleted: t('persons.deletePerson.deleted'),
          referencedTitle: t('persons.deletePerson.referencedTitle'),
          referencedBody: t('persons.deletePerson.referencedBody'),
        }}
        after="/persons"
      />
    </>
  );
}
