// The case page's sections (one per participant and one for the application itself) as the outline
// builder takes them, and the labels of the check's issues.
import type { TFunction } from 'i18next';
import { localizedLabel } from '../../i18n/i18n';
import { historyRowKinds, isHistoryGap, issueAnchor, requirementItemKey, selectionKey, type SelectionSlot } from '../case-items';
import { APPLICATION, type Issue, type Participant, type RequirementEntry } from '../case-types';

const historyFact = (e: RequirementEntry) => (historyRowKinds as readonly string[]).includes(e.item.fact_type ?? '');
import type { OutlineSectionInput } from '../outline/case-outline-builder';

export function caseSections(args: {
  participants: readonly Participant[];
  items: readonly RequirementEntry[];
  slots: readonly SelectionSlot[];
  applicationTitle: string;
  roleLabel: (role: string) => string;
}): OutlineSectionInput[] {
  const { participants, items, slots, applicationTitle, roleLabel } = args;
  const of = (p: string) => ({
    reqs: items
      .filter((e) => (e.item.participant_id || APPLICATION) === p && e.status !== 'inactive')
      .map((e) => ({ requirement: e, anchor: requirementItemKey(e.item), isHistory: historyFact(e) })),
    slots: slots
      .filter((s) => s.participantId === p)
      .map((s) => ({ key: `${s.slot}/${s.ordinal}`, anchor: selectionKey(s.participantId, s.slot, s.ordinal), slot: s })),
  });
  const app = of(APPLICATION);
  const sections: OutlineSectionInput[] = [
    {
      id: APPLICATION,
      participantId: null,
      role: null,
      ordinal: null,
      title: applicationTitle,
      visibleRequirements: app.reqs,
      slots: app.slots,
    },
  ];
  for (const p of participants) {
    const own = of(p.participant_id);
    const role = roleLabel(p.role);
    sections.push({
      id: p.participant_id,
      participantId: p.participant_id,
      role: p.role,
      ordinal: p.ordinal,
      title: p.display_name && p.display_name !== '—' ? p.display_name : role,
      subtitle: p.ordinal > 1 ? `${role} ${p.ordinal}` : role,
      visibleRequirements: own.reqs,
      slots: own.slots,
    });
  }
  return sections;
}

/** The field label and message of one issue of the check, for the outline's list and the check results. */
export function issueLabels(
  t: TFunction,
  issue: Issue,
  ctx: { language: string; roleLabel: (role: string) => string; entries: readonly RequirementEntry[]; slots: readonly SelectionSlot[] },
): { field: string; message: string } {
  const fix = issue.fix ?? {};
  const codeText = (code: string) => t(`applications.issueCodes.${code}`, { defaultValue: code.replace(/_/g, ' ') });
  const kind = fix.kind ?? '';
  const anchor = issueAnchor(issue);
  const entry = ctx.entries.find((e) => anchor && requirementItemKey(e.item) === anchor);
  const slot = fix.slot ? ctx.slots.find((s) => s.slot === fix.slot && s.participantId === (fix.participant_id || APPLICATION)) : undefined;
  let field: string;
  if (kind === 'participant') field = ctx.roleLabel(fix.role ?? '');
  else if (kind === 'portal_credential') field = t('portalLogin.issueLabel');
  else if (kind === 'representation') field = t('representatives.onApplication');
  else if (kind === 'selection') field = localizedLabel(slot?.name, ctx.language) || fix.slot || '';
  else if (isHistoryGap(issue)) field = [fix.fact_type, issue.detail?.replace('..', ' – ')].filter(Boolean).join(' ');
  else field = localizedLabel(entry?.display_name, ctx.language) || fix.fact || fix.ref || fix.fact_type || '';
  let detail = '';
  if (issue.code === 'history_gap') {
    const months = (issue.detail ?? '').replace('..', ' – ');
    detail =
      fix.fact === 'address_history' || fix.fact_type === 'residence'
        ? t('applications.addressGapDetail', { months })
        : t('applications.historyGapDetail', { months });
  } else if (issue.code === 'value_too_long') detail = issue.detail ?? '';
  else detail = localizedLabel(issue.message, ctx.language) || localizedLabel(entry?.display_name, ctx.language);
  const message = detail ? `${codeText(issue.code)} — ${detail}` : codeText(issue.code);
  return { field: field || codeText(issue.code), message };
}
