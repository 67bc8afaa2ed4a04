// The details of one representative: paid or not, their own reference, the name and the practice
// rows (licence, organization, contacts, office) with the ones used for cases, and portal logins.
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { FactHolder } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { bundleDisplayName } from '../../design/display-names';
import { localizedLabel } from '../../i18n/i18n';
import { ChoiceGroup } from '../fields/choice-group';
import { FactRowCard } from '../facts/fact-row-card';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { PortalLoginEditor } from '../portal-login/portal-login-editor';
import { portalName, portalSitesOf } from '../rules/login-holders';
import { ReferenceField } from './reference-field';
import { representativeId, rowUsedForCases, type Representative } from './representative-labels';
import { valueNameOf } from '../form-engine/values';
import { contactGroups, withoutFaxKind } from './representative-rows';
import type { RepresentativeUpdate } from './use-representative-update';

type Templates = Parameters<typeof portalSitesOf>[0];
type Bundle = Parameters<typeof bundleDisplayName>[0] & { fact_rows?: FactRowData[]; full_name?: { value?: unknown } | null };

export interface RepresentativeDetailsProps {
  rep: Representative;
  bundle: Bundle;
  factTypes: readonly FactTypeDescriptor[];
  templates: Templates;
  send: RepresentativeUpdate;
}

const DEFAULT_LABEL = 'Representative';

export function RepresentativeDetails({ rep, bundle, factTypes, templates, send }: RepresentativeDetailsProps) {
  const { t, i18n } = useTranslation();
  const holder = useMemo<FactHolder>(() => ({ kind: 'person', id: rep.person_id }), [rep.person_id]);
  const rows = bundle.fact_rows ?? [];
  const type = (factType: string) => factTypes.find((d) => d.fact_type === factType);
  const ofType = (factType: string) => rows.filter((r) => r.fact_type === factType);
  const failed = (error: unknown) => showFailureToast(t, error, 'save');
  const update = (body: Record<string, unknown>) => send(body).catch(failed);

  // The name as it stood before an edit: a label that still reads it follows the new name.
  const shownName = useRef(bundleDisplayName(bundle));
  const ownerName = bundleDisplayName(bundle);
  shownName.current = bundleDisplayName(bundle);
  const fullName = typeof bundle.full_name?.value === 'string' ? bundle.full_name.value : '';
  const nameSaved = (row: FactRowData) => {
    const next = [row.fields?.given_name, row.fields?.family_name]
      .filter((v): v is string => typeof v === 'string' && v.trim() !== '')
      .map((v) => v.trim())
      .join(' ');
    const followsName = rep.label === shownName.current || rep.label === fullName || rep.label === DEFAULT_LABEL;
    if (next && followsName && next !== rep.label) void update({ label: next });
  };

  const nameType = type('name');
  const contact = type('contact_method');
  const phoneType = useMemo(() => (contact ? withoutFaxKind(contact) : undefined), [contact]);
  const groups = contactGroups(rows);
  const sites = portalSitesOf(templates, 'representative');
  const repHolder = useMemo(() => ({ kind: 'representative' as const, id: representativeId(rep) }), [rep]);
  const valueName = (key: string, value: string) => valueNameOf(contact, key, value, i18n.language);
  const paid = rep.is_compensated === true ? 'yes' : rep.is_compensated === false ? 'no' : '';

  return (
    <div className="flex flex-col gap-6 pt-2">
      <Section owner={ownerName} title={t('representatives.sectionPersonal')}>
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium" id={`paid-${representativeId(rep)}`}>
            {t('representatives.paid')}
          </span>
          <ChoiceGroup
            ariaLabelledBy={`paid-${representativeId(rep)}`}
            options={[
              { value: 'no', label: t('records.choice.no') },
              { value: 'yes', label: t('records.choice.yes') },
            ]}
            value={paid}
            onChange={(value) => value !== paid && void update({ is_compensated: value === 'yes' })}
          />
        </div>
        <ReferenceField saved={rep.identifier} send={send} />
        {nameType && (
          <RowGroup
            holder={holder}
            descriptor={{ ...nameType, deletable: false }}
            rows={ofType('name')}
            title={localizedLabel(nameType.display_name, i18n.language) || 'name'}
            onSaved={nameSaved}
          />
        )}
        {(
          [
            ['professional_licence', 'licence_fact_id'],
            ['organization', 'organization_id'],
          ] as const
        ).map(([factType, key]) => {
          const descriptor = type(factType);
          if (!descriptor) return null;
          return (
            <RowGroup
              key={factType}
              holder={holder}
              descriptor={descriptor}
              rows={ofType(factType)}
              title={localizedLabel(descriptor.display_name, i18n.language) || factType}
              usedId={rep[key]}
              onUse={(factId) => void update({ [key]: factId })}
              addAnother
            />
          );
        })}
      </Section>
      {contact && phoneType && (
        <Section owner={ownerName} title={t('representatives.sectionContact')}>
          <RowGroup
            holder={holder}
            descriptor={contact}
            rows={groups.email}
            title={valueName('method_kind', 'email') ?? 'Email'}
            fixed={EMAIL}
            addAnother
          />
          <RowGroup holder={holder} descriptor={contact} rows={groups.fax} title={valueName('phone_kind', 'fax') ?? 'Fax'} fixed={FAX} />
          <RowGroup
            holder={holder}
            descriptor={phoneType}
            rows={groups.phone}
            title={valueName('method_kind', 'phone') ?? 'Phone'}
            fixed={PHONE}
            preset={NEW_PHONE}
            addAnother
          />
        </Section>
      )}
      {type('office_address') && (
        <Section owner={ownerName} title={t('representatives.sectionAddress')}>
          <RowGroup
            holder={holder}
            descriptor={type('office_address')!}
            rows={ofType('office_address')}
            title={localizedLabel(type('office_address')!.display_name, i18n.language) || 'office_address'}
            usedId={rep.office_fact_id}
            onUse={(factId) => void update({ office_fact_id: factId })}
            addAnother
          />
        </Section>
      )}
      <Section owner={ownerName} title={t('representatives.sectionPortals')}>
        <p className="text-sm text-foreground-secondary">{t('representatives.portalsHint')}</p>
        {sites.length === 0 && <p className="text-sm text-foreground-muted">{t('representatives.noPortals')}</p>}
        {sites.map((portal) => {
          const name = portalName(templates, portal.site, i18n.language);
          return (
            <section
              key={portal.site}
              aria-label={`${ownerName} · ${t('representatives.portalLogin', { portal: name })}`}
              className="flex flex-col gap-2"
            >
              <h4 className="text-sm font-semibold">{t('representatives.portalLogin', { portal: name })}</h4>
              <PortalLoginEditor holder={repHolder} site={portal.site} />
            </section>
          );
        })}
      </Section>
    </div>
  );
}

const EMAIL = { method_kind: 'email' };
const FAX = { method_kind: 'phone', phone_kind: 'fax' };
const PHONE = { method_kind: 'phone' };
const NEW_PHONE = { phone_kind: 'business' };

// Every representative's card has these parts: each is named after its owner too, so that the
// page's landmarks stay distinct.
function Section({ title, owner, children }: { title: string; owner: string; children: ReactNode }) {
  return (
    <section aria-label={`${owner} · ${title}`} className="flex flex-col gap-3">
      <h3 className="text-sm font-semibold uppercase tracking-wide text-foreground-secondary">{title}</h3>
      {children}
    </section>
  );
}

interface Slot {
  key: string;
  createdId: string | null;
}

interface RowGroupProps {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  rows: readonly FactRowData[];
  title: string;
  fixed?: Record<string, string>;
  preset?: Record<string, string>;
  /** The row the representative names for cases; given with onUse, rows can be chosen. */
  usedId?: string | null;
  onUse?: (factId: string) => void;
  addAnother?: boolean;
  onSaved?: (row: FactRowData) => void;
}

/**
 * The cards of one kind of row: one per row (an empty one when there is none), and new cards from
 * "Add another" that stay the same card once their row is saved.
 */
function RowGroup({ holder, descriptor, rows, title, fixed, preset, usedId, onUse, addAnother, onSaved }: RowGroupProps) {
  const { t } = useTranslation();
  const [slots, setSlots] = useState<Slot[]>([]);
  const created = new Set(slots.map((s) => s.createdId).filter(Boolean));
  const shownSlots = rows.length === 0 && slots.length === 0 ? [{ key: 'first', createdId: null }] : slots;
  const cards = [
    ...rows.filter((r) => !created.has(r.fact_id)).map((row) => ({ key: row.fact_id, row, slot: null as Slot | null })),
    ...shownSlots.map((slot) => ({ key: slot.key, row: rows.find((r) => r.fact_id === slot.createdId) ?? null, slot })),
  ];
  const used = onUse && rows.length > 1 ? rowUsedForCases(rows, usedId) : null;
  const canAdd = addAnother && !(descriptor.single_row && rows.length > 0);
  const remember = (slot: Slot, saved: FactRowData) =>
    setSlots((current) => {
      const rest = current.filter((s) => s.key !== slot.key);
      return [...rest, { key: slot.key, createdId: saved.fact_id }].sort((a, b) => a.key.localeCompare(b.key));
    });

  return (
    <div className="flex flex-col gap-2" data-section={descriptor.fact_type}>
      {cards.map(({ key, row, slot }, index) => (
        <FactRowCard
          key={key}
          holder={holder}
          descriptor={descriptor}
          row={row}
          title={title}
          fixed={fixed}
          preset={row ? undefined : preset}
          onSaved={(saved) => {
            if (slot && !slot.createdId) remember(slot, saved);
            onSaved?.(saved);
          }}
          actions={
            <>
              {used && row && row.fact_id === used.fact_id && <Badge variant="success">{t('representatives.usedForCases')}</Badge>}
              {used && row && row.fact_id !== used.fact_id && (
                <Button type="button" size="sm" variant="ghost" onClick={() => onUse?.(row.fact_id)}>
                  {t('representatives.useForCases')}
                </Button>
              )}
              {canAdd && index === 0 && (
                <Button
                  type="button"
                  size="sm"
                  variant="secondary"
                  onClick={() => setSlots((current) => [...current, { key: `new-${Date.now()}`, createdId: null }])}
                >
                  {t('representatives.addAnother')}
                </Button>
              )}
            </>
          }
        />
      ))}
    </div>
  );
}
