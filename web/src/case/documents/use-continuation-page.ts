// The additional page saved beside a form: the case's notices about the form, on a page of their own.
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { personBundleLoader } from '../../core/data/bundle-loader';
import { personKeys } from '../../core/data/keys';
import { useFactTypes } from '../../core/data/records';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import type { FactTypeDescriptor } from '../../records';
import type { CaseDetail, Requirements } from '../case-types';
import { saveExportFile } from '../export/export-dialog';
import { UnprintableText, type PageBundle } from './additional-page';
import { buildContinuationPdf, continuationNotices } from './continuation';

/**
 * Saves a task's additional page under this file name when the case has notices for it: whether
 * one was saved, and the problem that kept it from being saved.
 */
export function useContinuationPage(app: CaseDetail, requirements: Requirements | undefined) {
  const { t } = useTranslation();
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const factTypes = useFactTypes();
  const notices = requirements?.notices;
  const participants = app.participants ?? [];
  const loadBundle = (personId: string) =>
    queryClient.fetchQuery({
      queryKey: personKeys.bundle(personId),
      queryFn: () => personBundleLoader(client).load(personId),
    }) as Promise<PageBundle>;

  return async (taskId: string, fileName: string) => {
    let problem: { text: string; failure: FailureRecord | null } | null = null;
    let continuationSaved = false;
    const taskNotices = continuationNotices(notices, taskId);
    if (taskNotices.length > 0) {
      try {
        const bytes = await buildContinuationPdf({
          notices: taskNotices,
          participants,
          descriptors: (factTypes.data ?? []) as FactTypeDescriptor[],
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
