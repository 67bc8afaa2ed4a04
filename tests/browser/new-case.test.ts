// A case's life in Chromium against the stand-in case service: created from a template with an
// applicant and a spouse from the applicant's family, exported as a workbook into a save folder
// (the shell's save_download, played here by writing into a temporary folder), read back, deleted.
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ExcelJS from 'exceljs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { appSuite, expectCaseList } from './support/app-under-test';
import type { CommandCallExtras } from './support/test-bridge';

const suite = appSuite();
let folder = '';
beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), 'quillet-save-folder-'));
});
afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
});

/** The shell's save_download in small: the last part of the name, never overwriting a file. */
async function saveDownload(_payload: unknown, { bytes, headers }: CommandCallExtras): Promise<string> {
  if (!bytes) throw new Error('expected the file bytes as the request body');
  const requested = decodeURIComponent(headers['x-filename'] ?? '');
  const name = requested.split(/[/\\]/).pop()!.trim();
  if (!name || name === '.' || name === '..') throw new Error('invalid file name');
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 0; n < 1000; n++) {
    const path = join(folder, n === 0 ? name : `${stem} (${n})${ext}`);
    if (existsSync(path)) continue;
    await writeFile(path, bytes, { flag: 'wx' });
    return path;
  }
  throw new Error('too many files with this name');
}

describe('a new case', () => {
  test('is created with an applicant and a spouse from the family, exported as a workbook and deleted', async () => {
    const { page, pageErrors } = await suite.openSignedIn({ save_download: saveDownload });
    await page.getByRole('button', { name: 'New case' }).click();
    await page.getByRole('heading', { level: 1, name: 'New case' }).waitFor();

    expect(await page.getByRole('button', { name: 'Create case' }).isDisabled()).toBe(true);
    await page.getByText('Temporary residence (TR)').waitFor();
    await page.getByRole('button', { name: 'Visitor visa', exact: true }).click();
    await page.getByText(/^Forms: .+ · Portal: /).waitFor();
    await page.getByText('Representative: Renee Okafor (default). Change it on the case.').waitFor();
    await page.getByLabel('Name').fill('Zhang summer visit');

    // The applicant from the people search, then the spouse from the applicant's family.
    await page.getByRole('combobox', { name: /Principal applicant/ }).click();
    await page.getByRole('searchbox').fill('Wei');
    await page.getByRole('option', { name: /Wei Zhang/ }).click();
    const spouse = page.getByRole('region', { name: 'Spouse or partner' });
    await spouse.getByText('Family not in this case yet:').waitFor();
    await spouse.getByRole('button', { name: /Lin Li/ }).click();
    await spouse.getByTestId('role-holder').getByText('Lin Li').waitFor();

    await page.getByRole('button', { name: 'Create case' }).click();
    await page.getByText('Case created').waitFor();
    await page.getByRole('heading', { level: 1, name: 'Zhang summer visit' }).waitFor();
    // The new case opens on its first field, past the page's header.
    await expect
      .poll(() =>
        page.evaluate(() => {
          const active = document.activeElement;
          return !!active?.matches('input, textarea, select, [role="combobox"]') && !active.closest('header') && !!active.closest('main');
        }),
      )
      .toBe(true);
    const caseId = decodeURIComponent(new URL(page.url().replace('#', '')).pathname.split('/').pop()!);
    expect(caseId).toMatch(/^app_/);

    // The whole case, with its data, as one workbook.
    await page
      .getByRole('navigation', { name: 'Zhang summer visit' })
      .getByRole('button', { name: /^Application/ })
      .click();
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Export case' });
    await dialog.getByText('One workbook (.xlsx)').click();
    await dialog.getByRole('button', { name: 'Download' }).click();
    await page.getByText(/^Saved to /).waitFor();
    const files = await readdir(folder);
    expect(files).toHaveLength(1);
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load((await readFile(join(folder, files[0]!))) as unknown as ArrayBuffer);
    const text = workbook.worksheets.flatMap((sheet) => {
      const cells: string[] = [];
      sheet.eachRow((row) => row.eachCell((cell) => cells.push(String(cell.value ?? ''))));
      return [sheet.name, ...cells];
    });
    expect(text).toEqual(expect.arrayContaining(['Zhang summer visit', 'Wei', 'Lin']));

    await page.getByRole('button', { name: 'Delete case' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Case deleted').waitFor();
    await expectCaseList(page);
    await page.getByText('Showing 6 of 6').waitFor();
    expect(pageErrors).toEqual([]);
  });
});
