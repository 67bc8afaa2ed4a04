// The family of a participant on their page: one card per family member, the members the case
// only heard "none" for as one line per run of places, and the drawer in which a member's own
// record and the relationship are edited.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { conditionText, kindSeenFromHere, valueNameOf, type FactRowData, type FactTypeDescriptor } from '../../records';
import { holderOf } from '../case-items';
import type { Issue, NewRowRule, RecordHolder, RequirementEntry } from '../case-types';
import { FamilyList } from './family-list';
import { FamilyMemberCard } from './family-member-card';
import { FamilyMemberDrawer } from './family-member-drawer';
import type { FamilyMember, NoneSummary } from './family-members';
import { memberRelationship } from './member-relationship';
import { KNOWN } from './member-status';
import { NoneSummaryLine } from './none-summary-line';
import { useFamilyLinks } from './use-family-links';

export interface FamilySectionProps {
  applicationId: string;
  owner: string;
  members: readonly FamilyMember[];
  noneSummaries: readonly NoneSummary[];
  onCleared: (refs: string[]) => void;
  /** Adds a relative to the person: at a place of the case, with the case's rule for the new relationship. */
  onAddRelative: (personId: string, place: string | null, newRow?: NewRowRule | null) => void;
  rowsOf: (holder: string) => readonly FactRowData[];
  descriptor: (factType: string) => FactTypeDescriptor | null;
  personName: (id: string) => string;
  ownerName: string;
  entries: readonly RequirementEntry[];
  /** The case's issues: those naming a family link are shown on it in "Other family members". */
  issues?: readonly Issue[];
  /** Opens a relationship row in the fact editor, on the record that holds it. */
  onOpenRow?: (row: FactRowData, holder: RecordHolder) => void;
  /** Opens another person's birth date in the fact editor. */
  onEditBirthDate?: (personId: string, row: FactRowData | null, name: string) => void;
}

export function FamilySection(props: FamilySectionProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const [drawerKey, setDrawerKey] = useState<string | null>(null);
  const ownerPerson = holderOf(props.owner)?.kind === 'person' ? holderOf(props.owner)!.id : null;
  const canAdd = !!ownerPerson && (props.members.some((m) => !m.missingRelativeOwnerId) || props.noneSummaries.length > 0);
  const needed = props.members.some((m) => !KNOWN.has(m.status) && !m.optional);
  const relationship = props.descriptor('relationship');
  const kindName = (kind: string) => valueNameOf(relationship, 'kind', kind, i18n.language) ?? kind;
  const kindNameOf = (m: FamilyMember) => {
    const link = memberRelationship(m, props.rowsOf);
    const kind = conditionText(link?.row.fields?.kind);
    if (!kind) return null;
    return kindName(link!.reverse ? kindSeenFromHere(kind) : kind);
  };

  const { listed, problems, otherRows, otherName, openLink } = useFamilyLinks({
    owner: props.owner,
    ownerPerson,
    members: props.members,
    issues: props.issues,
    relationship,
    rowsOf: props.rowsOf,
    personName: props.personName,
    onOpenRow: props.onOpenRow,
  });
  const drawer = drawerKey ? (props.members.find((m) => m.memberKey === drawerKey) ?? null) : null;

  return (
    <section className="grid gap-2" aria-label={t('sections.family', { defaultValue: 'Family' })} data-testid="family-section">
      <div className="flex flex-wrap items-center justify-between gap-2">
        {needed ? <span className="text-xs text-foreground-secondary">{t('applications.neededForCase')}</span> : <span />}
        {canAdd && (
          <Button size="sm" variant="secondary" disabled={locked} onClick={() => props.onAddRelative(ownerPerson!, null)}>
            {t('applications.addFamilyMember')}
          </Button>
        )}
      </div>
      <div className="grid gap-2 sm:grid-cols-2">
        {props.members.map((m) => (
          <FamilyMemberCard
            key={m.memberKey}
            member={m}
            applicationId={props.applicationId}
            relativeName={m.relativeEntity ? props.personName(holderOf(m.relativeEntity)!.id) : null}
            kindName={kindNameOf(m)}
            onOpen={() => setDrawerKey(m.memberKey)}
            onAddRelative={() =>
              ownerPerson && props.onAddRelative(ownerPerson, m.roleTitle, m.requirements.find((c) => c.newRow)?.newRow ?? null)
            }
            onCleared={props.onCleared}
          />
        ))}
      </div>
      {props.noneSummaries.length > 0 && (
        <div className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm">
          {props.noneSummaries.map((s) => (
            <NoneSummaryLine key={s.key} summary={s} applicationId={props.applicationId} onCleared={props.onCleared} />
          ))}
        </div>
      )}
      {ownerPerson && relationship && listed.length > 0 && props.onOpenRow && (
        <FamilyList
          personId={ownerPerson}
          rows={listed}
          factRows={otherRows}
          problems={problems}
          descriptor={relationship}
          personName={otherName}
          onOpen={openLink}
          onEditBirthDate={
            props.onEditBirthDate &&
            ((id) => props.onEditBirthDate!(id, otherRows(id).find((r) => r.fact_type === 'birth_date') ?? null, otherName(id)))
          }
        />
      )}
      {drawer && (
        <FamilyMemberDrawer
          member={drawer}
          relativeName={drawer.relativeEntity ? props.personName(holderOf(drawer.relativeEntity)!.id) : null}
          ownerName={props.ownerName}
          rowsOf={props.rowsOf}
          descriptor={props.descriptor}
          entries={props.entries}
          applicationId={props.applicationId}
          onCleared={props.onCleared}
          onClose={() => setDrawerKey(null)}
        />
      )}
    </section>
  );
}
