// One stand-in service in a process of its own, as the command line runs them (processes.ts): the
// service's server, its part of the control state (the faults of its requests, the PDF form
// service's scenarios, the settings and the clock's offset as the control port last sent them),
// and its requests handed to the control port's log. It ends on SIGTERM, or when the process that
// started it is gone (its channel closes).
import type { Server } from "node:http";
import { openApp, urlOf } from "./app.ts";
import type { AppContext } from "./context.ts";
import { applySettings, ControlState, type Fault, type LoggedRequest, type SettingsChange, type Settings } from "./control.ts";
import type { Scenario } from "./morvex/scenarios.ts";
import { close, createServiceServer, listen, type ServiceDefinition } from "./server.ts";

export type ServiceName = "accountd" | "tovane" | "morvex";

/** What the starting process sends first. */
export interface StartMessage {
  type: "start";
  service: ServiceName;
  dataDir: string;
  host: string;
  port: number;
  corsOrigins: string[];
  /** Whether requests go to the control port's log. */
  logRequests: boolean;
  settings: Settings;
  clockOffsetMs: number;
  accessTokenTtlSeconds?: number;
  appTokenTtlSeconds?: number;
}

/** A question of the control port; each is answered with an AnswerMessage of the same id. */
export type CallMessage = { type: "call"; id: number } & (
  | { op: "sync" }
  | { op: "add_fault"; fault: Fault }
  | { op: "faults" }
  | { op: "clear_faults" }
  | { op: "scenarios" }
  | { op: "add_scenario"; scenario: Omit<Scenario, "id" | "remaining"> & { times?: number } }
  | { op: "clear_scenarios" }
  | { op: "settings"; change: SettingsChange }
);

export type ChildMessage =
  | { type: "hello" }
  | { type: "ready"; port: number }
  | { type: "failed"; message: string }
  | { type: "record"; entry: Omit<LoggedRequest, "seq"> }
  | { type: "answer"; id: number; result: unknown };

export type ParentMessage = StartMessage | CallMessage;

const tell = (message: ChildMessage) => {
  if (process.connected) process.send!(message);
};

let server: Server | null = null;
let app: AppContext | null = null;
let stopping = false;

/** Stops serving, closes the database and ends the process. */
function stop(code = 0): void {
  if (stopping) return;
  stopping = true;
  const closed = server ? close(server) : Promise.resolve();
  closed.finally(() => {
    app?.db.close();
    process.exit(code);
  });
}

/** The service's handlers; each process loads the modules of its own service only. */
async function definition(name: ServiceName, a: AppContext, control: ControlState): Promise<ServiceDefinition> {
  if (name === "accountd") return (await import("./accountd.ts")).accountService(a);
  if (name === "tovane") return (await import("./tovane/service.ts")).tovaneService(a);
  return (await import("./morvex/service.ts")).morvexService(a, control.morvex);
}

async function start(message: StartMessage): Promise<ControlState> {
  const control = new ControlState({ ...message.settings }, message.logRequests, (entry) => tell({ type: "record", entry }));
  control.clockOffsetMs = message.clockOffsetMs;
  app = openApp(message.dataDir, control, message);
  const service = await definition(message.service, app, control);
  server = createServiceServer(service, control, app.clock, message.corsOrigins);
  const port = await listen(server, message.host, message.port);
  app.issuer = urlOf(message.host, port);
  return control;
}

function answer(control: ControlState, call: CallMessage): unknown {
  switch (call.op) {
    case "sync":
      return null;
    case "add_fault":
      return control.keepFault(call.fault);
    case "faults":
      return control.listFaults();
    case "clear_faults":
      return control.clearFaults();
    case "scenarios":
      return control.morvex.all();
    case "add_scenario":
      return control.morvex.add(call.scenario);
    case "clear_scenarios":
      return control.morvex.clear();
    case "settings":
      applySettings(control, call.change);
      return { settings: control.settings, clockOffsetMs: control.clockOffsetMs };
  }
}

// The starting process orders the end; a Ctrl-C in a terminal reaches every process of the group.
process.on("SIGINT", () => undefined);
process.on("SIGTERM", () => stop(0));
process.on("disconnect", () => stop(0));

let control: ControlState | null = null;
process.on("message", (message: ParentMessage) => {
  if (message.type === "start") {
    start(message).then(
      (c) => {
        control = c;
        tell({ type: "ready", port: (server!.address() as { port: number }).port });
      },
      (err: unknown) => {
        tell({ type: "failed", message: err instanceof Error ? err.message : String(err) });
        stop(1);
      },
    );
  } else if (message.type === "call") {
    tell({ type: "answer", id: message.id, result: control ? answer(control, message) : null });
  }
});
// Messages that come before a listener are lost: the start is sent on this.
tell({ type: "hello" });
