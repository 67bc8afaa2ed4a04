// The Nestuno import in Chromium against the stand-in's scripted source: a run whose third batch
// fails, continued from where it stopped, bringing everything over exactly once.
import { describe, expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

async function allPersons(api: RecordsApi): Promise<string[]> {
  const ids: string[] = [];
  let cursor: string | null = null;
  do {
    const page: { persons: { id?: string; person_id?: string }[]; next_cursor?: string | null } = await api.get(
      `/v0/persons?limit=100${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}`,
    );
    ids.push(...page.persons.map((p) => (p.id ?? p.person_id)!));
    cursor = page.next_cursor ?? null;
  } while (cursor);
  return ids;
}

describe('Nestuno import', () => {
  test('a batch that fails stops the run; Continue resends it under the same key and the run ends with nothing twice', async () => {
    const control = (suite.app.services.urls as { control?: string | null }).control!;
    const set = await fetch(`${control}/settings`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ nestuno_fail_at_batch: 3 }),
    });
    expect(set.ok).toBe(true);

    const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
    const peopleBefore = await allPersons(api);
    const { page, pageErrors } = await suite.openSignedIn();
    await visit(suite.app, page, '/settings/import-nestuno');
    await page.getByRole('heading', { name: 'Import from Nestuno' }).waitFor();
    await page.getByText('In Nestuno now').waitFor();
    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;
    // The progress bar of the run, noted each time the page changes while it shows.
    await page.evaluate(() => {
      const seen: { tag: string; fill: string }[] = [];
      (window as unknown as { bars: typeof seen }).bars = seen;
      new MutationObserver(() => {
        for (const bar of document.querySelectorAll('[role="progressbar"]')) {
          const fill = bar.firstElementChild ? getComputedStyle(bar.firstElementChild).backgroundColor : 'none';
          seen.push({ tag: bar.tagName, fill });
        }
      }).observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();

    await page.getByText('The import stopped before the end.').waitFor();
    await page.getByRole('heading', { name: 'Imported so far' }).waitFor();
    // The failure's technical details are there, folded away.
    const details = page.locator('details:has(> pre)');
    await details.getByText('Details', { exact: true }).click();
    expect(await details.locator('pre').textContent()).toMatch(/^5\d\d · \S+/);
    const batches = () =>
      suite.app.services.control
        .requests({ service: 'tovane', since })
        .filter((r) => r.method === 'POST' && r.path.startsWith('/v0/nestuno-import/batch'));
    const keyOf = (r: { headers: [string, string][] }) => r.headers.find(([h]) => h.toLowerCase() === 'idempotency-key')?.[1];
    const failed = batches()[2]!;
    expect(batches()).toHaveLength(3);

    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Import finished.').waitFor({ timeout: 30_000 });
    const all = batches();
    expect(all[3]!.body).toBe(failed.body);
    expect(keyOf(all[3]!)).toBe(keyOf(failed));
    expect(new Set(all.map(keyOf)).size).toBe(all.length - 1);
    expect(JSON.parse(all.at(-1)!.body)).toMatchObject({ step: 'finish' });

    await page.getByRole('heading', { name: 'Import result' }).waitFor();
    // It was the design system's bar, filled in the action colour, not the browser's own.
    const bars = await page.evaluate(() => (window as unknown as { bars: { tag: string; fill: string }[] }).bars);
    expect(bars.length).toBeGreaterThan(0);
    expect(bars.filter((b) => b.tag === 'PROGRESS' || b.fill === 'rgba(0, 0, 0, 0)' || b.fill === 'none')).toEqual([]);
    // Every record brought over exists once: each Nestuno record has one target, and each new
    // person in People stands for one Nestuno record.
    const report = await api.get<{ entries: { key: string; kind: string; target_id: string | null; outcome: string }[] }>(
      '/v0/nestuno-import/report',
    );
    const targets = new Map<string, Set<string>>();
    for (const e of report.entries) if (e.target_id) targets.set(e.key, (targets.get(e.key) ?? new Set()).add(e.target_id));
    expect(targets.size).toBeGreaterThan(20);
    expect([...targets.values()].filter((t) => t.size > 1)).toEqual([]);
    const people = await allPersons(api);
    expect(new Set(people).size).toBe(people.length);
    const created = people.filter((id) => !peopleBefore.includes(id));
    expect(created.length).toBeGreaterThan(0);
    // (The source has people of the same name: records are told apart by their Nestuno id.)
    const sourcesOf = (id: string) => [...targets].filter(([, t]) => t.has(id)).length;
    expect(created.filter((id) => sourcesOf(id) > 1)).toEqual([]);
    const personKeys = [...targets.keys()].filter((k) => k.startsWith('person:'));
    expect(created.filter((id) => sourcesOf(id) === 1)).toHaveLength(personKeys.length);
    const rows = await page
      .getByTestId('import-results')
      .locator('details')
      .evaluateAll((els) => els.length);
    expect(rows).toBeGreaterThan(0);

    // Someone already on file is asked about, not copied: answering "same" links the two.
    const open = await api.get<{
      entries: { key: string; source_id: string; status?: string | null; candidates?: { person_id: string }[] }[];
    }>('/v0/nestuno-import/report');
    const asked = open.entries.find((e) => e.status === 'question')!;
    expect(asked.candidates).toHaveLength(1);
    const heading = page.getByRole('heading', { name: 'Is this the same person? (1)' });
    await heading.waitFor();
    await page.getByRole('button', { name: /^Same person as / }).click();
    await heading.waitFor({ state: 'detached' });
    const answered = await api.get<{ entries: { key: string; status?: string | null; target_id?: string | null }[] }>(
      '/v0/nestuno-import/report',
    );
    const now = answered.entries.filter((e) => e.key === asked.key);
    expect(now.map((e) => [e.status ?? null, e.target_id])).toEqual([[null, asked.candidates![0]!.person_id]]);
    expect(await allPersons(api)).toHaveLength(people.length);
    expect(pageErrors).toEqual([]);
  });
});
