// The continuation page of one form: every "continuation_rows" notice of its task, each built from
// the participant's person and the relatives its rows refer to, joined into one document.
import type { FactTypeDescriptor } from '../../records';
import type { Participant } from '../case-types';
import {
  buildAdditionalPage,
  joinAdditionalPages,
  renderAdditionalPagePdf,
  type AdditionalPageData,
  type ContinuationNotice,
  type PageBundle,
} from './additional-page';

export const isContinuationNotice = (n: unknown): n is ContinuationNotice => {
  const notice = n as ContinuationNotice | null;
  return !!notice && (notice.kind === 'continuation_rows' || notice.code === 'continuation_rows');
};

export function continuationNotices(notices: readonly unknown[] | null | undefined, taskId: string): ContinuationNotice[] {
  return (notices ?? []).filter(isContinuationNotice).filter((n) => n.task_id === taskId);
}

export async function buildContinuationPdf(input: {
  notices: readonly ContinuationNotice[];
  participants: readonly Participant[];
  descriptors: readonly FactTypeDescriptor[];
  loadBundle: (personId: string) => Promise<PageBundle>;
}): Promise<Uint8Array | null> {
  const byType = new Map(input.descriptors.map((d) => [d.fact_type, d]));
  const pages: AdditionalPageData[] = [];
  for (const notice of input.notices) {
    const personId = input.participants.find((p) => p.participant_id === notice.participant_id)?.person_id;
    if (!personId) continue;
    const person = await input.loadBundle(personId);
    const relatives = new Map<string, PageBundle>();
    for (const factId of notice.fact_ids ?? []) {
      const row = person.fact_rows?.find((r) => r.fact_id === factId);
      if (!row) continue;
      const descriptor = byType.get(row.fact_type);
      for (const field of descriptor?.correct ?? descriptor?.create ?? []) {
        const id = row.fields?.[field.key];
        if (field.refers_to === 'person' && typeof id === 'string' && id && !relatives.has(id)) {
          relatives.set(id, await input.loadBundle(id));
        }
      }
    }
    const page = buildAdditionalPage({ notice, person, descriptors: input.descriptors, relatives });
    if (page.sections.length > 0) pages.push(page);
  }
  const joined = joinAdditionalPages(pages);
  return joined ? renderAdditionalPagePdf(joined) : null;
}
