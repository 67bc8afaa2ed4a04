import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { renderCase } from '../testing/render';
import { CaseNotesList } from './case-notes-list';
import { ValidationErrorsPanel, type ValidationError } from './validation-errors-panel';

const error = (over: Partial<ValidationError>): ValidationError => ({
  type: 'missing',
  user_type: ['Principal applicant'],
  severity: 'error',
  field: 'Passport number',
  section: 'Wei Zhang',
  message: 'Required.',
  person_id: 'wei',
  person_label: 'Wei Zhang',
  ...over,
});

describe('ValidationErrorsPanel', () => {
  test('one person only: no person heads, the sections directly, counts in the head', () => {
    renderCase(
      <ValidationErrorsPanel
        errors={[error({}), error({ section: 'Travel', severity: 'warning' }), error({ section: 'Travel', severity: 'info' })]}
      />,
      () => undefined,
    );
    expect(screen.getByText('3 items to check')).toBeTruthy();
    expect(screen.getByText('1 to fix, 1 warning')).toBeTruthy();
    expect(screen.queryByRole('heading', { level: 4 })).toBeNull();
    expect(screen.getByText('Travel (2)')).toBeTruthy();
    expect(screen.getByText('Wei Zhang (1)')).toBeTruthy();
  });

  test('in Chinese the counts and the roles of an error are lists of Chinese', async () => {
    await i18nInstance.changeLanguage('zh');
    try {
      renderCase(
        <ValidationErrorsPanel errors={[error({ user_type: ['主申请人', '配偶'] }), error({ section: 'Travel', severity: 'warning' })]} />,
        () => undefined,
      );
      expect(screen.getByText('1 项待修正、1 个警告')).toBeTruthy();
      expect(screen.getByText('主申请人、配偶')).toBeTruthy();
    } finally {
      await i18nInstance.changeLanguage('en');
    }
  });

  test('people first, the application last; a group of its own section lists its errors directly; quick fix navigates', () => {
    const navigate = vi.fn();
    const onClose = vi.fn();
    renderCase(
      <ValidationErrorsPanel
        onClose={onClose}
        onNavigateToField={navigate}
        errors={[
          error({ person_id: null, person_label: '', section: 'Application', message: 'Pick a representative.' }),
          error({ quick_fix: { action: 'navigate', target: 'fact/wei/passport' } }),
          error({
            person_id: 'li',
            person_label: 'Li Zhang',
            section: 'Travel',
            quick_fix: { action: 'navigate', target: 'x', label: 'Add trip' },
          }),
        ]}
      />,
      () => undefined,
    );
    const heads = screen.getAllByRole('heading', { level: 4 }).map((h) => h.textContent);
    expect(heads).toEqual(['Wei Zhang1 issue', 'Li Zhang1 issue', 'Application1 issue']);
    expect(screen.queryByText('Wei Zhang (1)')).toBeNull();
    expect(screen.getByText('Travel (1)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Fix it' }));
    expect(navigate).toHaveBeenCalledWith('fact/wei/passport');
    expect(screen.getByRole('button', { name: 'Add trip' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalled();
    const legend = screen.getByText('Must fix').parentElement!.parentElement!;
    expect(within(legend).getByText('Optional')).toBeTruthy();
  });

  test('nothing without errors or notes', () => {
    const { container } = renderCase(
      <>
        <ValidationErrorsPanel errors={[]} />
        <CaseNotesList notes={[]} />
      </>,
      () => undefined,
    );
    expect(container.textContent).toBe('');
  });

  test('notes go to their boxes in order; Edit only for review and shorten notes about an item', () => {
    const onEdit = vi.fn();
    const about = { item: { kind: 'input', ref: 'trip' }, status: 'known' };
    renderCase(
      <CaseNotesList
        onEdit={onEdit}
        notes={[
          { key: 'a', kind: 'adjusted', text: 'Joined.', about },
          { key: 's', kind: 'shorten', text: 'Too long.', about },
          { key: 'r', kind: 'review', text: 'Check the date.' },
        ]}
      />,
      () => undefined,
    );
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Before generating',
      'Too long for PDF box',
      'Auto-adjusted',
    ]);
    const edits = screen.getAllByRole('button', { name: 'Edit' });
    expect(edits).toHaveLength(1);
    fireEvent.click(edits[0]!);
    expect(onEdit).toHaveBeenCalledWith(about);
  });
});
