// The continuation page of one form: every "continuation_rows" notice of its task, each built from
// the participant's person and the relatives its rows refer to, joined into one document.
import type { TFunction } from 'i18next';
import { listText, localizedText } from '../../core/data/localized';
import type { FactTypeDescriptor } from '../../records';
import type { Participant } from '../case-types';
import {
  buildAdditionalPage,
  joinAdditionalPages,
  prepareAdditionalPage,
  renderAdditionalPagePdf,
  rowsById,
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

export interface ContinuationInput {
  notices: readonly ContinuationNotice[];
  participants: readonly Participant[];
  descriptors: readonly FactTypeDescriptor[];
  loadBundle: (personId: string) => Promise<PageBundle>;
}

/** The page the notices make, from the people's ledgers as they are now; null when it has no sections. */
export async function buildContinuationPage(input: ContinuationInput): Promise<AdditionalPageData | null> {
  const byType = new Map(input.descriptors.map((d) => [d.fact_type, d]));
  const pages: AdditionalPageData[] = [];
  for (const notice of input.notices) {
    const personId = input.participants.find((p) => p.participant_id === notice.participant_id)?.person_id;
    if (!personId) continue;
    const person = await input.loadBundle(personId);
    const relatives = new Map<string, PageBundle>();
    const rows = rowsById(person);
    for (const factId of notice.fact_ids ?? []) {
      const row = rows.get(factId);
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
  return joinAdditionalPages(pages);
}

export async function buildContinuationPdf(input: ContinuationInput): Promise<Uint8Array | null> {
  const page = await buildContinuationPage(input);
  return page ? renderAdditionalPagePdf(page) : null;
}

/** Draws the page ahead of its save; the save draws again only what has changed since. */
export async function prepareContinuationPdf(input: ContinuationInput): Promise<void> {
  const page = await buildContinuationPage(input);
  if (page) prepareAdditionalPage(page);
}

export interface ContinuationTextContext {
  t: TFunction;
  language: string;
  /** The name of the notice's slot at one ordinal (a selection slot's name), else null. */
  positionName: (ordinal: number) => string | null;
  /** The names of the kinds of record the notice's rows are, when known. */
  kinds: readonly string[];
}

/**
 * What a form's row says of one continuation notice: the positions that do not fit when each is
 * named, else the count with the kinds of record, else the count alone; then one line per column
 * with each row's answer by its value's name, after its position when that is known.
 */
export function continuationText(notice: ContinuationNotice, ctx: ContinuationTextContext): string[] {
  const { t, language } = ctx;
  const ordinals = notice.ordinals ?? [];
  const positions = ordinals.map((n) => ctx.positionName(n));
  const count = notice.fact_ids?.length || ordinals.length;
  const head =
    ordinals.length > 0 && positions.every(Boolean)
      ? t('generate.continuationPositions', { count: ordinals.length, positions: listText(language, positions as string[]) })
      : ctx.kinds.length > 0
        ? t('generate.continuationKinds', { count, kinds: listText(language, ctx.kinds) })
        : t('generate.continuationCount', { count });
  const columns = (notice.columns ?? [])
    .filter((c) => Array.isArray(c.values))
    .map((c) => {
      const answers = (c.values ?? []).map((v, i) => {
        const answer =
          v === null || v === undefined || v === ''
            ? t('applications.itemStatus.unset')
            : localizedText(c.value_names?.[String(v)], language) || String(v);
        const position = positions[i];
        return position ? t('generate.continuationAnswer', { position, answer }) : answer;
      });
      const column = localizedText(c.column ?? c.display_name, language);
      return t('generate.continuationColumn', { column, answers: listText(language, answers) });
    });
  return [head, ...columns];
}
