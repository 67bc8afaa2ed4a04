// The stand-in services over a fresh data folder holding many people, for the measurements that
// need them: each person with a name and a birth date, written straight into the services' store
// (through the API it would take minutes), then indexed by the services' second start.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { DEMO_PASSWORD, expectCaseList, signIn, type RunningServices } from '../support/app-under-test';
import { launchChromium } from '../support/browser';
import { startStaticServer, type StaticServer } from '../support/static-server';
import { installTestBridge } from '../support/test-bridge';

const SERVICES = new URL('../../../stand-ins/services/src/index.ts', import.meta.url).href;
const STORE = new URL('../../../stand-ins/services/src/store.ts', import.meta.url).href;

interface Db {
  prepare(sql: string): { run(...args: unknown[]): unknown; get(...args: unknown[]): unknown };
  transaction(fn: () => void): () => void;
  close(): void;
}

const FAMILY = ['Zhang', 'Müller', 'García', 'Nguyễn', "O'Brien", 'Kowalski', 'Haddad', 'Okafor', 'Silva', 'Tanaka', 'Dubois', 'Larsen'];
const GIVEN = ['Wei', 'Anna', 'José', 'Linh', 'Siobhán', 'Piotr', 'Omar', 'Renée', 'Yuki', 'Chloé', 'Erik', 'Priya'];

/** Their person ids begin with this. */
export const MEASURE_PERSON_PREFIX = 'pers_measure';

export interface ServicesWithPeople {
  services: RunningServices & { demo: { email: string } };
  /** Stops the services and removes their data folder. */
  stop(): Promise<void>;
}

/** The services on free ports with `count` people in the demo account. */
export async function startServicesWithPeople(count: number): Promise<ServicesWithPeople> {
  const { startServices } = (await import(/* @vite-ignore */ SERVICES)) as {
    startServices(options: Record<string, unknown>): Promise<RunningServices & { demo: { email: string } }>;
  };
  const { openStore } = (await import(/* @vite-ignore */ STORE)) as { openStore(dir: string): Db };
  const dataDir = mkdtempSync(join(tmpdir(), 'quillet-people-measure-'));
  const ports = { accountdPort: 0, tovanePort: 0, morvexPort: 0 };
  const first = await startServices({ dataDir, ...ports });
  await first.stop();
  const db = openStore(dataDir);
  const account = (db.prepare('SELECT account_id FROM users WHERE email = ?').get(first.demo.email) as { account_id: string }).account_id;
  let seq = (db.prepare('SELECT COALESCE(MAX(seq), 0) AS n FROM facts').get() as { n: number }).n;
  const now = Date.now();
  const person = db.prepare('INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)');
  const fact = db.prepare(
    "INSERT INTO facts (id, account_id, holder_kind, holder_id, fact_type, revision, source, fields, seq, created_at, updated_at) VALUES (?, ?, 'person', ?, ?, 1, 'user_stated', ?, ?, ?, ?)",
  );
  db.transaction(() => {
    for (let i = 0; i < count; i++) {
      const id = `${MEASURE_PERSON_PREFIX}${String(i).padStart(6, '0')}`;
      person.run(id, account, now - i * 1000);
      const name = { family_name: FAMILY[i % FAMILY.length], given_name: `${GIVEN[(i * 7) % GIVEN.length]} ${i}` };
      fact.run(`fm${i}n`, account, id, 'name', JSON.stringify(name), ++seq, now, now);
      const born = `${1950 + (i % 60)}-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')}`;
      fact.run(`fm${i}b`, account, id, 'birth_date', JSON.stringify({ born_on: born }), ++seq, now, now);
    }
  })();
  db.close();
  // The second start indexes the people it finds without an index entry.
  const services = await startServices({ dataDir, ...ports, controlPort: 0 });
  return {
    services,
    async stop() {
      await services.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export interface PeopleWorld extends ServicesWithPeople {
  server: StaticServer;
  browser: Browser;
}

/**
 * The calling measurement's world: the services with `count` people, the built interface and
 * Chromium, started before its tests and stopped after them. Answers a getter for it.
 */
export function worldWithPeople(count: number): () => PeopleWorld {
  let world: PeopleWorld | undefined;
  beforeAll(async () => {
    const running = await startServicesWithPeople(count);
    world = { ...running, server: await startStaticServer(), browser: await launchChromium() };
  }, 300_000);
  afterAll(async () => {
    await world?.browser.close();
    await world?.server.close();
    await world?.stop();
  });
  return () => {
    if (!world) throw new Error("the measurement's world has not started");
    return world;
  };
}

/** A new context with the test bridge, and a page in it signed in to the demo account on the case list. */
export async function signedInPage(world: PeopleWorld): Promise<{ context: BrowserContext; page: Page }> {
  const { services, server, browser } = world;
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await installTestBridge(context, {
    services: { accountd: services.urls.accountd, tovane: services.urls.tovane, morvex: services.urls.morvex },
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/#/login`);
  await signIn(page, services.demo.email, DEMO_PASSWORD);
  await expectCaseList(page);
  return { context, page };
}
