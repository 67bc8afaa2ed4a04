// The case list in Chromium against the stand-in case service: search, status filter, sorting,
// and deleting a case.
import { describe, expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import type { CommandCallExtras } from './support/test-bridge';

const suite = appSuite();

async function openList(commands: Parameters<typeof suite.open>[0] = {}) {
  const opened = await suite.open(commands);
  await visit(suite.app, opened.page, '/applications');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  await opened.page.getByText(/^Showing \d+ of \d+$/).waitFor();
  return opened;
}

const rowTitles = (page: import('playwright-core').Page) =>
  page.getByTestId('case-row').evaluateAll((rows) => rows.map((r) => r.querySelector('a')?.textContent ?? ''));

describe('case list', () => {
  test('searches across names, types and people, filters by status and sorts', async () => {
    const { page } = await openList();
    await page.getByText('Showing 6 of 6').waitFor();
    expect(await rowTitles(page)).toEqual([
      'Zhang family visit',
      'Permanent residence (economic)',
      'Harbourline processing supervisor',
      'Sharma family class',
      'Silva family class',
      'Novak visit',
    ]);

    await page.getByRole('searchbox').fill('visitor lin');
    await page.getByText('Showing 1 of 6').waitFor();
    expect(await rowTitles(page)).toEqual(['Zhang family visit']);
    await page.getByRole('searchbox').fill('lucia economic');
    await page.getByText('Showing 1 of 6').waitFor();
    expect(await rowTitles(page)).toEqual(['Permanent residence (economic)']);
    await page.getByRole('searchbox').fill('nobody here');
    await page.getByText('No case matches').waitFor();
    await page.getByRole('searchbox').fill('');

    await page.getByRole('button', { name: 'Updated' }).click();
    expect(await rowTitles(page)).toEqual([
      'Novak visit',
      'Silva family class',
      'Sharma family class',
      'Harbourline processing supervisor',
      'Permanent residence (economic)',
      'Zhang family visit',
    ]);
    await page.getByRole('button', { name: 'Name' }).click();
    expect(await page.getByRole('columnheader', { name: 'Name' }).getAttribute('aria-sort')).toBe('ascending');
    expect(await rowTitles(page)).toEqual([
      'Harbourline processing supervisor',
      'Novak visit',
      'Permanent residence (economic)',
      'Sharma family class',
      'Silva family class',
      'Zhang family visit',
    ]);

    await page.locator('fieldset label', { hasText: 'Submitted' }).click();
    await page.getByText('Showing 0 of 6').waitFor();
    await page.locator('fieldset label', { hasText: 'Open' }).click();
    await page.getByText('Showing 6 of 6').waitFor();
  });

  test('deletes a case after confirmation, and a click on a row opens the case', async () => {
    const { page } = await openList();
    await page.getByRole('button', { name: 'Delete case: Harbourline processing supervisor' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Delete "Harbourline processing supervisor"?').waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Case deleted').waitFor();
    await page.getByText('Showing 5 of 5').waitFor();
    expect(await rowTitles(page)).not.toContain('Harbourline processing supervisor');

    await page.getByTestId('case-row').first().locator('td').nth(2).click();
    await page.waitForURL(/#\/applications\/app_/);
  });

  test('downloads a blank questionnaire of a case type without a case', async () => {
    const saved: { name: string; size: number }[] = [];
    const { page } = await openList({
      save_download: (_payload: unknown, { bytes, headers }: CommandCallExtras) => {
        const name = decodeURIComponent(headers['x-filename'] ?? '');
        saved.push({ name, size: bytes?.length ?? 0 });
        return `/tmp/saved/${name}`;
      },
    });
    await page.getByRole('button', { name: 'Blank questionnaire' }).click();
    const dialog = page.getByRole('dialog', { name: 'Blank questionnaire' });
    expect(await dialog.getByRole('button', { name: 'Download' }).isDisabled()).toBe(true);
    await dialog.getByLabel('Case type').selectOption({ label: 'Work permit' });
    await dialog.getByText('One workbook (.xlsx)').click();
    await dialog.getByRole('button', { name: 'Download' }).click();
    await page.getByText(/^Saved to \/tmp\/saved\//).waitFor();
    expect(saved).toHaveLength(1);
    expect(saved[0]!.name).toMatch(/\.xlsx$/);
    expect(saved[0]!.size).toBeGreaterThan(100);
  });
});
