// The desktop under test: an X display and a session bus of our own, the stand-in services on the
// local edition's compiled-in ports, and the real program started by WebKitWebDriver in automation
// mode. Every process is started here by pid, below a child subreaper (support/supervise.py), and
// stopped by pid, so that nothing outlives the suite.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, until } from './webdriver';

export const ROOT = fileURLToPath(new URL('../../..', import.meta.url));
const SUPPORT = fileURLToPath(new URL('.', import.meta.url));
export const PROGRAM = process.env.QUILLET_DESKTOP_BINARY ?? join(ROOT, 'build/local/src/quillet-desktop');
const DRIVER = '/usr/bin/WebKitWebDriver';
const AUTOMATION_FLAG = '--automation';

/** The local edition's service ports (compiled into the program). */
export const SERVICE_PORTS = { accountd: 48701, tovane: 48702 } as const;
export const DEMO_PASSWORD = 'quillet-demo';

// --- processes ------------------------------------------------------------------------------

interface Started {
  child: ChildProcess;
  output: () => string;
}

function start(command: string, args: string[], env: NodeJS.ProcessEnv, extraFds = 0): Started {
  const child = spawn(command, args, {
    env,
    stdio: ['ignore', 'pipe', 'pipe', ...Array<'pipe'>(extraFds).fill('pipe')],
  });
  let log = '';
  const keep = (chunk: Buffer) => {
    log += chunk.toString('utf8');
    if (log.length > 64_000) log = log.slice(-32_000);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  return { child, output: () => log };
}

async function stop(started: Started | undefined, graceMs = 5_000): Promise<void> {
  if (!started) return;
  const { child } = started;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await ended;
  clearTimeout(timer);
}

function readLine(stream: NodeJS.ReadableStream, what: string, timeoutMs = 10_000): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeoutMs} ms`)), timeoutMs);
    stream.on('data', (chunk: Buffer) => {
      text += chunk.toString('utf8');
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`no ${what}: the stream ended`));
    });
  });
}

async function freePort(): Promise<number> {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address() as { port: number };
  server.close();
  await once(server, 'close');
  return port;
}

// --- the display ----------------------------------------------------------------------------

export interface Display {
  env: { DISPLAY: string; DBUS_SESSION_BUS_ADDRESS: string };
  stop(): Promise<void>;
}

/** Xvfb on a free display number and a session bus, both ours until stop(). */
export async function startDisplay(): Promise<Display> {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], process.env, 1);
  let bus: Started | undefined;
  try {
    const number = await readLine(xvfb.child.stdio[3] as NodeJS.ReadableStream, 'display number from Xvfb');
    const display = `:${number}`;
    bus = start('python3', [join(SUPPORT, 'supervise.py'), 'dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'], {
      ...process.env,
      DISPLAY: display,
    });
    const address = await readLine(bus.child.stdout!, 'session bus address');
    const started = bus;
    return {
      env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address },
      async stop() {
        await stop(started);
        await stop(xvfb);
      },
    };
  } catch (error) {
    await stop(bus);
    await stop(xvfb);
    throw new Error(`${(error as Error).message}\n${xvfb.output()}${bus?.output() ?? ''}`, { cause: error });
  }
}

// --- the stand-in services ------------------------------------------------------------------

export interface LoggedRequest {
  seq: number;
  service: string;
  method: string;
  path: string;
  headers: [string, string][];
  body: string;
}

export interface Services {
  dataDir: string;
  demo: { email: string; userId: string };
  control: {
    addFault(fault: { service: string; path: string; method?: string; times?: number; status?: number; body?: unknown }): unknown;
    clearFaults(): void;
    requests(filter?: { service?: string; since?: number }): LoggedRequest[];
  };
  stop(): Promise<void>;
}

// Loaded by path at run time, so that the stand-ins' sources stay out of this project's type check.
const STAND_INS = new URL('../../../stand-ins/services/src/index.ts', import.meta.url).href;

const RESERVED_PORTS = '/proc/sys/net/ipv4/ip_local_reserved_ports';
const RESERVED_RANGE = '48701-48704';

/**
 * The services' ports lie in the kernel's range for outgoing connections, so a busy machine can
 * hold one of them for a minute as the local end of a closed connection. As root, keep the
 * kernel from handing them out (added to whatever is reserved already); otherwise do without.
 */
function reserveServicePorts(): void {
  if (process.getuid?.() !== 0) return;
  try {
    const current = readFileSync(RESERVED_PORTS, 'utf8').trim();
    const covered = current.split(',').some((range) => {
      const [from, to] = range.split('-').map(Number);
      return from !== undefined && from <= 48701 && (to ?? from) >= 48704;
    });
    if (!covered) writeFileSync(RESERVED_PORTS, current ? `${current},${RESERVED_RANGE}` : RESERVED_RANGE);
  } catch {
    // not writable here (no network administration right): the retry below copes
  }
}

async function startServices(dataDir: string): Promise<Services> {
  const module = (await import(/* @vite-ignore */ STAND_INS)) as {
    startServices(options: Record<string, unknown>): Promise<Services>;
  };
  reserveServicePorts();
  // A port held by a closed connection is free again within the kernel's minute of waiting.
  const deadline = Date.now() + 70_000;
  for (;;) {
    try {
      return await module.startServices({
        dataDir,
        accountdPort: SERVICE_PORTS.accountd,
        tovanePort: SERVICE_PORTS.tovane,
        // The request log and faults are used through the in-process handle; asking for a
        // control port (any free one) is what turns the log on.
        controlPort: 0,
      });
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'EADDRINUSE' || Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 1_000));
    }
  }
}

/** The request log's newest sequence number: requests after it are "since now". */
export function lastSeq(services: Services): number {
  return services.control.requests().at(-1)?.seq ?? 0;
}

export function header(request: LoggedRequest, name: string): string | undefined {
  return request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
}

// --- one test's world: its folders, its services, its program runs ----------------------------

export interface ProgramRun {
  session: Session;
  /** What the driver and the program printed so far. */
  output(): string;
  /** The program's exit status once it has ended (polls up to `timeoutMs`). */
  exitStatus(timeoutMs?: number): Promise<number>;
  /** Ends the WebDriver session (the program closes) and the driver. */
  quit(): Promise<void>;
  /** Asks the window to close as a window manager does (the user's close button). */
  closeWindow(): Promise<void>;
}

export interface World {
  home: string;
  /** The user's home folder ($HOME), where the default save folder ~/Downloads lies. */
  userHome: string;
  services: Services;
  /** The sealed refresh-token file of this world's app home. */
  sealedTokenFile: string;
  /** What the program handed to the desktop to open (files and folders), in order. */
  opened(): string[];
  /** Starts the program (the build's, or `program`) in a new WebDriver session. */
  launch(options?: { program?: string }): Promise<ProgramRun>;
  /** A picture of the program's window taken from the X display (also when no session drives it). */
  screenshot(out: string): Promise<void>;
  dispose(): Promise<void>;
}

/**
 * The desktop's default application for PDF files and folders, in this world's XDG folders: a
 * script that writes down what it was asked to open, so that a test sees what the program would
 * have shown the user without a viewer or file manager starting.
 */
function recordOpenedFiles(root: string, log: string): void {
  const script = join(root, 'data', 'record-opened.sh');
  writeFileSync(script, `#!/bin/sh\nfor f in "$@"; do printf '%s\\n' "$f" >> '${log}'; done\n`, { mode: 0o700 });
  mkdirSync(join(root, 'data', 'applications'), { recursive: true });
  writeFileSync(
    join(root, 'data', 'applications', 'quillet-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %f\nMimeType=application/pdf;inode/directory;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\napplication/pdf=quillet-test-opener.desktop\ninode/directory=quillet-test-opener.desktop\n',
  );
}

export interface WorldOptions {
  /** More environment for the program (and the runtime it starts), e.g. the stand-in runtime's scenario. */
  env?: Record<string, string>;
}

export async function createWorld(display: Display, options: WorldOptions = {}): Promise<World> {
  if (!existsSync(PROGRAM)) {
    throw new Error(`no program at ${PROGRAM}: build the local edition first (scripts/build local)`);
  }
  const root = mkdtempSync(join(tmpdir(), 'quillet-desktop-'));
  const home = join(root, 'app-home');
  for (const dir of ['home', 'config', 'data', 'cache', 'runtime', 'stand-ins']) mkdirSync(join(root, dir), { mode: 0o700 });
  const openedLog = join(root, 'opened.txt');
  recordOpenedFiles(root, openedLog);
  const services = await startServices(join(root, 'stand-ins'));
  const runs: Started[] = [];
  let launches = 0;

  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    LANG: 'C.UTF-8',
    HOME: join(root, 'home'),
    DORVELMONT_APP_HOME: home,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    ...display.env,
    ...options.env,
  };

  return {
    home,
    userHome: join(root, 'home'),
    services,
    sealedTokenFile: join(home, 'desktop', 'quillet-refresh-token.sealed'),
    opened: () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []),

    async launch(options = {}) {
      launches += 1;
      const exitFile = join(root, `exit-${launches}`);
      const port = await freePort();
      const driver = start('python3', [join(SUPPORT, 'supervise.py'), DRIVER, `--port=${port}`], {
        ...env,
        QUILLET_DESKTOP_PROGRAM: options.program ?? PROGRAM,
        QUILLET_DESKTOP_EXIT_FILE: exitFile,
      });
      runs.push(driver);
      const base = `http://127.0.0.1:${port}`;
      try {
        await until('the driver to listen', () => fetch(`${base}/status`).then((r) => r.ok), 10_000);
        const session = await Session.start(base, { binary: join(SUPPORT, 'run-program.sh'), args: [AUTOMATION_FLAG] });
        return {
          session,
          output: driver.output,
          async exitStatus(timeoutMs = 10_000) {
            const text = await until(
              'the program to exit',
              async () => (existsSync(exitFile) ? readFileSync(exitFile, 'utf8').trim() || null : null),
              timeoutMs,
            );
            return Number(text);
          },
          async quit() {
            await session.end().catch(() => undefined);
            await stop(driver);
          },
          async closeWindow() {
            const closer = start('python3', [join(SUPPORT, 'x11.py'), 'close', 'Quillet'], env);
            const [code] = (await once(closer.child, 'exit')) as [number | null];
            if (code !== 0) throw new Error(`closing the window failed (${code}): ${closer.output()}`);
          },
        };
      } catch (error) {
        await stop(driver);
        throw new Error(`${(error as Error).message}\n--- driver and program output ---\n${driver.output()}`, { cause: error });
      }
    },

    async screenshot(out) {
      const taker = start('python3', [join(SUPPORT, 'x11.py'), 'screenshot', 'Quillet', out, '20'], env);
      const [code] = (await once(taker.child, 'exit')) as [number | null];
      if (code !== 0) throw new Error(`the window's picture failed (${code}): ${taker.output()}`);
    },

    async dispose() {
      for (const run of runs) await stop(run);
      await services.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
