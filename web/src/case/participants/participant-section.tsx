// The facts a participant's page needs from their record, drawn as cards: one per record row,
// titled, with its status and the values the case reads from it.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { Badge } from '../../design/badge';
import { mergeClassNames } from '../../design/merge-class-names';
import type { Participant } from '../case-types';
import { representativeRole } from '../case-types';
import { buildFactCards, type FactCard, type FactCardInput } from './fact-cards';

const KNOWN = new Set(['known', 'known_none']);

/** A value as a card shows it. */
export function shownValue(t: TFunction, value: unknown, presence: boolean): string {
  if (value === null || value === undefined || value === '') return '—';
  if (presence) return value === 'yes' || value === true ? t('applications.presence.held') : t('applications.presence.none');
  if (typeof value === 'boolean') return value ? t('records.choice.yes') : t('records.choice.no');
  if (Array.isArray(value)) return value.map(String).join(', ');
  if (typeof value === 'object')
    return Object.values(value as Record<string, unknown>)
      .filter((v) => v != null && v !== '')
      .join(' ');
  return String(value);
}

const badgeVariant = (status: string) =>
  KNOWN.has(status) ? 'success' : status === 'invalid' ? 'error' : ('warning' as 'success' | 'error' | 'warning');

export interface ParticipantSectionProps {
  fields: readonly FactCardInput[];
  participant: Participant | null;
  typeName?: (factType: string) => string | null;
}

export function ParticipantSection({ fields, participant, typeName }: ParticipantSectionProps) {
  const { t, i18n } = useTranslation();
  const cards = useMemo(
    () =>
      buildFactCards({
        fields,
        language: i18n.language,
        holder: participant?.employer_id ? `employer:${participant.employer_id}` : `person:${participant?.person_id ?? ''}`,
        isRepresentative: participant?.role === representativeRole,
        typeName,
      }),
    [fields, i18n.language, participant, typeName],
  );
  if (!cards.length) return null;
  return (
    <div className="grid gap-2 sm:grid-cols-2" data-testid="fact-cards">
      {cards.map((card) => (
        <FactCardView key={card.key} card={card} t={t} />
      ))}
    </div>
  );
}

function FactCardView({ card, t }: { card: FactCard; t: TFunction }) {
  const single = card.items.length === 1;
  const columns = card.items.length === 1 ? '' : card.items.length <= 3 ? 'sm:grid-cols-2' : 'sm:grid-cols-4';
  return (
    <section
      aria-label={card.title}
      data-field-name={card.items[0]?.anchor}
      className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm"
    >
      <div className="flex items-center justify-between gap-2">
        <h3 className="min-w-0 font-medium">{card.title}</h3>
        <Badge variant={badgeVariant(card.status)}>
          {card.optional && !KNOWN.has(card.status)
            ? t('applications.itemStatus.optional')
            : t(`applications.itemStatus.${card.status}`, { defaultValue: card.status })}
        </Badge>
      </div>
      <dl className={mergeClassNames('grid gap-x-4 gap-y-1', columns)}>
        {card.items.map((item, i) => {
          const entry = item.requirement;
          const showLabel = !(single && (entry.presence_indicator || item.subLabel === card.title));
          const open = !entry.optional && !KNOWN.has(entry.status);
          return (
            <div key={`${item.anchor}:${i}`} data-field-name={item.anchor} className="min-w-0">
              {showLabel && (
                <dt className="flex flex-wrap items-center gap-1 text-xs text-foreground-secondary">
                  {item.subLabel || card.title}
                  {!single && open && (
                    <Badge variant={badgeVariant(entry.status)}>
                      {t(`applications.itemStatus.${entry.status}`, { defaultValue: entry.status })}
                    </Badge>
                  )}
                </dt>
              )}
              <dd className="wrap-anywhere">{shownValue(t, entry.value, !!entry.presence_indicator)}</dd>
            </div>
          );
        })}
      </dl>
    </section>
  );
}
