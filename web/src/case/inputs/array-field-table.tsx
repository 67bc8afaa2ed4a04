// The editable table of a list question: one row per item, a column per item field, rows added
// and removed within the field's limits.
import { Trash2 } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { selectClassNames } from '../ui/choice-list';
import { columnWidth, type FieldOption } from './field-helpers';

export interface ItemField {
  name: string;
  label: string;
  type: string;
  required?: boolean;
  options?: FieldOption[] | null;
  default_value?: unknown;
}

export type ArrayItem = Record<string, unknown>;

/** A new row: each field's default value, else false for check boxes, null for numbers, else "". */
export function newArrayItem(fields: readonly ItemField[]): ArrayItem {
  return Object.fromEntries(
    fields.map((f) => [
      f.name,
      f.default_value !== undefined ? f.default_value : f.type === 'checkbox' ? false : f.type === 'number' ? null : '',
    ]),
  );
}

interface ArrayFieldTableProps {
  fields: readonly ItemField[];
  fieldArrayName: string;
  items: readonly ArrayItem[];
  onChange: (items: ArrayItem[]) => void;
  minItems?: number;
  maxItems?: number;
  disabled?: boolean;
  label?: string;
}

export function ArrayFieldTable({
  fields,
  fieldArrayName,
  items,
  onChange,
  minItems = 0,
  maxItems = 100,
  disabled,
  label,
}: ArrayFieldTableProps) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [message, setMessage] = useState<string | null>(null);
  // Stable row ids, so that removing one row does not re-create the others.
  const ids = useRef<number[]>([]);
  const nextId = useRef(0);
  while (ids.current.length < items.length) ids.current.push(nextId.current++);
  ids.current.length = items.length;

  const add = () => {
    if (items.length >= maxItems) return setMessage(t('table.maxItemsReached', { ns: 'errors', count: maxItems }));
    setMessage(null);
    onChange([...items, newArrayItem(fields)]);
  };
  const removeAt = (index: number) => {
    if (items.length <= minItems) return setMessage(t('table.minItemsRequired', { ns: 'errors', count: minItems }));
    setMessage(null);
    ids.current.splice(index, 1);
    setSelected((s) => new Set([...s].filter((i) => i !== index).map((i) => (i > index ? i - 1 : i))));
    onChange(items.filter((_, i) => i !== index));
  };
  const removeSelected = () => {
    if (items.length - selected.size < minItems) return setMessage(t('table.cannotDelete', { ns: 'errors', count: minItems }));
    setMessage(null);
    const drop = [...selected].sort((a, b) => b - a);
    for (const i of drop) ids.current.splice(i, 1);
    onChange(items.filter((_, i) => !selected.has(i)));
    setSelected(new Set());
  };
  const setCell = (index: number, name: string, value: unknown) =>
    onChange(items.map((item, i) => (i === index ? { ...item, [name]: value } : item)));

  if (items.length === 0)
    return (
      <div className="grid gap-2 rounded-md border border-dashed border-border p-4 text-sm">
        <span className="font-medium">{t('ui.batch3.tableEditor.noEntries')}</span>
        <span className="text-foreground-secondary">
          {t('ui.batch3.tableEditor.firstEntryDescription', { field: label ?? fieldArrayName })}
        </span>
        <div>
          <Button size="sm" disabled={disabled} onClick={add}>
            {t('ui.batch3.tableEditor.addFirstEntry')}
          </Button>
        </div>
        {message && <p className="text-xs text-error-600">{message}</p>}
      </div>
    );

  return (
    <div className="grid gap-2">
      <Table>
        <TableHeader>
          <TableRow>
            <TableHead className="w-8 pr-0">
              <input
                type="checkbox"
                aria-label={t('ui.batch3.tableEditor.deleteSelected', { count: selected.size })}
                checked={selected.size > 0 && selected.size === items.length}
                onChange={(e) => setSelected(e.target.checked ? new Set(items.map((_, i) => i)) : new Set())}
              />
            </TableHead>
            {fields.map((f) => (
              <TableHead key={f.name} style={{ minWidth: columnWidth(f.type, f.label) }}>
                {f.label}
                {f.required && ' *'}
              </TableHead>
            ))}
            <TableHead className="w-10" />
          </TableRow>
        </TableHeader>
        <TableBody>
          {items.map((item, index) => (
            <TableRow key={ids.current[index]} selected={selected.has(index)}>
              <TableCell className="pr-0">
                <input
                  type="checkbox"
                  aria-label={`${index + 1}`}
                  checked={selected.has(index)}
                  onChange={(e) =>
                    setSelected((s) => {
                      const next = new Set(s);
                      if (e.target.checked) next.add(index);
                      else next.delete(index);
                      return next;
                    })
                  }
                />
              </TableCell>
              {fields.map((f) => (
                <TableCell key={f.name} className="p-1">
                  <TableCellInput
                    field={f}
                    name={`${fieldArrayName}.${index}.${f.name}`}
                    value={item[f.name]}
                    disabled={disabled}
                    onChange={(v) => setCell(index, f.name, v)}
                  />
                </TableCell>
              ))}
              <TableCell className="p-1">
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={t('ui.batch3.tableEditor.deleteRow')}
                  disabled={disabled || items.length <= minItems}
                  onClick={() => removeAt(index)}
                >
                  <Trash2 className="size-4" aria-hidden="true" />
                </Button>
              </TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="outline" disabled={disabled} onClick={add}>
          {t('ui.batch3.tableEditor.addRow')}
        </Button>
        {selected.size > 0 && (
          <Button size="sm" variant="outline" disabled={disabled} onClick={removeSelected}>
            {t('ui.batch3.tableEditor.deleteSelected', { count: selected.size })}
          </Button>
        )}
        {message && (
          <span role="alert" className="text-xs text-error-600">
            {message}
          </span>
        )}
      </div>
    </div>
  );
}

/** A borderless cell input by type. */
export function TableCellInput({
  field,
  name,
  value,
  disabled,
  onChange,
}: {
  field: ItemField;
  name: string;
  value: unknown;
  disabled?: boolean;
  onChange: (value: unknown) => void;
}) {
  const { t } = useTranslation();
  const base =
    'h-8 w-full rounded border-0 bg-transparent px-2 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink';
  if (field.type === 'checkbox')
    return (
      <input
        type="checkbox"
        aria-label={field.label}
        name={name}
        checked={value === true}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
    );
  if (field.type === 'select')
    return (
      <select
        aria-label={field.label}
        name={name}
        className={selectClassNames('border-0')}
        value={String(value ?? '')}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">{t('ui.batch3.tableEditor.select')}</option>
        {(field.options ?? []).map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    );
  if (field.type === 'number')
    return (
      <input
        aria-label={field.label}
        name={name}
        type="number"
        className={base}
        value={value === null || value === undefined ? '' : String(value)}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}
      />
    );
  return (
    <input
      aria-label={field.label}
      name={name}
      type={field.type === 'email' || field.type === 'tel' || field.type === 'password' ? field.type : 'text'}
      className={base}
      value={String(value ?? '')}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
