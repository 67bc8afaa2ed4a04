import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { describe, expect, test, vi } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { CaseOutline, type CaseOutlineProps, type OutlineNode } from './case-outline';

const node = (id: string, over: Partial<OutlineNode> = {}): OutlineNode => ({
  kind: 'page',
  id,
  title: id,
  remaining: 0,
  total: 1,
  flagged: false,
  hasPendingDraft: false,
  ...over,
});
const props = (over: Partial<CaseOutlineProps> = {}): CaseOutlineProps => ({
  title: 'Zhang family visit',
  percent: 40,
  nodes: [
    node('application', { kind: 'person', title: 'Application' }),
    node('p1', { kind: 'person', title: 'Wei Zhang', children: [node('p1::page::identity_passport', { title: 'Identity' })] }),
  ],
  activeStepId: 'application',
  onSelect: () => {},
  todo: [],
  settled: false,
  status: 'blocking',
  isSaving: false,
  loaded: true,
  ...over,
});
const show = (p: CaseOutlineProps) =>
  render(
    <I18nextProvider i18n={i18nInstance}>
      <MemoryRouter>
        <CaseOutline {...p} />
      </MemoryRouter>
    </I18nextProvider>,
  );

describe('CaseOutline', () => {
  test('the node holding the active step stays expanded after the representative collapsed it', async () => {
    show(props({ activeStepId: 'p1::page::identity_passport' }));
    await userEvent.click(screen.getByRole('button', { name: 'Collapse Wei Zhang' }));
    expect(screen.getByRole('button', { name: 'Identity' })).toBeInTheDocument();
  });

  test('in error no node shows a check mark, whatever its counts', () => {
    const { container, unmount } = show(props({ status: 'error', settled: true }));
    expect(container.querySelector('ol')!.textContent).not.toContain('✓');
    expect(screen.getByText("Couldn't refresh")).toBeInTheDocument();
    unmount();
    expect(show(props({ status: 'ready', settled: true })).container.querySelector('ol')!.textContent).toContain('✓');
  });

  test('items left without to-do entries are a plain pill; with entries the pill opens the list', async () => {
    const { unmount } = show(props({ left: 3 }));
    expect(screen.getByText('3 items left')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /3 items left/ })).toBeNull();
    unmount();
    const onOpen = vi.fn();
    show(props({ todo: [{ key: 'a', label: 'Choose the Spouse', where: 'People in this case', onOpen }] }));
    await userEvent.click(screen.getByRole('button', { name: /1 item left/ }));
    await userEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: /Choose the Spouse/ }));
    expect(onOpen).toHaveBeenCalledOnce();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  test('a click on a node selects its first child; Review & Generate is the last step', async () => {
    const onSelect = vi.fn();
    show(props({ onSelect }));
    await userEvent.click(screen.getByRole('button', { name: /^Wei Zhang/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Review & Generate' }));
    expect(onSelect.mock.calls).toEqual([['p1::page::identity_passport'], ['review']]);
  });
});
