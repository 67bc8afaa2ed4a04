// The file name of the page PDF that a fill saves.
import type { LocalizedLabel } from '../i18n/i18n';
import type { PortalInfo } from './portal-status';

// eslint-disable-next-line no-control-regex
const UNSAFE_RUN = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

/** Every run of characters a file name cannot hold (and control characters) becomes one space. */
export function cleanNamePart(text: string): string {
  return text.replace(UNSAFE_RUN, ' ').replace(/\s+/g, ' ').trim();
}

const two = (n: number) => String(n).padStart(2, '0');

/** "{case} - {portal} - YYYY-MM-DD HHMM.pdf" in local time. */
export function pagePdfName(
  caseInfo: { name?: string | null; templateName?: LocalizedLabel | null; templateId: string },
  portal: PortalInfo | null | undefined,
  now: Date = new Date(),
): string {
  // A name made only of characters a file name cannot hold counts as no name.
  const first = (...texts: (string | null | undefined)[]) => texts.map((x) => cleanNamePart(x ?? '')).find(Boolean) ?? '';
  const caseName = first(caseInfo.name, caseInfo.templateName?.en, caseInfo.templateId) || 'Case';
  const portalName = first(portal?.display_name?.en, portal?.site) || 'Portal';
  const day = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${caseName} - ${portalName} - ${day} ${two(now.getHours())}${two(now.getMinutes())}.pdf`;
}
