// The review of an import plan: what it adds and changes, the people it matches, the AI's option
// matches and translations, and the issues to settle before it is saved.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { listText } from '../../core/data/localized';
import { Badge } from '../../design/badge';
import { selectClassNames } from '../ui/choice-list';
import { ImportIssueRow, issueField } from './import-issue-row';
import { confirmKey, unansweredMatches, visibleIssues, type ImportChoices, type ImportPlan } from './import-plan';
import { serviceText } from './service-text';
import type { ImportNames } from './use-import-names';

interface PlanReviewProps extends ImportNames {
  plan: ImportPlan;
  choices: ImportChoices;
  setChoices: (update: (c: ImportChoices) => ImportChoices) => void;
  blocked: number;
}

function Tile({ label, count }: { label: string; count: number }) {
  return (
    <div className="grid rounded-md border border-border px-3 py-2 text-center">
      <span className="text-lg font-semibold">{count}</span>
      <span className="text-xs text-foreground-secondary">{label}</span>
    </div>
  );
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="text-sm font-semibold">{children}</h3>;
}

export function PlanReview({ plan, choices, setChoices, roleName, typeName, fieldName, valueText, answerName, blocked }: PlanReviewProps) {
  const { t, i18n } = useTranslation();
  const s = plan.summary ?? {};
  const pdf = plan.source?.kind === 'pdf_form' || plan.source?.kind === 'supported_form';
  const issues = visibleIssues(plan, choices);
  const confirms = issues.filter(({ issue }) => issue.severity === 'confirm');
  const unanswered = unansweredMatches(plan, choices).length;
  const facts = plan.fact_changes ?? [];
  const inputs = plan.input_changes ?? [];
  const bindings = plan.role_bindings ?? [];
  const who = (role?: string | null, name?: string | null) => `${roleName(role)} · ${name || t('common.unnamed')}`;
  const nameOfRef = (ref?: string | null) => bindings.find((b) => b.person_ref === ref)?.person_name;

  const updates: { key: string; who: string; what: string; before: string; after: string }[] = [];
  for (const c of facts.filter((c) => c.action === 'update'))
    for (const field of c.changed_fields ?? [])
      updates.push({
        key: `${c.change_id}/${field}`,
        who: who(c.role, nameOfRef(c.person_ref)),
        what: [typeName(c.fact_type), c.other_person_name, fieldName(c.fact_type, field)].filter(Boolean).join(' · '),
        before: valueText(c.fact_type, field, c.previous_fields?.[field]),
        after: valueText(c.fact_type, field, c.fields?.[field]),
      });
  for (const c of inputs.filter((c) => c.previous_value !== null && c.previous_value !== undefined && c.previous_value !== ''))
    updates.push({
      key: c.change_id,
      who: c.person_ref ? who(c.role, nameOfRef(c.person_ref)) : t('import.summary.inputs'),
      what: serviceText(c.display_name) || c.ref,
      before: answerName(c.participant_id, c.ref, c.previous_value) || valueText(null, c.ref, c.previous_value),
      after: serviceText(c.value_name) || answerName(c.participant_id, c.ref, c.value) || valueText(null, c.ref, c.value),
    });
  const additions =
    facts.filter((c) => c.action === 'add').length + inputs.filter((c) => updates.every((u) => u.key !== c.change_id)).length;
  const nothing = !facts.length && !inputs.length && !issues.length;

  return (
    <div className="grid gap-4" data-testid="import-review">
      <div className="grid grid-cols-3 gap-2 sm:grid-cols-4">
        <Tile label={t('import.summary.roles')} count={(s.roles_matched ?? 0) + (s.roles_to_create ?? 0)} />
        <Tile label={t('import.summary.factsAdd')} count={s.facts_to_add ?? 0} />
        {!pdf && <Tile label={t('import.summary.factsUpdate')} count={s.facts_to_update ?? 0} />}
        <Tile label={t('import.summary.inputs')} count={s.inputs_to_update ?? 0} />
        {!pdf && <Tile label={t('import.summary.aiMatches')} count={s.ai_option_matches ?? 0} />}
        {!pdf && <Tile label={t('import.summary.aiTranslations')} count={s.ai_translations ?? 0} />}
        <Tile label={t('import.summary.issues')} count={issues.length + unanswered} />
      </div>

      {pdf ? (
        <section className="grid gap-2">
          <p className="text-sm">{t('import.readFromPdf', { form: serviceText(plan.source?.form_name) })}</p>
          {additions > 0 && <Heading>{t('import.additionsHeading', { count: additions })}</Heading>}
          <ul className="grid gap-1 text-sm">
            {facts
              .filter((c) => c.action === 'add')
              .map((c) => (
                <li key={c.change_id}>
                  <strong>{c.person_ref ? who(c.role, nameOfRef(c.person_ref)) : t('import.summary.inputs')}</strong> —{' '}
                  {[typeName(c.fact_type), c.other_person_name].filter(Boolean).join(' · ')}:{' '}
                  {listText(
                    i18n.language,
                    Object.entries(c.fields ?? {})
                      .filter(([k, v]) => k !== 'other_person_id' && v !== null && v !== '' && v !== undefined)
                      .map(([k, v]) => `${fieldName(c.fact_type, k)}: ${valueText(c.fact_type, k, v)}`),
                  )}
                </li>
              ))}
            {inputs.map((c) => (
              <li key={c.change_id}>
                {serviceText(c.display_name) || c.ref}: {serviceText(c.value_name) || valueText(null, c.ref, c.value)}
              </li>
            ))}
          </ul>
        </section>
      ) : (
        updates.length > 0 && (
          <section className="grid gap-2">
            <Heading>{t('import.updatesHeading', { count: updates.length })}</Heading>
            <ul className="grid gap-1 text-sm" data-testid="import-updates">
              {updates.map((u) => (
                <li key={u.key}>
                  <span className="text-foreground-secondary">{u.who}</span> · {u.what}: <s>{u.before}</s> {t('import.becomes')}{' '}
                  <strong>{u.after}</strong>
                </li>
              ))}
            </ul>
          </section>
        )
      )}

      {nothing && <p className="text-sm">{t('import.noChanges')}</p>}

      {bindings.length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.rolesHeading')}</Heading>
          {bindings.map((b) => (
            <div key={b.person_ref} className="flex flex-wrap items-center justify-between gap-2 text-sm">
              <span>{who(b.role, b.person_name)}</span>
              {b.matches?.length ? (
                <select
                  aria-label={who(b.role, b.person_name)}
                  className={selectClassNames()}
                  value={choices.roles[b.person_ref] ?? ''}
                  onChange={(e) => setChoices((c) => ({ ...c, roles: { ...c.roles, [b.person_ref]: e.target.value } }))}
                >
                  <option value="">{t('import.newPerson')}</option>
                  {b.matches.map((m) => (
                    <option key={m.person_id} value={m.person_id}>
                      {m.born_on
                        ? t('import.samePersonBorn', { name: m.name ?? '', born: m.born_on, lng: 'en' })
                        : t('import.samePerson', { name: m.name ?? '', lng: 'en' })}
                    </option>
                  ))}
                </select>
              ) : (
                <Badge variant="secondary">
                  {b.action === 'create_person' || b.action === 'create'
                    ? t('import.roleCreateNew')
                    : b.action === 'bind_existing'
                      ? t('import.roleBindExisting')
                      : t('import.roleExisting')}
                </Badge>
              )}
            </div>
          ))}
        </section>
      )}

      {(plan.ai_option_matches ?? []).length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.aiMatchesHeading')}</Heading>
          <p className="text-xs text-foreground-secondary">{t('import.aiMatchesHint')}</p>
          {(plan.ai_option_matches ?? []).map((m) => {
            const code = choices.options[m.match_id] ?? '';
            const confidence =
              (m.method === 'unmatched' && code !== (m.matched_code ?? '')) || (m.confidence ?? 0) >= 0.85
                ? 'high'
                : (m.confidence ?? 0) >= 0.6
                  ? 'medium'
                  : 'low';
            return (
              <div key={m.match_id} className="grid gap-1 text-sm">
                <span>
                  <strong>{m.field_label}</strong> · {t('import.issueLocation', { sheet: m.sheet, row: m.row })} · {m.raw_value}
                </span>
                <span className="flex items-center gap-2">
                  <select
                    aria-label={m.field_label ?? m.match_id}
                    className={selectClassNames()}
                    value={code}
                    onChange={(e) => setChoices((c) => ({ ...c, options: { ...c.options, [m.match_id]: e.target.value } }))}
                  >
                    {!code && <option value="">{t('common.selectPlaceholder')}</option>}
                    {(m.allowed_options ?? []).map((o) => (
                      <option key={o.code} value={o.code}>
                        {o.label || o.code}
                      </option>
                    ))}
                  </select>
                  <Badge variant={code ? 'secondary' : 'warning'}>
                    {code ? t(`import.confidence.${confidence}`) : t('import.unmatchedOption')}
                  </Badge>
                </span>
              </div>
            );
          })}
        </section>
      )}

      {(plan.ai_translations ?? []).length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.translationsHeading')}</Heading>
          <p className="text-xs text-foreground-secondary">{t('import.translationsHint')}</p>
          {(plan.ai_translations ?? []).map((tr) => (
            <label key={tr.translation_id} className="grid gap-1 text-sm">
              <span>
                <strong>{tr.field_label}</strong> · {t('import.issueLocation', { sheet: tr.sheet, row: tr.row })} · {tr.original_text}
                {tr.warning === 'verify_passport_spelling' && (
                  <Badge variant="warning" className="ml-2">
                    {t('import.verifyPassportSpelling')}
                  </Badge>
                )}
              </span>
              <input
                className="rounded-md border border-border px-2 py-1"
                placeholder={t('import.translationPlaceholder')}
                value={choices.translations[tr.translation_id] ?? ''}
                onChange={(e) => setChoices((c) => ({ ...c, translations: { ...c.translations, [tr.translation_id]: e.target.value } }))}
              />
            </label>
          ))}
        </section>
      )}

      {issues.length > 0 && (
        <section className="grid gap-2">
          <Heading>{t('import.issuesHeading')}</Heading>
          {confirms.length > 0 && (
            <p className="text-xs text-foreground-secondary">
              <strong>{t('import.confirmHeading')}</strong> {t('import.confirmHint')}
            </p>
          )}
          <ul className="grid gap-2">
            {issues.map(({ issue, index }) => (
              <ImportIssueRow
                key={index}
                issue={issue}
                fieldName={issue.field ? issueField(issue.field, typeName, fieldName) : ''}
                ticked={!!choices.ticked[confirmKey(issue, index)]}
                onTick={(on) => setChoices((c) => ({ ...c, ticked: { ...c.ticked, [confirmKey(issue, index)]: on } }))}
              />
            ))}
          </ul>
        </section>
      )}

      {blocked > 0 && <p className="text-sm text-error-600">{t('import.issuesBlocking')}</p>}
    </div>
  );
}
