// The thread that copies the database's write-ahead log into the database file (a checkpoint) for
// the connections of its process, so that the copy and its wait for the disk do not stop a request.
// Plain JavaScript: it needs nothing of the sources.
import Database from "better-sqlite3";
import { parentPort, workerData } from "node:worker_threads";

const db = new Database(workerData.path);
const timer = setInterval(() => {
  try {
    // Passive: what no reader still needs, without waiting for any lock.
    db.pragma("wal_checkpoint(PASSIVE)");
  } catch {
    // The database is busy or gone: the next round tries again.
  }
}, workerData.intervalMs);

parentPort.on("message", (message) => {
  if (message !== "stop") return;
  clearInterval(timer);
  db.close();
  parentPort.close();
});
