// The texts of the forms panel that come from the case's requirements: an issue's field and text,
// the signing notices of a form, and the lines of its continuation notices.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { humanizeKey, localizedText, type Localized } from '../../core/data/localized';
import { useFactTypes, usePersonBundles } from '../../core/data/records';
import { localizedLabel } from '../../i18n/i18n';
import type { FactTypeDescriptor } from '../../records';
import { issueAnchor, requirementItemKey, selectionSlots } from '../case-items';
import type { CaseDetail, Issue, IssueFix, Json, Requirements } from '../case-types';
import { type ContinuationNotice } from './additional-page';
import { continuationNotices, continuationText, isContinuationNotice } from './continuation';
import type { MappedIssue } from './use-form-runs';

export function useFormTexts(app: CaseDetail, requirements: Requirements | null | undefined) {
  const { t, i18n } = useTranslation();
  const factTypes = useFactTypes();
  const notices = requirements?.notices;
  const participants = useMemo(() => app.participants ?? [], [app.participants]);
  /** The field an issue points at: its requirement item, else its fix's fact type, else "A box on the form". */
  const issueLabel = (issue: MappedIssue): string => {
    const fix = (issue.fix ?? null) as IssueFix | null;
    if (fix) {
      const anchor = issueAnchor({ code: issue.code ?? '', fix } as Issue);
      const entry = anchor ? requirements?.items?.find((e) => requirementItemKey(e.item) === anchor) : undefined;
      const name = localizedLabel(entry?.display_name, i18n.language);
      if (name) return name;
      const type = (factTypes.data as FactTypeDescriptor[] | undefined)?.find((d) => d.fact_type === fix.fact_type);
      const typeName = localizedLabel(type?.display_name as never, i18n.language);
      if (typeName) return typeName;
    }
    return t('generate.formBox');
  };
  const issueText = (issue: MappedIssue): string => {
    if (issue.detail && i18n.exists(`applications.issueCodes.${issue.detail}`)) return t(`applications.issueCodes.${issue.detail}`);
    if (issue.severity === 'warning' && issue.code !== 'intentionally_blank') {
      if (typeof issue.limit === 'number') return t('generate.reviewTooLong', { limit: issue.limit });
      if (issue.rule === 'not_before_today' || issue.rule === 'after_today') return t('generate.reviewLaterDate');
      return issue.message || t('generate.issueCodes.morvex_warning');
    }
    return t(`generate.issueCodes.${issue.code}`, { defaultValue: t('generate.issueCodes.value_invalid') });
  };
  const describeIssue = (issue: MappedIssue) => t('generate.reviewItem', { label: issueLabel(issue), text: issueText(issue) });
  const signMessages = (taskId: string) =>
    (notices ?? [])
      .filter((n): n is Json => !!n && (n as Json).kind === 'sign_declaration' && (n as Json).task_id === taskId)
      .map((n) => localizedText(n.message as Localized | string | null, i18n.language))
      .filter(Boolean);
  const slots = useMemo(
    () =>
      selectionSlots({
        selections: requirements?.selections ?? [],
        issues: requirements?.issues ?? [],
        inputs: app.selections ?? [],
        participants,
        entries: requirements?.items ?? [],
      }),
    [requirements, app.selections, participants],
  );
  const noticePeople = useMemo(
    () => [
      ...new Set(
        ((notices ?? []) as ContinuationNotice[])
          .filter(isContinuationNotice)
          .flatMap((n) => participants.find((p) => p.participant_id === n.participant_id)?.person_id ?? []),
      ),
    ],
    [notices, participants],
  );
  const noticeBundles = usePersonBundles(noticePeople);
  /**
   * A form's continuation lines, made once per form while the notices, records and language stay the
   * same (the forms row asks on every render, a notice can name hundreds of rows).
   */
  const continuationLines = useMemo(() => {
    const typeNames = new Map<string, string>();
    const typeName = (type: string) => {
      let name = typeNames.get(type);
      if (name === undefined) {
        const descriptor = (factTypes.data as FactTypeDescriptor[] | undefined)?.find((d) => d.fact_type === type);
        name = localizedLabel(descriptor?.display_name, i18n.language) || humanizeKey(type);
        typeNames.set(type, name);
      }
      return name;
    };
    const rowTypes = new Map<string, Map<string, string>>();
    const rowTypesOf = (personId: string | null | undefined) => {
      if (!personId) return null;
      let types = rowTypes.get(personId);
      if (!types) {
        types = new Map();
        for (const r of (noticeBundles.get(personId)?.fact_rows ?? []) as { fact_id?: string; fact_type?: string }[]) {
          if (r.fact_id && r.fact_type && !types.has(r.fact_id)) types.set(r.fact_id, r.fact_type);
        }
        rowTypes.set(personId, types);
      }
      return types;
    };
    const made = new Map<string, string[]>();
    return (taskId: string): string[] => {
      const known = made.get(taskId);
      if (known) return known;
      const lines = continuationNotices(notices, taskId).map((n) => {
        const types = rowTypesOf(participants.find((p) => p.participant_id === n.participant_id)?.person_id);
        const kinds = [
          ...new Set(
            (n.fact_ids ?? []).flatMap((id) => {
              const type = types?.get(id);
              return type ? [typeName(type)] : [];
            }),
          ),
        ];
        const positionName = (ordinal: number) => {
          const slot = slots.find((s) => s.participantId === n.participant_id && s.slot === n.slot && s.ordinal === ordinal);
          return slot ? localizedLabel(slot.name, i18n.language) || null : null;
        };
        return continuationText(n, { t, language: i18n.language, positionName, kinds }).join(' ');
      });
      made.set(taskId, lines);
      return lines;
    };
  }, [notices, participants, noticeBundles, factTypes.data, slots, t, i18n.language]);

  return { issueLabel, describeIssue, signMessages, continuationLines };
}
