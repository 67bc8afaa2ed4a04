// Resident memory of the shell and of its web processes after sign-in and after opening a case,
// for scripts/bench/run memory.
// A measurement, not a test: the default configuration does not run it.
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { expect, test } from 'vitest';
import { DEMO_PASSWORD, PROGRAM, createWorld, startDisplay } from '../support/desktop';
import { Window, expectCaseList, signIn } from '../support/ui';

const RUNS = Number(process.env.QUILLET_MEASURE_RUNS ?? 5);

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
  try {
    for (let i = 0; i < RUNS; i++) {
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
}, 300_000);
