// The names an import plan is shown with: the template's roles, the fact types and their fields,
// a fact's values and an answer's option names, in the interface language.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactTypes } from '../../core/data/records';
import { localizedLabel } from '../../i18n/i18n';
import { useCaseRequirements } from '../case-data';
import type { TemplateRole } from '../case-types';
import { serviceText as text } from './service-text';

interface FactTypeInfo {
  fact_type: string;
  display_name?: { en?: string | null; zh?: string | null };
  create?: { key: string; display_name?: { en?: string | null }; value_names?: Record<string, { en?: string | null }> }[];
  correct?: { key: string; display_name?: { en?: string | null }; value_names?: Record<string, { en?: string | null }> }[];
}

export interface ImportNames {
  roleName: (role: string | null | undefined, fallback?: { en?: string | null } | null) => string;
  typeName: (type: string) => string;
  fieldName: (type: string, key: string) => string;
  valueText: (type: string | null, key: string, value: unknown) => string;
  /** An answer's name among its question's options, else empty. */
  answerName: (participantId: string | null | undefined, ref: string, value: unknown) => string;
}

export function useImportNames(applicationId: string, roles: readonly TemplateRole[]): ImportNames {
  const { i18n } = useTranslation();
  const factTypes = useFactTypes();
  const roleName = (role: string | null | undefined, fallback?: { en?: string | null } | null) =>
    localizedLabel(roles.find((r) => r.role === role)?.display_name, i18n.language) || text(fallback) || role || '';
  const types = useMemo(() => new Map(((factTypes.data ?? []) as FactTypeInfo[]).map((f) => [f.fact_type, f])), [factTypes.data]);
  const typeName = (type: string) => text(types.get(type)?.display_name) || type;
  const fieldOf = (type: string, key: string) =>
    [...(types.get(type)?.correct ?? []), ...(types.get(type)?.create ?? [])].find((f) => f.key === key);
  const valueText = (type: string | null, key: string, value: unknown) => {
    if (value === null || value === undefined || value === '') return '—';
    if (typeof value === 'boolean') return value ? 'Yes' : 'No';
    const named = type ? text(fieldOf(type, key)?.value_names?.[String(value)]) : '';
    return named || (typeof value === 'object' ? JSON.stringify(value) : String(value));
  };

  const entries = useCaseRequirements(applicationId).data?.items;
  const answerName = (participantId: string | null | undefined, ref: string, value: unknown) => {
    const entry = entries?.find(
      (e) => e.item.kind === 'input' && e.item.ref === ref && (e.item.participant_id || 'application') === (participantId || 'application'),
    );
    return value === null || value === undefined ? '' : text(entry?.value_names?.[String(value)]);
  };

  return { roleName, typeName, fieldName: (type, key) => text(fieldOf(type, key)?.display_name) || key, valueText, answerName };
}
