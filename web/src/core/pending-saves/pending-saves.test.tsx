import { act, render, renderHook } from '@testing-library/react';
import {
  flushAllPendingSaves,
  flushDirtySaves,
  getPendingSaveState,
  useFlushOnLeave,
  usePendingSaves,
  useRegisterPendingSave,
  type PendingSaveSource,
} from './pending-saves';

function Editor({ source, enabled = true }: { source: PendingSaveSource; enabled?: boolean }) {
  useRegisterPendingSave(source, enabled);
  return null;
}

const source = (over: Partial<PendingSaveSource> = {}): PendingSaveSource => ({
  dirty: false,
  saving: false,
  error: null,
  flush: async () => true,
  ...over,
});

test('with no editor: flush answers true and there are no sources', async () => {
  expect(await flushAllPendingSaves()).toBe(true);
  const { result } = renderHook(() => usePendingSaves());
  expect(result.current.hasSources).toBe(false);
});

test('one failing and one succeeding editor: false, and both ran', async () => {
  const a = vi.fn(async () => false);
  const b = vi.fn(async () => true);
  const c = vi.fn(async (): Promise<boolean> => {
    throw new Error('boom');
  });
  const view = render(
    <>
      <Editor source={source({ flush: a })} />
      <Editor source={source({ flush: b })} />
    </>,
  );
  expect(await flushAllPendingSaves()).toBe(false);
  expect(a).toHaveBeenCalled();
  expect(b).toHaveBeenCalled();
  view.rerender(
    <>
      <Editor source={source({ flush: c })} />
      <Editor source={source({ flush: b })} />
    </>,
  );
  expect(await flushAllPendingSaves()).toBe(false);
  expect(b).toHaveBeenCalledTimes(2);
  view.unmount();
});

test('two editors with errors: count 2 and the first registered error', () => {
  const view = render(
    <>
      <Editor source={source({ error: 'first' })} />
      <Editor source={source({ error: 'second', dirty: true })} />
    </>,
  );
  expect(getPendingSaveState()).toMatchObject({ hasError: true, errorCount: 2, firstError: 'first', hasUnsaved: true });
  view.unmount();
  expect(getPendingSaveState().hasSources).toBe(false);
});

test('dirty then clean again keeps the clean snapshot object; disabling removes the editor at once', () => {
  const view = render(<Editor source={source()} />);
  const clean = getPendingSaveState();
  view.rerender(<Editor source={source({ dirty: true })} />);
  expect(getPendingSaveState().hasUnsaved).toBe(true);
  view.rerender(<Editor source={source()} />);
  expect(getPendingSaveState()).toBe(clean);
  view.rerender(<Editor source={source()} enabled={false} />);
  expect(getPendingSaveState().hasSources).toBe(false);
  view.unmount();
});

test('flushDirtySaves runs only editors with something to save and no flush callbacks', async () => {
  const dirty = vi.fn(async () => true);
  const clean = vi.fn(async () => true);
  const own = vi.fn(async () => true);
  function Own() {
    useFlushOnLeave(own);
    return null;
  }
  const view = render(
    <>
      <Editor source={source({ dirty: true, flush: dirty })} />
      <Editor source={source({ flush: clean })} />
      <Own />
    </>,
  );
  expect(await flushDirtySaves()).toBe(true);
  expect(dirty).toHaveBeenCalledTimes(1);
  expect(clean).not.toHaveBeenCalled();
  expect(own).not.toHaveBeenCalled();
  await act(async () => expect(await flushAllPendingSaves()).toBe(true));
  expect(own).toHaveBeenCalledTimes(1);
  expect(clean).toHaveBeenCalledTimes(1);
  view.unmount();
});

test.each([
  ['dirty', { dirty: true }],
  ['mid-save', { saving: true }],
  ['failed', { error: 'Not saved' }],
])('flushDirtySaves runs an editor that is %s', async (_name, state) => {
  const flush = vi.fn(async () => true);
  const clean = vi.fn(async () => true);
  const view = render(
    <>
      <Editor source={source({ ...state, flush })} />
      <Editor source={source({ flush: clean })} />
    </>,
  );
  expect(await flushDirtySaves()).toBe(true);
  expect(flush).toHaveBeenCalledTimes(1);
  expect(clean).not.toHaveBeenCalled();
  view.unmount();
});
