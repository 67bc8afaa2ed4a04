// The family of a participant on their page: one card per family member, the members the case
// only heard "none" for as one line per run of places, and the drawer in which a member's own
// record and the relationship are edited.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useApplicationMutations } from '../../core/data/applications';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import {
  ALIVE_ABSENCE_KIND,
  conditionText,
  InlineFactRowEditor,
  isAliveKind,
  type useInlineFactEditor,
  type FactRowData,
  type FactTypeDescriptor,
} from '../../records';

type InlineFactEditor = ReturnType<typeof useInlineFactEditor>;
import { neededFieldsFor } from '../case-items';
import type { RecordHolder, RequirementEntry } from '../case-types';
import { SelectionSlotCard, clearedRefs } from '../participants/selection-slot-card';
import { FamilyList } from './family-list';
import type { FamilyMember, NoneSummary } from './family-members';

const KNOWN = new Set(['known', 'known_none']);
const IDENTITY_TYPES = ['name', 'birth_date', 'person_sex', 'marital_status', 'occupation', 'citizenship', 'native_name'];
const CONTACT_TYPES = ['residence', 'contact_method'];
const FOLD_AT = 4;

const holderOf = (text: string | null): RecordHolder | null => {
  const [kind, id] = (text ?? '').split(':') as [string, string | undefined];
  return (kind === 'person' || kind === 'employer') && id ? { kind, id } : null;
};
const badgeVariant = (status: string) =>
  KNOWN.has(status) ? 'success' : status === 'invalid' ? 'error' : ('warning' as 'success' | 'error' | 'warning');

export interface FamilySectionProps {
  applicationId: string;
  owner: string;
  members: readonly FamilyMember[];
  noneSummaries: readonly NoneSummary[];
  onCleared: (refs: string[]) => void;
  onAddRelative: (personId: string, place: string | null) => void;
  rowsOf: (holder: string) => readonly FactRowData[];
  descriptor: (factType: string) => FactTypeDescriptor | null;
  personName: (id: string) => string;
  ownerName: string;
  entries: readonly RequirementEntry[];
  /** Opens one of the owner's relationship rows in the fact editor. */
  onOpenRow?: (row: FactRowData) => void;
}

export function FamilySection(props: FamilySectionProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const [drawer, setDrawer] = useState<FamilyMember | null>(null);
  const ownerPerson = holderOf(props.owner)?.kind === 'person' ? holderOf(props.owner)!.id : null;
  const canAdd = !!ownerPerson && (props.members.some((m) => !m.missingRelativeOwnerId) || props.noneSummaries.length > 0);
  const needed = props.members.some((m) => !KNOWN.has(m.status) && !m.optional);
  const relationship = props.descriptor('relationship');
  const shownLinks = new Set(props.members.map((m) => m.relationshipId).filter(Boolean));
  const otherLinks = props.rowsOf(props.owner).filter((r) => r.fact_type === 'relationship' && !shownLinks.has(r.fact_id));
  const { i18n } = useTranslation();
  const kindNameOf = (m: FamilyMember) => {
    const row = m.relationshipId ? props.rowsOf(props.owner).find((r) => r.fact_id === m.relationshipId) : null;
    const kind = conditionText(row?.fields?.kind);
    if (!kind) return null;
    const field = props.descriptor('relationship')?.create?.find((f) => f.key === 'kind');
    return localizedLabel(field?.value_names?.[kind], i18n.language) || kind;
  };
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
            onOpen={() => setDrawer(m)}
            onAddRelative={() => ownerPerson && props.onAddRelative(ownerPerson, m.roleTitle)}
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
      {ownerPerson && relationship && otherLinks.length > 0 && props.onOpenRow && (
        <FamilyList
          personId={ownerPerson}
          rows={otherLinks}
          factRows={(id) => props.rowsOf(`person:${id}`)}
          descriptor={relationship}
          personName={props.personName}
          onOpen={props.onOpenRow}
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
          onClose={() => setDrawer(null)}
        />
      )}
    </section>
  );
}

function NoneSummaryLine({
  summary,
  applicationId,
  onCleared,
}: {
  summary: NoneSummary;
  applicationId: string;
  onCleared: (refs: string[]) => void;
}) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const { clearSelection } = useApplicationMutations(applicationId);
  const [changing, setChanging] = useState(false);
  const first = summary.ordinals[0] ?? 1;
  const last = summary.ordinals[summary.ordinals.length - 1] ?? first;
  if (changing && summary.slots.length)
    return (
      <div className="grid gap-1">
        {summary.slots.map((s) => (
          <SelectionSlotCard key={s.key} applicationId={applicationId} slot={s} onCleared={onCleared} />
        ))}
      </div>
    );
  if (summary.slots.length === 1 && summary.ordinals.length === 1) {
    const slot = summary.slots[0]!;
    const name = first === 1 ? summary.rawTitle.replace(/\s+1$/, '') : summary.rawTitle;
    return (
      <div className="flex flex-wrap items-center justify-between gap-2" data-field-name={summary.anchors[0]}>
        <span>{t('applications.slotNone', { name })}</span>
        <Button
          size="sm"
          variant="ghost"
          disabled={locked || clearSelection.isPending}
          onClick={async () => {
            try {
              const reply = await clearSelection.mutateAsync({ participantId: slot.participantId, slot: slot.slot, ordinal: slot.ordinal });
              toast.success(t('applications.saved'));
              onCleared(clearedRefs(reply));
            } catch (error) {
              showFailureToast(t, error, 'save');
            }
          }}
        >
          {t('applications.changeAnswer')}
        </Button>
      </div>
    );
  }
  const text =
    summary.ordinals.length > 1 && first > 1
      ? t('applications.noneSummaryRange', { stem: summary.stem, from: first, to: last })
      : t('applications.noneSummarySingle', { stem: summary.stem });
  return (
    <div className="flex flex-wrap items-center justify-between gap-2" data-field-name={summary.anchors[0]}>
      <span>{text}</span>
      {summary.slots.length > 0 && (
        <Button size="sm" variant="ghost" disabled={locked} onClick={() => setChanging(true)}>
          {t('applications.changeAnswer')}
        </Button>
      )}
    </div>
  );
}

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
  const { clearSelection } = useApplicationMutations(applicationId);
  const reason = member.issueCodes[0] ? t(`applications.issueCodes.${member.issueCodes[0]}`, { defaultValue: member.issueCodes[0] }) : null;
  const anchor = [member.relationshipGroup, ...member.factGroups, ...member.requirements].find(Boolean)?.items[0]?.anchor;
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
      <div className="flex flex-wrap gap-1">
        {member.missingRelativeOwnerId ? (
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
        {member.selection?.fact_id && member.slotName && (
          <Button
            size="sm"
            variant="ghost"
            disabled={locked || clearSelection.isPending}
            onClick={async () => {
              try {
                const reply = await clearSelection.mutateAsync({
                  participantId: member.slot?.participantId ?? member.selection?.participant_id ?? 'application',
                  slot: member.slotName!,
                  ordinal: member.slotOrdinal ?? 1,
                });
                toast.success(t('applications.saved'));
                onCleared(clearedRefs(reply));
              } catch (error) {
                showFailureToast(t, error, 'save');
              }
            }}
          >
            {t('applications.clearSelection')}
          </Button>
        )}
      </div>
    </section>
  );
}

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

/** A member's own record, edited in place: identity, life, address and contact, other records. */
export function FamilyMemberDrawer({ member, relativeName, ownerName, rowsOf, descriptor, entries, onClose }: FamilyMemberDrawerProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const holder = holderOf(member.relativeEntity);
  const rows = holder ? rowsOf(member.relativeEntity!) : [];
  const editors = useRef(new Map<string, InlineFactEditor>());
  const [problems, setProblems] = useState<ReadonlySet<string>>(new Set());
  const [drafts, setDrafts] = useState<string[]>([]);
  const [showOther, setShowOther] = useState(false);
  const [confirmLiving, setConfirmLiving] = useState<FactRowData | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const mutations = useFactMutations((holder ?? { kind: 'person', id: '' }) as FactHolder);
  const ownerHolder = holderOf(member.ownerEntity);
  const ownerMutations = useFactMutations((ownerHolder ?? { kind: 'person', id: '' }) as FactHolder);
  const relationshipRow =
    (member.relationshipId &&
      rowsOf(member.ownerEntity).find((r) => r.fact_type === 'relationship' && r.fact_id === member.relationshipId)) ||
    null;
  const canDelete = !!relationshipRow && !!ownerHolder && descriptor('relationship')?.deletable !== false;
  if (!holder) return null;

  const neededTypes = new Set(member.factGroups.map((c) => c.factType));
  const identity = IDENTITY_TYPES.filter((type) => neededTypes.has(type) || rows.some((r) => r.fact_type === type));
  const death = rows.find((r) => r.fact_type === 'death') ?? null;
  const living = rows.find((r) => r.fact_type === 'fact_absence' && isAliveKind(conditionText(r.fields?.kind))) ?? null;
  const contactRows = rows.filter((r) => CONTACT_TYPES.includes(r.fact_type));
  const other = rows.filter((r) => ![...IDENTITY_TYPES, ...CONTACT_TYPES, 'death', 'fact_absence', 'relationship'].includes(r.fact_type));
  const typeName = (type: string) => localizedLabel(descriptor(type)?.display_name, i18n.language) || type;

  const editor = (key: string, type: string, row: FactRowData | null) => {
    const d = descriptor(type);
    if (!d) return null;
    return (
      <div key={key} className="grid gap-1">
        <h4 className="text-xs font-medium text-foreground-secondary">{typeName(type)}</h4>
        <InlineFactRowEditor
          holder={holder as FactHolder}
          descriptor={d}
          row={row}
          needed={new Set(neededFieldsFor(entries, holder, type, row?.fact_id ?? null))}
          editorRef={(e) => editors.current.set(key, e)}
          onReport={(report) =>
            setProblems((s) => {
              const bad = report.status === 'error' || report.hasConflict;
              if (bad === s.has(key)) return s;
              const next = new Set(s);
              if (bad) next.add(key);
              else next.delete(key);
              return next;
            })
          }
        />
      </div>
    );
  };

  const done = async () => {
    const results = await Promise.all([...editors.current.values()].map((e) => e.flushNow()));
    if (results.every((r) => r !== false) && problems.size === 0) onClose();
  };
  const recordLiving = async () => {
    try {
      if (death) await mutations.remove.mutateAsync({ factType: 'death', factId: death.fact_id, revision: death.revision, row: death });
      await mutations.add.mutateAsync({ factType: 'fact_absence', values: { kind: ALIVE_ABSENCE_KIND } });
      toast.success(t('applications.saved'));
    } catch (error) {
      showFailureToast(t, error, 'save');
      throw error;
    }
  };
  const recordDeceased = async () => {
    try {
      if (living)
        await mutations.remove.mutateAsync({ factType: 'fact_absence', factId: living.fact_id, revision: living.revision, row: living });
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  const title = relativeName && relativeName !== '—' ? `${member.roleTitle} · ${relativeName}` : member.roleTitle;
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
          </div>
        </DialogHeader>
        {member.relationshipId && (
          <section className="grid gap-1">
            <h3 className="text-sm font-semibold">{t('applications.familyDrawer.relationship')}</h3>
            <p className="text-xs text-foreground-secondary">{ownerName}</p>
            {canDelete && (
              <div>
                <Button size="sm" variant="ghost" disabled={locked} onClick={() => setConfirmDelete(true)}>
                  {t('applications.familyDrawer.deleteRelationship')}
                </Button>
              </div>
            )}
          </section>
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
              onClick={() => (death ? setConfirmLiving(death) : void recordLiving())}
            >
              {t('applications.life.living')}
            </Button>
            <Button
              size="sm"
              role="radio"
              aria-checked={deceased}
              variant={deceased ? 'primary' : 'outline'}
              disabled={locked}
              onClick={() => void recordDeceased()}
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
        <ConfirmDialog
          open={confirmDelete}
          onOpenChange={(o) => !o && setConfirmDelete(false)}
          title={t('persons.detail.deleteTitle', { type: typeName('relationship') })}
          description={t('persons.detail.deleteBody')}
          confirmText={t('common.delete')}
          variant="destructive"
          onConfirm={async () => {
            if (!relationshipRow) return;
            try {
              await ownerMutations.remove.mutateAsync({
                factType: 'relationship',
                factId: relationshipRow.fact_id,
                revision: relationshipRow.revision,
                row: relationshipRow,
              });
              toast.success(t('applications.saved'));
              setConfirmDelete(false);
              onClose();
            } catch (error) {
              showFailureToast(t, error, 'delete');
            }
          }}
        />
        <ConfirmDialog
          open={!!confirmLiving}
          onOpenChange={(o) => !o && setConfirmLiving(null)}
          title={t('persons.detail.deleteTitle', { type: typeName('death') })}
          description={t('persons.detail.deleteBody')}
          confirmText={t('common.delete')}
          variant="destructive"
          onConfirm={async () => {
            await recordLiving();
            setConfirmLiving(null);
          }}
        />
      </DialogContent>
    </Dialog>
  );
}
