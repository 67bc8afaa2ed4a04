// The mark of a fact that did not come from the representative's own entry.
import { FileInput, Sparkles, Tag } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSourceNames } from '../api/record-writes';
import { Badge } from '../../design/badge';
import { localizedLabel, type LocalizedLabel } from '../../i18n/i18n';

export function FactSourceBadge({ source, showLabel = false }: { source: string | null | undefined; showLabel?: boolean }) {
  const { t, i18n } = useTranslation();
  const names = useSourceNames();
  if (!source || source === 'user_stated') return null;
  const name = localizedLabel((names.data as Record<string, LocalizedLabel> | undefined)?.[source], i18n.language) || source;
  const Icon = source === 'ai_import' ? Sparkles : source === 'nestuno' ? FileInput : Tag;
  return (
    <Badge variant="default" title={t('persons.detail.source', { source: name })} data-testid="fact-source-badge" data-source={source}>
      <Icon aria-hidden="true" className="mr-1 inline h-3 w-3" />
      {showLabel ? name : <span className="sr-only">{t('persons.detail.source', { source: name })}</span>}
    </Badge>
  );
}
