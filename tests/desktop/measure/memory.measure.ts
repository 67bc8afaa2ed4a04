// Resident memory of the shell and of its web processes after sign-in and after opening a case,
// for scripts/bench/run memory. The anchor, alternated run by run on the same display: a plain
// WebKitGTK window on the same interface files (the start benchmark's "plain" mode, from
// $QUILLET_PLAIN_WINDOW_BINARY), with its web processes, once its page is drawn.
// A measurement, not a test: the default configuration does not run it.
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { expect, test } from 'vitest';
import { DEMO_PASSWORD, PROGRAM, createWorld, startDisplay } from '../support/desktop';
import { Window, expectCaseList, signIn } from '../support/ui';

const RUNS = Number(process.env.QUILLET_MEASURE_RUNS ?? 5);
const PLAIN = process.env.QUILLET_PLAIN_WINDOW_BINARY;
const TARGET_RATIO = 1.3;

/** The plain window's memory with its web processes, in KiB, in a home of its own. */
async function plainWindowKib(env: Record<string, string>): Promise<number> {
  const home = mkdtempSync(join(tmpdir(), 'quillet-plain-window-'));
  try {
    const { stdout } = await promisify(execFile)(PLAIN!, ['plain'], {
      env: {
        ...process.env,
        ...env,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
      },
      timeout: 60_000,
    });
    const kib = Number(/rss_kib=(\d+)/.exec(stdout)?.[1]);
    expect(kib, `the plain window's answer: ${stdout}`).toBeGreaterThan(0);
    return kib;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

function rssKib(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
}

function processes(): { pid: number; ppid: number }[] {
  const out: { pid: number; ppid: number }[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      out.push({ pid: Number(name), ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** The program started for `home`, found by its executable and its app home. */
function programPid(home: string): number | undefined {
  const exe = realpathSync(PROGRAM);
  for (const { pid } of processes()) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DORVELMONT_APP_HOME=${home}`)) return pid;
    } catch {
      // not ours to read, or gone
    }
  }
  return undefined;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

const CASE = 'Harbourline processing supervisor';

test('resident memory after sign-in and after opening a case', async () => {
  const display = await startDisplay();
  const shell: number[] = [];
  const web: number[] = [];
  const caseShell: number[] = [];
  const caseWeb: number[] = [];
  const plain: number[] = [];
  try {
    if (PLAIN) await plainWindowKib(display.env);
    for (let i = 0; i < RUNS; i++) {
      if (PLAIN) plain.push(await plainWindowKib(display.env));
      const world = await createWorld(display);
      const run = await world.launch();
      try {
        const win = new Window(run.session);
        await signIn(win, world.services.demo.email, DEMO_PASSWORD);
        await expectCaseList(win);
        // Let the page settle after its first requests.
        await new Promise((resolve) => setTimeout(resolve, 2_000));
        const pid = programPid(world.home);
        expect(pid, 'the program process').toBeDefined();
        const webKib = () =>
          processes()
            .filter((p) => p.ppid === pid)
            .reduce((sum, p) => sum + rssKib(p.pid), 0);
        shell.push(rssKib(pid!));
        web.push(webKib());
        await win.click('link', CASE);
        await win.get('heading', CASE, { level: 1 });
        await win.waitForText('% ready');
        await new Promise((resolve) => setTimeout(resolve, 2_000));
        caseShell.push(rssKib(pid!));
        caseWeb.push(webKib());
      } finally {
        await run.quit();
        await world.dispose();
      }
    }
  } finally {
    await display.stop();
  }
  const mib = (kib: number) => (kib / 1024).toFixed(1);
  const report = (what: string, own: number[], theirs: number[]) =>
    console.log(
      `MEASURE memory ${what} (median of ${RUNS}): shell ${mib(median(own))} MiB, ` +
        `web processes ${mib(median(theirs))} MiB, together ${mib(median(own.map((s, i) => s + theirs[i]!)))} MiB`,
    );
  report('after sign-in', shell, web);
  report(`after opening the case "${CASE}"`, caseShell, caseWeb);
  if (PLAIN) {
    const anchor = median(plain);
    const ratio = (own: number[], theirs: number[]) => median(own.map((s, i) => s + theirs[i]!)) / anchor;
    const signedIn = ratio(shell, web);
    const opened = ratio(caseShell, caseWeb);
    console.log(
      `MEASURE memory of a plain WebKitGTK window on the same files (median of ${RUNS}, alternating): ${mib(anchor)} MiB ` +
        `(${mib(Math.min(...plain))}–${mib(Math.max(...plain))}); ratio after sign-in ${signedIn.toFixed(2)}, ` +
        `after opening the case ${opened.toFixed(2)} (target <= ${TARGET_RATIO}: ${opened <= TARGET_RATIO ? 'met' : 'missed'})`,
    );
  }
}, 600_000);
