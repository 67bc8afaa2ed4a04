// The editor of one participant's case questions on a page of the case: it saves by itself after
// a pause, shows clashing answers side by side, and reports its unsaved state.
import { Fragment, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { localizedLabel } from '../../i18n/i18n';
import { groupBySection } from './block-order';
import type { RequirementEntry } from '../case-types';
import type { DraftReport } from './inputs-sync';
import { blocksOf } from './editor-blocks';
import type { EditorField } from './editor-field';
import { ConfirmNoDialog } from './confirm-no-dialog';
import { InputsBlock } from './inputs-block';
import { AnswerConflicts, SaveFailure } from './inputs-notices';
import { useInputsSaves } from './use-inputs-saves';
import { useEditorFields, useInputsSync } from './use-inputs-sync';

export interface CaseInputsEditorProps {
  applicationId: string;
  participantId: string;
  revision: number;
  document?: Record<string, unknown> | null;
  entries: readonly RequirementEntry[];
  locked: boolean;
  onDraftChange?: (participantId: string, report: DraftReport | null) => void;
  pageTitle?: string;
  /** Whom these questions are about, when the page asks the same of several people: each label names them. */
  about?: string | null;
}

export function CaseInputsEditor({
  applicationId,
  participantId,
  revision,
  document,
  entries,
  locked,
  onDraftChange,
  pageTitle,
  about,
}: CaseInputsEditorProps) {
  const { t, i18n } = useTranslation();
  const sync = useInputsSync(applicationId, participantId, revision, locked);
  const { fields, layoutColumns } = useEditorFields(sync, entries);
  const [revealed, setRevealed] = useState<Record<string, number[]>>({});
  useEffect(() => {
    if (document) sync.takeInDocument(revision, document);
  }, [sync, revision, document]);
  const failed = useInputsSaves(sync, participantId, onDraftChange);
  const [askNo, setAskNo] = useState<EditorField[] | null>(null);

  const label = (f: EditorField) => {
    const own = localizedLabel(f.entry.display_name, i18n.language) || f.ref;
    return about ? t('applications.questionAbout', { question: own, who: about }) : own;
  };
  const reveal = (family: string, row: number) => setRevealed((all) => ({ ...all, [family]: [...(all[family] ?? []), row] }));

  return (
    <form
      className="grid gap-3"
      data-testid={`inputs-${participantId}`}
      onSubmit={(e) => {
        e.preventDefault();
        void sync.flush();
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null) && sync.dirty) void sync.flush();
      }}
    >
      <AnswerConflicts sync={sync} fields={fields} label={label} locked={locked} />
      {groupBySection(
        blocksOf(
          fields.filter((f) => sync.isActive(f)),
          label,
        ),
        (b) => b.section,
      ).map((run) => {
        const body = run.blocks.map((block) => (
          <InputsBlock
            key={block.id}
            block={block}
            sync={sync}
            fields={fields}
            participantId={participantId}
            locked={locked}
            label={label}
            pageTitle={pageTitle}
            columns={layoutColumns.get(run.key) ?? 3}
            revealed={revealed}
            onReveal={reveal}
            onAskNo={setAskNo}
          />
        ));
        if (run.key === null) return <Fragment key="no-section">{body}</Fragment>;
        const named = run.blocks[0]!.fields[0]!.entry.section?.display_name;
        const name = localizedLabel(named, i18n.language) || run.key;
        return (
          <section
            key={`section:${run.key}`}
            className="grid gap-4 rounded-lg border border-border bg-background-elevated p-4"
            aria-label={name}
            data-testid={`input-section-${run.key}`}
            data-section={run.key}
          >
            <h3 className="text-base font-semibold text-foreground-primary">{name}</h3>
            {body}
          </section>
        );
      })}
      {askNo && <ConfirmNoDialog fields={askNo} sync={sync} label={label} onClose={() => setAskNo(null)} />}
      {failed && <SaveFailure sync={sync} failed={failed} />}
    </form>
  );
}
