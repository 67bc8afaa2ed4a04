import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { describe, expect, test, vi } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { FieldErrorList, ItemStatusBadge, MultiSelect, RadioCards } from './question-fields';

const show = (ui: React.ReactNode) => render(<I18nextProvider i18n={i18nInstance}>{ui}</I18nextProvider>);
const options = ['a', 'b', 'c', 'd', 'e'].map((v) => ({ value: v, label: v.toUpperCase() }));

describe('question fields', () => {
  test('five chosen values show three chips and "+2 more"; a value not among the options keeps its chip', () => {
    show(<MultiSelect options={options} value={['a', 'b', 'c', 'd', 'e', 'zz']} onValueChange={() => {}} />);
    expect(screen.getAllByRole('button', { name: /^Remove / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Remove A',
      'Remove B',
      'Remove C',
      'Remove zz',
    ]);
    expect(screen.getByText('+2 more')).toBeInTheDocument();
  });

  test('an optional unanswered question shows no mark; a known answer with a code needs correction with the code’s reason', () => {
    const { container } = show(<ItemStatusBadge status="unset" optional />);
    expect(container).toBeEmptyDOMElement();
    show(<ItemStatusBadge status="known" issueCodes={['value_too_long']} />);
    expect(screen.getByText('Needs correction')).toBeInTheDocument();
    expect(screen.getByTestId('requirement-issue-reason')).toHaveTextContent('Too long for the portal box');
  });

  test('errors beyond the limit are counted', () => {
    show(<FieldErrorList errors={[1, 2, 3, 4, 5].map((n) => ({ type: 'invalid_format', message: `e${n}` }))} />);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['e1', 'e2', 'e3', '还有 2 个错误...']);
  });

  test('option cards move with the arrow keys, wrapping around; only the chosen card takes the tab stop', async () => {
    const onChange = vi.fn();
    show(<RadioCards label="Stream" options={options.slice(0, 3)} value="c" onChange={onChange} />);
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    radios[2]!.focus();
    await userEvent.keyboard('{ArrowRight}');
    expect(onChange).toHaveBeenCalledWith('a');
  });
});
