// How the inputs editor lays questions out: the blocks in order, the families of repeated rows and
// their tables, and the grids of single fields.
import { isValidElement, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { conditionFields, FactLedgerTable, LedgerRowError, type Condition, type LedgerColumn, type LedgerRowValues } from '../../records';
import { followedRefs, groupKeyOf } from '../case-types';
import { gridColumns, labelPrefix, labelRest, orderBlocks, startDateOf } from './block-order';
import { type QuestionEntry } from './field-description';
import { parseFamilyRef, repeatFamilies, type FamilyMember, type RepeatFamily } from './repeat-families';
import { fieldProblem, InputsSync } from './inputs-sync';

import { isYesNo, optionsOf, sectionKeyOf, type EditorField } from './editor-field';

const GRID_CLASSES: Record<number, string> = {
  2: 'grid grid-cols-1 gap-3 sm:grid-cols-2',
  3: 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3',
  4: 'grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-4',
};

/** Runs of single questions laid into grids (one column for one, two for two, else `columns`); other pieces stand alone. */
export function drawGrid(pieces: readonly (ReactNode | { single: ReactNode })[], columns: number): ReactNode[] {
  const out: ReactNode[] = [];
  let run: ReactNode[] = [];
  const end = () => {
    if (!run.length) return;
    const n = gridColumns(run.length, columns);
    const first = run[0];
    out.push(
      <div key={`grid:${isValidElement(first) ? first.key : out.length}`} className={GRID_CLASSES[n] ?? 'flex flex-col gap-3'}>
        {run}
      </div>,
    );
    run = [];
  };
  for (const piece of pieces) {
    if (piece && typeof piece === 'object' && !isValidElement(piece) && 'single' in piece) run.push(piece.single);
    else if (piece !== null && piece !== undefined && piece !== false) {
      end();
      out.push(piece);
    }
  }
  end();
  return out;
}

export type Member = FamilyMember & { field: EditorField };

const TABLE_UNFIT_KINDS = new Set(['textarea', 'array', 'info', 'file', 'password', 'checkbox']);

/** A family is one table when its rows have the same boxes and every box fits a plain cell. */
export function familyAsTable(family: RepeatFamily<Member>): boolean {
  const boxesOf = (members: readonly Member[]) => members.map((m) => parseFamilyRef(m.ref)!.box).join('|');
  const first = boxesOf(family.rows[0]!.members);
  if (family.rows.some((r) => boxesOf(r.members) !== first)) return false;
  return family.rows.every((r) => {
    const refs = new Set(r.members.map((m) => m.ref));
    return r.members.every(({ field: { entry, kind } }) => {
      const when = entry.shown_when as Condition | null | undefined;
      return (
        !TABLE_UNFIT_KINDS.has(kind) && !entry.domain_by && !entry.none_allowed && !(when && conditionFields(when).some((k) => refs.has(k)))
      );
    });
  });
}

/** The heading of a family's table and the titles of its columns, from the labels of its first row. */
export function tableTitles(labels: readonly string[]): { heading: string | null; columns: string[] } {
  const noDigits = (s: string) => s.replace(/\d+/g, '').replace(/\s+/g, ' ').trim();
  const prefixes = labels.map((l) => labelPrefix(l));
  const shared =
    prefixes.length > 0 && prefixes.every((p) => p !== null && noDigits(p).toLowerCase() === noDigits(prefixes[0]!).toLowerCase())
      ? noDigits(prefixes[0]!)
      : null;
  const columns = labels.map((l) =>
    shared
      ? labelRest(l)
      : l
          .replace(/^Row\s*\d+\s*[:：]\s*/i, '')
          .replace(/\s*\d+\s*$/, '')
          .trim() || l,
  );
  return { heading: shared, columns };
}

/** The rows of a question family as one table: a row saves at once, "+ Add row" reveals the next one. */
export function RepeatTable({
  family,
  hidden,
  sync,
  locked,
  label,
  language,
  onAddRow,
}: {
  family: RepeatFamily<Member>;
  hidden: ReadonlySet<number>;
  sync: InputsSync;
  locked: boolean;
  label: (field: EditorField) => string;
  language: string;
  onAddRow?: () => void;
}) {
  const { t } = useTranslation();
  const first = family.rows[0]!.members;
  const boxes = first.map((m) => parseFamilyRef(m.ref)!.box);
  const { heading, columns: titles } = tableTitles(first.map((m) => label(m.field)));
  const shown = family.rows.filter((r) => !hidden.has(r.row));
  const refOf = (row: number, box: string) =>
    family.rows.find((r) => r.row === row)?.members.find((m) => parseFamilyRef(m.ref)!.box === box)?.field;
  const rowNumber = (id: string | undefined) => Number(id?.replace(/^row/, ''));
  const filled = (ref: string) => {
    const a = sync.answer(ref);
    return a.value !== '' || a.none;
  };
  const columns: LedgerColumn[] = [
    {
      key: '#',
      label: '#',
      type: 'static',
      width: 76,
      render: (row) => t('applications.repeatRow', { number: rowNumber(row.id) }),
    },
    ...first.map((m, i): LedgerColumn => {
      const options = optionsOf(m.field.entry as QuestionEntry, language);
      return {
        key: boxes[i]!,
        label: titles[i]!,
        type: m.field.kind === 'select' ? 'select' : m.field.kind === 'date' ? 'date' : 'text',
        options,
        cellAriaLabel: (row) => `${titles[i]} · ${t('applications.repeatRow', { number: rowNumber(row.id) })}`,
      };
    }),
  ];
  const rows = shown.map((r): LedgerRowValues => {
    const values: LedgerRowValues = { id: `row${r.row}` };
    for (const box of boxes) {
      const f = refOf(r.row, box);
      if (f) values[box] = sync.answer(f.ref).value;
    }
    return values;
  });
  // A cell's answer is checked as it changes: a value the service would refuse stays out of the save.
  const problemOf = (f: EditorField, value: string) => {
    const problem = value ? fieldProblem(f, value) : null;
    if (!problem) return null;
    if (problem === 'date') return t('applications.issueCodes.date_invalid');
    if (problem === 'invalid_length') return t('form.maxLength', { max: (f.entry as QuestionEntry).max_length });
    if (problem === 'invalid_range' || problem === 'invalid_format') return t('form.patternMismatch');
    return t('form.patternMismatch');
  };
  return (
    <div className="grid gap-2" data-testid="repeat-table">
      {heading && <h4 className="text-sm font-semibold text-foreground-primary">{heading}</h4>}
      <FactLedgerTable
        columns={columns}
        rows={rows}
        disabled={locked}
        allowInlineAdd={false}
        onAddRow={onAddRow}
        onCellChange={(_, key, value, rowId) => {
          const f = refOf(rowNumber(rowId), key);
          if (f) sync.change(f.ref, { value, none: false });
        }}
        onSaveRow={async (rowId, values) => {
          const row = rowNumber(rowId);
          for (const box of boxes) {
            const f = refOf(row, box);
            const problem = f ? problemOf(f, values[box] ?? '') : null;
            if (problem) throw new LedgerRowError(`${titles[boxes.indexOf(box)]}: ${problem}`);
          }
          if (!(await sync.flush()) && sync.phase.kind === 'failed') throw new LedgerRowError(sync.phase.message);
        }}
        onRemoveRow={(index, rowId) => {
          const r = family.rows.find((x) => x.row === rowNumber(rowId));
          if (!r || index === 0 || !r.members.every((m) => m.optional) || !r.members.some((m) => filled(m.ref))) return;
          for (const m of r.members) sync.change(m.ref, { value: '', none: false });
          void sync.flush();
        }}
      />
    </div>
  );
}

/** The repeated question families among these fields. */
export function familiesOf(fields: readonly EditorField[]): RepeatFamily<Member>[] {
  return repeatFamilies(
    fields.map((f) => ({
      ref: f.ref,
      field: f,
      yesNo: isYesNo(f.entry as QuestionEntry),
      grouped: !!groupKeyOf(f.entry),
      optional: !!f.entry.optional,
    })),
  );
}

/**
 * Runs of fields of one group, in requirement order, each run moved after the run holding the field
 * it depends on: its trigger, else the first field of its show condition, else the question it
 * follows, else (for an end date) its start date.
 */
export function blocksOf(
  fields: readonly EditorField[],
  labelOf: (field: EditorField) => string,
): { id: string; key: string | null; section: string | null; fields: EditorField[] }[] {
  const blocks: { id: string; key: string | null; section: string | null; fields: EditorField[] }[] = [];
  for (const f of fields) {
    const key = groupKeyOf(f.entry);
    const section = sectionKeyOf(f);
    const last = blocks.at(-1);
    if (last && last.key === key && last.section === section) last.fields.push(f);
    else blocks.push({ id: `${section ?? ''}:${key ?? ''}:${f.ref}`, key, section, fields: [f] });
  }
  const named = fields.map((f) => ({ ref: f.ref, label: labelOf(f) }));
  const byRef = new Map(fields.map((f) => [f.ref, f]));
  const linkOf = (ref: string): string | null => {
    const f = byRef.get(ref);
    if (!f) return null;
    const when = f.entry.shown_when as Condition | null | undefined;
    return (
      f.entry.domain_by?.ref ??
      (when ? conditionFields(when)[0] : undefined) ??
      followedRefs(f.entry)[0] ??
      (f.kind === 'date' ? startDateOf({ ref, label: labelOf(f) }, named) : null)
    );
  };
  // No block moves out of its section.
  return orderBlocks(
    blocks,
    (b) => b.fields.map((f) => f.ref),
    (b) => b.section,
    linkOf,
  );
}
