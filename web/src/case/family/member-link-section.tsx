// The relationship in a family member's drawer: a summary with "Edit", or its editor; a link stored
// on the relative's record is edited there, with a note saying so.
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import {
  conditionText,
  keepFilledEndDatesRequired,
  kindSeenFromHere,
  relationshipKindLabel,
  requireEndWhileCurrentPartner,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type RelationshipBundle,
} from '../../records';
import type { RecordHolder } from '../case-types';
import type { FamilyMember } from './family-members';
import type { MemberEditor } from './use-member-editors';

export interface MemberLinkSectionProps {
  member: FamilyMember;
  link: { row: FactRowData; holder: string; reverse: boolean };
  linkHolder: RecordHolder;
  relationshipType: FactTypeDescriptor | null;
  /** The bundle of the person holding the link, for the partners already present. */
  linkBundle: RelationshipBundle | undefined;
  ownerName: string;
  shownRelative: string | null;
  kindName: (kind: string) => string;
  editing: boolean;
  onEdit: () => void;
  editor: MemberEditor;
}

export function MemberLinkSection({
  member,
  link,
  linkHolder,
  relationshipType,
  linkBundle,
  ownerName,
  shownRelative,
  kindName,
  editing,
  onEdit,
  editor,
}: MemberLinkSectionProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  /** The relationship type as this row is edited: an end date once given stays, a second present partner needs one. */
  const linkDescriptor = () => {
    if (!relationshipType || !link) return null;
    const d = keepFilledEndDatesRequired(requireEndWhileCurrentPartner(relationshipType, linkBundle, link.row), link.row, null);
    const [holderName, otherName] = link.reverse ? [shownRelative ?? '—', ownerName] : [ownerName, shownRelative];
    const label = relationshipKindLabel(t, d, holderName, otherName).kind;
    const relabel = (fields: FactField[] | undefined) =>
      fields?.map((f) => (f.key === 'kind' && label ? { ...f, display_name: { en: label, zh: label } } : f));
    return { ...d, create: relabel(d.create), correct: relabel(d.correct) };
  };
  const linkSummary = () => {
    if (!link) return '';
    const kind = conditionText(link.row.fields?.kind);
    const from = conditionText(link.row.fields?.valid_from);
    const to = conditionText(link.row.fields?.valid_to);
    return [kind ? kindName(link.reverse ? kindSeenFromHere(kind) : kind) : '', from || to ? `${from || '…'} – ${to || '…'}` : '']
      .filter(Boolean)
      .join(' · ');
  };

  return (
    <section className="grid gap-2" aria-label={t('applications.familyDrawer.relationship')}>
      <h3 className="text-sm font-semibold">{t('applications.familyDrawer.relationship')}</h3>
      {link.reverse ? (
        <>
          <p className="text-xs text-foreground-secondary">
            {t('applications.familyDrawer.inverseNote', {
              relative: shownRelative ?? member.roleTitle,
              owner: ownerName,
              role: kindName(kindSeenFromHere(conditionText(link.row.fields?.kind))) || member.roleTitle,
            })}
          </p>
          {editor('relationship', 'relationship', link.row, linkHolder, linkDescriptor() ?? undefined)}
        </>
      ) : editing ? (
        editor('relationship', 'relationship', link.row, linkHolder, linkDescriptor() ?? undefined)
      ) : (
        <div className="flex flex-wrap items-center justify-between gap-2 text-sm">
          <span>{linkSummary() || ownerName}</span>
          <Button size="sm" variant="ghost" disabled={locked} onClick={onEdit}>
            {t('persons.detail.edit')}
          </Button>
        </div>
      )}
    </section>
  );
}
