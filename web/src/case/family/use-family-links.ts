// The family links of a participant on file: their own relationship rows and those stored on the
// other person (read from the owner's side), the issues naming them, and the records they lead to.
import { useTranslation } from 'react-i18next';
import { usePersonBundle, usePersonBundles } from '../../core/data/records';
import { bundleDisplayName } from '../../design/display-names';
import {
  conditionText,
  inverseRelationshipRows,
  kindSeenFromHere,
  personRefValue,
  type FactRowData,
  type FactTypeDescriptor,
  type RelationshipBundle,
} from '../../records';
import { issueText } from '../case-items';
import type { Issue, RecordHolder } from '../case-types';
import type { FamilyMember } from './family-members';

const NO_ISSUES: readonly Issue[] = [];

export interface FamilyLinksOptions {
  owner: string;
  ownerPerson: string | null;
  members: readonly FamilyMember[];
  issues?: readonly Issue[];
  relationship: FactTypeDescriptor | null;
  rowsOf: (holder: string) => readonly FactRowData[];
  personName: (id: string) => string;
  onOpenRow?: (row: FactRowData, holder: RecordHolder) => void;
}

/** The links no member card shows, or that have a problem, with what "Other family members" needs to show them. */
export function useFamilyLinks({
  owner,
  ownerPerson,
  members,
  issues: given,
  relationship,
  rowsOf,
  personName,
  onOpenRow,
}: FamilyLinksOptions) {
  const { t, i18n } = useTranslation();
  // Every family link of the owner on file: their own rows, and those stored on the other person
  // (read from the owner's side). The list shows those no card shows, and those with a problem.
  const ownerBundle = usePersonBundle(ownerPerson);
  const issues = given ?? NO_ISSUES;
  const links = [
    ...rowsOf(owner).filter((r) => r.fact_type === 'relationship'),
    ...inverseRelationshipRows(ownerBundle.data as RelationshipBundle | undefined, relationship).map((r) => ({
      ...r,
      inverse: true,
      fields: { ...r.fields, kind: kindSeenFromHere(conditionText(r.fields?.kind)) },
    })),
  ];
  const problems: Record<string, string> = {};
  for (const issue of issues)
    for (const id of issue.fact_ids ?? [])
      if (!problems[id] && links.some((r) => r.fact_id === id)) problems[id] = issueText(t, issue, i18n.language) ?? issue.code;
  const shownLinks = new Set(members.map((m) => m.relationshipId).filter(Boolean));
  const listed = links.filter((r) => !shownLinks.has(r.fact_id) || !!problems[r.fact_id]);
  const others = usePersonBundles([...new Set(listed.map((r) => personRefValue(r, relationship)).filter((id): id is string => !!id))]);
  const otherRows = (id: string) => ((others.get(id)?.fact_rows as FactRowData[] | undefined) ?? []).filter(Boolean);
  const otherName = (id: string) => {
    const bundle = others.get(id) as Parameters<typeof bundleDisplayName>[0] | undefined;
    return bundle ? bundleDisplayName(bundle) : personName(id);
  };
  const openLink = (row: FactRowData) => {
    if (!onOpenRow || !ownerPerson) return;
    const other = personRefValue(row, relationship);
    if (!row.inverse) return onOpenRow(row, { kind: 'person', id: ownerPerson });
    // A reverse link is edited on the record that holds it, as it is stored there.
    const stored = other ? otherRows(other).find((r) => r.fact_id === row.fact_id) : null;
    if (other && stored) onOpenRow(stored, { kind: 'person', id: other });
  };
  return { listed, problems, otherRows, otherName, openLink };
}
