// Which page of the outline a fact, a choice slot or a question belongs on, and the order the pages
// come in.
export const FACT_PAGES = [
  'identity_passport',
  'contact_address',
  'status_travel',
  'work_education',
  'family',
  'language',
  'employer',
  'profile_other',
] as const;
export const QUESTION_PAGES = new Set([
  'questions',
  'work_employer',
  'study_school',
  'visit_details',
  'financial',
  'accompany',
  'sponsor_relationship',
  'other_questions',
]);
export const DECLARATION_PAGES = new Set(['background', 'sponsor_eligibility']);
const FIXED_ORDER: Record<string, string> = {
  questions: '0_01',
  work_employer: '0_02',
  study_school: '0_03',
  visit_details: '0_04',
  financial: '0_05',
  accompany: '0_06',
  sponsor_relationship: '0_07',
  other_questions: '2_98',
  background: '9_00',
  sponsor_eligibility: '9_01',
  representative_profile: '0_00',
};

export function pageOrderKey(page: string): string {
  if (page.startsWith('group_')) return `1_${page}`;
  const i = (FACT_PAGES as readonly string[]).indexOf(page);
  if (i >= 0) return `0_${String(i).padStart(2, '0')}`;
  return FIXED_ORDER[page] ?? '2_50';
}

export const TYPE_PAGES: Record<string, string> = {};
const typesOf = (page: string, types: string[]) => types.forEach((t) => (TYPE_PAGES[t] = page));
typesOf('background', ['military_service', 'government_position', 'organization_membership', 'criminality_record']);
typesOf('sponsor_eligibility', ['sponsorship_undertaking']);
typesOf('work_education', ['employment', 'education', 'personal_activity', 'occupation', 'schooling_years']);
typesOf('language', ['language_test', 'language_proficiency', 'language_profile', 'professional_licence']);
typesOf('contact_address', ['residence', 'contact_method', 'office_address']);
typesOf('status_travel', ['immigration_status', 'canada_entry', 'trip', 'canada_absence', 'express_entry_profile']);
typesOf('identity_passport', [
  'name',
  'birth_date',
  'person_sex',
  'citizenship',
  'travel_document',
  'person_uci',
  'alias',
  'native_name',
  'physical_description',
  'marital_status',
  'death',
  'organization',
  'person_organization',
]);
typesOf('family', ['relationship']);

/** The type a presence or absence fact stands for, read from its name. */
function stoodForType(fact: string): string | null {
  const stem = fact.replace(/_rec\d+_present$/, '').replace(/_present$/, '');
  if (TYPE_PAGES[stem]) return stem;
  if (stem === 'deceased') return 'death';
  if (stem === 'sponsorship') return 'sponsorship_undertaking';
  if (stem === 'military' || /^military_c\d+$/.test(stem)) return 'military_service';
  if (stem === 'travel_history') return 'trip';
  if (['activity', 'employment_history', 'pr_history'].includes(stem)) return 'employment';
  if (stem === 'lang_en' || stem === 'lang_fr') return 'language_test';
  if (stem === 'former_spouse' || stem.startsWith('relative_') || /^(child|sibling|spouse|parent)(_?\d+)?$/.test(stem))
    return 'relationship';
  return null;
}

const WORD_RULES: [RegExp, string][] = [
  [/military|gov_pos|government_pos|org_member|organization_member|membership|criminal/, 'background'],
  [/sponsorship_undertaking|earlier_sponsor|prev_sponsor/, 'sponsor_eligibility'],
  [/job_offer|employer|business|cra_|lmia|company/, 'employer'],
  [/work|employ|educat|school|activit|personal_history|occupation/, 'work_education'],
  [
    /passport|travel_doc|identity_doc|birth|gender|sex|citizen|national|marital|given_name|family_name|full_name|(?:^|[^a-z0-9])uci(?:[^a-z0-9]|$)|alias|us_pr_card|native_name|physical_desc/,
    'identity_passport',
  ],
  [/contact|email|phone|telephone|fax|address|residen|postal|mail/, 'contact_address'],
  [/status|entry|permit|visa|travel|immigr|arrival|departure|trip|canada_absence/, 'status_travel'],
  [/relation|family|spouse|partner|parent|child|dependant|sibling|relative/, 'family'],
  [/language|ielts|celpip|tef|tcf|(?:^|[^a-z0-9])eca(?:[^a-z0-9]|$)|licen/, 'language'],
];

/** The page of a fact item. */
export function factPage(
  factType: string | null | undefined,
  fact: string | null | undefined,
  slot?: string | null,
  relativeRole?: string | null,
  relativeSlot?: string | null,
  slotAbsenceKind?: string | null,
): string {
  const type = factType ?? '';
  const name = fact ?? '';
  if (relativeRole || relativeSlot || type === 'relationship' || (slot ?? '').startsWith('relative_')) return 'family';
  const absent = slotAbsenceKind ?? (name.endsWith('_present') ? stoodForType(name) : null);
  if (absent && TYPE_PAGES[absent]) return TYPE_PAGES[absent]!;
  if (name === 'job_offer' || type.startsWith('employer_') || slot === 'job_offer') return 'employer';
  if (TYPE_PAGES[type]) return TYPE_PAGES[type]!;
  const words = `${type} ${name} ${slot ?? ''}`.toLowerCase();
  for (const [pattern, page] of WORD_RULES) if (pattern.test(words)) return page;
  return 'profile_other';
}

const ACCOMPANY_REFS = new Set([
  'task.pr_member_accompanying',
  'task.pr_member_not_accompany_reason',
  'task.not_accompany_reason',
  'task.pr_member_dependant_type',
  'task.dependant_type',
]);
export const isAccompanyRef = (r: string) => ACCOMPANY_REFS.has(r) || /^task\.relative_.*_accompany$/.test(r);

export interface QuestionFacts {
  ref: string;
  group?: string | null;
  label?: string | null;
}

/** The page of a question (after its links were followed to the ref it hangs on). */
export function questionPage(q: QuestionFacts, options: { forParticipant: boolean; manyIndependent: boolean }): string {
  const r = q.ref;
  const g = q.group ?? null;
  if (g === 'accompany' || isAccompanyRef(r)) return 'accompany';
  if (g === 'background' || g === 'bcpnp_background' || g === 'prc_history' || /^task\.(bg_|pr_bg_|bcpnp_bg_|prc_history)/.test(r))
    return 'background';
  if (
    g === 'sponsor_eligibility' ||
    r.startsWith('task.sponsor_elig_') ||
    (options.forParticipant &&
      (r.startsWith('task.sponsor_canada_') || r === 'task.sponsor_other_dependant' || r === 'task.sponsor_salary_monthly'))
  )
    return 'sponsor_eligibility';
  if (options.forParticipant) {
    if (
      g === 'us_pr_card' ||
      [
        'task.passport_taiwan_pin',
        'task.pr_member_taiwan_pin',
        'task.pr_us_permanent_resident',
        'task.landing_name_same',
        'task.landing_family_name',
        'task.landing_given_name',
        'task.sponsor_citizenship_basis',
      ].includes(r) ||
      r.startsWith('task.sponsor_pr_record_name_')
    )
      return 'identity_passport';
    if (r === 'task.applying_same_as_cor') return 'status_travel';
    if (r === 'task.pr_no_education') return 'work_education';
    if (r === 'task.relatives_in_canada_none' || r === 'task.bcpnp_can_family_none') return 'family';
    if (r.startsWith('task.mail_')) return 'contact_address';
  }
  if (r.startsWith('task.spousal_')) return 'sponsor_relationship';
  if (
    [
      'task.pr_intended_province',
      'task.pr_intended_city',
      'task.bcpnp_intended_residence',
      'task.contact_email_same',
      'task.contact_email',
      'task.sponsor_proceed_if_ineligible',
    ].includes(r) ||
    /^task\.(rep_|representative_|cancelled_rep_)/.test(r)
  )
    return 'questions';
  if (options.forParticipant && r.startsWith('task.sponsor_')) return 'sponsor_eligibility';
  if (r.startsWith('task.visit_')) return options.manyIndependent ? 'visit_details' : 'questions';
  if (r.startsWith('task.bcpnp_emp_')) return options.manyIndependent ? 'work_employer' : 'questions';
  if (g) return `group_${g}`;
  if (!options.manyIndependent) return 'questions';
  const words = r.toLowerCase();
  const withLabel = `${words} ${(q.label ?? '').toLowerCase()}`;
  if (words.includes('visit_')) return 'visit_details';
  if (words.includes('spousal_')) return 'sponsor_relationship';
  if (words.includes('bcpnp_emp_')) return 'work_employer';
  if (/bg_|background|criminal|military|health|refused|overstay|witness|detained|removal|genocide|refugee/.test(words)) return 'background';
  if (
    /tuition|room|other_costs|funds_available|expenses_paid_by|fund|expense|payer|income|salary|wage|financial|cost|available for the stay/.test(
      withLabel,
    )
  )
    return 'financial';
  if (/study_|school|dli|caq|level of study|field of study|post-secondary/.test(withLabel)) return 'study_school';
  if (/cohab|ceremony|wedding|conjugal/.test(words)) return 'sponsor_relationship';
  if (/work_|employ|noc|occupation|job_title|lmia/.test(words)) return 'work_employer';
  if (/mail_|address|city|country|province|state|postal|zip|phone|email|residen/.test(words)) return 'contact_address';
  return 'questions';
}
