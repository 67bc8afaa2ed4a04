// The family of a participant on their page: one card per family member, the members the case
// only heard "none" for as one line per run of places, and the drawer in which a member's own
// record and the relationship are edited.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { usePersonApplications } from '../../core/data/applications';
import { useApplicationMutations } from '../api/case-operations';
import { useFactMutations, usePersonBundle, usePersonBundles, type FactHolder } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { bundleDisplayName } from '../../design/display-names';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import {
  ALIVE_ABSENCE_KIND,
  conditionText,
  FactDeleteQuestion,
  InlineFactRowEditor,
  inverseRelationshipRows,
  isAliveKind,
  keepFilledEndDatesRequired,
  kindSeenFromHere,
  personRefValue,
  relationshipKindLabel,
  requireEndWhileCurrentPartner,
  type useInlineFactEditor,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type RelationshipBundle,
  valueNameOf,
} from '../../records';

type InlineFactEditor = ReturnType<typeof useInlineFactEditor>;
import { holderOf, issueText, neededFieldsFor, otherOpenCases } from '../case-items';
import type { Issue, NewRowRule, RecordHolder, RequirementEntry } from '../case-types';
import { SelectionSlotCard, saveChoice } from '../participants/selection-slot-card';
import { FamilyList } from './family-list';
import type { FamilyMember, NoneSummary } from './family-members';

const KNOWN = new Set(['known', 'known_none']);
const IDENTITY_TYPES = ['name', 'birth_date', 'person_sex', 'marital_status', 'occupation', 'citizenship', 'native_name'];
const CONTACT_TYPES = ['residence', 'contact_method'];
const FOLD_AT = 4;

const badgeVariant = (status: string) =>
  KNOWN.has(status) ? 'success' : status === 'invalid' ? 'error' : ('warning' as 'success' | 'error' | 'warning');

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

const NO_ISSUES: readonly Issue[] = [];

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

  // Every family link of the owner on file: their own rows, and those stored on the other person
  // (read from the owner's side). The list shows those no card shows, and those with a problem.
  const ownerBundle = usePersonBundle(ownerPerson);
  const issues = props.issues ?? NO_ISSUES;
  const links = [
    ...props.rowsOf(props.owner).filter((r) => r.fact_type === 'relationship'),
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
  const shownLinks = new Set(props.members.map((m) => m.relationshipId).filter(Boolean));
  const listed = links.filter((r) => !shownLinks.has(r.fact_id) || !!problems[r.fact_id]);
  const others = usePersonBundles([...new Set(listed.map((r) => personRefValue(r, relationship)).filter((id): id is string => !!id))]);
  const otherRows = (id: string) => ((others.get(id)?.fact_rows as FactRowData[] | undefined) ?? []).filter(Boolean);
  const otherName = (id: string) => {
    const bundle = others.get(id) as Parameters<typeof bundleDisplayName>[0] | undefined;
    return bundle ? bundleDisplayName(bundle) : props.personName(id);
  };
  const openLink = (row: FactRowData) => {
    if (!props.onOpenRow || !ownerPerson) return;
    const other = personRefValue(row, relationship);
    if (!row.inverse) return props.onOpenRow(row, { kind: 'person', id: ownerPerson });
    // A reverse link is edited on the record that holds it, as it is stored there.
    const stored = other ? otherRows(other).find((r) => r.fact_id === row.fact_id) : null;
    if (other && stored) props.onOpenRow(stored, { kind: 'person', id: other });
  };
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
          onClick={() =>
            void saveChoice(
              t,
              () => clearSelection.mutateAsync({ participantId: slot.participantId, slot: slot.slot, ordinal: slot.ordinal }),
              onCleared,
            )
          }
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

/** Takes back the record chosen for a member's place, so that another can be chosen. */
function useClearMemberChoice(applicationId: string, member: FamilyMember, onCleared: (refs: string[]) => void) {
  const { t } = useTranslation();
  const { clearSelection } = useApplicationMutations(applicationId);
  const chosen = !!member.selection?.fact_id && !!member.slotName;
  const clear = () =>
    saveChoice(
      t,
      () =>
        clearSelection.mutateAsync({
          participantId: member.slot?.participantId ?? member.selection?.participant_id ?? 'application',
          slot: member.slotName!,
          ordinal: member.slotOrdinal ?? 1,
        }),
      onCleared,
    );
  return { chosen, clear, pending: clearSelection.isPending };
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

/** The relationship row of a member: the owner's own, or the reverse link stored on the relative's record. */
export function memberRelationship(
  member: Pick<FamilyMember, 'relationshipId' | 'ownerEntity' | 'relativeEntity'>,
  rowsOf: (holder: string) => readonly FactRowData[],
): { row: FactRowData; holder: string; reverse: boolean } | null {
  if (!member.relationshipId) return null;
  const find = (holder: string) => rowsOf(holder).find((r) => r.fact_type === 'relationship' && r.fact_id === member.relationshipId);
  const own = find(member.ownerEntity);
  if (own) return { row: own, holder: member.ownerEntity, reverse: false };
  const reverse = member.relativeEntity ? find(member.relativeEntity) : undefined;
  return reverse ? { row: reverse, holder: member.relativeEntity!, reverse: true } : null;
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
  const editors = useRef(new Map<string, InlineFactEditor>());
  const [problems, setProblems] = useState<ReadonlySet<string>>(new Set());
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
  if (!holder) return null;

  const neededTypes = new Set(member.factGroups.map((c) => c.factType));
  const identity = IDENTITY_TYPES.filter((type) => neededTypes.has(type) || rows.some((r) => r.fact_type === type));
  const death = rows.find((r) => r.fact_type === 'death') ?? null;
  const living = rows.find((r) => r.fact_type === 'fact_absence' && isAliveKind(conditionText(r.fields?.kind))) ?? null;
  const contactRows = rows.filter((r) => CONTACT_TYPES.includes(r.fact_type));
  const other = rows.filter((r) => ![...IDENTITY_TYPES, ...CONTACT_TYPES, 'death', 'fact_absence', 'relationship'].includes(r.fact_type));
  const typeName = (type: string) => localizedLabel(descriptor(type)?.display_name, i18n.language) || type;
  const shownRelative = relativeName && relativeName !== '—' ? relativeName : null;
  const kindName = (kind: string) => valueNameOf(relationshipType, 'kind', kind, i18n.language) ?? kind;

  const editor = (key: string, type: string, row: FactRowData | null, on: RecordHolder = holder, given?: FactTypeDescriptor) => {
    const d = given ?? descriptor(type);
    if (!d) return null;
    return (
      <div key={key} className="grid gap-1">
        <h4 className="text-xs font-medium text-foreground-secondary">{typeName(type)}</h4>
        <InlineFactRowEditor
          holder={on as FactHolder}
          descriptor={d}
          row={row}
          needed={new Set(neededFieldsFor(entries, on, type, row?.fact_id ?? null))}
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

  /** The relationship type as this row is edited: an end date once given stays, a second present partner needs one. */
  const linkDescriptor = () => {
    if (!relationshipType || !link) return null;
    const d = keepFilledEndDatesRequired(
      requireEndWhileCurrentPartner(relationshipType, linkBundle.data as RelationshipBundle | undefined, link.row),
      link.row,
      null,
    );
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

  const done = async () => {
    const results = await Promise.all([...editors.current.values()].map((e) => e.flushNow()));
    if (results.every((r) => r !== false) && problems.size === 0) onClose();
  };
  /** Records "living"; a death on file is asked about and deleted first. */
  const recordLiving = async () => {
    try {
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
            ) : editLink ? (
              editor('relationship', 'relationship', link.row, linkHolder, linkDescriptor() ?? undefined)
            ) : (
              <div className="flex flex-wrap items-center justify-between gap-2 text-sm">
                <span>{linkSummary() || ownerName}</span>
                <Button size="sm" variant="ghost" disabled={locked} onClick={() => setEditLink(true)}>
                  {t('persons.detail.edit')}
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
              void recordLiving().catch(() => {});
            }}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}
