// The case's status and its check: changing the status (a lock for anything but "open", after the
// page's answers are saved), reopening a locked case, running the check, and taking the check a
// form's or the portal's run made into the cached requirements.
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useRunCheck } from '../../core/data/applications';
import { useApplicationMutations } from '../api/case-operations';
import { applicationKeys } from '../../core/data/keys';
import { showFailureToast } from '../../core/reporting/failure-notice';
import type { CaseDetail, Requirements } from '../case-types';
import { mergeCheckResult } from '../documents/check-result';
import { scrollToAnchor } from './use-case-steps';

export function useCaseStatus(args: {
  applicationId: string;
  detail: Pick<CaseDetail, 'status' | 'revision'>;
  flushPage: () => Promise<boolean>;
  flushEverything: () => Promise<boolean>;
  setNotice: (notice: string | null) => void;
  openCheck: () => void;
}) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const { applicationId, detail, flushPage, flushEverything, setNotice, openCheck } = args;
  const mutations = useApplicationMutations(applicationId);
  const runCheck = useRunCheck(applicationId);
  const patch = mutations.patch;
  const changeStatus = async (status: string) => {
    if (status === detail.status) return;
    if (status !== 'open' && !(await flushEverything())) {
      setNotice(t('applications.autosave.unsaved'));
      return;
    }
    setNotice(null);
    try {
      await patch.mutateAsync({ status, expected_revision: detail.revision });
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  const reopen = async () => {
    try {
      await patch.mutateAsync({ status: 'open', expected_revision: detail.revision });
      toast.success(t('applications.lock.reopened'));
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  const check = async () => {
    if (!(await flushPage())) {
      setNotice(t('applications.autosave.unsaved'));
      return;
    }
    try {
      const result = (await runCheck.mutateAsync()) as Requirements;
      storeCheck(result);
      if (result.ready) toast.success(t('applications.checkReady'));
      else if (result.issues?.length) openCheck();
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  function storeCheck(result: Requirements) {
    queryClient.setQueryData<Requirements>(applicationKeys.requirements(applicationId), (old) => mergeCheckResult(old, result));
  }
  /** A check a form's or the portal's run made: stored, and its issues shown when the run asks for them. */
  function takeCheck(result: Requirements, show: boolean) {
    storeCheck(result);
    if (show && result.issues?.length) {
      openCheck();
      scrollToAnchor('check-results');
    }
  }

  return { patch, changeStatus, reopen, check, checking: runCheck.isPending, takeCheck };
}
