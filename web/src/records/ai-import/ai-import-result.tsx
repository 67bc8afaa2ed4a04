// What an AI import saved, fact by fact.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import type { AiImportKind } from '../../core/data/applications';
import { useFactTypes } from '../../core/data/records';
import { Alert } from '../../design/alert';
import { Button } from '../../design/button';
import { DialogFooter } from '../../design/dialog';
import { localizedLabel } from '../../i18n/i18n';
import { ABSENCE_FACT_TYPE } from '../facts/absence';
import { createFields, correctFields, type FactTypeDescriptor } from '../form-engine/types';
import { ImportRoutesPanel } from '../import-routes/import-routes-panel';

export const aiImportActions = ['added', 'unchanged', 'kept_existing', 'skipped'] as const;
export type AiImportAction = (typeof aiImportActions)[number];

export interface AiImportFact {
  action: AiImportAction;
  fact_type: string;
  fact_id?: string;
  fields?: Record<string, unknown>;
  changed_fields?: string[];
  assumed_day?: string[];
  reason?: { en?: string; zh?: string } | null;
}

export interface AiImportResult {
  target?: { kind?: AiImportKind; id?: string; name?: string | null; created?: boolean; person_id?: string | null };
  facts?: AiImportFact[];
  not_read?: string[];
  not_found?: string[];
}

/** How a value of a saved fact reads: plain values as they are, anything else as its JSON text. */
export function factValueText(value: unknown): string {
  if (value === null) return 'null';
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

/** The route of a saved record. */
export function aiImportRecordRoute(kind: AiImportKind, target: NonNullable<AiImportResult['target']>): string {
  if (kind === 'employer') return `/employers/${encodeURIComponent(target.id ?? '')}`;
  if (kind === 'representative') {
    return target.person_id ? `/persons/${encodeURIComponent(target.person_id)}` : '/settings/representatives';
  }
  return `/persons/${encodeURIComponent(target.id ?? '')}`;
}

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
/** The fact types named as topics; "none to record" is how an answer is kept, not a topic. */
const topics = (value: unknown): string[] => list(value).filter((type) => type !== ABSENCE_FACT_TYPE);

function useNaming() {
  const { t, i18n } = useTranslation();
  const factTypes = useFactTypes();
  return useMemo(() => {
    const unnamed = t('common.unnamed');
    const byType = new Map<string, FactTypeDescriptor>();
    for (const d of (factTypes.data ?? []) as FactTypeDescriptor[]) byType.set(d.fact_type, d);
    const format = new Intl.ListFormat(i18n.language, { type: 'conjunction' });
    return {
      typeName: (type: string) => localizedLabel(byType.get(type)?.display_name, i18n.language) || unnamed,
      fieldName: (type: string, key: string) => {
        const d = byType.get(type);
        const field = d ? [...createFields(d), ...correctFields(d)].find((f) => f.key === key) : undefined;
        return localizedLabel(field?.display_name, i18n.language) || unnamed;
      },
      join: (items: string[]) => format.format(items),
      reason: (reason: AiImportFact['reason']) => (reason ? localizedLabel(reason, i18n.language) : ''),
    };
  }, [factTypes.data, i18n.language, t]);
}

export interface AiImportResultViewProps {
  result: AiImportResult;
  /** What AI read when files were taken out of the request; null when none was. */
  routedRead: string[] | null;
  onClose(): void;
  /** Closes the dialog before it navigates away. */
  onLeave(): void;
}

export function AiImportResultView({ result, routedRead, onClose, onLeave }: AiImportResultViewProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const naming = useNaming();
  const target = result.target ?? {};
  const kind: AiImportKind = target.kind === 'employer' || target.kind === 'representative' ? target.kind : 'person';
  const group = `aiImport.${kind}`;
  const name = (typeof target.name === 'string' && target.name.trim()) || t('common.unnamed');
  const facts = Array.isArray(result.facts) ? result.facts : [];
  const notRead = topics(result.not_read);
  const notFound = topics(result.not_found);

  return (
    <div className="flex flex-col gap-4" data-testid="ai-import-result">
      <div>
        <p className="text-sm font-medium text-foreground-primary">
          {target.created ? t(`${group}.created`, { name }) : t(`${group}.savedTo`, { name })}
        </p>
        <p className="text-sm text-foreground-secondary">{t('aiImport.result.saved')}</p>
      </div>
      <dl className="grid grid-cols-4 gap-2">
        {aiImportActions.map((action) => (
          <div key={action} className="rounded-md border border-border-light p-2 text-center" data-testid={`ai-import-count-${action}`}>
            <dt className="text-xs text-foreground-secondary">{t(`aiImport.result.actions.${action}`)}</dt>
            <dd className="text-lg font-semibold text-foreground-primary">{facts.filter((f) => f.action === action).length}</dd>
          </div>
        ))}
      </dl>
      {facts.length === 0 && <Alert>{t('aiImport.result.nothing')}</Alert>}
      {aiImportActions.map((action) => {
        const rows = facts.filter((f) => f.action === action);
        if (rows.length === 0) return null;
        return (
          <section key={action} aria-label={t(`aiImport.result.actions.${action}`)} className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold text-foreground-primary">
              {t(`aiImport.result.actions.${action}`)}{' '}
              <span className="font-normal text-foreground-secondary">{t(`aiImport.result.meaning.${action}`)}</span>
            </h3>
            <ul className="flex flex-col gap-2">
              {rows.map((fact, index) => (
                <FactLine key={`${fact.fact_id ?? fact.fact_type}:${index}`} fact={fact} naming={naming} />
              ))}
            </ul>
          </section>
        );
      })}
      {notRead.length > 0 && (
        <p className="text-sm text-foreground-secondary">
          {t('aiImport.result.notRead', { types: naming.join(notRead.map(naming.typeName)) })}
        </p>
      )}
      {notFound.length > 0 && (
        <p className="text-sm text-foreground-secondary">
          {t('aiImport.result.notFound', { types: naming.join(notFound.map(naming.typeName)) })}
        </p>
      )}
      {routedRead && <p className="text-sm text-foreground-secondary">{t('aiImport.routes.read', { names: naming.join(routedRead) })}</p>}
      <ImportRoutesPanel onLeave={onLeave} />
      <DialogFooter>
        <Button variant={target.created ? 'outline' : 'primary'} onClick={onClose}>
          {t('common.close')}
        </Button>
        {target.created && (
          <Button
            onClick={() => {
              onLeave();
              void navigate(aiImportRecordRoute(kind, target));
            }}
          >
            {t(`${group}.open`)}
          </Button>
        )}
      </DialogFooter>
    </div>
  );
}

function FactLine({ fact, naming }: { fact: AiImportFact; naming: ReturnType<typeof useNaming> }) {
  const { t } = useTranslation();
  const fields = Object.entries(fact.fields ?? {}).filter(([, value]) => value !== undefined);
  const changed = list(fact.changed_fields);
  const assumed = list(fact.assumed_day);
  const reason = naming.reason(fact.reason);
  const fieldNames = (keys: string[]) => naming.join(keys.map((k) => naming.fieldName(fact.fact_type, k)));
  return (
    <li className="rounded-md border border-border-light p-3" data-testid="ai-import-fact">
      <p className="text-sm font-medium text-foreground-primary">{naming.typeName(fact.fact_type)}</p>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm" data-testid="fact-row-summary">
        {fields.map(([key, value]) => (
          <div key={key} className="contents">
            <dt className="text-foreground-muted">{naming.fieldName(fact.fact_type, key)}</dt>
            <dd className="text-foreground-primary">{factValueText(value)}</dd>
          </div>
        ))}
      </dl>
      {changed.length > 0 && (
        <p className="text-xs text-foreground-secondary">{t('aiImport.result.differs', { fields: fieldNames(changed) })}</p>
      )}
      {assumed.length > 0 && (
        <p className="text-xs text-foreground-secondary">{t('aiImport.result.assumedDay', { fields: fieldNames(assumed) })}</p>
      )}
      {reason && <p className="text-xs text-foreground-secondary">{reason}</p>}
    </li>
  );
}
