// The gaps in the histories the case reads (work, study and activities of each participant with a
// person), as entries of the to-do list with "+ Fill gap".
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonBundles } from '../../core/data/records';
import { factItemKey, gapItemKey, gapKey, historyRowKinds } from '../case-items';
import type { Participant, RequirementEntry } from '../case-types';
import { presenceGaps } from '../family/history-dates';
import type { TodoGap } from '../todo/case-todo-list';

export function useHistoryGaps(args: {
  participants: readonly Participant[];
  items: readonly RequirementEntry[] | null | undefined;
  roleLabel: (role: string) => string;
  /** Opens the gap: the step of the history (whose item has `itemAnchor`), then the gap itself. */
  openGap: (itemAnchor: string, anchor: string) => Promise<void>;
}): TodoGap[] {
  const { t } = useTranslation();
  const { participants, roleLabel, openGap } = args;
  const requirements = { items: args.items };
  const historyOwners = useMemo(
    () =>
      participants.flatMap((p) => {
        const item = (requirements?.items ?? []).find(
          (e) =>
            e.item.kind === 'fact' &&
            e.item.participant_id === p.participant_id &&
            !e.item.relative &&
            e.status !== 'inactive' &&
            (historyRowKinds as readonly string[]).includes(e.item.fact_type ?? ''),
        );
        return item && p.person_id
          ? [{ participant: p, personId: p.person_id, itemAnchor: factItemKey(p.participant_id, item.item.fact ?? '') }]
          : [];
      }),
    [participants, requirements?.items],
  );
  const historyBundles = usePersonBundles(useMemo(() => historyOwners.map((o) => o.personId), [historyOwners]));
  const historyGaps = historyOwners.flatMap((o) => {
    const rows = (
      (historyBundles.get(o.personId)?.fact_rows as { fact_type?: string; fields?: Record<string, unknown> }[] | undefined) ?? []
    ).filter((r) => (historyRowKinds as readonly string[]).includes(r.fact_type ?? ''));
    const gaps = presenceGaps(
      rows.map((r) => ({ from: String(r.fields?.valid_from ?? ''), to: r.fields?.valid_to ? String(r.fields.valid_to) : null })),
      new Date().toISOString().slice(0, 10),
    );
    const base = gapKey(o.participant.participant_id, 'history');
    return gaps.map((g, i) => ({
      ...g,
      anchor: i === 0 ? base : gapItemKey(base, i + 1),
      itemAnchor: o.itemAnchor,
      name: o.participant.display_name ?? roleLabel(o.participant.role),
    }));
  });
  return historyGaps.map((g) => ({
    key: g.anchor,
    label: `${g.name} · ${t('applications.history.gap')}`,
    detail: `${g.from} – ${g.to}`,
    onOpen: () => void openGap(g.itemAnchor, g.anchor),
  }));
}
