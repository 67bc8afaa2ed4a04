// A family member's own record in a drawer, edited in place: the relationship, identity, life,
// address and contact, and the other records.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonApplications } from '../../core/data/applications';
import { useFactMutations, usePersonBundle, type FactHolder } from '../../core/data/records';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import {
  conditionText,
  FactDeleteQuestion,
  isAliveKind,
  type FactRowData,
  type FactTypeDescriptor,
  type RelationshipBundle,
  valueNameOf,
} from '../../records';
import { holderOf, otherOpenCases } from '../case-items';
import type { RequirementEntry } from '../case-types';
import type { FamilyMember } from './family-members';
import { MemberLinkSection } from './member-link-section';
import { memberRelationship } from './member-relationship';
import { badgeVariant } from './member-status';
import { useClearMemberChoice } from './use-clear-member-choice';
import { useMemberEditors } from './use-member-editors';
import { useMemberLife } from './use-member-life';

const IDENTITY_TYPES = ['name', 'birth_date', 'person_sex', 'marital_status', 'occupation', 'citizenship', 'native_name'];
const CONTACT_TYPES = ['residence', 'contact_method'];
const FOLD_AT = 4;

export interface FamilyMemberDrawerProps {
  member: FamilyMember;
  relativeName: string | null;
  ownerName: string;
  rowsOf: (holder: string) => readonly FactRowData[];
  descriptor: (factType: string) => FactTypeDescriptor | null;
  entries: readonly RequirementEntry[];
  applicationId: string;
  onCleared: (refs: string[]) => void;
  onClose: () => void;
}

/** A member's own record, edited in place: the relationship, identity, life, address and contact, other records. */
export function FamilyMemberDrawer({
  member,
  relativeName,
  ownerName,
  rowsOf,
  descriptor,
  entries,
  applicationId,
  onCleared,
  onClose,
}: FamilyMemberDrawerProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const holder = holderOf(member.relativeEntity);
  const rows = holder ? rowsOf(member.relativeEntity!) : [];
  const [drafts, setDrafts] = useState<string[]>([]);
  const [showOther, setShowOther] = useState(false);
  const [editLink, setEditLink] = useState(false);
  const [confirmLiving, setConfirmLiving] = useState<FactRowData | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const mutations = useFactMutations((holder ?? { kind: 'person', id: '' }) as FactHolder);
  const link = memberRelationship(member, rowsOf);
  const linkHolder = holderOf(link?.holder ?? null);
  const linkMutations = useFactMutations((linkHolder ?? { kind: 'person', id: '' }) as FactHolder);
  const linkBundle = usePersonBundle(linkHolder?.kind === 'person' ? linkHolder.id : null);
  const choice = useClearMemberChoice(applicationId, member, onCleared);
  const cases = usePersonApplications(holder?.kind === 'person' ? holder.id : null);
  const otherCases = otherOpenCases(cases.data as { id?: unknown; status?: unknown }[] | undefined, applicationId);
  const relationshipType = descriptor('relationship');
  const canDelete = !!link && !!linkHolder && relationshipType?.deletable !== false;
  const typeName = (type: string) => localizedLabel(descriptor(type)?.display_name, i18n.language) || type;
  const { editor, problems, flushAll } = useMemberEditors({ holder, entries, descriptor, typeName });
  const life = useMemberLife(mutations);
  if (!holder) return null;

  const neededTypes = new Set(member.factGroups.map((c) => c.factType));
  const identity = IDENTITY_TYPES.filter((type) => neededTypes.has(type) || rows.some((r) => r.fact_type === type));
  const death = rows.find((r) => r.fact_type === 'death') ?? null;
  const living = rows.find((r) => r.fact_type === 'fact_absence' && isAliveKind(conditionText(r.fields?.kind))) ?? null;
  const contactRows = rows.filter((r) => CONTACT_TYPES.includes(r.fact_type));
  const other = rows.filter((r) => ![...IDENTITY_TYPES, ...CONTACT_TYPES, 'death', 'fact_absence', 'relationship'].includes(r.fact_type));
  const shownRelative = relativeName && relativeName !== '—' ? relativeName : null;
  const kindName = (kind: string) => valueNameOf(relationshipType, 'kind', kind, i18n.language) ?? kind;

  const done = async () => {
    if (await flushAll()) onClose();
  };
  const title = shownRelative ? `${member.roleTitle} · ${shownRelative}` : member.roleTitle;
  const deceased = !!death && !living;

  return (
    <Dialog open onOpenChange={(open) => !open && void done()}>
      <DialogContent aria-describedby={undefined} className="max-h-[90vh] overflow-y-auto sm:max-w-2xl" data-testid="family-drawer">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant={badgeVariant(member.status)}>
              {t(`applications.itemStatus.${member.status}`, { defaultValue: member.status })}
            </Badge>
            {problems.size > 0 && <span className="text-xs text-error-600">{t('applications.familyDrawer.saveError')}</span>}
            {otherCases > 0 && (
              <span className="text-xs text-foreground-secondary">{t('applications.sharedRecord', { count: otherCases })}</span>
            )}
          </div>
        </DialogHeader>
        {(choice.chosen || canDelete) && (
          <div className="flex flex-wrap gap-2">
            {choice.chosen && (
              <Button
                size="sm"
                variant="outline"
                disabled={locked || choice.pending}
                onClick={async () => {
                  if (await choice.clear()) onClose();
                }}
              >
                {t('applications.familyDrawer.changePerson')}
              </Button>
            )}
            {canDelete && (
              <Button size="sm" variant="ghost" disabled={locked} onClick={() => setConfirmDelete(true)}>
                {t('applications.familyDrawer.deleteRelationship')}
              </Button>
            )}
          </div>
        )}
        {link && linkHolder && (
          <MemberLinkSection
            member={member}
            link={link}
            linkHolder={linkHolder}
            relationshipType={relationshipType}
            linkBundle={linkBundle.data as RelationshipBundle | undefined}
            ownerName={ownerName}
            shownRelative={shownRelative}
            kindName={kindName}
            editing={editLink}
            onEdit={() => setEditLink(true)}
            editor={editor}
          />
        )}
        {identity.length > 0 && (
          <section className="grid gap-2">
            <h3 className="text-sm font-semibold">{t('applications.familyDrawer.identity')}</h3>
            {identity.map((type) => editor(`identity/${type}`, type, rows.find((r) => r.fact_type === type) ?? null))}
          </section>
        )}
        <section className="grid gap-2">
          <h3 className="text-sm font-semibold">{t('applications.familyDrawer.life')}</h3>
          <div className="flex gap-2" role="radiogroup" aria-label={t('applications.familyDrawer.life')}>
            <Button
              size="sm"
              role="radio"
              aria-checked={!!living}
              variant={living ? 'primary' : 'outline'}
              disabled={locked || !!living}
              onClick={() => (death ? setConfirmLiving(death) : void life.recordLiving())}
            >
              {t('applications.life.living')}
            </Button>
            <Button
              size="sm"
              role="radio"
              aria-checked={deceased}
              variant={deceased ? 'primary' : 'outline'}
              disabled={locked}
              onClick={() => void life.recordDeceased(living)}
            >
              {typeName('death')}
            </Button>
          </div>
          {(deceased || (!living && member.deathGroup)) && editor('death', 'death', death)}
        </section>
        <section className="grid gap-2">
          <h3 className="text-sm font-semibold">{t('applications.familyDrawer.addressContact')}</h3>
          {contactRows.map((r) => editor(`row/${r.fact_id}`, r.fact_type, r))}
          {drafts.map((type, i) => editor(`draft/${i}/${type}`, type, null))}
          <div className="flex gap-2">
            <Button size="sm" variant="ghost" disabled={locked} onClick={() => setDrafts((d) => [...d, 'residence'])}>
              {t('applications.familyDrawer.addAddress')}
            </Button>
            <Button size="sm" variant="ghost" disabled={locked} onClick={() => setDrafts((d) => [...d, 'contact_method'])}>
              {t('applications.familyDrawer.addContact')}
            </Button>
          </div>
        </section>
        {other.length > 0 && (
          <section className="grid gap-2">
            <h3 className="text-sm font-semibold">{t('applications.familyDrawer.otherRecords')}</h3>
            {other.length >= FOLD_AT && (
              <Button size="sm" variant="ghost" onClick={() => setShowOther((s) => !s)}>
                {showOther
                  ? t('applications.familyDrawer.hideOtherRecords')
                  : t('applications.familyDrawer.showOtherRecords', { count: other.length })}
              </Button>
            )}
            {(other.length < FOLD_AT || showOther) && other.map((r) => editor(`row/${r.fact_id}`, r.fact_type, r))}
          </section>
        )}
        <DialogFooter>
          <Button onClick={() => void done()}>{t('applications.familyDrawer.done')}</Button>
        </DialogFooter>
        {confirmDelete && link && relationshipType && (
          <FactDeleteQuestion
            row={link.row}
            descriptor={relationshipType}
            remove={linkMutations.remove}
            onOpenChange={(o) => !o && setConfirmDelete(false)}
            onDeleted={() => {
              setConfirmDelete(false);
              onClose();
            }}
          />
        )}
        {confirmLiving && descriptor('death') && (
          <FactDeleteQuestion
            row={confirmLiving}
            descriptor={descriptor('death')!}
            remove={mutations.remove}
            onOpenChange={(o) => !o && setConfirmLiving(null)}
            onDeleted={() => {
              setConfirmLiving(null);
              void life.recordLiving().catch(() => {});
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}
