// The AI import in Chromium against the stand-in's reader: a text file about a person makes the
// person with facts marked as read from a document, and a workbook of this product sent with a scan
// goes to its case while only the scan is read.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { recordsApi } from './support/records-api';

const suite = appSuite();

/** A one-page PDF whose text layer holds the given lines, as a scanner with text recognition makes. */
function textPdf(lines: string[]): Buffer {
  const escape = (s: string) => s.replace(/[\\()]/g, (c) => `\\${c}`);
  const content = `BT /F1 12 Tf 72 720 Td 16 TL ${lines.map((l) => `(${escape(l)}) Tj T*`).join(' ')} ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

async function openImportFromHeader(page: Page) {
  await visit(suite.app, page, '/login');
  await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(page);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByRole('menuitem', { name: 'A person' }).click();
  const dialog = page.getByRole('dialog', { name: 'AI import' });
  await dialog.getByText('Importing to: a new person').waitFor();
  return dialog;
}

const importPosts = (since: number) =>
  suite.app.services.control
    .requests({ service: 'tovane', since })
    .filter((r) => r.method === 'POST' && r.path === '/v0/persons/import')
    .map((r) => (JSON.parse(r.body) as { files?: { name: string }[] }).files?.map((f) => f.name) ?? []);
const lastSeq = () => Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));

test('a text file with a person’s details makes the person, with facts marked as read from a document', async () => {
  const { page } = await suite.open();
  const dialog = await openImportFromHeader(page);
  const details = ['Family name: Okonkwo', 'Given name: Adaeze', 'Date of birth: 12 March 1985', 'Email: adaeze.okonkwo@example.com'];
  await dialog
    .getByTestId('drop-area-input')
    .setInputFiles({ name: 'adaeze.txt', mimeType: 'text/plain', buffer: Buffer.from(details.join('\n')) });
  await dialog.getByText('adaeze.txt').waitFor();
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();

  const result = dialog.getByTestId('ai-import-result');
  await result.getByText('New person created: Adaeze Okonkwo').waitFor();
  const added = Number(await dialog.getByTestId('ai-import-count-added').locator('dd').textContent());
  expect(added).toBeGreaterThanOrEqual(2);
  await result.getByRole('region', { name: 'Added' }).getByText('adaeze.okonkwo@example.com').waitFor();

  await dialog.getByRole('button', { name: 'Open this person' }).click();
  await page.getByRole('heading', { level: 1, name: 'Adaeze Okonkwo' }).waitFor();
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  expect(await page.locator('[data-testid="fact-source-badge"][data-source="ai_import"]').count()).toBeGreaterThanOrEqual(2);

  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const id = new URL(page.url()).hash.replace('#/persons/', '');
  const bundle = await api.get<{ fact_rows: { fact_type: string; source: string; fields: Record<string, unknown> }[] }>(
    `/v0/persons/${id}`,
  );
  const email = bundle.fact_rows.find((r) => r.fact_type === 'contact_method');
  expect(email).toMatchObject({ source: 'ai_import', fields: expect.objectContaining({ value: 'adaeze.okonkwo@example.com' }) });
  const birth = bundle.fact_rows.find((r) => r.fact_type === 'birth_date');
  expect(birth?.source).toBe('ai_import');
});

test('a workbook of this product sent with a scan goes to its case and only the scan is read', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const cases = (await api.get<{ applications: { id: string; name: string | null }[] }>('/v0/applications')).applications;
  const source = cases.find((c) => c.name) ?? cases[0]!;
  const workbook = await api.bytes(`/v0/applications/${source.id}/export?format=xlsx&mode=populated&language=en`);

  const { page } = await suite.open();
  const dialog = await openImportFromHeader(page);
  const since = lastSeq();
  await dialog.getByTestId('drop-area-input').setInputFiles([
    { name: 'case-export.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: workbook },
    {
      name: 'scan.pdf',
      mimeType: 'application/pdf',
      buffer: textPdf(['Family name: Haddad', 'Given name: Karim', 'Email: karim.haddad@example.com']),
    },
  ]);
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();

  const result = dialog.getByTestId('ai-import-result');
  await result.getByText('New person created: Karim Haddad').waitFor();
  await result.getByText('Read by AI: scan.pdf.').waitFor();
  const route = result.getByRole('listitem', { name: 'case-export.xlsx' });
  await route.getByText('Quillet export. It opens in the case it came from.').waitFor();
  expect(importPosts(since)).toEqual([['case-export.xlsx', 'scan.pdf'], ['scan.pdf']]);

  await route.getByRole('button', { name: /^Preview in / }).click();
  await expect.poll(() => new URL(page.url()).hash).toBe(`#/applications/${source.id}`);
  await expect.poll(() => page.getByRole('dialog', { name: 'AI import' }).count()).toBe(0);
});

test('a workbook sent alone is read by nothing and opens its case by itself', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const cases = (await api.get<{ applications: { id: string }[] }>('/v0/applications')).applications;
  const source = cases[cases.length - 1]!;
  const workbook = await api.bytes(`/v0/applications/${source.id}/export?format=xlsx&mode=populated&language=en`);

  const { page } = await suite.open();
  const dialog = await openImportFromHeader(page);
  const since = lastSeq();
  await dialog.getByTestId('drop-area-input').setInputFiles({
    name: 'only-export.xlsx',
    mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    buffer: workbook,
  });
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await expect.poll(() => new URL(page.url()).hash).toBe(`#/applications/${source.id}`);
  await expect.poll(() => page.getByRole('dialog', { name: 'AI import' }).count()).toBe(0);
  expect(importPosts(since)).toEqual([['only-export.xlsx']]);
});
