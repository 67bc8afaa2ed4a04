// Opens a case from a case-type template: the type, an optional name, the people (and employer)
// of the template's roles, and the representative the case will get.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useLocation, useNavigate, useSearchParams } from 'react-router';
import { toast } from 'sonner';
import { needsDefaultRepresentative, useRepresentatives } from '../../core/data/applications';
import { localizedText } from '../../core/data/localized';
import { listText } from '../../i18n/i18n';
import { useCreateApplication } from '../api/case-operations';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { FOCUS_FIRST_FIELD } from '../../design/focus-first-field';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { mergeClassNames } from '../../design/merge-class-names';
import { PageHeader } from '../../design/page-header';
import { DefaultRepresentativeNudge, useRepresentativeLabels } from '../../records';
import { isEmployerRole } from '../case-items';
import { useCaseTemplates } from '../case-data';
import { representativeRole, type CaseTemplate } from '../case-types';
import { AddRepresentativeHere, ParticipantRoles, type HeldParticipant } from '../participants/participant-roles';

const CATEGORY_ORDER = ['TR', 'PR', 'PNP', 'LMIA'];

/** Templates by program category: TR, PR, PNP, LMIA, then the others in the order met. */
export function groupTemplates(templates: readonly CaseTemplate[]): { category: string; templates: CaseTemplate[] }[] {
  const groups = new Map<string, CaseTemplate[]>();
  for (const c of CATEGORY_ORDER) groups.set(c, []);
  for (const tpl of templates) {
    const category = tpl.program_category || 'TR';
    groups.set(category, [...(groups.get(category) ?? []), tpl]);
  }
  return [...groups.entries()].filter(([, list]) => list.length).map(([category, list]) => ({ category, templates: list }));
}

/** Who a template's roles start with when the page was opened from a person's or an employer's page. */
export function initialHeld(template: CaseTemplate, personId: string | null, employerId: string | null): HeldParticipant[] {
  const roles = template.roles ?? [];
  const held: HeldParticipant[] = [];
  const personRole = roles.find((r) => !isEmployerRole(r) && r.role !== representativeRole);
  if (personId && personRole) held.push({ role: personRole.role, ordinal: 1, personId });
  const employerRole = roles.find(isEmployerRole);
  if (employerId && employerRole) held.push({ role: employerRole.role, ordinal: 1, employerId });
  return held;
}

/** A template's display name in the language, else its id. */
export function templateName(template: CaseTemplate, language: string): string {
  return localizedText(template.display_name, language) || template.template_id;
}

/** "Forms: …" and "Portal: …" of a template's targets, each a list of the language. */
export function targetsLine(
  t: (key: string, values?: Record<string, unknown>) => string,
  template: CaseTemplate,
  language: string,
): string {
  const targets = template.targets ?? [];
  const forms = targets.filter((x) => x.kind !== 'website').flatMap((x) => (x.binding?.form_id ? [x.binding.form_id] : []));
  const portals = [
    ...new Set(
      targets
        .filter((x) => x.kind === 'website')
        .flatMap((x) => [localizedText(x.portal?.display_name, language) || x.binding?.form_id || ''].filter(Boolean)),
    ),
  ];
  return [
    forms.length ? t('applications.forms', { forms: listText(forms, language) }) : '',
    portals.length ? t('applications.portalTarget', { portals: listText(portals, language) }) : '',
  ]
    .filter(Boolean)
    .join(' · ');
}

interface NewApplicationPageProps {
  /** The name of a file handed over by the AI import, when there is one. */
  handedOverFileName?: string | null;
}

export function NewApplicationPage({ handedOverFileName = null }: NewApplicationPageProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const navigate = useNavigate();
  const location = useLocation();
  const [params] = useSearchParams();
  const templates = useCaseTemplates();
  const create = useCreateApplication();
  const handOver = (location.state as { importHandOver?: unknown } | null)?.importHandOver;
  const hasHandOver = typeof handOver === 'string' && handOver !== '';
  const personParam = params.get('person');
  const employerParam = params.get('employer');

  const [templateId, setTemplateId] = useState<string | null>(() => (hasHandOver ? params.get('template') : null));
  const [name, setName] = useState('');
  const list = useMemo(() => templates.data ?? [], [templates.data]);
  const template = list.find((x) => x.template_id === templateId) ?? null;
  const [held, setHeld] = useState<HeldParticipant[] | null>(null);
  const participants = held ?? (template ? initialHeld(template, personParam, employerParam) : []);
  const groups = useMemo(() => groupTemplates(list), [list]);

  const choose = (tpl: CaseTemplate) => {
    setTemplateId(tpl.template_id);
    setHeld(initialHeld(tpl, personParam, employerParam));
  };

  const submit = async () => {
    if (!template) return;
    try {
      const reply = (await create.mutateAsync({
        template_id: template.template_id,
        name: name.trim() || null,
        participants: participants.map((p) =>
          p.employerId
            ? { role: p.role, ordinal: p.ordinal, employer_id: p.employerId }
            : { role: p.role, ordinal: p.ordinal, person_id: p.personId },
        ),
      })) as { id: string };
      toast.success(t('applications.created'));
      navigate(`/applications/${encodeURIComponent(reply.id)}`, {
        state: hasHandOver ? { ...FOCUS_FIRST_FIELD, importHandOver: handOver } : FOCUS_FIRST_FIELD,
      });
    } catch (error) {
      showFailureToast(t, error, 'create');
    }
  };

  return (
    <div className="mx-auto grid w-full max-w-3xl gap-6">
      <PageHeader title={t('applications.new')} />

      <section className="grid gap-3" aria-labelledby="new-case-type">
        <h2 id="new-case-type" className="text-base font-semibold text-foreground-primary">
          {t('applications.template')}
        </h2>
        {groups.map((group) => (
          <div key={group.category} className="grid gap-1.5">
            <h3 className="text-xs font-semibold uppercase text-foreground-muted">
              {CATEGORY_ORDER.includes(group.category) ? t(`applications.categories.${group.category}`) : group.category}
            </h3>
            <div className="flex flex-wrap gap-2">
              {group.templates.map((tpl) => {
                const chosen = tpl.template_id === templateId;
                return (
                  <Button
                    key={tpl.template_id}
                    variant={chosen ? 'primary' : 'secondary'}
                    aria-pressed={chosen}
                    onClick={() => choose(tpl)}
                  >
                    {templateName(tpl, language)}
                  </Button>
                );
              })}
            </div>
          </div>
        ))}
        {template && <p className="text-sm text-foreground-secondary">{targetsLine(t, template, language)}</p>}
      </section>

      <div className="grid gap-1.5">
        <Label htmlFor="new-case-name">{t('applications.name')}</Label>
        <Input
          id="new-case-name"
          value={name}
          placeholder={template ? templateName(template, language) : t('applications.nameOptional')}
          onChange={(e) => setName(e.target.value)}
        />
      </div>

      {template && (
        <section className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4">
          <h2 className="text-base font-semibold text-foreground-primary">{t('applications.participants')}</h2>
          <ParticipantRoles
            roles={template.roles ?? []}
            held={participants}
            onSet={(role, ordinal, id, kind) =>
              setHeld([
                ...participants.filter((p) => !(p.role === role && p.ordinal === ordinal)),
                kind === 'employer' ? { role, ordinal, employerId: id } : { role, ordinal, personId: id },
              ])
            }
            onRemove={(role, ordinal) => setHeld(participants.filter((p) => !(p.role === role && p.ordinal === ordinal)))}
          />
          {(template.roles ?? []).some((r) => r.role === representativeRole) && <RepresentativeLine />}
        </section>
      )}

      {hasHandOver && handedOverFileName && (
        <p className="text-sm text-foreground-secondary">{t('aiImport.routes.newCaseNote', { name: handedOverFileName })}</p>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <Button loading={create.isPending} disabled={!template} onClick={() => void submit()}>
          {t('applications.create')}
        </Button>
        <Link to="/applications" className={mergeClassNames('px-3 py-2 text-sm text-foreground-secondary hover:underline')}>
          {t('common.cancel')}
        </Link>
        {!template && <span className="text-sm text-foreground-secondary">{t('applications.chooseTypeFirst')}</span>}
      </div>
    </div>
  );
}

type Rep = { representative_id?: string; id?: string; is_default?: boolean; label?: string | null; display_name?: string | null };

function RepresentativeLine() {
  const { t } = useTranslation();
  const reps = useRepresentatives();
  const list = (reps.data ?? []) as Rep[];
  const labelOf = useRepresentativeLabels(reps.data);
  if (reps.isPending) return null;
  if (needsDefaultRepresentative(list)) return <DefaultRepresentativeNudge />;
  const chosen = list.find((r) => r.is_default) ?? (list.length === 1 ? list[0] : undefined);
  if (chosen) return <p className="text-sm text-foreground-secondary">{t('representatives.comesWith', { name: labelOf(chosen) })}</p>;
  return (
    <div className="grid gap-2">
      <p className="text-sm text-foreground-secondary">{t('representatives.noDefault')}</p>
      <AddRepresentativeHere onAdded={() => void reps.refetch()} />
    </div>
  );
}
