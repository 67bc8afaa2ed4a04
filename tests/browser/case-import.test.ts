// The case import in Chromium against the stand-in case engine: a case exported as a workbook,
// two answers changed in it offline, imported and saved.
import ExcelJS from 'exceljs';
import { describe, expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { caseNamed, recordsApi } from './support/records-api';

const suite = appSuite();
const CASE = 'Zhang family visit';

/** Sets the value of the row whose hidden key ends in `keySuffix`; returns the value it had. */
function setByKey(workbook: ExcelJS.Workbook, sheet: string, keySuffix: string, value: string): string {
  const ws = workbook.getWorksheet(sheet)!;
  let before: string | null = null;
  ws.eachRow((row) => {
    if (String(row.getCell(3).value ?? '').endsWith(keySuffix)) {
      before = String(row.getCell(2).value ?? '');
      row.getCell(2).value = value;
    }
  });
  if (before === null) throw new Error(`no row ${keySuffix} on ${sheet}`);
  return before;
}

describe('case import', () => {
  test('an exported workbook with two answers changed previews exactly those two changes and saves them', async () => {
    const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
    const { applications } = await api.get<{ applications: { id: string; name: string | null }[] }>('/v0/applications');
    const caseId = applications.find((a) => a.name === CASE)!.id;
    const exported = await api.bytes(`/v0/applications/${caseId}/export?format=xlsx&mode=populated&language=en`);
    const workbook = new ExcelJS.Workbook();
    // exceljs types its input as its own ArrayBuffer-like Buffer; it reads a Node Buffer all the same.
    await workbook.xlsx.load(exported as unknown as ExcelJS.Buffer);
    const oldNumber = setByKey(workbook, 'Principal applicant', '.passport.1:number', 'E87654321');
    const oldCity = setByKey(workbook, 'Principal applicant', '.birth.1:birth_city', 'Mianyang');
    expect([oldNumber, oldCity]).toEqual(['E12345678', 'Chengdu']);
    const edited = Buffer.from(await workbook.xlsx.writeBuffer());

    const { page, pageErrors } = await suite.openSignedIn();
    await page.getByRole('link', { name: CASE }).click();
    await page.getByRole('heading', { level: 1, name: CASE }).waitFor();
    await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();

    const dialog = page.getByRole('dialog');
    await dialog.getByTestId('drop-area-input').setInputFiles({
      name: 'zhang-family-visit.xlsx',
      mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
      buffer: edited,
    });
    await dialog.getByRole('list', { name: 'Drop files here, or click to choose' }).getByText('zhang-family-visit.xlsx').waitFor();
    await dialog.getByRole('button', { name: 'Preview' }).click();
    await dialog.getByText('Facts to update: 2 boxes, old → new').waitFor();
    const updates = (await dialog.getByTestId('import-updates').getByRole('listitem').allTextContents()).map((s) => s.replace(/\s+/g, ' '));
    expect(updates).toHaveLength(2);
    expect(updates.find((u) => u.includes('E87654321'))).toMatch(/E12345678 → E87654321$/);
    expect(updates.find((u) => u.includes('Mianyang'))).toMatch(/Chengdu → Mianyang$/);

    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Import saved').waitFor();
    await dialog.waitFor({ state: 'detached' });

    const again = await api.bytes(`/v0/applications/${caseId}/export?format=xlsx&mode=populated&language=en`);
    const after = new ExcelJS.Workbook();
    await after.xlsx.load(again as unknown as ExcelJS.Buffer);
    const values = (wb: ExcelJS.Workbook) => {
      const out: Record<string, string> = {};
      wb.eachSheet((ws) => {
        if (ws.name === '_quillet') return;
        ws.eachRow((row) => {
          const key = String(row.getCell(3).value ?? '');
          if (key) out[`${ws.name}|${key}`] = String(row.getCell(2).value ?? '');
        });
      });
      return out;
    };
    const original = new ExcelJS.Workbook();
    await original.xlsx.load(exported as unknown as ExcelJS.Buffer);
    const before = values(original);
    const now = values(after);
    const changed = Object.keys(now).filter((k) => now[k] !== before[k]);
    expect(changed.map((k) => [k.replace(/:[0-9a-f-]{36}\./, ':…'), now[k]])).toEqual([
      ['Principal applicant|fact:birth_date:…birth.1:birth_city', 'Mianyang'],
      ['Principal applicant|fact:travel_document:…passport.1:number', 'E87654321'],
    ]);
    expect(pageErrors).toEqual([]);
  });

  test('a yes/no answer changed in the workbook previews by its name and saves', async () => {
    const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
    const { caseId, applicant } = await caseNamed(api, CASE);
    const detail = await api.get<{
      participants: { participant_id: string; person_id: string }[];
      inputs: { participant_id: string; revision: number }[];
    }>(`/v0/applications/${caseId}`);
    const participant = detail.participants.find((p) => p.person_id === applicant)!.participant_id;
    const answered = await api.send('PATCH', `/v0/applications/${caseId}/inputs`, {
      participant_id: participant,
      expected_revision: detail.inputs.find((i) => i.participant_id === participant)?.revision ?? 0,
      set: { bg_refused: 'yes' },
    });
    expect(answered.status).toBe(200);
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(
      (await api.bytes(`/v0/applications/${caseId}/export?format=xlsx&mode=populated&language=en`)) as unknown as ExcelJS.Buffer,
    );
    setByKey(workbook, 'Principal applicant', 'input:bg_refused', 'No');

    const { page, pageErrors } = await suite.openSignedIn();
    await visit(suite.app, page, `/applications/${caseId}`);
    await page.getByRole('heading', { level: 1, name: CASE }).waitFor();
    await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByTestId('drop-area-input').setInputFiles({
      name: 'answers.xlsx',
      mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
      buffer: Buffer.from(await workbook.xlsx.writeBuffer()),
    });
    await dialog.getByRole('button', { name: 'Preview' }).click();
    const update = dialog.getByTestId('import-updates').getByRole('listitem').filter({ hasText: 'Ever refused a visa' });
    await expect.poll(async () => (await update.textContent())?.replace(/\s+/g, ' ')).toMatch(/Yes → No$/);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Import saved').waitFor();
    const after = await api.get<{ inputs: { participant_id: string; values: Record<string, unknown> }[] }>(`/v0/applications/${caseId}`);
    expect(after.inputs.find((i) => i.participant_id === participant)?.values.bg_refused).toBe('no');
    expect(pageErrors).toEqual([]);
  });

  test('a workbook that is no export of this product is handed to the AI import of the person chosen', async () => {
    const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
    const { applications } = await api.get<{ applications: { id: string; name: string | null }[] }>('/v0/applications');
    const caseId = applications.find((a) => a.name === CASE)!.id;
    const book = new ExcelJS.Workbook();
    const sheet = book.addWorksheet('Client');
    sheet.addRows([
      ['Family name', 'Zhang'],
      ['Given name', 'Wei'],
      ['Email', 'wei.zhang.home@example.com'],
    ]);
    const foreign = Buffer.from(await book.xlsx.writeBuffer());

    const { page, pageErrors } = await suite.openSignedIn();
    await visit(suite.app, page, `/applications/${caseId}?step=review`);
    await page.getByRole('heading', { level: 1, name: CASE }).waitFor();
    await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByTestId('drop-area-input').setInputFiles({
      name: 'client-sheet.xlsx',
      mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
      buffer: foreign,
    });
    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;
    await dialog.getByRole('button', { name: 'Preview' }).click();
    const who = dialog.getByTestId('import-who');
    await who.getByText('This Excel file is not a Quillet export.', { exact: false }).waitFor();
    await who.getByRole('button', { name: /^Principal applicant · / }).click();

    const ai = page.getByRole('dialog', { name: 'AI import' });
    await ai.getByText('client-sheet.xlsx').waitFor();
    await ai.getByText('Importing to: person · Wei Zhang').waitFor();
    await ai.getByRole('button', { name: 'Import', exact: true }).click();
    await ai.getByText('Saved to: person · Wei Zhang').waitFor();
    const posts = suite.app.services.control
      .requests({ service: 'tovane', since })
      .filter((r) => r.method === 'POST' && /^\/v0\/persons\/[^/]+\/import$/.test(r.path));
    expect(posts.map((r) => (JSON.parse(r.body) as { files: { name: string }[] }).files.map((f) => f.name))).toEqual([
      ['client-sheet.xlsx'],
    ]);
    expect(pageErrors).toEqual([]);
  });
});
