// A fake of the shell's page API for tests: answers only the commands it was given and rejects
// every other one, so an unexpected shell call fails the test.
import { setPageApi, type PageApi } from '../core/native/page-api';

export interface RecordedCall {
  command: string;
  payload: unknown;
  headers: Record<string, string>;
}

export type CommandHandler = (payload: unknown, headers: Record<string, string>) => unknown | Promise<unknown>;

export interface FakeShell {
  calls: RecordedCall[];
  on(command: string, handler: CommandHandler): FakeShell;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: RecordedCall[] = [];
  const api: PageApi = {
    async invoke(command, payload, options) {
      const headers = options?.headers ?? {};
      calls.push({ command, payload, headers });
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(payload, headers);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    async onCloseRequested() {
      return () => undefined;
    },
    async destroyWindow() {},
  };
  setPageApi(api);
  const shell: FakeShell = {
    calls,
    on(command, handler) {
      handlers.set(command, handler);
      return shell;
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    uninstall() {
      setPageApi(null);
    },
  };
  return shell;
}

/** Builds a framed bridge answer: 4-byte big-endian head length, JSON head, body. */
export function frameAnswer(status: number, headers: [string, string][], body: Uint8Array | string = ''): ArrayBuffer {
  const head = new TextEncoder().encode(JSON.stringify({ status, headers }));
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, false);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out.buffer;
}
