// How long opening a big case takes: a work-permit case with eight participants (an applicant, a
// spouse, four children, an employer and the representative) whose people hold 300 facts, from the
// click on its row in the case list to its outline's last participant drawn with the page's first
// step. The demo's small visitor case, opened the same way in the same run, is the anchor.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { DEMO_PASSWORD, expectCaseList, openApp, signIn, startAppUnderTest, visit, type AppUnderTest } from '../support/app-under-test';
import { recordsApi, type RecordsApi } from '../support/records-api';

const RUNS = Number(process.env.MEASURE_RUNS ?? 7);
const FACTS = 300;
const BIG = 'Benchmark family work permit';
const SMALL = 'Zhang family visit';
let app: AppUnderTest;
let lastName = '';

beforeAll(async () => {
  app = await startAppUnderTest();
  const api = await recordsApi(app, app.services.demo.email, DEMO_PASSWORD);
  lastName = await seedBigCase(api);
});
afterAll(async () => {
  await app?.stop();
});

async function person(api: RecordsApi, given: string): Promise<string> {
  const made = await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: 'Benchmark', given_name: given });
  expect(made.status).toBe(201);
  return made.body.person_id;
}

/** Six people with fifty history rows each, an employer, and the case; answers the last child's name. */
async function seedBigCase(api: RecordsApi): Promise<string> {
  const names = ['Ada', 'Ben', 'Cleo', 'Dan', 'Eva', 'Finn'];
  const ids: string[] = [];
  for (const name of names) ids.push(await person(api, name));
  const perPerson = FACTS / ids.length;
  for (const id of ids) {
    for (let i = 0; i < perPerson; i++) {
      const year = 1990 + (i % 30);
      const [type, values] =
        i % 2
          ? [
              'employment',
              { occupation: `Role ${i}`, employer_name: `Company ${i}`, valid_from: `${year}-01-01`, valid_to: `${year}-06-30` },
            ]
          : ['education', { institution: `School ${i}`, valid_from: `${year}-07-01`, valid_to: `${year}-12-31` }];
      const added = await api.send('POST', `/v0/persons/${id}/facts/${type}`, values);
      expect(added.status, `${type} ${i}`).toBe(201);
    }
  }
  const employers = await api.get<{ employers: { employer_id: string }[] }>('/v0/employers');
  const created = await api.send('POST', '/v0/applications', {
    template_id: 'tr_work_permit',
    name: BIG,
    participants: [
      { role: 'applicant', person_id: ids[0] },
      { role: 'spouse', person_id: ids[1] },
      ...ids.slice(2).map((id, i) => ({ role: 'dependant', ordinal: i + 1, person_id: id })),
      { role: 'employer', employer_id: employers.employers[0]!.employer_id },
    ],
  });
  expect(created.status).toBe(201);
  return `${names.at(-1)} Benchmark`;
}

/** One cold open in a fresh page: from the click on the case's row to its page drawn. */
async function openOnce(name: string, lastParticipant: string): Promise<number> {
  const { context, page } = await openApp(app);
  try {
    await visit(app, page, '/applications');
    await signIn(page, app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
    await page.getByRole('link', { name }).waitFor();
    return await page.evaluate(
      async ([caseName, last]) => {
        const link = [...document.querySelectorAll('a')].find((a) => a.textContent?.trim() === caseName)!;
        const drawn = () => {
          const outline = document.querySelector(`nav[aria-label="${caseName}"]`);
          const heading = document.querySelector('main h1');
          return (
            !!outline?.textContent?.includes(last!) && heading?.textContent?.trim() === caseName && /% ready/.test(outline.textContent)
          );
        };
        const start = performance.now();
        link.click();
        await new Promise<void>((resolve) => {
          const check = () => (drawn() ? resolve() : requestAnimationFrame(check));
          check();
        });
        return performance.now() - start;
      },
      [name, lastParticipant],
    );
  } finally {
    await context.close();
  }
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

test('opening a case with eight participants and 300 facts', async () => {
  const big: number[] = [];
  const small: number[] = [];
  // Alternated, so that a busy moment of the machine falls on both.
  for (let i = 0; i < RUNS; i++) {
    big.push(await openOnce(BIG, lastName));
    small.push(await openOnce(SMALL, 'Lin Li'));
  }
  const range = (values: number[]) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
  console.log(
    `MEASURE case open, click to page drawn (median of ${RUNS}): eight participants and ${FACTS} facts ${median(big).toFixed(0)} ms ` +
      `(${range(big)}); the demo visitor case ${median(small).toFixed(0)} ms (${range(small)}); ratio ${(median(big) / median(small)).toFixed(2)}`,
  );
}, 600_000);
