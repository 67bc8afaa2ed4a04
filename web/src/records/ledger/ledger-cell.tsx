// One cell of a fact ledger table: a date with "Present", a yes/no choice, a list, a text, or a
// value shown as it is.
import type { KeyboardEvent, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Input } from '../../design/input';
import { ArrayDateInput } from '../fields/array-date-input';
import { ChoiceGroup } from '../fields/choice-group';
import { isBooleanSelect, type LedgerColumn, type Line } from './ledger-types';

export interface LedgerCellProps {
  line: Line;
  column: LedgerColumn;
  /** The table is disabled or the record locked. */
  off: boolean;
  invalid: boolean;
  change: (line: Line, column: LedgerColumn, value: string, immediate: boolean) => void;
  onValidityChange: (bad: boolean) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  /** Which cell has the focus ("row key/column key"), so its draft is kept while the rows change. */
  editing: { current: string | null };
}

export function LedgerCell({ line, column, off, invalid, change, onValidityChange, onKeyDown, editing }: LedgerCellProps): ReactNode {
  const { t } = useTranslation();
  const row = line.values;
  const index = line.index;
  const value = row[column.key] ?? '';
  const label = column.cellAriaLabel?.(row, index) ?? column.label;
  if (column.isCellHidden?.(row, index)) {
    const hidden = typeof column.hiddenText === 'function' ? column.hiddenText(row, index) : column.hiddenText;
    return <span className="text-foreground-muted">{hidden || '—'}</span>;
  }
  const options = column.getOptions?.(row, index) ?? column.options ?? [];
  if (column.type === 'static') {
    if (column.render) return column.render(row, index);
    if (!value && column.allowPresent) return <Badge>{t('records.ledger.present')}</Badge>;
    return value || '—';
  }
  if (column.isCellReadOnly?.(row, index)) return options.find((o) => o.value === value)?.label ?? (value || '—');
  const cellOff = off || !!column.isCellDisabled?.(row, index);
  const common = {
    onFocus: () => (editing.current = `${line.key}/${column.key}`),
    onBlurCapture: () => (editing.current = null),
  };
  if (column.type === 'date') {
    return (
      <div className="flex items-center gap-1" {...common}>
        <ArrayDateInput
          ariaLabel={label}
          value={value}
          disabled={cellOff}
          allowPresent={column.allowPresent}
          onChange={(next) => change(line, column, next, false)}
          onValidityChange={onValidityChange}
          onKeyDown={onKeyDown}
          error={invalid}
        />
        {column.allowPresent && (
          <Button type="button" size="sm" variant="ghost" disabled={cellOff || value === ''} onClick={() => change(line, column, '', true)}>
            {t('records.ledger.present')}
          </Button>
        )}
      </div>
    );
  }
  if (isBooleanSelect(column, row, index)) {
    return (
      <ChoiceGroup
        ariaLabel={label}
        value={value}
        disabled={cellOff}
        options={[
          { value: 'false', label: t('records.choice.no') },
          { value: 'true', label: t('records.choice.yes') },
        ]}
        onChange={(next) => change(line, column, next, true)}
      />
    );
  }
  if (column.type === 'select') {
    return (
      <select
        aria-label={label}
        value={value}
        disabled={cellOff}
        onChange={(event) => change(line, column, event.target.value, true)}
        onKeyDown={onKeyDown}
        className="block h-8 w-full rounded-md border border-border-strong bg-background-elevated px-2 text-sm"
        {...common}
      >
        <option value="">{t('form.selectPlaceholder')}</option>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    );
  }
  return (
    <Input
      aria-label={label}
      value={value}
      placeholder={column.placeholder}
      disabled={cellOff}
      onChange={(event) => change(line, column, event.target.value, false)}
      onKeyDown={onKeyDown}
      {...common}
    />
  );
}
