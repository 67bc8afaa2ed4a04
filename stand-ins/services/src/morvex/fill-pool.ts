// The PDF form service fills on threads of its own, so that fills of several forms (or of one form
// several times) run at once as they would on the real service. Each thread keeps its own parsed
// blanks and takes one fill at a time; the fills wait here for a free thread.
import { availableParallelism } from "node:os";
import { Worker } from "node:worker_threads";
import type { FillAnswer, FillRequest } from "./fill-worker.ts";
import type { FormSchema } from "./forms.ts";
import { fillPdf } from "./pdf.ts";

/** Threads for fills: a few, leaving a core to the services' own thread. */
export const FILL_THREADS = Math.max(1, Math.min(3, availableParallelism() - 1));

interface Pending {
  request: FillRequest;
  resolve(bytes: Uint8Array): void;
  reject(err: Error): void;
}

interface Thread {
  worker: Worker;
  /** The fill it runs; none when free. */
  running: Pending | null;
  /** Whether it has answered a fill: a thread that fails before its first answer could not start. */
  served: boolean;
  /** When it was last given a fill (a count of the fills given out). */
  lastGiven: number;
}

const threads: Thread[] = [];
const waiting: Pending[] = [];
let nextId = 1;
let given = 0;
/** Set when a thread could not start: fills then run on the services' own thread. */
let threadsUnavailable = false;

function startThread(): Thread {
  const worker = new Worker(new URL("./fill-worker.mjs", import.meta.url));
  // The services' servers keep the process alive, never an idle fill thread.
  worker.unref();
  const thread: Thread = { worker, running: null, served: false, lastGiven: 0 };
  worker.on("message", (answer: FillAnswer) => {
    const job = thread.running;
    thread.running = null;
    thread.served = true;
    if (job && job.request.id === answer.id) {
      if ("bytes" in answer) job.resolve(answer.bytes);
      else job.reject(new Error(answer.error));
    }
    dispatch();
  });
  worker.on("error", (err) => {
    const job = thread.running;
    thread.running = null;
    threads.splice(threads.indexOf(thread), 1);
    if (!thread.served) threadsUnavailable = true;
    if (job && threadsUnavailable) fillHere(job);
    else job?.reject(err);
    dispatch();
  });
  return thread;
}

function dispatch(): void {
  while (waiting.length) {
    // The free thread given a fill longest ago: fills one at a time go round the threads, so each
    // thread's compiled code is as warm as the others' when several fills come at once.
    let thread = threads.filter((t) => t.running === null).sort((a, b) => a.lastGiven - b.lastGiven)[0];
    if (!thread && !threadsUnavailable && threads.length < FILL_THREADS) {
      try {
        thread = startThread();
        threads.push(thread);
      } catch {
        threadsUnavailable = true;
      }
    }
    if (!thread) {
      if (threadsUnavailable) for (const job of waiting.splice(0)) fillHere(job);
      return;
    }
    const job = waiting.shift()!;
    thread.running = job;
    thread.lastGiven = ++given;
    thread.worker.postMessage(job.request);
  }
}

function fillHere(job: Pending): void {
  fillPdf(job.request.schema, job.request.data, job.request.flatten).then(job.resolve, job.reject);
}

/** The form filled with the data, on a free fill thread (see fillPdf). */
export function fillOnThread(schema: FormSchema, data: Record<string, unknown>, flatten: boolean): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    waiting.push({ request: { id: nextId++, schema, data, flatten }, resolve, reject });
    dispatch();
  });
}
