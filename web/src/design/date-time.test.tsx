import '../i18n/i18n';
import './test-polyfills';
import userEvent from '@testing-library/user-event';
import { act, render, renderHook, screen } from '@testing-library/react';
import { AsOfLine, DateTimeText, NowLine, useNow } from './date-time';

const savedZone = process.env.TZ;

beforeEach(() => {
  process.env.TZ = 'America/Toronto';
});

afterEach(() => {
  vi.useRealTimers();
  process.env.TZ = savedZone;
});

describe('useNow', () => {
  test('updates 50 ms after each full minute', () => {
    vi.useFakeTimers({ now: new Date('2026-03-10T12:00:30.000Z') });
    const { result } = renderHook(() => useNow());
    expect(result.current.toISOString()).toBe('2026-03-10T12:00:30.000Z');
    act(() => vi.advanceTimersByTime(30_049));
    expect(result.current.toISOString()).toBe('2026-03-10T12:00:30.000Z');
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toISOString()).toBe('2026-03-10T12:01:00.050Z');
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current.toISOString()).toBe('2026-03-10T12:02:00.050Z');
  });

  test('updates at once when the page becomes visible again, and stops when unmounted', () => {
    vi.useFakeTimers({ now: new Date('2026-03-10T12:00:30.000Z') });
    const { result, unmount } = renderHook(() => useNow());
    // a long sleep: the clock jumps without the timer having run
    vi.setSystemTime(new Date('2026-03-10T15:17:10.000Z'));
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(result.current.toISOString()).toBe('2026-03-10T15:17:10.000Z');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('NowLine in Toronto', () => {
  test.each([
    { at: '2026-03-11T03:30:00Z', warning: null },
    { at: '2026-03-11T05:30:00Z', warning: "It's a different day here than in Vancouver: forms made now are dated Mar 10, 2026." },
    { at: '2026-04-01T05:30:00Z', warning: "It's a different month here than in Vancouver: forms made now are dated Mar 31, 2026." },
  ])('at $at', ({ at, warning }) => {
    vi.useFakeTimers({ now: new Date(at) });
    const { container } = render(<NowLine />);
    const line = container.querySelector('p')!;
    expect(line.textContent).toMatch(/^Now: .+\. "Today" on the forms is the Vancouver date\./);
    if (warning) {
      expect(line.textContent).toContain(warning);
      expect(line).toHaveAttribute('data-day-differs');
    } else {
      expect(line.textContent).not.toContain('different');
      expect(line).not.toHaveAttribute('data-day-differs');
    }
  });
});

test.each([
  {
    asOf: '2026-03-11',
    at: '2026-03-11T05:30:00Z',
    portal: false,
    text: 'Dated Mar 11, 2026 (Vancouver) · made at Mar 11, 01:30',
    warns: false,
  },
  {
    asOf: '2026-03-10',
    at: '2026-03-11T05:30:00Z',
    portal: true,
    text: 'Dates in the portal: Mar 10, 2026 (Vancouver) · started at Mar 11, 01:30',
    warns: true,
  },
])('AsOfLine for $asOf made $at', ({ asOf, at, portal, text, warns }) => {
  const { container } = render(<AsOfLine asOf={asOf} at={at} portal={portal} />);
  const line = container.querySelector('p')!;
  expect(line).toHaveTextContent(text);
  expect(line.className.includes('text-warning-600')).toBe(warns);
});

test('DateTimeText gives the moment in ISO form and the local text; a bad value renders nothing', () => {
  const { container, rerender } = render(<DateTimeText value="2026-03-11T05:30:00Z" />);
  const time = screen.getByText('Mar 11, 2026, 01:30');
  expect(time.tagName).toBe('TIME');
  expect(time).toHaveAttribute('datetime', '2026-03-11T05:30:00.000Z');
  rerender(<DateTimeText value="garbage" />);
  expect(container).toBeEmptyDOMElement();
});

test('DateTimeText tells the Vancouver time on hover', async () => {
  render(<DateTimeText value="2026-03-11T05:30:00Z" />);
  await userEvent.hover(screen.getByText('Mar 11, 2026, 01:30'));
  expect((await screen.findAllByText('Vancouver time Mar 10, 2026, 22:30')).length).toBeGreaterThan(0);
});
