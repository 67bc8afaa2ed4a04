import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const dataDir = mkdtempSync(join(tmpdir(), "quillet-stand-ins-cli-"));
afterAll(() => rmSync(dataDir, { recursive: true, force: true }));

describe("the start command", () => {
  it("prints its addresses and the demo account, serves, and stops on SIGTERM", async () => {
    const child = spawn(
      process.execPath,
      ["bin/stand-ins.mjs", "--accountd-port", "0", "--tovane-port", "0", "--morvex-port", "0", "--data-dir", dataDir],
      {
        cwd: join(import.meta.dirname, ".."),
        env: { ...process.env, QUILLET_DEMO_EMAIL: "cli@quillet.local", QUILLET_DEMO_PASSWORD: "cli-secret-1" },
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    let out = "";
    try {
      const ready = await new Promise<Record<string, number>>((resolve, reject) => {
        child.stdout.on("data", (chunk: Buffer) => {
          out += chunk.toString();
          const m = /^READY (.+)$/m.exec(out);
          if (m) resolve(JSON.parse(m[1]!));
        });
        child.once("exit", (code) => reject(new Error(`exited with ${code}: ${out}`)));
      });
      expect(out).toContain("demo account     cli@quillet.local");
      expect(out).not.toContain("cli-secret-1");
      expect(out).toContain("control port     off");

      const login = await fetch(`http://127.0.0.1:${ready.accountd}/v1/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-DV-Machine-Id": "d".repeat(64), "X-DV-Client-Kind": "desktop" },
        body: JSON.stringify({ email: "cli@quillet.local", password: "cli-secret-1", transport: "body" }),
      });
      expect(login.status).toBe(200);

      const exited = new Promise<number | null>((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      expect(await exited).toBe(0);
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
  });
});
