// "Still to fix": the entries of the case page's to-do (the roles nobody holds first, then the last
// check's issues, or without them the missing portal logins, open choices and open fields; then what
// the forms' and the portal's runs left, and the portal questions), and "Fix next", which opens the
// first entry not visited in this round.
import { useCallback, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { listText } from '../../core/data/localized';
import { localizedLabel } from '../../i18n/i18n';
import type { EngineEntry } from '../../portal';
import { issueAnchor, itemFieldKeys, type SelectionSlot } from '../case-items';
import type { Participant, RequirementEntry } from '../case-types';
import type { EngineError } from '../documents/review-generate-panel';
import type { TodoEntry } from '../outline/case-outline';
import type { NeededPortalLogin, caseProgressModel } from '../progress/case-progress';
import { issueLabels } from './case-sections';

export interface FixListArgs {
  model: ReturnType<typeof caseProgressModel>;
  needed: readonly NeededPortalLogin[];
  missingPortals: readonly NeededPortalLogin[];
  participants: readonly Participant[];
  items: readonly RequirementEntry[] | null | undefined;
  slots: readonly SelectionSlot[];
  roleLabel: (role: string) => string;
  sectionTitle: (participantId: string | null | undefined) => string;
  jumpTo: (anchor: string) => Promise<void>;
  /** Opens the check results (an issue's entry shows them beside its place). */
  openCheck: () => void;
  engineTodo: Record<string, (EngineEntry | EngineError)[]>;
}

/** An open field's entry: its name, else its fields as a list of the language, else its reference. */
export function openItemLabel(entry: RequirementEntry, anchor: string, language: string): string {
  return (
    localizedLabel(entry.display_name, language) ||
    listText(language, itemFieldKeys(entry.item, entry.status)) ||
    entry.item.ref ||
    entry.item.fact ||
    anchor
  );
}

export function useFixList(args: FixListArgs): { todo: TodoEntry[]; fixNext: () => void } {
  const { t, i18n } = useTranslation();
  const { model, needed, missingPortals, participants, slots, roleLabel, sectionTitle, jumpTo, openCheck, engineTodo } = args;
  const requirements = { items: args.items };
  const todo: TodoEntry[] = useMemo(() => {
    const entries: TodoEntry[] = [];
    const ctx = { language: i18n.language, roleLabel, entries: requirements?.items ?? [], slots };
    // Whom the case is for comes first, whatever the check found.
    for (const m of model.missingParticipants) {
      entries.push({
        key: m.key,
        label: t('applications.todo.participant', { role: roleLabel(m.role) }),
        where: t('applications.participants'),
        onOpen: () => void jumpTo(m.key),
      });
    }
    const listed = new Set(entries.map((e) => e.key));
    if (model.dedupedCheckIssues.length) {
      for (const issue of model.dedupedCheckIssues) {
        const anchor = issueAnchor(issue, { defaultPortalSite: needed[0]?.site });
        if (anchor && listed.has(anchor)) continue;
        const { field } = issueLabels(t, issue, ctx);
        entries.push({
          key: `issue:${entries.length}:${anchor ?? issue.code}`,
          label: field,
          where: sectionTitle(issue.fix?.participant_id),
          onOpen: () => {
            openCheck();
            void jumpTo(anchor ?? 'check-results');
          },
        });
      }
    } else {
      for (const login of missingPortals) {
        const portal = localizedLabel(login.portalName, i18n.language) || login.site;
        const rep = login.holder.kind === 'representative';
        const who = participants.find((p) => p.person_id === login.holder.id || p.employer_id === login.holder.id)?.display_name ?? '';
        entries.push({
          key: `portal-login/${login.site}/${login.holder.kind}/${login.holder.id}`,
          label: rep ? t('applications.todo.portalLoginRep', { portal }) : t('applications.todo.portalLoginFor', { portal, who }),
          where: t('portal.defaultName'),
          onOpen: () => void jumpTo(`portal-login/${login.site}/${login.holder.kind}/${login.holder.id}`),
        });
      }
      for (const [participantId, open] of model.openSlotsBySection) {
        for (const s of open) {
          entries.push({
            key: s.key,
            label: localizedLabel(s.name, i18n.language) || s.slot,
            where: sectionTitle(participantId),
            onOpen: () => void jumpTo(s.key),
          });
        }
      }
      for (const [participantId, open] of model.openItemsBySection) {
        for (const { anchor, entry } of open) {
          const label = openItemLabel(entry, anchor, i18n.language);
          entries.push({ key: anchor, label, where: sectionTitle(participantId), onOpen: () => void jumpTo(anchor) });
        }
      }
    }
    for (const entry of Object.values(engineTodo).flat()) {
      const onOpen = 'onOpen' in entry ? entry.onOpen : () => void jumpTo('portal-card');
      entries.push({ key: entry.key, label: entry.label, where: entry.where, onOpen });
    }
    if (model.portalStepOpen > 0) {
      entries.push({
        key: 'portal-step',
        label: t('applications.todo.portalStepOpen', { count: model.portalStepOpen }),
        where: t('caseOutline.reviewGenerate'),
        onOpen: () => void jumpTo('portal-card'),
      });
    }
    return entries;
  }, [
    openCheck,
    model,
    needed,
    missingPortals,
    participants,
    requirements?.items,
    slots,
    i18n.language,
    roleLabel,
    sectionTitle,
    jumpTo,
    t,
    engineTodo,
  ]);

  // Fix next: each press opens the first entry not visited in this round.
  const visited = useRef(new Set<string>());
  const fixNext = useCallback(() => {
    if (!todo.length) return;
    let next = todo.find((e) => !visited.current.has(e.key));
    if (!next) {
      visited.current.clear();
      next = todo[0]!;
    }
    visited.current.add(next.key);
    next.onOpen();
  }, [todo]);
  return { todo, fixNext };
}
