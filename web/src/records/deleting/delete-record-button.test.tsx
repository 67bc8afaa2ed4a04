import '../../design/test-polyfills';
import '../../i18n/i18n';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import { TovaneError } from '../../core/services/service-requester';
import { renderWithProviders } from '../../testing/render';
import { caseLinks, DeleteRecordButton, type RefusalLink } from './delete-record-button';

const texts = {
  action: 'Delete it',
  title: 'Delete Ana?',
  body: 'Cannot be undone.',
  deleted: 'It is gone',
  referencedTitle: 'Still in use',
  referencedBody: 'Remove it from these first:',
};

const refusalLinks = (error: unknown): RefusalLink[] | null =>
  error instanceof TovaneError && error.code === 'held'
    ? [
        ...caseLinks([{ id: 'case 1', name: 'Work permit' }, { id: 'c2' }], '(unnamed case)'),
        { key: 'person-p1', to: '/persons/p1', label: 'Kofi' },
      ]
    : null;

function setup(remove: (id: string) => Promise<unknown>) {
  const forget = vi.fn();
  const button = <DeleteRecordButton id="r1" remove={remove} forget={forget} refusalLinks={refusalLinks} texts={texts} after="/records" />;
  const view = renderWithProviders(button, {
    routes: [
      { path: '/', element: button },
      { path: '/records', element: <p>the list</p> },
    ],
    toasts: true,
  });
  return { ...view, forget };
}

async function askAndConfirm() {
  await userEvent.click(screen.getByRole('button', { name: 'Delete it' }));
  const question = await screen.findByRole('dialog', { name: 'Delete Ana?' });
  await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
  return question;
}

describe('deleting a record', () => {
  test('deleted: says so, goes to the list, and drops the cached record only once the page has gone', async () => {
    const remove = vi.fn(async () => null);
    const { forget, router } = setup(remove);
    await askAndConfirm();
    await screen.findByText('the list');
    expect(remove).toHaveBeenCalledWith('r1');
    expect(await screen.findByText('It is gone')).toBeTruthy();
    expect(router.state.location.pathname).toBe('/records');
    expect(forget).toHaveBeenCalledTimes(1);
    expect(forget.mock.calls[0]![1]).toBe('r1');
  });

  test('refused as still in use: lists what holds it as links, stays on the page, forgets nothing', async () => {
    const { forget, router, unmount } = setup(async () => {
      throw new TovaneError(409, 'held', 'held');
    });
    await askAndConfirm();
    const refusal = await screen.findByRole('dialog', { name: 'Still in use' });
    const links = [...refusal.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);
    expect(links).toEqual([
      ['Work permit', '/applications/case%201'],
      ['(unnamed case)', '/applications/c2'],
      ['Kofi', '/persons/p1'],
    ]);
    expect(screen.queryByRole('dialog', { name: 'Delete Ana?' })).toBeNull();
    const close = within(refusal)
      .getAllByRole('button', { name: 'Close' })
      .find((b) => b.textContent === 'Close')!;
    await userEvent.click(close);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(router.state.location.pathname).toBe('/');
    unmount();
    expect(forget).not.toHaveBeenCalled();
  });

  test('any other failure leaves the question open for another try', async () => {
    const { router } = setup(async () => {
      throw new TovaneError(503, 'unavailable', 'down');
    });
    const question = await askAndConfirm();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Delete' }).hasAttribute('disabled')).toBe(false));
    expect(question.isConnected).toBe(true);
    expect(screen.queryByRole('dialog', { name: 'Still in use' })).toBeNull();
    expect(router.state.location.pathname).toBe('/');
  });
});
