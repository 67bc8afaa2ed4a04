// The additional page saved beside a form: the case's notices about the form, on a page of their own.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { personBundleLoader } from '../../core/data/bundle-loader';
import { personKeys } from '../../core/data/keys';
import { useFactTypes } from '../../core/data/records';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import type { FactTypeDescriptor } from '../../records';
import type { CaseDetail, Requirements } from '../case-types';
import { saveExportFile } from '../export/export-dialog';
import { UnprintableText, whenIdle, type PageBundle } from './additional-page';
import { buildContinuationPdf, continuationNotices, isContinuationNotice, prepareContinuationPdf } from './continuation';

/**
 * Saves a task's additional page under this file name when the case has notices for it: whether
 * one was saved, and the problem that kept it from being saved. Each task's page is drawn ahead
 * while the browser is idle, so that its save, after the form's, only writes it; what has changed
 * by then is drawn again.
 */
export function useContinuationPage(app: CaseDetail, requirements: Requirements | undefined) {
  const { t } = useTranslation();
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const factTypes = useFactTypes();
  const notices = requirements?.notices;
  const participants = useMemo(() => app.participants ?? [], [app.participants]);
  const descriptors = factTypes.data as FactTypeDescriptor[] | undefined;
  const loadBundle = useCallback(
    (personId: string) =>
      queryClient.fetchQuery({
        queryKey: personKeys.bundle(personId),
        queryFn: () => personBundleLoader(client).load(personId),
      }) as Promise<PageBundle>,
    [queryClient, client],
  );

  useEffect(() => {
    const tasks = [...new Set((notices ?? []).filter(isContinuationNotice).map((n) => n.task_id ?? ''))].filter(Boolean);
    if (!descriptors || tasks.length === 0) return;
    return whenIdle(() => {
      for (const taskId of tasks) {
        // What fails here fails again, and is reported, when the page is saved.
        prepareContinuationPdf({ notices: continuationNotices(notices, taskId), participants, descriptors, loadBundle }).catch(
          () => undefined,
        );
      }
    });
  }, [notices, participants, descriptors, loadBundle]);

  return async (taskId: string, fileName: string) => {
    let problem: { text: string; failure: FailureRecord | null } | null = null;
    let continuationSaved = false;
    const taskNotices = continuationNotices(notices, taskId);
    if (taskNotices.length > 0) {
      try {
        const bytes = await buildContinuationPdf({
          notices: taskNotices,
          participants,
          descriptors: descriptors ?? [],
          loadBundle,
        });
        if (bytes) {
          await saveExportFile(bytes, fileName);
          continuationSaved = true;
        }
      } catch (error) {
        problem =
          error instanceof UnprintableText
            ? { text: t('generate.continuationUnprintable', { text: error.text }), failure: null }
            : { text: describeError(t, error), failure: failureFromError(error, 'generate') };
      }
    }
    return { continuationSaved, problem };
  };
}
