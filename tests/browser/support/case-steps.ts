// Walking a case page's steps in Chromium.
import type { Locator, Page } from 'playwright-core';

/** Steps forward with "Next →" until an element matching `selector` is on the page; answers the first. */
export async function stepTo(page: Page, selector: string): Promise<Locator> {
  for (let i = 0; i < 15; i++) {
    // A step draws its cards as its records arrive: give each step a moment before moving on.
    const found = await page
      .locator(selector)
      .first()
      .waitFor({ timeout: 1000 })
      .then(
        () => true,
        () => false,
      );
    if (found) return page.locator(selector).first();
    await page.getByRole('button', { name: 'Next →', exact: true }).click();
  }
  throw new Error(`${selector} is on no step`);
}
