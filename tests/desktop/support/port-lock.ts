// The local edition's service ports (48701 to 48704) are compiled into the program, so the desktop
// suite, its measurements and `make run` cannot share a machine at the same time, whatever checkout
// they run from. Each takes this lock first (scripts/run takes the same file) and waits while
// another holds it. Vitest's global set-up: the lock is held until the run ends.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const PORT_LOCK = join(process.env.XDG_RUNTIME_DIR || tmpdir(), 'quillet-service-ports.lock');

// flock(1) holds the lock while `cat` reads the pipe from this process: when the run ends, or the
// process dies, the pipe closes and the lock goes with it.
const HOLD = `
  flock -n -E 75 "$0" true || { [ $? -eq 75 ] && echo waiting; }
  exec flock "$0" sh -c 'echo locked; exec cat'`;

export default async function takePortLock(): Promise<() => Promise<void>> {
  const holder = spawn('sh', ['-c', HOLD, PORT_LOCK], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: holder.stdout });
  const exited = once(holder, 'exit');
  await new Promise<void>((resolve, reject) => {
    lines.on('line', (line) => {
      if (line === 'waiting') {
        console.log(`waiting for the service ports: another desktop suite or make run holds them (lock ${PORT_LOCK})`);
      } else if (line === 'locked') {
        resolve();
      }
    });
    void exited.then(() => reject(new Error(`could not take the lock ${PORT_LOCK}`)));
  });
  return async () => {
    holder.stdin.end();
    await exited;
  };
}
