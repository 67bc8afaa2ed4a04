// Benchmark (run on demand, never by the tests): GET /v0/persons?q= over 10,000 people.
// Writes the people straight into a fresh data folder, starts the services on it, and times the
// search over loopback HTTP for a few kinds of query. Target: the median at most 10 ms.
// usage: npm run bench --workspace stand-ins/services   (or: npx tsx bench/person-search.ts [people] [rounds])
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { startServices } from "../src/index.ts";
import { openStore } from "../src/store.ts";

const PEOPLE = Number(process.argv[2] ?? 10_000);
const ROUNDS = Number(process.argv[3] ?? 50);
const TARGET_MS = 10;
const MACHINE = "b".repeat(64);

const FAMILY = [
  "Zhang",
  "Müller",
  "García",
  "Nguyễn",
  "O'Brien",
  "Kowalski",
  "Haddad",
  "Okafor",
  "Silva",
  "Tanaka",
  "Dubois",
  "Ivanova",
  "Larsen",
  "Moreno",
  "Patel",
  "Smith",
];
const GIVEN = [
  "Wei",
  "Anna",
  "José",
  "Linh",
  "Siobhán",
  "Piotr",
  "Omar",
  "Renée",
  "Ana Lucia",
  "Yuki",
  "Chloé",
  "Daria",
  "Erik",
  "Lucía",
  "Priya",
  "John",
];

const dataDir = mkdtempSync(join(tmpdir(), "quillet-bench-"));
try {
  // A first start makes the demo account; its people are then written directly.
  const first = await startServices({ dataDir, accountdPort: 0, tovanePort: 0, morvexPort: 0 });
  await first.stop();
  const db = openStore(dataDir);
  const account = (db.prepare("SELECT account_id FROM users WHERE email = ?").get(first.demo.email) as { account_id: string }).account_id;
  let seq = (db.prepare("SELECT COALESCE(MAX(seq), 0) AS n FROM facts").get() as { n: number }).n;
  const now = Date.now();
  const person = db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)");
  const fact = db.prepare(
    "INSERT INTO facts (id, account_id, holder_kind, holder_id, fact_type, revision, source, fields, seq, created_at, updated_at) VALUES (?, ?, 'person', ?, ?, 1, 'user_stated', ?, ?, ?, ?)",
  );
  db.transaction(() => {
    for (let i = 0; i < PEOPLE; i++) {
      const id = `pers_bench${String(i).padStart(6, "0")}`;
      person.run(id, account, now);
      const name = { family_name: `${FAMILY[i % FAMILY.length]}${i % 7 ? "" : "-Lee"}`, given_name: GIVEN[(i * 7) % GIVEN.length] };
      fact.run(`f${i}n`, account, id, "name", JSON.stringify(name), ++seq, now, now);
      const born = `${1950 + (i % 60)}-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`;
      fact.run(`f${i}b`, account, id, "birth_date", JSON.stringify({ born_on: born }), ++seq, now, now);
    }
  })();
  db.close();

  // The second start builds the search index of the people it finds without one.
  const indexStart = performance.now();
  const services = await startServices({ dataDir, accountdPort: 0, tovanePort: 0, morvexPort: 0 });
  const indexMs = performance.now() - indexStart;
  const login = await (
    await fetch(`${services.urls.accountd}/v1/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-DV-Machine-Id": MACHINE, "X-DV-Client-Kind": "desktop" },
      body: JSON.stringify({ email: services.demo.email, password: "quillet-demo", transport: "body" }),
    })
  ).json();
  const exchange = await (
    await fetch(`${services.urls.accountd}/v1/token/exchange`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${login.access_token}`,
        "X-DV-Machine-Id": MACHINE,
        "X-DV-Client-Kind": "desktop",
      },
      body: JSON.stringify({ aud: "tovane", scopes: ["read", "write"] }),
    })
  ).json();
  const headers = { Authorization: `Bearer ${exchange.access_token}`, "X-DV-Client-Version": "0.1.8", Accept: "application/json" };

  const queries = ["", "zhang", "muller", "nguyen piotr", "lu", "1984-11", "lee", "nobody-by-this-name"];
  console.log(`people: ${PEOPLE}; index built at start in ${indexMs.toFixed(0)} ms; ${ROUNDS} rounds per query`);
  let worst = 0;
  for (const q of queries) {
    const path = `/v0/persons?limit=50${q ? `&q=${encodeURIComponent(q)}` : ""}`;
    let found = 0;
    for (let i = 0; i < 5; i++) await (await fetch(services.urls.tovane + path, { headers })).arrayBuffer();
    const times: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const t0 = performance.now();
      const res = await fetch(services.urls.tovane + path, { headers });
      const body = (await res.json()) as { persons: unknown[] };
      times.push(performance.now() - t0);
      found = body.persons.length;
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)]!;
    const p95 = times[Math.floor(times.length * 0.95)]!;
    worst = Math.max(worst, median);
    console.log(
      `q=${JSON.stringify(q).padEnd(22)} ${String(found).padStart(3)} shown  median ${median.toFixed(2)} ms  p95 ${p95.toFixed(2)} ms`,
    );
  }
  console.log(`${worst <= TARGET_MS ? "PASS" : "FAIL"}: slowest median ${worst.toFixed(2)} ms (target ${TARGET_MS} ms)`);
  await services.stop();
  process.exitCode = worst <= TARGET_MS ? 0 : 1;
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
