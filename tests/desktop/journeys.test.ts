// A representative's day on the real program (local edition) under Xvfb, against the stand-in
// services: one journey per test, each ending with a picture of its last page in the test results.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ExcelJS from 'exceljs';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import {
  DEMO_PASSWORD,
  PROGRAM,
  ROOT,
  createWorld,
  lastSeq,
  startDisplay,
  type Display,
  type ProgramRun,
  type World,
} from './support/desktop';
import { Window, expectCaseList, signIn } from './support/ui';
import { Keys, until } from './support/webdriver';

const RESULTS = join(ROOT, 'build/test-results/desktop/journeys');

// One world for the whole day: the journeys follow each other, each starting where the last ended
// (the client made in the morning gets the case of the afternoon).
let display: Display;
let day: { w: World; run: ProgramRun; win: Window } | undefined;
const folders: string[] = [];

beforeAll(async () => {
  display = await startDisplay();
  const w = await createWorld(display);
  try {
    // Installed in a folder of its own, as an update replaces the folder the program runs from.
    const run = await w.launch({ program: installedCopy(temporaryFolder('quillet-install-')) });
    day = { w, run, win: new Window(run.session) };
    await signIn(day.win, w.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(day.win);
  } catch (error) {
    await day?.run.quit();
    await w.dispose();
    throw error;
  }
}, 60_000);

afterAll(async () => {
  await day?.run.quit();
  await day?.w.dispose();
  await display?.stop();
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

afterEach(async ({ task }) => {
  // Every journey keeps the picture of its last page; a failed one also says what the page showed.
  if (!day) return;
  const picture = await day.run.session.screenshot().catch(() => null);
  if (picture) {
    mkdirSync(RESULTS, { recursive: true });
    writeFileSync(join(RESULTS, `${task.name.replace(/[^\w-]+/g, '-').slice(0, 80)}.png`), picture);
  }
  if (task.result?.state === 'fail') {
    const page = await day.run.session
      .execute<string>('return location.href + "\\n" + document.body.innerText;')
      .catch((error: Error) => `(no page: ${error.message})`);
    console.error(`--- the page ---\n${page}\n--- driver and program output ---\n${day.run.output()}`);
  }
});

function today(): { w: World; run: ProgramRun; win: Window } {
  if (!day) throw new Error('the program did not start');
  return day;
}

function temporaryFolder(prefix: string): string {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  folders.push(folder);
  return folder;
}

/** The build's program copied into `folder`; answers the copy's path. */
function installedCopy(folder: string): string {
  const program = join(folder, 'quillet-desktop');
  copyFileSync(PROGRAM, program);
  chmodSync(program, 0o755);
  return program;
}

/** The update server stand-in on its fixed port, offering the next version: a copy of this build. */
async function startUpdateServer(): Promise<{ stop(): Promise<void> }> {
  const payload = temporaryFolder('quillet-update-payload-');
  installedCopy(payload);
  const server = spawn(
    'node',
    [join(ROOT, 'stand-ins/updates/server.mjs'), '--port', '48704', '--variant', 'newer', '--payload', payload, '--exit-with-stdin'],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let output = '';
  server.stderr.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
  await new Promise<void>((resolve, reject) => {
    server.stdout.on('data', (chunk: Buffer) => {
      output += chunk.toString('utf8');
      if (output.includes('listening on ')) resolve();
    });
    server.on('exit', (code) => reject(new Error(`the update stand-in ended (${code}): ${output}`)));
  });
  return {
    async stop() {
      server.stdin.end();
      if (server.exitCode === null) await once(server, 'exit');
    },
  };
}

/** A file of the user's, on disk, as a file chooser would hand it over. */
function userFile(name: string, content: string | Buffer): string {
  const path = join(temporaryFolder('quillet-journey-'), name);
  writeFileSync(path, content);
  return path;
}

const DIALOG = '[role="dialog"]';

describe('a representative’s day', () => {
  test('a new client is made by the AI import from a text file, and her sex and husband are added', async () => {
    const { win } = today();
    await win.click('button', 'Import');
    await win.click('menuitem', 'A person');
    await win.get('heading', 'AI import', { within: DIALOG });
    await win.waitForText('Importing to: a new person');

    const details = ['Family name: Okonkwo', 'Given name: Adaeze', 'Date of birth: 12 March 1985', 'Email: adaeze.okonkwo@example.com'];
    const input = await until('the file input', () => win.session.find(`${DIALOG} [data-testid="drop-area-input"]`));
    await win.session.type(input, userFile('adaeze.txt', details.join('\n')));
    await win.waitForText('adaeze.txt');
    await win.click('button', 'Import', { within: DIALOG });

    await win.waitForText('New person created: Adaeze Okonkwo', 20_000);
    await win.click('button', 'Open this person', { within: DIALOG });
    await win.get('heading', 'Adaeze Okonkwo', { level: 1 });
    const imported = await win.session.execute<number>(
      'return document.querySelectorAll(\'[data-testid="fact-source-badge"][data-source="ai_import"]\').length;',
    );
    expect(imported).toBeGreaterThanOrEqual(2);

    // The representative adds what the text did not say: her sex, and her husband.
    await win.click('button', 'Female', { within: '[aria-label="Sex"]' });
    await win.waitForText('Saved');
    const row = '[aria-label="Quick family entry 1"]';
    await win.fill('Family name', 'Okonkwo', { within: row });
    await win.fill('Given name', 'Chidi', { within: row });
    const kind = await win.field("Chidi Okonkwo is Adaeze Okonkwo's …", { within: row });
    const spouse = await win.session.execute<string>(
      'return [...arguments[0].options].find((o) => o.value === "spouse").textContent.trim();',
      kind,
    );
    await win.click('option', spouse, { within: row });
    await win.session.type(await win.field('Given name', { within: row }), Keys.enter);
    await win.get('link', 'Chidi Okonkwo', { within: '[aria-label="Family Members"]', timeoutMs: 15_000 });
  });

  test('a work-permit case is opened for the new client with an employer', async () => {
    const { win } = today();
    await win.click('link', '+ New case');
    await win.get('heading', 'New case', { level: 1 });
    await win.click('button', 'Work permit');
    await win.fill('Name', 'Okonkwo work permit');
    await win.click('button', 'Add Employer');
    await win.click('combobox', 'Employer');
    await win.click('option', 'Harbourline', { prefix: true });
    await win.get('button', 'Create case');
    await win.click('button', 'Create case');
    await win.waitForText('Case created');
    await win.get('heading', 'Okonkwo work permit', { level: 1 });
    // The new case opens at its top, whatever the new-case form was scrolled to: its heading shows
    // in the page's scrolling area, not under the frame's header above it.
    await until('the new case’s heading in view (its page opened at the top)', () =>
      win.session.execute<boolean>(
        'const h = document.querySelector("main h1"); const m = document.querySelector("main"); return !!h && !!m && h.getBoundingClientRect().top >= m.getBoundingClientRect().top;',
      ),
    );
  });

  test('the case’s questions are answered and saved by themselves', async () => {
    const { w, win } = today();
    const since = lastSeq(w.services);
    await win.fill('Job title of the offer', 'Line cook');
    await win.fill('Work starts on', '2027-03-01');
    await win.click('checkbox', 'Not applicable');
    const answers = await until(
      'the answers to be saved',
      async () => {
        const sent = w.services.control
          .requests({ service: 'tovane', since })
          .filter((r) => r.method === 'PATCH')
          .map((r) => (JSON.parse(r.body) as { set?: Record<string, unknown> }).set ?? {});
        const all = Object.assign({}, ...sent) as Record<string, unknown>;
        return Object.keys(all).length >= 3 ? all : null;
      },
      15_000,
    );
    expect(answers).toMatchObject({ job_title: 'Line cook', work_start: '2027-03-01', lmia_number: { status: 'none' } });
    await win.waitForText('All changes saved');
  });

  test('the case is exported as a workbook, edited offline and imported back', async () => {
    const { w, win } = today();
    const downloads = join(w.userHome, 'Downloads');
    await win.click('button', 'Application', { prefix: true, within: '[aria-label="Okonkwo work permit"]' });
    // The case's actions stand in its header, at the top of the page: the representative scrolls up
    // to them.
    await win.session.execute('document.querySelector("main").scrollTo({ top: 0 });');
    await win.click('button', 'Export', { within: 'main' });
    await win.get('heading', 'Export case', { within: DIALOG });
    await win.click('radio', 'One workbook (.xlsx)', { prefix: true, within: DIALOG });
    await win.click('button', 'Download', { within: DIALOG });
    await win.waitForText('Saved to ');
    await win.click('button', 'Close', { within: DIALOG });
    await until('the export dialog to close', async () => (await win.session.find(DIALOG)) === null);
    const files = readdirSync(downloads);
    expect(files).toEqual(['Okonkwo-work-permit-populated-en.xlsx']);

    // Offline, the client corrects the job title and adds the city of birth.
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(readFileSync(join(downloads, files[0]!)) as unknown as ArrayBuffer);
    const set = (sheet: string, key: (k: string) => boolean, value: string) => {
      let found = 0;
      workbook.getWorksheet(sheet)!.eachRow((row) => {
        if (key(String(row.getCell(3).value ?? ''))) {
          row.getCell(2).value = value;
          found += 1;
        }
      });
      expect(found, `${sheet}: one row to change`).toBe(1);
    };
    set('Case', (k) => k === 'input:job_title', 'Sous chef');
    set('Principal applicant', (k) => k.startsWith('fact:birth_date:') && k.endsWith(':birth_city'), 'Lagos');
    const edited = userFile('okonkwo-edited.xlsx', Buffer.from(await workbook.xlsx.writeBuffer()));

    await win.click('button', 'Import', { within: 'main' });
    const chooser = await until('the workbook input', () => win.session.find(`${DIALOG} [data-testid="drop-area-input"]`));
    await win.session.type(chooser, edited);
    await win.waitForText('okonkwo-edited.xlsx');
    await win.click('button', 'Preview', { within: DIALOG });
    await win.waitForText('Facts to update: 2 boxes, old → new', 20_000);
    const updates = await win.session.execute<string[]>(
      'return [...document.querySelectorAll(\'[role="dialog"] [data-testid="import-updates"] li\')].map((li) => li.innerText.replace(/\\s+/g, " "));',
    );
    expect(updates).toHaveLength(2);
    expect(updates.find((u) => u.includes('Lagos'))).toMatch(/City of birth: — → Lagos$/);
    expect(updates.find((u) => u.includes('Sous chef'))).toMatch(/Job title of the offer: Line cook → Sous chef$/);
    await win.click('button', 'Save', { within: DIALOG });
    await win.waitForText('Import saved', 20_000);
    await until('the dialog to close', async () => (await win.session.find(DIALOG)) === null);
    const title = await win.field('Job title of the offer');
    await until('the imported job title', async () => (await win.session.property<string>(title, 'value')) === 'Sous chef');
  });

  test('a ready case’s form is generated into the save folder and shown in its folder', async () => {
    const { w, win } = today();
    const downloads = join(w.userHome, 'Downloads');
    const CASE = 'Harbourline processing supervisor';
    await win.click('link', 'Cases');
    await expectCaseList(win);
    await win.click('link', CASE);
    await win.get('heading', CASE, { level: 1 });
    await win.click('button', 'Review & Generate', { within: `[aria-label="${CASE}"]` });
    await win.waitForText('Saves to ~/Downloads');
    const row = '[aria-label="LMIA application"]';
    await win.click('button', 'Generate', { within: row });
    await win.get('button', 'Generate again', { within: row, timeoutMs: 30_000 });

    // Named by the form's label as it is, then the person, the date and the time.
    const forms = readdirSync(downloads).filter((f) => f.startsWith('LMIA application-'));
    expect(forms).toHaveLength(1);
    expect(forms[0]).toMatch(/^LMIA application-[^-]+-\d{4}-\d{2}-\d{2}-\d{6}\.pdf$/);
    expect(readFileSync(join(downloads, forms[0]!)).subarray(0, 5).toString('latin1')).toBe('%PDF-');
    await win.waitForText(`Saved LMIA application`);

    await win.click('button', 'Open folder', { within: '[data-testid="save-folder-bar"]' });
    await until('the folder to be opened', async () => w.opened().length > 0);
    expect(w.opened()).toEqual([downloads]);
  });

  test('an update installs with a case page open, and the restarted program comes back to it', async () => {
    const { w, win } = today();
    const updates = await startUpdateServer();
    try {
      const CASE = 'Okonkwo work permit';
      await win.click('link', 'Cases');
      await expectCaseList(win);
      await win.click('link', CASE);
      await win.get('heading', CASE, { level: 1 });
      const route = await win.route();

      await win.click('button', 'Account menu', { prefix: true });
      await win.click('menuitem', 'Check for updates');
      const since = lastSeq(w.services);
      await win.click('button', 'Update v', { prefix: true, timeoutMs: 30_000 });
      // The restarted program renews its session with the sealed token before anything else.
      await until(
        'the restarted program to sign in again',
        async () => w.services.control.requests({ service: 'accountd', since }).some((r) => r.path.startsWith('/v1/token')),
        30_000,
      );
      // It comes back to the case page, whose case it reads again after signing in.
      const caseId = decodeURIComponent(route.split('/').pop()!.split('?')[0]!);
      const signedInAt = w.services.control.requests({ service: 'accountd', since }).find((r) => r.path.startsWith('/v1/token'))!.seq;
      await until(
        'the restarted program to open the case page',
        async () =>
          w.services.control
            .requests({ service: 'tovane', since: signedInAt })
            .some((r) => r.method === 'GET' && r.path.split('?')[0] === `/v0/applications/${caseId}`),
        30_000,
      );
      // The session that drove the program ended with its old process: the picture comes from the display.
      mkdirSync(RESULTS, { recursive: true });
      await w.screenshot(join(RESULTS, 'after-the-update.png'));
    } finally {
      await updates.stop();
    }
  });
});
