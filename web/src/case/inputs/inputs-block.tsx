// One box of a participant's inputs editor: a run of one group's questions with its title and its
// "Mark remaining as No", its yes/no checklist, its repeated rows and its grids of single questions.
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { localizedLabel } from '../../i18n/i18n';
import { conditionFields, MarkRemainingNo, type Condition } from '../../records';
import { inputKey } from '../case-items';
import { groupByPrefix, labelPrefix, labelRest } from './block-order';
import { drawGrid, familiesOf, familyAsTable, RepeatTable, type Member } from './editor-blocks';
import { isYesNo, optionsOf, type EditorField } from './editor-field';
import { type QuestionEntry } from './field-description';
import type { InputsSync } from './inputs-sync';
import { QuestionField } from './question-field';
import { hiddenRows, type RepeatFamily } from './repeat-families';

const WARNING_GROUPS = new Set(['background', 'bcpnp_background', 'prc_history']);

export interface InputsBlockProps {
  block: { id: string; key: string | null; fields: EditorField[] };
  sync: InputsSync;
  fields: readonly EditorField[];
  participantId: string;
  locked: boolean;
  label: (f: EditorField) => string;
  pageTitle?: string;
  columns: number;
  /** The rows of each family shown beyond those the answers show, and the way to show one more. */
  revealed: Record<string, number[]>;
  onReveal: (family: string, row: number) => void;
  /** Opens the confirmation of answering these questions No. */
  onAskNo: (fields: EditorField[]) => void;
}

/** The questions a block draws in its own way: its checklist with their details, its families, its prefix groups. */
function blockParts(block: InputsBlockProps['block'], label: (f: EditorField) => string) {
  const families = familiesOf(block.fields);
  const familyOf = new Map(
    families.flatMap((family) => family.rows.flatMap((r) => r.members.map((member) => [member.ref, family] as const))),
  );
  const yesNo = block.fields.filter((f) => isYesNo(f.entry as QuestionEntry));
  const checklist = yesNo.length >= 2 ? yesNo : [];
  // A checklist item's detail fields: the block's questions shown on its answer, drawn under it.
  const detailsOf = new Map<string, EditorField[]>();
  for (const f of block.fields) {
    const when = f.entry.shown_when as Condition | null | undefined;
    const item = when ? checklist.find((c) => conditionFields(when).includes(c.ref)) : undefined;
    if (item && !checklist.includes(f)) detailsOf.set(item.ref, [...(detailsOf.get(item.ref) ?? []), f]);
  }
  const detailRefs = new Set([...detailsOf.values()].flat().map((f) => f.ref));
  // Single questions outside a group gather under a label prefix that several of them share.
  const prefixGroups = new Map<string, { prefix: string; fields: { field: EditorField; label: string }[] }>();
  if (block.key === null)
    for (const run of groupByPrefix(
      block.fields.filter((f) => !checklist.includes(f) && !familyOf.has(f.ref)),
      label,
    ))
      if (run.kind === 'prefix') for (const { field } of run.fields) prefixGroups.set(field.ref, run);
  return { familyOf, yesNo, checklist, detailsOf, detailRefs, prefixGroups };
}

export function InputsBlock(props: InputsBlockProps) {
  const { block, sync, fields, participantId, locked, label, pageTitle, columns, revealed, onReveal, onAskNo } = props;
  const { t, i18n } = useTranslation();
  const { familyOf, yesNo, checklist, detailsOf, detailRefs, prefixGroups } = blockParts(block, label);
  const drawnFamilies = new Set<string>();
  const group = block.fields[0]?.entry.group;
  const named = typeof group === 'object' && group?.display_name ? localizedLabel(group.display_name, i18n.language) : null;
  const title = named && named !== pageTitle ? named : null;
  const looseNo =
    block.key === null ? [] : yesNo.filter((f) => !checklist.includes(f) && !sync.answer(f.ref).value && !sync.answer(f.ref).none);
  let checklistShown = false;
  const question = (f: EditorField, shownLabel: string) => (
    <QuestionField
      key={f.ref}
      field={f}
      sync={sync}
      fields={fields}
      participantId={participantId}
      locked={locked}
      label={shownLabel}
      language={i18n.language}
    />
  );
  return (
    <section className="grid gap-3" aria-label={title ?? undefined}>
      {(title || looseNo.length > 0) && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          {title && <h4 className="text-sm font-semibold text-foreground-primary">{title}</h4>}
          {looseNo.length > 0 && (
            <Button
              size="sm"
              variant="outline"
              disabled={locked}
              aria-label={`${named ?? ''}: ${t('applications.batch.groupNo', { count: looseNo.length })}`}
              onClick={() => onAskNo(looseNo)}
            >
              {t('applications.batch.groupNo', { count: looseNo.length })}
            </Button>
          )}
        </div>
      )}
      {drawGrid(
        block.fields.map((f) => {
          if (checklist.includes(f)) {
            if (checklistShown) return null;
            checklistShown = true;
            return (
              <BlockChecklist
                key={`checklist:${f.ref}`}
                {...props}
                checklist={checklist}
                detailsOf={detailsOf}
                warn={(c) => WARNING_GROUPS.has((block.key ?? '').toLowerCase()) || /^task\.(bg_|pr_bg_|bcpnp_bg_|prc_history)/.test(c.ref)}
                question={question}
              />
            );
          }
          if (detailRefs.has(f.ref)) return null;
          const family = familyOf.get(f.ref);
          if (family) {
            if (drawnFamilies.has(family.family)) return null;
            drawnFamilies.add(family.family);
            const filled = (ref: string) => {
              const a = sync.answer(ref);
              return a.value !== '' || a.none;
            };
            const hidden = hiddenRows(family, filled, new Set(revealed[family.family] ?? []));
            const reveal = () => onReveal(family.family, Math.min(...hidden));
            if (familyAsTable(family))
              return (
                <RepeatTable
                  key={`family:${family.family}`}
                  family={family}
                  hidden={hidden}
                  sync={sync}
                  locked={locked}
                  label={label}
                  language={i18n.language}
                  onAddRow={hidden.size > 0 ? reveal : undefined}
                />
              );
            return (
              <RepeatRows
                key={`family:${family.family}`}
                family={family}
                hidden={hidden}
                filled={filled}
                sync={sync}
                locked={locked}
                onReveal={reveal}
                question={(m) => question(m, label(m))}
              />
            );
          }
          const prefixGroup = prefixGroups.get(f.ref);
          if (prefixGroup) {
            if (prefixGroup.fields[0]!.field !== f) return null;
            return (
              <fieldset key={`prefix:${f.ref}`} className="grid gap-3 rounded-md border border-border p-3">
                <legend className="px-1 text-sm font-semibold text-foreground-primary">{prefixGroup.prefix}</legend>
                {drawGrid(
                  prefixGroup.fields.map((member) => ({ single: question(member.field, member.label) })),
                  columns,
                )}
              </fieldset>
            );
          }
          return { single: question(f, label(f)) };
        }),
        columns,
      )}
    </section>
  );
}

/** A block's yes/no questions as one checklist, each "Yes" opening its details under it. */
function BlockChecklist({
  checklist,
  detailsOf,
  warn,
  question,
  sync,
  participantId,
  locked,
  label,
  onAskNo,
}: InputsBlockProps & {
  checklist: EditorField[];
  detailsOf: Map<string, EditorField[]>;
  warn: (f: EditorField) => boolean;
  question: (f: EditorField, shownLabel: string) => React.ReactNode;
}) {
  const { t, i18n } = useTranslation();
  // Rows of a checklist that share a label prefix show only the rest.
  const sharedPrefixes = new Map<string, number>();
  for (const c of checklist) {
    const p = labelPrefix(label(c))?.toLowerCase();
    if (p) sharedPrefixes.set(p, (sharedPrefixes.get(p) ?? 0) + 1);
  }
  const checklistLabel = (c: EditorField) => {
    const p = labelPrefix(label(c))?.toLowerCase();
    return p && (sharedPrefixes.get(p) ?? 0) >= 2 ? labelRest(label(c)) : label(c);
  };
  return (
    <MarkRemainingNo
      items={checklist.map((c) => {
        const options = optionsOf(c.entry as QuestionEntry, i18n.language);
        return {
          key: c.ref,
          label: checklistLabel(c),
          no: options.find((o) => o.value === 'no')!,
          yes: options.find((o) => o.value === 'yes')!,
          yesTone: warn(c) || detailsOf.has(c.ref) ? 'warning' : undefined,
          status:
            sync.answer(c.ref).value === 'yes' &&
            (detailsOf.get(c.ref) ?? []).some((d) => !d.entry.optional && !sync.answer(d.ref).value && !sync.answer(d.ref).none) ? (
              <span className="text-xs font-medium text-warning-600">{t('caseOutline.needsDetails')}</span>
            ) : undefined,
          details: detailsOf.has(c.ref) ? (
            <div className="grid gap-2 pl-4">{detailsOf.get(c.ref)!.map((d) => question(d, label(d)))}</div>
          ) : undefined,
          value: sync.answer(c.ref).value,
          disabled: locked,
          rowProps: { 'data-field-name': inputKey(participantId, c.ref) } as React.HTMLAttributes<HTMLDivElement>,
        };
      })}
      onAnswer={(ref, value) => sync.change(ref, { value, none: false })}
      onMarkRemaining={(refs) => onAskNo(checklist.filter((c) => refs.includes(c.ref)))}
      markRemainingLabel={t('applications.batch.groupNo', {
        count: checklist.filter((c) => !sync.answer(c.ref).value).length,
      })}
    />
  );
}

/** A repeated family that does not fit a table: one bordered box per shown row, and "Add row". */
function RepeatRows({
  family,
  hidden,
  filled,
  sync,
  locked,
  onReveal,
  question,
}: {
  family: RepeatFamily<Member>;
  hidden: Set<number>;
  filled: (ref: string) => boolean;
  sync: InputsSync;
  locked: boolean;
  onReveal: () => void;
  question: (f: EditorField) => React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-2">
      {family.rows
        .filter((r) => !hidden.has(r.row))
        .map((r, i) => {
          const clearable = i > 0 && r.members.every((m) => m.optional) && r.members.some((m) => filled(m.ref));
          return (
            <div key={r.row} className="grid gap-2 rounded-md border border-border p-3" data-testid="repeat-row">
              <div className="flex items-center justify-between gap-2">
                <span className="text-sm font-semibold">{t('applications.repeatRow', { number: r.row })}</span>
                {clearable && (
                  <Button
                    size="sm"
                    variant="ghost"
                    disabled={locked}
                    onClick={() => {
                      for (const m of r.members) sync.change(m.ref, { value: '', none: false });
                      void sync.flush();
                    }}
                  >
                    {t('applications.clearRow')}
                  </Button>
                )}
              </div>
              {r.members.map((m) => question(m.field))}
            </div>
          );
        })}
      {hidden.size > 0 && (
        <div>
          <Button size="sm" variant="outline" disabled={locked} onClick={onReveal}>
            {t('layout.addRow')}
          </Button>
        </div>
      )}
    </div>
  );
}
