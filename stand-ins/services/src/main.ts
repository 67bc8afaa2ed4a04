// Command line: starts the stand-in services, each in a process of its own (processes.ts), with
// settings from options or the environment.
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { DEFAULTS } from "./app.ts";
import { isVersion } from "./http.ts";
import { startServiceProcesses } from "./processes.ts";

// Kept with the checkout (its build folder), so that two checkouts do not share one database and a
// reboot does not lose it.
const DEFAULT_DATA_DIR = fileURLToPath(new URL("../../../build/stand-ins", import.meta.url));

const USAGE = `Usage: node stand-ins/services/bin/stand-ins.mjs [options]

  --data-dir DIR            database and keys (QUILLET_STANDIN_DATA_DIR; default: build/stand-ins of the checkout)
  --host HOST               listen address (QUILLET_STANDIN_HOST; default ${DEFAULTS.host})
  --accountd-port N         account service port (QUILLET_STANDIN_ACCOUNTD_PORT; default ${DEFAULTS.accountdPort})
  --tovane-port N           Tovane service port (QUILLET_STANDIN_TOVANE_PORT; default ${DEFAULTS.tovanePort})
  --morvex-port N           PDF form service port (QUILLET_STANDIN_MORVEX_PORT; default ${DEFAULTS.morvexPort})
  --control-port N          enable the control port on 127.0.0.1 (QUILLET_STANDIN_CONTROL_PORT; off by default)
  --demo-email EMAIL        demo account e-mail (QUILLET_DEMO_EMAIL; default ${DEFAULTS.demoEmail})
                            the demo password comes from QUILLET_DEMO_PASSWORD (default ${DEFAULTS.demoPassword})
  --min-client-version V    oldest accepted client version (QUILLET_STANDIN_MIN_CLIENT_VERSION; default ${DEFAULTS.minClientVersion})
  --cors-origin ORIGINS     page origins allowed to call from a browser, comma-separated (QUILLET_STANDIN_CORS_ORIGINS; none)
  --no-seed                 do not write the demo records
`;

function fail(message: string): never {
  process.stderr.write(`stand-ins: ${message}\n\n${USAGE}`);
  process.exit(2);
}

function port(value: string | undefined, name: string): number | undefined {
  if (value === undefined || value === "") return undefined;
  const n = Number(value);
  if (!Number.isInteger(n) || n < 0 || n > 65535) fail(`${name} must be a port number, not "${value}"`);
  return n;
}

async function main(): Promise<void> {
  let parsed;
  try {
    parsed = parseArgs({
      options: {
        "data-dir": { type: "string" },
        host: { type: "string" },
        "accountd-port": { type: "string" },
        "tovane-port": { type: "string" },
        "morvex-port": { type: "string" },
        "control-port": { type: "string" },
        "demo-email": { type: "string" },
        "min-client-version": { type: "string" },
        "cors-origin": { type: "string" },
        "no-seed": { type: "boolean" },
        help: { type: "boolean", short: "h" },
      },
    });
  } catch (err) {
    fail((err as Error).message);
  }
  const o = parsed.values;
  if (o.help) {
    process.stdout.write(USAGE);
    return;
  }
  const env = process.env;
  const minClientVersion = o["min-client-version"] ?? env.QUILLET_STANDIN_MIN_CLIENT_VERSION ?? undefined;
  if (minClientVersion !== undefined && !isVersion(minClientVersion)) fail(`the minimum client version must be x.y.z`);
  const passwordFromSettings = !!env.QUILLET_DEMO_PASSWORD;

  const services = await startServiceProcesses({
    dataDir: o["data-dir"] ?? env.QUILLET_STANDIN_DATA_DIR ?? DEFAULT_DATA_DIR,
    host: o.host ?? env.QUILLET_STANDIN_HOST ?? undefined,
    accountdPort: port(o["accountd-port"] ?? env.QUILLET_STANDIN_ACCOUNTD_PORT, "--accountd-port"),
    tovanePort: port(o["tovane-port"] ?? env.QUILLET_STANDIN_TOVANE_PORT, "--tovane-port"),
    morvexPort: port(o["morvex-port"] ?? env.QUILLET_STANDIN_MORVEX_PORT, "--morvex-port"),
    controlPort: port(o["control-port"] ?? env.QUILLET_STANDIN_CONTROL_PORT, "--control-port"),
    demoEmail: o["demo-email"] ?? env.QUILLET_DEMO_EMAIL ?? undefined,
    demoPassword: env.QUILLET_DEMO_PASSWORD || undefined,
    minClientVersion,
    seed: !o["no-seed"],
    corsOrigins: (o["cors-origin"] ?? env.QUILLET_STANDIN_CORS_ORIGINS ?? "")
      .split(",")
      .map((x) => x.trim())
      .filter(Boolean),
  });

  const lines = [
    "Quillet stand-in services (local stand-ins for development and tests, not the real services)",
    `  account service  ${services.urls.accountd}`,
    `  Tovane service   ${services.urls.tovane}`,
    `  PDF form service ${services.urls.morvex}`,
    `  control port     ${services.urls.control ?? "off"}`,
    `  data folder      ${services.dataDir}`,
    `  demo account     ${services.demo.email}  password: ${passwordFromSettings ? "(from QUILLET_DEMO_PASSWORD)" : DEFAULTS.demoPassword}`,
    `READY ${JSON.stringify(services.ports)}`,
  ];
  process.stdout.write(lines.join("\n") + "\n");

  const shutdown = () => {
    services.stop().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.once("SIGINT", shutdown);
  process.once("SIGTERM", shutdown);
  // One service gone leaves the others useless: they are stopped, and so is this.
  void services.ended.then(({ service, code, signal }) => {
    process.stderr.write(`stand-ins: the ${service} service ended (${signal ?? `status ${code}`}); the others are stopped\n`);
    services.stop().finally(() => process.exit(1));
  });
}

main().catch((err) => {
  process.stderr.write(`stand-ins: ${(err as Error)?.message ?? err}\n`);
  process.exit(1);
});
