// One file's set-up for the signed-in interface: the stand-in services on ephemeral ports, the built
// interface on the static server, Chromium, and per test a fresh context with the test bridge.
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { startStaticServer, type StaticServer } from './static-server';
import { installTestBridge, type CommandFixture, type TestBridge, type TestBridgeOptions } from './test-bridge';

/** The part of the stand-ins' in-process handle these tests use. */
export interface RunningServices {
  urls: { accountd: string; tovane: string; morvex: string };
  demo: { email: string; userId: string };
  control: {
    addFault(fault: { service: string; path: string; method?: string; times?: number; status?: number; body?: unknown }): unknown;
    clearFaults(): void;
    requests(filter?: { service?: string; since?: number }): {
      seq: number;
      method: string;
      path: string;
      headers: [string, string][];
      body: string;
    }[];
  };
  stop(): Promise<void>;
}

// Loaded by its path at run time, so that the stand-ins' own sources (checked by their own
// project) stay out of this project's type check.
const STAND_INS = new URL('../../../stand-ins/services/src/index.ts', import.meta.url).href;

async function startServices(options: Record<string, unknown>): Promise<RunningServices> {
  const module = (await import(/* @vite-ignore */ STAND_INS)) as {
    startServices(options: Record<string, unknown>): Promise<RunningServices>;
  };
  return module.startServices(options);
}

export const DEMO_PASSWORD = 'quillet-demo';
/** A second account whose address has two name parts, for the initials. */
export const ANA = { email: 'ana.lima@quillet.local', password: 'ana-secret-42' };

export interface AppUnderTest {
  services: RunningServices;
  server: StaticServer;
  browser: Browser;
  stop(): Promise<void>;
}

export async function startAppUnderTest(): Promise<AppUnderTest> {
  const services = await startServices({ accountdPort: 0, tovanePort: 0, morvexPort: 0, controlPort: 0, extraUsers: [ANA] });
  let server: StaticServer | undefined;
  try {
    server = await startStaticServer();
    const browser = await launchChromium();
    return {
      services,
      server,
      browser,
      async stop() {
        await browser.close();
        await server?.close();
        await services.stop();
      },
    };
  } catch (error) {
    await server?.close();
    await services.stop();
    throw error;
  }
}

export interface OpenedApp {
  context: BrowserContext;
  page: Page;
  bridge: TestBridge;
  /** Errors the page logged or threw, for a failing test's message. */
  pageErrors: string[];
}

/** A fresh context (empty storage, no stored token) with the bridge; no page is loaded yet. */
export async function openApp(
  app: AppUnderTest,
  commands: Record<string, CommandFixture> = {},
  options: Pick<TestBridgeOptions, 'rewriteJson'> = {},
): Promise<OpenedApp> {
  const context = await app.browser.newContext({ viewport: { width: 1280, height: 900 } });
  // Below the test's own limit, so that a missing element fails with its locator in the message.
  context.setDefaultTimeout(10_000);
  const bridge = await installTestBridge(context, {
    services: { accountd: app.services.urls.accountd, tovane: app.services.urls.tovane, morvex: app.services.urls.morvex },
    commands,
    rewriteJson: options.rewriteJson,
  });
  const page = await context.newPage();
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  return { context, page, bridge, pageErrors };
}

/** Loads the interface at a hash route ("/" for the start page). */
export async function visit(app: AppUnderTest, page: Page, route = '/'): Promise<void> {
  await page.goto(`${app.server.origin}/#${route}`);
}

export async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

/** The case list, reached after sign-in or a restore. */
export async function expectCaseList(page: Page): Promise<void> {
  await page.getByRole('heading', { level: 1, name: 'Cases' }).waitFor();
  expect(new URL(page.url()).hash).toBe('#/applications');
}

export interface AppSuite {
  /** The app under test of the calling file (started before its first test). */
  readonly app: AppUnderTest;
  /** openApp on that app; the context is closed after the current test. */
  open(commands?: Record<string, CommandFixture>, options?: Pick<TestBridgeOptions, 'rewriteJson'>): Promise<OpenedApp>;
  /** open, then signed in to the demo account and on the case list. */
  openSignedIn(commands?: Record<string, CommandFixture>, options?: Pick<TestBridgeOptions, 'rewriteJson'>): Promise<OpenedApp>;
}

/** One app under test for the calling test file, stopped after its tests, with every context a
 * test opened through `open` closed after that test. */
export function appSuite(): AppSuite {
  let app: AppUnderTest | undefined;
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    app = await startAppUnderTest();
  });
  afterAll(async () => {
    await app?.stop();
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
  });
  const suite: AppSuite = {
    get app() {
      if (!app) throw new Error('the app under test has not started');
      return app;
    },
    async open(commands = {}, options = {}) {
      const opened = await openApp(suite.app, commands, options);
      contexts.push(opened.context);
      return opened;
    },
    async openSignedIn(commands = {}, options = {}) {
      const opened = await suite.open(commands, options);
      await visit(suite.app, opened.page, '/applications');
      await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
      await expectCaseList(opened.page);
      return opened;
    },
  };
  return suite;
}
