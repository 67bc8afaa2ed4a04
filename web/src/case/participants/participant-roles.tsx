// Who holds each role of a case's template: shown and edited before the case exists (the new-case
// page) and afterwards (the case page).
import { AlertTriangle } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useParticipantCandidates } from '../api/case-operations';
import { useEmployerBundles, usePersonBundle, usePersonBundles } from '../../core/data/records';
import { Button } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { bundleDisplayName } from '../../design/display-names';
import { humanizeKey } from '../../core/data/localized';
import { localizedLabel } from '../../i18n/i18n';
import { isEmployerRole, nextFreeOrdinal, participantKey, principalRole } from '../case-items';
import { representativeRole, type TemplateRole } from '../case-types';
import { AddRepresentativePicker, EmployerPicker, PersonPicker } from '../../records';

export interface Candidate {
  person_id?: string;
  employer_id?: string;
  display_name?: string | null;
  birth_date?: string | null;
  relation_label?: { en?: string | null; zh?: string | null } | null;
  fit?: string | null;
  reason?: { en?: string | null; zh?: string | null } | null;
  is_current?: boolean;
}

/** The records feature's choosers, for a person or an employer role. */
function RecordChooser(props: {
  kind: Kind;
  ariaLabel: string;
  candidates?: readonly Candidate[];
  exclude?: string | null;
  disabled?: boolean;
  defaultOpen?: boolean;
  onChoose: (id: string, label: string) => void;
}) {
  if (props.kind === 'employer')
    return (
      <EmployerPicker
        value={null}
        ariaLabel={props.ariaLabel}
        disabled={props.disabled}
        defaultOpen={props.defaultOpen}
        allowCreate
        onChange={(id) => id && props.onChoose(id, '')}
      />
    );
  return (
    <PersonPicker
      value={null}
      ariaLabel={props.ariaLabel}
      disabled={props.disabled}
      defaultOpen={props.defaultOpen}
      allowCreate
      exclude={props.exclude}
      candidates={props.candidates as Parameters<typeof PersonPicker>[0]['candidates']}
      onChange={(id) => id && props.onChoose(id, '')}
    />
  );
}

export interface HeldParticipant {
  role: string;
  ordinal: number;
  personId?: string | null;
  employerId?: string | null;
}

type Kind = 'person' | 'employer';

export interface ParticipantRolesProps {
  roles: readonly TemplateRole[];
  held: readonly HeldParticipant[];
  onSet: (role: string, ordinal: number, id: string, kind: Kind) => void | Promise<unknown>;
  onRemove: (role: string, ordinal: number) => void | Promise<unknown>;
  disabled?: boolean;
  applicationId?: string | null;
  active?: boolean;
  confirmDestructive?: boolean;
  labelOfPerson?: (id: string) => string | null | undefined;
  labelOfEmployer?: (id: string) => string | null | undefined;
}

/** A role's display name in the interface language, else its key made readable. */
export function useRoleLabel(roles: readonly TemplateRole[] | null | undefined) {
  const { i18n } = useTranslation();
  return useCallback(
    (role: string) => localizedLabel(roles?.find((r) => r.role === role)?.display_name, i18n.language) || humanizeKey(role),
    [roles, i18n.language],
  );
}

type Bundle = {
  given_name?: { value?: unknown } | null;
  family_name?: { value?: unknown } | null;
  date_of_birth?: { value?: unknown } | null;
  legal_name?: { value?: unknown } | null;
  operating_name?: { value?: unknown } | null;
  relationships?: { other_person_id?: string | null; kind?: { value?: string | null } | null }[];
};
const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : null);

interface Pending {
  kind: 'remove' | 'replace';
  role: string;
  ordinal: number;
  current: string;
  next?: { id: string; kind: Kind; name: string };
}

export function ParticipantRoles(props: ParticipantRolesProps) {
  const { roles, held, onSet, onRemove, disabled = false, applicationId, active = true, confirmDestructive = false } = props;
  const { t } = useTranslation();
  const roleLabel = useRoleLabel(roles);
  const listed = roles.filter((r) => r.role !== representativeRole);
  const principal = principalRole(roles);
  const principalPersonId = held.find((h) => h.role === principal?.role && h.ordinal === 1)?.personId ?? null;
  const principalBundle = usePersonBundle(principalPersonId).data as Bundle | undefined;
  const family = useMemo(
    () =>
      (principalBundle?.relationships ?? [])
        .filter((r) => r.other_person_id)
        .map((r) => ({ id: r.other_person_id!, kind: r.kind?.value ?? null })),
    [principalBundle],
  );
  const personIds = useMemo(
    () => [...new Set([...held.flatMap((h) => (h.personId ? [h.personId] : [])), ...family.map((f) => f.id)])],
    [held, family],
  );
  const employerIds = useMemo(() => [...new Set(held.flatMap((h) => (h.employerId ? [h.employerId] : [])))], [held]);
  const persons = usePersonBundles(personIds);
  const employers = useEmployerBundles(employerIds);
  const [chosenNames, setChosenNames] = useState<Record<string, string>>({});
  const [pending, setPending] = useState<Pending | null>(null);

  const personName = (id: string) => {
    const given = props.labelOfPerson?.(id);
    if (given && given !== '—') return given;
    const bundle = persons.get(id) as Bundle | undefined;
    const name = bundle ? bundleDisplayName(bundle) : null;
    return (name && name !== '—' ? name : null) ?? chosenNames[id] ?? t('common.unnamed');
  };
  const personBorn = (id: string) => text((persons.get(id) as Bundle | undefined)?.date_of_birth?.value);
  const employerName = (id: string) => {
    const given = props.labelOfEmployer?.(id);
    if (given && given !== '—') return given;
    const bundle = employers.get(id) as Bundle | undefined;
    return text(bundle?.legal_name?.value) ?? text(bundle?.operating_name?.value) ?? chosenNames[id] ?? t('common.unnamed');
  };
  const inCase = new Set(held.flatMap((h) => [h.personId, h.employerId].filter((x): x is string => !!x)));

  const set = async (role: string, ordinal: number, id: string, kind: Kind, name: string) => {
    if (name) setChosenNames((n) => ({ ...n, [id]: name }));
    const label = name || (kind === 'person' ? personName(id) : employerName(id));
    const current = held.find((h) => h.role === role && h.ordinal === ordinal);
    const currentId = current?.personId ?? current?.employerId;
    if (confirmDestructive && currentId && currentId !== id) {
      setPending({
        kind: 'replace',
        role,
        ordinal,
        current: kind === 'person' ? personName(currentId) : employerName(currentId),
        next: { id, kind, name: label },
      });
      return;
    }
    await onSet(role, ordinal, id, kind);
  };
  const remove = async (role: string, ordinal: number, name: string) => {
    if (confirmDestructive) setPending({ kind: 'remove', role, ordinal, current: name });
    else await onRemove(role, ordinal);
  };

  return (
    <div className="grid gap-4">
      {listed.map((role) => (
        <RoleBlock
          key={role.role}
          role={role}
          isPrincipal={role.role === principal?.role}
          principalPersonId={principalPersonId}
          held={held.filter((h) => h.role === role.role).sort((a, b) => a.ordinal - b.ordinal)}
          allHeld={held}
          inCase={inCase}
          title={roleLabel(role.role)}
          family={family}
          personName={personName}
          personBorn={personBorn}
          employerName={employerName}
          applicationId={applicationId ?? null}
          active={active}
          disabled={disabled}
          onSet={set}
          onRemove={remove}
        />
      ))}
      {pending && (
        <ConfirmDialog
          open
          onOpenChange={(open) => !open && setPending(null)}
          title={
            pending.kind === 'remove'
              ? t('applications.participantGate.removeTitle', { name: pending.current, role: roleLabel(pending.role) })
              : t('applications.participantGate.replaceTitle', {
                  current: pending.current,
                  next: pending.next!.name,
                  role: roleLabel(pending.role),
                })
          }
          description={
            pending.kind === 'remove'
              ? t('applications.participantGate.removeBody')
              : t('applications.participantGate.replaceBody', { role: roleLabel(pending.role) })
          }
          confirmText={pending.kind === 'remove' ? t('applications.removeParticipant') : t('applications.participantGate.replaceConfirm')}
          variant={pending.kind === 'remove' ? 'destructive' : 'primary'}
          onConfirm={async () => {
            if (pending.kind === 'remove') await onRemove(pending.role, pending.ordinal);
            else await onSet(pending.role, pending.ordinal, pending.next!.id, pending.next!.kind);
            setPending(null);
          }}
        />
      )}
    </div>
  );
}

interface RoleBlockProps {
  role: TemplateRole;
  isPrincipal: boolean;
  principalPersonId: string | null;
  held: HeldParticipant[];
  allHeld: readonly HeldParticipant[];
  inCase: Set<string>;
  title: string;
  family: { id: string; kind: string | null }[];
  personName: (id: string) => string;
  personBorn: (id: string) => string | null;
  employerName: (id: string) => string;
  applicationId: string | null;
  active: boolean;
  disabled: boolean;
  onSet: (role: string, ordinal: number, id: string, kind: Kind, name: string) => Promise<void>;
  onRemove: (role: string, ordinal: number, name: string) => Promise<void>;
}

function RoleBlock(p: RoleBlockProps) {
  const { t, i18n } = useTranslation();
  const employerRole = isEmployerRole(p.role);
  const kind: Kind = employerRole ? 'employer' : 'person';
  const candidatesQuery = useParticipantCandidates(p.applicationId, p.role.role, null, p.active && !!p.applicationId);
  const candidates = ((candidatesQuery.data as { candidates?: Candidate[] } | undefined)?.candidates ?? []) as Candidate[];
  const free = nextFreeOrdinal(p.role, p.allHeld);
  const [adding, setAdding] = useState(false);
  const [changing, setChanging] = useState<number | null>(null);
  const min = p.role.min ?? 0;
  const showChooser = free !== null && (p.held.length < min || adding);
  const exclude = !p.isPrincipal ? p.principalPersonId : null;

  const suggestions =
    free === null || employerRole
      ? []
      : p.applicationId
        ? candidates
            .filter((c) => c.fit === 'match' && c.relation_label && !c.is_current && c.person_id && !p.inCase.has(c.person_id))
            .map((c) => ({
              id: c.person_id!,
              name: c.display_name || t('common.unnamed'),
              detail: [
                c.birth_date ? t('persons.bornOn', { date: c.birth_date }) : null,
                localizedLabel(c.relation_label, i18n.language) || null,
              ]
                .filter(Boolean)
                .join(' · '),
            }))
        : !p.isPrincipal
          ? p.family
              .filter((f) => !p.inCase.has(f.id))
              .map((f) => ({
                id: f.id,
                name: p.personName(f.id),
                detail: [p.personBorn(f.id) ? t('persons.bornOn', { date: p.personBorn(f.id) }) : null, f.kind ? humanizeKey(f.kind) : null]
                  .filter(Boolean)
                  .join(' · '),
              }))
          : [];

  const choose = async (ordinal: number, id: string, name: string) => {
    setAdding(false);
    setChanging(null);
    await p.onSet(p.role.role, ordinal, id, kind, name);
  };

  return (
    <section data-field-name={participantKey(p.role.role, free ?? 1)} aria-label={p.title} className="grid gap-2">
      <h3 className="text-sm font-semibold text-foreground-primary">
        {p.title}
        {min > 0 && <span aria-hidden="true"> *</span>}
      </h3>
      {p.held.map((h) => {
        const id = h.personId ?? h.employerId ?? '';
        const name = h.personId ? p.personName(id) : p.employerName(id);
        const born = h.personId ? p.personBorn(id) : null;
        const candidate = h.personId ? candidates.find((c) => c.person_id === id) : undefined;
        const misfit =
          p.applicationId && candidate && candidate.fit && candidate.fit !== 'match' ? localizedLabel(candidate.reason, i18n.language) : '';
        return (
          <div
            key={h.ordinal}
            data-field-name={participantKey(h.role, h.ordinal)}
            className="rounded-md border border-border px-3 py-2"
            data-testid="role-holder"
          >
            <div className="flex flex-wrap items-center gap-2">
              <span className="font-medium text-foreground-primary">{name}</span>
              {born && <span className="text-sm text-foreground-secondary">· {t('persons.bornOn', { date: born })}</span>}
              <span className="grow" />
              {changing !== h.ordinal && (
                <>
                  <Button size="sm" variant="ghost" disabled={p.disabled} onClick={() => setChanging(h.ordinal)}>
                    {t('applications.changeParticipant')}
                  </Button>
                  <Button size="sm" variant="ghost" disabled={p.disabled} onClick={() => void p.onRemove(h.role, h.ordinal, name)}>
                    {t('applications.removeParticipant')}
                  </Button>
                </>
              )}
            </div>
            {misfit && (
              <p className="mt-1 flex items-center gap-1 text-xs text-warning-600">
                <AlertTriangle className="size-3" aria-hidden="true" />
                {misfit}
              </p>
            )}
            {changing === h.ordinal && (
              <div className="mt-2 flex items-center gap-2">
                <div className="grow">
                  <RecordChooser
                    kind={kind}
                    ariaLabel={t('applications.changeParticipant')}
                    candidates={candidates}
                    exclude={exclude}
                    disabled={p.disabled}
                    defaultOpen
                    onChoose={(next, label) => void choose(h.ordinal, next, label)}
                  />
                </div>
                <Button size="sm" variant="outline" onClick={() => setChanging(null)}>
                  {t('common.cancel')}
                </Button>
              </div>
            )}
          </div>
        );
      })}
      {free !== null && suggestions.length > 0 && (
        <div className="grid gap-1">
          <span className="text-xs text-foreground-secondary">{t('applications.fromFamily')}</span>
          <div className="flex flex-wrap gap-2">
            {suggestions.map((s) => (
              <Button key={s.id} size="sm" variant="secondary" disabled={p.disabled} onClick={() => void choose(free, s.id, s.name)}>
                {s.name}
                {s.detail && <span className="font-normal text-foreground-secondary"> · {s.detail}</span>}
              </Button>
            ))}
          </div>
        </div>
      )}
      {free !== null &&
        (showChooser ? (
          <RecordChooser
            kind={kind}
            ariaLabel={p.title}
            candidates={candidates}
            exclude={exclude}
            disabled={p.disabled}
            onChoose={(id, label) => void choose(free, id, label)}
          />
        ) : (
          <div>
            <Button size="sm" variant="outline" disabled={p.disabled} onClick={() => setAdding(true)}>
              {t('applications.addToRole', { role: p.title })}
            </Button>
          </div>
        ))}
    </section>
  );
}

/** "Add a representative": chooses a person and makes them a representative on the spot. */
export function AddRepresentativeHere({ onAdded, disabled }: { onAdded: (representativeId: string) => void; disabled?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-1">
      <span className="text-sm font-medium text-foreground-secondary">{t('representatives.add')}</span>
      <AddRepresentativePicker disabled={disabled} onAdded={onAdded} />
    </div>
  );
}
