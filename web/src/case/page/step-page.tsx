// One step of the case page: a page of the outline with its record choices, the facts of each
// participant it shows, and the question editors of each participant it asks.
import type { ReactNode } from 'react';
import type { DraftReport } from '../inputs/inputs-sync';
import { CaseInputsEditor, type CaseInputsEditorProps } from '../inputs/case-inputs-editor';
import { PeopleStep } from './people-step';
import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import type { SelectionSlot } from '../case-items';
import type { CaseDetail, CaseTemplate, Issue, Participant, RequirementEntry, SelectionInput } from '../case-types';
import type { OutlinePageNode } from '../outline/case-outline-builder';
import { ParticipantSection } from '../participants/participant-section';
import { SelectionSlotCard } from '../participants/selection-slot-card';

export function StepPage({
  page,
  participants,
  applicationId,
  onCleared,
  items,
  slots,
  selections,
  issues,
  inputs,
  roleLabel,
}: {
  page: OutlinePageNode;
  participants: readonly Participant[];
  applicationId: string;
  onCleared: (refs: string[]) => void;
  items: readonly RequirementEntry[];
  slots: SelectionSlot[];
  selections: readonly SelectionInput[];
  issues: readonly Issue[];
  inputs: (owner: string, about: string | null) => ReactNode;
  roleLabel: (role: string) => string;
}) {
  const { t } = useTranslation();
  const anchors = new Set(page.anchors);
  const shown = (items ?? []).filter(
    (e) =>
      e.item.kind !== 'input' &&
      anchors.has(
        e.item.kind === 'input'
          ? `input/${e.item.participant_id || 'application'}/${e.item.ref}`
          : `fact/${e.item.participant_id || 'application'}/${e.item.relative?.role ? `${e.item.relative.role}.` : ''}${e.item.fact}`,
      ),
  );
  // A relative's place is chosen on the member's card in the family section, not again up here.
  const familyPlaces = new Set(
    shown.flatMap((e) => (e.item.relative?.slot ? [`${e.item.participant_id || 'application'}|${e.item.relative.slot}`] : [])),
  );
  const pageSlots = slots.filter(
    (s) => page.slotKeys.includes(`${s.slot}/${s.ordinal}`) && !familyPlaces.has(`${s.participantId}|${s.slot}`),
  );
  const owners = Object.keys(page.inputRefsBySection).filter((owner) => page.inputRefsBySection[owner]!.length > 0);
  const byOwner = (() => {
    const groups = new Map<string, { requirement: (typeof shown)[number]; anchor: string }[]>();
    for (const e of shown) {
      const owner = e.item.participant_id || 'application';
      const anchor = `fact/${owner}/${e.item.relative?.role ? `${e.item.relative.role}.` : ''}${e.item.fact}`;
      groups.set(owner, [...(groups.get(owner) ?? []), { requirement: e, anchor }]);
    }
    return [...groups.entries()];
  })();
  return (
    <section className="grid gap-3" data-testid="step-page">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="text-lg font-semibold text-foreground-primary">{page.title}</h2>
        {page.isCaseDeclaration && <Badge variant="info">{t('caseOutline.declarationBadge')}</Badge>}
      </div>
      <ul className="grid gap-1">
        {pageSlots.map((s) => (
          <li key={s.key}>
            <SelectionSlotCard applicationId={applicationId} slot={s} onCleared={onCleared} />
          </li>
        ))}
      </ul>
      {byOwner.map(([owner, fields]) => (
        <ParticipantSection
          key={owner}
          fields={fields}
          participant={participants.find((p) => p.participant_id === owner) ?? null}
          applicationId={applicationId}
          entries={items ?? []}
          slots={slots}
          selections={selections}
          issues={issues}
          onCleared={onCleared}
        />
      ))}
      {owners.map((owner) => {
        // The same questions asked of several people on one page: each editor names whom it asks about.
        const participant = owners.length > 1 ? participants.find((p) => p.participant_id === owner) : null;
        return inputs(owner, participant ? participant.display_name || roleLabel(participant.role) : null);
      })}
    </section>
  );
}

function EmptyStepNote({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-md border border-dashed border-border bg-background-subtle px-3 py-2 text-sm text-foreground-secondary">
      {children}
    </p>
  );
}

/** A question step: the people on the first step, then each page of the step. */
export function QuestionStep({
  isFirstStep,
  pages,
  applicationId,
  detail,
  template,
  items,
  slots,
  issues,
  locked,
  roleLabel,
  onCleared,
  onDraftChange,
}: {
  isFirstStep: boolean;
  pages: readonly OutlinePageNode[];
  applicationId: string;
  detail: CaseDetail;
  template: CaseTemplate | null;
  items: readonly RequirementEntry[];
  slots: SelectionSlot[];
  issues: readonly Issue[];
  locked: boolean;
  roleLabel: (role: string) => string;
  onCleared: (refs: string[]) => void;
  onDraftChange: (owner: string, participantId: string, report: DraftReport | null) => void;
}) {
  const { t } = useTranslation();
  const participants = detail.participants ?? [];
  const pagesShown = pages;
  return (
    <div className="grid gap-6">
      {isFirstStep && (
        <PeopleStep applicationId={applicationId} detail={detail} template={template} locked={locked} onCleared={onCleared} />
      )}
      {pagesShown.map((page) => (
        <StepPage
          key={page.id}
          page={page}
          participants={participants}
          applicationId={applicationId}
          onCleared={onCleared}
          items={items}
          slots={slots}
          selections={detail.selections ?? []}
          issues={issues}
          roleLabel={roleLabel}
          inputs={(owner, about) => {
            return (
              <ParticipantInputs
                key={owner}
                detail={detail}
                owner={owner}
                applicationId={applicationId}
                entries={items.filter(
                  (e) =>
                    e.item.kind === 'input' &&
                    (e.item.participant_id || 'application') === owner &&
                    !!page.inputRefsBySection[owner]?.includes(e.item.ref ?? ''),
                )}
                locked={locked}
                pageTitle={page.title}
                about={about}
                onDraftChange={(participantId, report) => onDraftChange(`${page.id}|${owner}`, participantId, report)}
              />
            );
          }}
        />
      ))}
      {!pagesShown.length && !isFirstStep && <EmptyStepNote>{t('applications.emptyQuestion')}</EmptyStepNote>}
    </div>
  );
}

/** The inputs editor of one participant (or of the case), on the answers the case holds for it. */
export function ParticipantInputs({
  detail,
  owner,
  ...editor
}: { detail: CaseDetail; owner: string } & Omit<CaseInputsEditorProps, 'participantId' | 'revision' | 'document'>) {
  const doc = detail.inputs?.find((i) => i.participant_id === owner);
  return <CaseInputsEditor participantId={owner} revision={doc?.revision ?? 0} document={doc?.values ?? null} {...editor} />;
}
