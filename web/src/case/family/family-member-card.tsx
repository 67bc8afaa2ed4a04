import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { SelectionSlotCard } from '../participants/selection-slot-card';
import type { FamilyMember } from './family-members';
import { badgeVariant, KNOWN } from './member-status';
import { useClearMemberChoice } from './use-clear-member-choice';

export interface FamilyMemberCardProps {
  member: FamilyMember;
  applicationId: string;
  relativeName: string | null;
  /** The name of the relationship's kind ("Mother"), when recorded. */
  kindName?: string | null;
  onOpen: () => void;
  onAddRelative: () => void;
  onCleared: (refs: string[]) => void;
}

export function FamilyMemberCard({
  member,
  applicationId,
  relativeName,
  kindName,
  onOpen,
  onAddRelative,
  onCleared,
}: FamilyMemberCardProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const choice = useClearMemberChoice(applicationId, member, onCleared);
  const reason = member.issueCodes[0] ? t(`applications.issueCodes.${member.issueCodes[0]}`, { defaultValue: member.issueCodes[0] }) : null;
  const anchor = [member.relationshipGroup, ...member.factGroups, ...member.requirements].find(Boolean)?.items[0]?.anchor;
  // A place with several candidates waits for the representative's choice before anyone is added.
  const choosing = !!member.slot && !member.relativeEntity;
  return (
    <section
      aria-label={member.roleTitle}
      data-field-name={anchor}
      className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm"
      data-testid="family-member"
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="min-w-0 font-medium">{member.roleTitle}</h3>
        <Badge variant={badgeVariant(member.status)}>
          {t(`applications.itemStatus.${member.status}`, { defaultValue: member.status })}
        </Badge>
      </div>
      <p className="wrap-anywhere">
        {relativeName && relativeName !== '—' ? relativeName : t('applications.notRecorded')}
        {kindName && <span className="text-foreground-secondary"> · {kindName}</span>}
      </p>
      {reason && <p className="text-xs text-warning-600">{reason}</p>}
      {member.slot && <SelectionSlotCard applicationId={applicationId} slot={member.slot} onCleared={onCleared} />}
      <div className="flex flex-wrap gap-1">
        {member.missingRelativeOwnerId && !choosing ? (
          <Button size="sm" variant="primary" disabled={locked} onClick={onAddRelative}>
            {t('applications.addFamilyMember')}
          </Button>
        ) : (
          member.relativeEntity && (
            <Button size="sm" variant={KNOWN.has(member.status) ? 'secondary' : 'primary'} disabled={locked} onClick={onOpen}>
              {t('applications.editRecord')}
            </Button>
          )
        )}
        {choice.chosen && (
          <Button size="sm" variant="ghost" disabled={locked || choice.pending} onClick={() => void choice.clear()}>
            {t('applications.clearSelection')}
          </Button>
        )}
      </div>
    </section>
  );
}
