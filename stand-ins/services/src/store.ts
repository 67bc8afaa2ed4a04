// The SQLite database of both services (one file in the data folder).
import Database from "better-sqlite3";
import { join } from "node:path";
import { Worker } from "node:worker_threads";

export type Db = Database.Database;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  preferred_session_days INTEGER NOT NULL DEFAULT 30,
  device_id TEXT,
  device_label TEXT,
  device_switched_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  family_id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id),
  machine_id TEXT NOT NULL,
  session_only INTEGER NOT NULL,
  session_expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX IF NOT EXISTS refresh_tokens_family ON refresh_tokens(family_id);
CREATE TABLE IF NOT EXISTS token_families (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  revoked_at INTEGER,
  revoked_reason TEXT
);
CREATE TABLE IF NOT EXISTS feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  idempotency_key TEXT,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, idempotency_key)
);
CREATE TABLE IF NOT EXISTS crash_signals (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS idempotency (
  account_id TEXT NOT NULL,
  key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  status INTEGER NOT NULL,
  body BLOB,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, key)
);
CREATE INDEX IF NOT EXISTS idempotency_created ON idempotency(created_at);
CREATE TABLE IF NOT EXISTS persons (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS employers (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS facts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  holder_kind TEXT NOT NULL,
  holder_id TEXT NOT NULL,
  fact_type TEXT NOT NULL,
  revision INTEGER NOT NULL,
  source TEXT NOT NULL,
  fields TEXT NOT NULL,
  seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS facts_holder ON facts(account_id, holder_kind, holder_id);
CREATE INDEX IF NOT EXISTS facts_seq ON facts(seq);
CREATE INDEX IF NOT EXISTS facts_type ON facts(account_id, fact_type);
CREATE TABLE IF NOT EXISTS person_search (
  rid INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  sort_key TEXT NOT NULL,
  folded TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS person_search_order ON person_search(account_id, sort_key, person_id);
CREATE VIRTUAL TABLE IF NOT EXISTS person_fts USING fts5(folded, tokenize = 'trigram');
CREATE TABLE IF NOT EXISTS representatives (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  person_id TEXT NOT NULL,
  label TEXT NOT NULL,
  is_default INTEGER NOT NULL,
  active INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  identifier TEXT,
  is_compensated INTEGER,
  licence_fact_id TEXT,
  organization_id TEXT,
  office_fact_id TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, person_id)
);
CREATE TABLE IF NOT EXISTS portal_credentials (
  account_id TEXT NOT NULL,
  holder_kind TEXT NOT NULL,
  holder_id TEXT NOT NULL,
  site TEXT NOT NULL,
  username TEXT NOT NULL,
  password_sealed TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, holder_kind, holder_id, site)
);
CREATE TABLE IF NOT EXISTS applications (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  template_id TEXT NOT NULL,
  name TEXT,
  status TEXT NOT NULL,
  revision INTEGER NOT NULL,
  representative_id TEXT,
  portal_login TEXT NOT NULL,
  representation_revision INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS participants (
  id TEXT PRIMARY KEY,
  application_id TEXT NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  person_id TEXT,
  employer_id TEXT,
  UNIQUE (application_id, role, ordinal)
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  application_id TEXT NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  task_key TEXT NOT NULL,
  status TEXT NOT NULL,
  revision INTEGER NOT NULL,
  participant_id TEXT,
  seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS selections (
  application_id TEXT NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  participant_id TEXT NOT NULL REFERENCES participants(id) ON DELETE CASCADE,
  slot TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  fact_type TEXT,
  fact_id TEXT,
  explicit_none INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  PRIMARY KEY (participant_id, slot, ordinal)
);
CREATE TABLE IF NOT EXISTS input_sets (
  participant_id TEXT PRIMARY KEY REFERENCES participants(id) ON DELETE CASCADE,
  application_id TEXT NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  answers TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS case_inputs (
  application_id TEXT PRIMARY KEY REFERENCES applications(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  answers TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS receipts (
  id TEXT PRIMARY KEY,
  application_id TEXT NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS receipts_task ON receipts(application_id, task_id, created_at);
CREATE TABLE IF NOT EXISTS nestuno_links (
  account_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  source_hash TEXT NOT NULL,
  imported_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, kind, source_id)
);
CREATE TABLE IF NOT EXISTS nestuno_runs (
  account_id TEXT PRIMARY KEY,
  body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS nestuno_questions (
  account_id TEXT NOT NULL,
  entry_key TEXT NOT NULL,
  source_id TEXT NOT NULL,
  PRIMARY KEY (account_id, entry_key)
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
`;

/** Statements kept per connection, by their text; beyond this many the oldest goes. */
const STATEMENT_CACHE = 512;
/** How often the checkpoint thread copies the log into the database. */
const CHECKPOINT_INTERVAL_MS = 250;
/**
 * Pages (4 KiB) the log may reach before a commit copies it into the database itself, as SQLite
 * does by default at 1,000. The checkpoint thread copies it long before; this bound holds when it
 * is not there.
 */
const LOG_PAGES_BEFORE_CHECKPOINT = 10_000;

export function openStore(dataDir: string): Db {
  const db = new Database(join(dataDir, "stand-ins.sqlite3"));
  db.pragma("journal_mode = WAL");
  // A commit is written to the log without waiting for the disk: a crash of the machine may lose
  // the last requests' writes, never leave half of one.
  db.pragma("synchronous = NORMAL");
  db.pragma("foreign_keys = ON");
  db.pragma("busy_timeout = 5000");
  db.exec(SCHEMA);
  // A request prepares the same few statements again and again; compiling each anew took a good
  // part of its time. No statement here changes its mode (raw, pluck, expand), so one can be reused.
  const prepare = db.prepare.bind(db);
  const statements = new Map<string, Database.Statement>();
  db.prepare = ((source: string) => {
    let statement = statements.get(source);
    if (statement) return statement;
    statement = prepare(source);
    statements.set(source, statement);
    if (statements.size > STATEMENT_CACHE) statements.delete(statements.keys().next().value!);
    return statement;
  }) as typeof db.prepare;
  checkpointInBackground(db, join(dataDir, "stand-ins.sqlite3"));
  return db;
}

/**
 * Checkpoints on a thread of their own: made by a commit, the copy of the log and its wait for the
 * disk took tens of milliseconds now and then, in the middle of a request. When the thread cannot
 * run, the commits checkpoint as SQLite does by default.
 */
function checkpointInBackground(db: Db, path: string): void {
  let worker: Worker;
  try {
    worker = new Worker(new URL("./checkpoint-worker.mjs", import.meta.url), {
      workerData: { path, intervalMs: CHECKPOINT_INTERVAL_MS },
    });
  } catch {
    return;
  }
  db.pragma(`wal_autocheckpoint = ${LOG_PAGES_BEFORE_CHECKPOINT}`);
  // The services' servers keep the process alive, never this thread.
  worker.unref();
  worker.on("error", () => {
    if (db.open) db.pragma("wal_autocheckpoint = 1000");
  });
  const close = db.close.bind(db);
  db.close = () => {
    worker.postMessage("stop");
    return close();
  };
}

export function getMeta(db: Db, key: string): string | undefined {
  const row = db.prepare("SELECT value FROM meta WHERE key = ?").get(key) as { value: string } | undefined;
  return row?.value;
}

export function setMeta(db: Db, key: string, value: string): void {
  db.prepare("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value").run(key, value);
}
