// The steps of the case import before its plan: the person a filled form is about, whom an AI
// import is aimed at, and the files the file step refused.
import { useTranslation } from 'react-i18next';
import { listText } from '../../core/data/localized';
import { Alert } from '../../design/alert';
import { Button } from '../../design/button';
import type { FileRefusal, ImportTarget } from '../../records';
import type { ImportNames } from './use-import-names';
import { isParty, type ImportParty, type SubjectCandidate, type WhoChoice } from './who-choices';

/** Asks which person of the case a filled form is about; the party the import was opened for first. */
export function SubjectStep({
  subject,
  party,
  busy,
  roleName,
  onChoose,
}: {
  subject: { form: string; candidates: SubjectCandidate[] };
  party: ImportParty | null;
  busy: boolean;
  roleName: ImportNames['roleName'];
  onChoose: (subjectRef: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <section className="grid gap-2">
      <h3 className="text-sm font-semibold">{t('import.subjectTitle', { form: subject.form })}</h3>
      <div className="flex flex-wrap gap-2">
        {[...subject.candidates]
          .sort((a, b) => Number(isParty(b, party)) - Number(isParty(a, party)))
          .map((c) => (
            <Button
              key={`${c.role}:${c.ordinal}`}
              variant={isParty(c, party) ? 'primary' : 'secondary'}
              disabled={busy}
              onClick={() => onChoose(`${c.role}:${c.ordinal}`)}
            >
              {roleName(c.role)} · {c.name || t('import.newPerson')}
            </Button>
          ))}
      </div>
    </section>
  );
}

/** Asks which record of the case an AI import reads the files into. */
export function WhoStep({
  notice,
  candidates,
  roleName,
  onChoose,
}: {
  notice: boolean;
  candidates: readonly WhoChoice[];
  roleName: ImportNames['roleName'];
  onChoose: (target: ImportTarget) => void;
}) {
  const { t } = useTranslation();
  return (
    <section className="grid gap-2" data-testid="import-who">
      <h3 className="text-sm font-semibold">{t('aiImport.who.title')}</h3>
      {notice && (
        <Alert role="status">
          <p>{t('import.notQuilletNotice')}</p>
        </Alert>
      )}
      <p className="text-xs text-foreground-secondary">{t('aiImport.who.description')}</p>
      {candidates.length === 0 ? (
        <p className="text-sm">{t('aiImport.who.none')}</p>
      ) : (
        <div className="flex flex-wrap gap-2">
          {candidates.map((c) => (
            <Button key={c.key} variant="secondary" onClick={() => onChoose(c.target)}>
              {roleName(c.role)} · {c.name || t('common.unnamed')}
            </Button>
          ))}
        </div>
      )}
    </section>
  );
}

/** The refused files: of a kind not taken, past the size limit, or past the count (with their names). */
export function RefusedFiles({ refused }: { refused: FileRefusal }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="grid gap-1 text-sm text-error-600" data-testid="import-refused">
      {refused.wrongType.length > 0 && <p>{t('import.invalidType')}</p>}
      {refused.tooLarge.length > 0 && <p>{t('import.tooLarge')}</p>}
      {refused.tooMany.length > 0 && <p>{t('aiImport.refused.tooMany', { names: listText(i18n.language, refused.tooMany) })}</p>}
    </div>
  );
}
