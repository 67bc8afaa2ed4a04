// One optional section of a new-record dialog: its heading and its fields; disabled once saved.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { applyFieldChange } from '../form-engine/values';
import { FactFieldsForm } from '../fields/fact-fields-form';
import { sectionTitle, sectionValidation, type ResolvedSection, type SectionState } from './basic-sections';

export interface SectionFieldsProps {
  section: ResolvedSection;
  state: SectionState;
  onState: (next: SectionState) => void;
  saved: boolean;
  showErrors: boolean;
  disabled?: boolean;
}

export function SectionFields({ section, state, onState, saved, showErrors, disabled = false }: SectionFieldsProps) {
  const { t } = useTranslation();
  const validation = useMemo(() => sectionValidation(section, state), [section, state]);
  const context = useMemo(() => ({ ...section.fixed }), [section.fixed]);
  return (
    <fieldset
      className="flex flex-col gap-2 rounded-md border border-border p-3"
      data-section={section.key}
      aria-label={sectionTitle(t, section)}
    >
      <legend className="px-1 text-sm font-semibold text-foreground-primary">
        {sectionTitle(t, section)}
        {saved && <span className="ml-2 text-xs font-normal text-success-600">{t('persons.basic.saved')}</span>}
      </legend>
      <FactFieldsForm
        descriptor={section.descriptor}
        fields={section.fields}
        values={state.values}
        validation={validation}
        showErrors={showErrors}
        context={context}
        isNewRow
        employerPicking
        disabled={disabled || saved}
        onChange={(key, value) =>
          onState({
            ...state,
            values: applyFieldChange(section.fields, state.values, key, value, context, { factType: section.factType }),
            touchedKeys: new Set([...state.touchedKeys, key]),
          })
        }
        onDateValidity={(key, invalid) => {
          const next = new Set(state.invalidDates);
          if (invalid) next.add(key);
          else next.delete(key);
          onState({ ...state, invalidDates: next });
        }}
        onClearHiddenLegacy={(key) => onState({ ...state, values: { ...state.values, [key]: '' } })}
      />
    </fieldset>
  );
}
