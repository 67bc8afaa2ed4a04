// Starts each stand-in service in a process of its own, as the real services are apart: several
// requests to the records service and the PDF form service at once are worked on at once, not in
// turn on one event loop. This process writes the accounts and demo records first, then starts the
// three (service-process.ts) on the one data folder (the SQLite database in WAL mode and the keys),
// and serves the control port: the request log of all three, numbered here in the order they
// arrive; faults and scenarios kept by the service they apply to; settings sent to every one.
// A service that ends on its own ends the others too; each ends by itself when this process is gone.
import { fork, type ChildProcess } from "node:child_process";
import { rmSync } from "node:fs";
import type { Server } from "node:http";
import { DEFAULTS, openApp, prepareAccounts, prepareDataDir, urlOf } from "./app.ts";
import {
  ControlState,
  createControlServer,
  type ControlTarget,
  type Fault,
  type FaultInput,
  type LoggedRequest,
  type Settings,
  type SettingsChange,
} from "./control.ts";
import type { Scenario } from "./morvex/scenarios.ts";
import { close, listen } from "./server.ts";
import type { CallMessage, ChildMessage, ParentMessage, ServiceName, StartMessage } from "./service-process.ts";
import type { RunningServices, StartOptions } from "./index.ts";

const ENTRY = new URL("./service-process.mjs", import.meta.url);
const SERVICES: readonly ServiceName[] = ["accountd", "tovane", "morvex"];
/** How long a service may take to end when told to, before it is killed. */
const STOP_GRACE_MS = 5_000;

/** Options of the command line: those of startServices but a clock of its own. */
export type ProcessOptions = Omit<StartOptions, "now">;

export interface RunningProcesses extends Omit<RunningServices, "control"> {
  /** The process id of each service. */
  pids: Record<ServiceName, number>;
  /** Settles when a service has ended without being told to (its name and exit status); the others are stopped then. */
  ended: Promise<{ service: ServiceName; code: number | null; signal: NodeJS.Signals | null }>;
}

type Call = CallMessage extends infer C ? (C extends { op: string } ? Omit<C, "type" | "id"> : never) : never;

/** One service's process and the calls of the control port waiting for its answers. */
class ServiceProcess {
  readonly child: ChildProcess;
  private calls = new Map<number, (result: unknown) => void>();
  private callSeq = 0;
  exited = false;
  readonly exit: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;

  constructor(
    readonly name: ServiceName,
    onRecord: (entry: Omit<LoggedRequest, "seq">) => void,
  ) {
    // The service's output and errors go where this process's go; the channel carries the rest.
    this.child = fork(ENTRY, [], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
    this.exit = new Promise((resolve) => {
      this.child.once("exit", (code, signal) => {
        this.exited = true;
        // A question it can no longer answer is answered empty.
        for (const resolveCall of this.calls.values()) resolveCall(null);
        this.calls.clear();
        resolve({ code, signal });
      });
    });
    this.child.on("message", (message: ChildMessage) => {
      if (message.type === "record") onRecord(message.entry);
      else if (message.type === "answer") {
        const resolveCall = this.calls.get(message.id);
        this.calls.delete(message.id);
        resolveCall?.(message.result);
      }
    });
    // A write to a channel that has just closed: the exit says the rest.
    this.child.on("error", () => undefined);
  }

  /** Sends the start once the service listens for it, and waits for the bound port. */
  start(message: StartMessage): Promise<number> {
    return new Promise((resolve, reject) => {
      const onMessage = (m: ChildMessage) => {
        if (m.type === "hello") {
          this.send(message);
        } else if (m.type === "ready") {
          this.child.off("message", onMessage);
          resolve(m.port);
        } else if (m.type === "failed") {
          this.child.off("message", onMessage);
          reject(new Error(m.message));
        }
      };
      this.child.on("message", onMessage);
      void this.exit.then(({ code, signal }) =>
        reject(new Error(`the ${this.name} service ended (${signal ?? code}) before it was ready`)),
      );
    });
  }

  /** A question to the service, answered after everything it sent before (its logged requests among them). */
  call<T>(call: Call): Promise<T> {
    if (this.exited) return Promise.resolve(null as T);
    const id = ++this.callSeq;
    return new Promise((resolve) => {
      this.calls.set(id, resolve as (result: unknown) => void);
      this.send({ type: "call", id, ...call } as CallMessage);
    });
  }

  send(message: ParentMessage): void {
    if (!this.exited && this.child.connected) this.child.send(message);
  }

  /** Tells it to end (SIGTERM) and waits; kills it when it takes too long. */
  async stop(): Promise<void> {
    if (this.exited) return;
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), STOP_GRACE_MS);
    await this.exit;
    clearTimeout(timer);
  }
}

/** The control port's view of the services in their processes. */
function processTarget(
  log: ControlState,
  processes: Record<ServiceName, ServiceProcess>,
  state: { settings: Settings; clockOffsetMs: number; faultSeq: number },
): ControlTarget {
  const all = () => SERVICES.map((name) => processes[name]);
  const everyone = <T>(call: Call) => Promise.all(all().map((p) => p.call<T>(call)));
  return {
    async requests(filter) {
      // Every request a service logged before this question has arrived when its answer does.
      await everyone({ op: "sync" });
      return log.requests(filter);
    },
    async clearRequests() {
      await everyone({ op: "sync" });
      log.clearRequests();
    },
    async addFault(input: FaultInput) {
      const { times, ...rest } = input;
      const fault: Fault = { ...rest, id: ++state.faultSeq, remaining: times ?? 1 };
      await processes[fault.service as ServiceName].call({ op: "add_fault", fault });
      return fault;
    },
    async listFaults() {
      const lists = await everyone<Fault[] | null>({ op: "faults" });
      return lists.flatMap((l) => l ?? []).sort((a, b) => a.id - b.id);
    },
    async clearFaults() {
      await everyone({ op: "clear_faults" });
    },
    async scenarios() {
      return (await processes.morvex.call<Scenario[] | null>({ op: "scenarios" })) ?? [];
    },
    addScenario(scenario) {
      return processes.morvex.call<Scenario>({ op: "add_scenario", scenario });
    },
    async clearScenarios() {
      await processes.morvex.call({ op: "clear_scenarios" });
    },
    async changeSettings(change: SettingsChange) {
      const answers = await everyone<{ settings: Settings; clockOffsetMs: number } | null>({ op: "settings", change });
      if (change.minClientVersion !== undefined) state.settings.minClientVersion = change.minClientVersion;
      if (change.advanceClockMs !== undefined) state.clockOffsetMs += change.advanceClockMs;
      // The records service uses up a failing batch itself: its answer tells.
      const records = answers[SERVICES.indexOf("tovane")];
      if (records) state.settings.nestunoFailAtBatch = records.settings.nestunoFailAtBatch;
      else if (change.nestunoFailAtBatch !== undefined) state.settings.nestunoFailAtBatch = change.nestunoFailAtBatch;
      return { settings: { ...state.settings }, clockOffsetMs: state.clockOffsetMs };
    },
  };
}

export async function startServiceProcesses(options: ProcessOptions = {}): Promise<RunningProcesses> {
  const host = options.host ?? DEFAULTS.host;
  const { dataDir, temporary } = prepareDataDir(options.dataDir);
  const settings: Settings = { minClientVersion: options.minClientVersion ?? DEFAULTS.minClientVersion };
  const logging = options.controlPort !== undefined;

  // The accounts and the demo records, written before any service opens the database.
  let demo: RunningServices["demo"];
  const setup = openApp(dataDir, new ControlState(settings, false), options);
  try {
    demo = prepareAccounts(setup, options);
  } finally {
    setup.db.close();
  }

  const log = new ControlState(settings, logging);
  const processes = {} as Record<ServiceName, ServiceProcess>;
  for (const name of SERVICES) processes[name] = new ServiceProcess(name, (entry) => log.append(entry));
  let controlServer: Server | null = null;
  const stopAll = async () => {
    await Promise.all([...SERVICES.map((name) => processes[name].stop()), controlServer ? close(controlServer) : undefined]);
    if (temporary) rmSync(dataDir, { recursive: true, force: true });
  };

  try {
    const wanted: Record<ServiceName, number | undefined> = {
      accountd: options.accountdPort ?? DEFAULTS.accountdPort,
      tovane: options.tovanePort ?? DEFAULTS.tovanePort,
      morvex: options.morvexPort ?? DEFAULTS.morvexPort,
    };
    const bound = await Promise.all(
      SERVICES.map((name) =>
        processes[name].start({
          type: "start",
          service: name,
          dataDir,
          host,
          port: wanted[name]!,
          corsOrigins: options.corsOrigins ?? [],
          logRequests: logging,
          settings,
          clockOffsetMs: 0,
          accessTokenTtlSeconds: options.accessTokenTtlSeconds,
          appTokenTtlSeconds: options.appTokenTtlSeconds,
        }),
      ),
    );
    const ports = { accountd: bound[0]!, tovane: bound[1]!, morvex: bound[2]!, control: null as number | null };

    if (options.controlPort !== undefined) {
      controlServer = createControlServer(processTarget(log, processes, { settings, clockOffsetMs: 0, faultSeq: 0 }));
      ports.control = await listen(controlServer, "127.0.0.1", options.controlPort);
    }

    let stopping: Promise<void> | null = null;
    const stop = () => (stopping ??= stopAll());
    let endedBy: (end: Awaited<RunningProcesses["ended"]>) => void = () => undefined;
    const ended = new Promise<Awaited<RunningProcesses["ended"]>>((resolve) => (endedBy = resolve));
    for (const name of SERVICES) {
      void processes[name].exit.then(({ code, signal }) => {
        if (stopping) return;
        endedBy({ service: name, code, signal });
        void stop();
      });
    }

    return {
      host,
      ports,
      urls: {
        accountd: urlOf(host, ports.accountd),
        tovane: urlOf(host, ports.tovane),
        morvex: urlOf(host, ports.morvex),
        control: ports.control === null ? null : `http://127.0.0.1:${ports.control}`,
      },
      dataDir,
      demo,
      pids: { accountd: processes.accountd.child.pid!, tovane: processes.tovane.child.pid!, morvex: processes.morvex.child.pid! },
      ended,
      stop,
    };
  } catch (err) {
    await stopAll();
    throw err;
  }
}
