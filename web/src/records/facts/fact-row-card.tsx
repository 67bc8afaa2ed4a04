// A titled card around one fact row's inline editor, with delete, "Details", a "none" button and
// the row's source.
import { useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import type { TovaneError } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { ABSENCE_FACT_TYPE } from './absence';
import { FactDeleteQuestion } from './delete-fact-dialog';
import { FactSourceBadge } from './fact-source-badge';
import { InlineFactRowEditor } from './inline-fact-row-editor';
import { MarkNoneButton } from './mark-none-button';
import type { InlineFactEditor } from './use-inline-fact-editor';

export interface FactRowCardProps {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  row: FactRowData | null;
  title?: ReactNode;
  preset?: FormValues;
  fixed?: Record<string, unknown>;
  needed?: ReadonlySet<string>;
  /** A "none" declaration offered while there is no row. */
  none?: { label: string; onDeclare: () => Promise<unknown> } | null;
  /** Opens the sheet on this row (with the values typed so far). */
  onOpenSheet?: (values: FormValues, row: FactRowData | null) => void;
  onHandOffToSheet?: (error: TovaneError, values: FormValues, row: FactRowData | null) => void;
  /** For an absence row: opens the sheet of the fact type its kind stands for. */
  onRecordInstead?: () => void;
  recordInsteadType?: string;
  onSaved?: (row: FactRowData) => void;
  focus?: boolean;
  /** More buttons or marks in the card's header, before its own. */
  actions?: ReactNode;
}

export function FactRowCard({
  holder,
  descriptor,
  row,
  title,
  preset,
  fixed,
  needed,
  none,
  onOpenSheet,
  onHandOffToSheet,
  onRecordInstead,
  recordInsteadType,
  onSaved,
  focus,
  actions,
}: FactRowCardProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const mutations = useFactMutations(holder);
  const [expanded, setExpanded] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const editor = useRef<InlineFactEditor | null>(null);
  const typeName = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;
  const heading = title ?? typeName;
  const label = typeof heading === 'string' ? heading : typeName;

  if (row?.fact_type === ABSENCE_FACT_TYPE) {
    return (
      <Card role="region" aria-label={label} data-fact-id={row.fact_id}>
        <CardHeader className="flex flex-row flex-wrap items-center gap-2">
          <CardTitle level={2} className="flex-1">
            {heading}
          </CardTitle>
          {onOpenSheet && (
            <Button type="button" size="sm" variant="ghost" disabled={locked} onClick={() => onOpenSheet({}, row)}>
              {t('persons.detail.edit')}
            </Button>
          )}
          {onRecordInstead && recordInsteadType && (
            <Button type="button" size="sm" variant="secondary" disabled={locked} onClick={onRecordInstead}>
              {t('applications.recordInstead', { type: recordInsteadType })}
            </Button>
          )}
        </CardHeader>
      </Card>
    );
  }

  if (!row && none && !expanded) {
    return (
      <Card role="region" aria-label={label}>
        <CardHeader className="flex flex-row flex-wrap items-center gap-2">
          <CardTitle level={2} className="flex-1">
            {heading}
          </CardTitle>
          <MarkNoneButton label={none.label} onDeclare={none.onDeclare} />
          <Button type="button" size="sm" variant="secondary" disabled={locked} onClick={() => setExpanded(true)}>
            {t('persons.detail.add')}
          </Button>
        </CardHeader>
      </Card>
    );
  }

  const current = editor.current?.activeRow ?? row;
  return (
    <Card role="region" aria-label={label} data-fact-id={current?.fact_id}>
      <CardHeader className="flex flex-row flex-wrap items-center gap-2">
        <CardTitle level={2} className="flex-1">
          {heading}
        </CardTitle>
        {actions}
        {current && <FactSourceBadge source={current.source as string | undefined} />}
        {onOpenSheet && (
          <Button
            type="button"
            size="sm"
            variant="ghost"
            disabled={locked}
            onClick={() => onOpenSheet(editor.current?.values ?? {}, editor.current?.activeRow ?? row)}
          >
            {t('records.editor.details')}
          </Button>
        )}
        {current && descriptor.deletable && (
          <Button type="button" size="sm" variant="ghost" disabled={locked} onClick={() => setDeleting(true)}>
            {t('records.editor.delete')}
          </Button>
        )}
      </CardHeader>
      <CardContent>
        <InlineFactRowEditor
          holder={holder}
          descriptor={descriptor}
          row={row}
          preset={preset}
          fixed={fixed}
          needed={needed}
          onSaved={onSaved}
          onHandOffToSheet={onHandOffToSheet}
          editorRef={(e) => {
            editor.current = e;
          }}
          focus={focus || expanded}
        />
      </CardContent>
      {current && deleting && (
        <FactDeleteQuestion row={current} descriptor={descriptor} remove={mutations.remove} onOpenChange={setDeleting} />
      )}
    </Card>
  );
}
