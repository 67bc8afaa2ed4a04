// The shell's save-folder commands for a browser test, over a temporary folder: save_download
// writes the bytes under the reduced file name (the name's last component, "name (n).ext" when it
// is taken), save_folder answers the folder, open and reveal only record what they were given.
import { mkdtempSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import type { CommandCallExtras, CommandFixture } from './test-bridge';

export interface TestSaveFolder {
  readonly dir: string;
  /** The names of the files in the folder, sorted. */
  files(): string[];
  /** The commands to hand to the test bridge. */
  commands: Record<string, CommandFixture>;
  remove(): void;
}

function safeFileName(requested: string): string {
  const name = (requested.split(/[/\\]/).pop() ?? '').trim();
  if (!name || name === '.' || name === '..') throw new Error(`invalid file name: ${requested}`);
  return name;
}

export function testSaveFolder(): TestSaveFolder {
  const dir = mkdtempSync(join(tmpdir(), 'quillet-save-'));
  const view = { path: dir, display: dir, missing: null };
  return {
    dir,
    files: () => readdirSync(dir).sort(),
    remove: () => rmSync(dir, { recursive: true, force: true }),
    commands: {
      save_folder: view,
      choose_save_folder: null,
      recommended_concurrency: 3,
      open_saved_file: null,
      reveal_in_folder: null,
      save_download: (_payload: unknown, extras: CommandCallExtras) => {
        if (!extras.bytes) throw new Error('expected a raw body');
        const name = safeFileName(decodeURIComponent(extras.headers['x-filename'] ?? ''));
        const ext = extname(name);
        const stem = name.slice(0, name.length - ext.length);
        for (let n = 0; n < 1000; n++) {
          const candidate = join(dir, n === 0 ? name : `${stem} (${n})${ext}`);
          if (existsSync(candidate)) continue;
          writeFileSync(candidate, extras.bytes);
          return candidate;
        }
        throw new Error('no free file name');
      },
    },
  };
}
