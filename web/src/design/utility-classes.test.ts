// @vitest-environment node
// Every utility class that a component names must produce CSS with the interface's own style
// configuration: a class of a known family with a value the theme does not define (an unknown
// colour, say) silently renders nothing.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { __unstable__loadDesignSystem } from '@tailwindcss/node';
import { describe, expect, test } from 'vitest';

const SRC = join(import.meta.dirname, '..');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

interface Literal {
  text: string;
  /** The literal is the value of a className attribute. */
  classAttribute: boolean;
}

/** The string literals of a source file (template literals without their ${…} parts). */
function stringLiterals(source: string): Literal[] {
  const out: Literal[] = [];
  const pattern = /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g;
  for (const match of source.matchAll(pattern)) {
    const text = match[1] ?? match[2] ?? match[3] ?? '';
    const classAttribute = /className=$/.test(source.slice(Math.max(0, match.index - 10), match.index));
    const parts = match[3] !== undefined ? text.split(/\$\{[^}]*\}/) : [text];
    out.push(...parts.map((part) => ({ text: part, classAttribute })));
  }
  return out;
}

const CLASS_TOKEN = /^[!a-z0-9@:[\]\-/.%#_(),'=&>*~+]+$/i;

type DesignSystem = Awaited<ReturnType<typeof __unstable__loadDesignSystem>>;

/**
 * The class names, in the given sources, that belong to a utility family but produce no CSS. A
 * string counts as a class list when it is a className attribute's value, or when every
 * blank-separated word of it looks like a class and at least one of them produces CSS, so that
 * prose and other identifiers are left alone.
 */
export function classesWithoutCss(design: DesignSystem, sources: Record<string, string>): string[] {
  const found = new Set<string>();
  for (const [file, source] of Object.entries(sources)) {
    for (const literal of stringLiterals(source)) {
      const tokens = literal.text.split(/\s+/).filter(Boolean);
      if (tokens.length === 0 || !tokens.every((token) => CLASS_TOKEN.test(token))) continue;
      const css = design.candidatesToCss(tokens);
      if (!literal.classAttribute && !css.some((rule) => rule !== null)) continue;
      tokens.forEach((token, i) => {
        if (css[i] === null && design.parseCandidate(token).length > 0) found.add(`${file}: ${token}`);
      });
    }
  }
  return [...found].sort();
}

async function loadDesign(): Promise<DesignSystem> {
  return __unstable__loadDesignSystem(readFileSync(join(SRC, 'index.css'), 'utf8'), { base: SRC });
}

describe('utility classes', () => {
  test('the check finds a class whose value the theme lacks, and leaves prose alone', async () => {
    const design = await loadDesign();
    const found = classesWithoutCss(design, {
      'a.tsx': `<p className="text-sm text-nowhere-ink">Flex your border</p><b className="bg-nowhere" />;
        const path = './placeholder-page'; const collection = 'fill-jobs';`,
    });
    expect(found).toEqual(['a.tsx: bg-nowhere', 'a.tsx: text-nowhere-ink']);
  });

  test('every class the interface names produces CSS', async () => {
    const design = await loadDesign();
    const sources = Object.fromEntries(sourceFiles(SRC).map((file) => [relative(SRC, file), readFileSync(file, 'utf8')] as const));
    expect(classesWithoutCss(design, sources)).toEqual([]);
  }, 60_000);
});
