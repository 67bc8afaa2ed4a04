import { aiImportMaxBytes, aiImportMediaType } from '../../core/data/applications';
import { acceptFiles, pastedFiles } from './accept-files';

const isAllowed = (name: string) => aiImportMediaType(name) !== undefined;
const MiB = 1024 * 1024;
/** A file of the given size without allocating it. */
function sized(name: string, size = 10): File {
  const file = new File(['x'], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}
const names = (files: readonly File[]) => files.map((f) => f.name);
const many = (n: number, prefix = 'f') => Array.from({ length: n }, (_, i) => sized(`${prefix}${i + 1}.pdf`));

describe('acceptFiles', () => {
  test.each([
    ['12 small files keep the first 10', [], many(12), names(many(10)), { tooMany: ['f11.pdf', 'f12.pdf'] }],
    ['3 added to 9 keep one', many(9, 'old'), many(3), [...names(many(9, 'old')), 'f1.pdf'], { tooMany: ['f2.pdf', 'f3.pdf'] }],
    ['a 20 MB first file is too large', [], [sized('big.pdf', 20 * MiB), sized('a.txt')], ['a.txt'], { tooLarge: ['big.pdf'] }],
    ['exactly 15 MiB is taken', [sized('a.pdf', 10 * MiB)], [sized('b.png', 5 * MiB)], ['a.pdf', 'b.png'], null],
    ['one byte over 15 MiB is refused', [sized('a.pdf', 10 * MiB)], [sized('b.png', 5 * MiB + 1)], ['a.pdf'], { tooLarge: ['b.png'] }],
    [
      'an unknown type is wrongType whatever its size or the count',
      many(10),
      [sized('notes.exe', 99 * MiB), sized('noext'), sized('SCAN.JPG')],
      names(many(10)),
      { wrongType: ['notes.exe', 'noext'], tooMany: ['SCAN.JPG'] },
    ],
  ])('%s', (_, current, added, kept, refused) => {
    const result = acceptFiles(current, added, { isAllowed });
    expect(names(result.files)).toEqual(kept);
    expect(result.refused).toEqual(refused && { wrongType: [], tooMany: [], tooLarge: [], ...refused });
  });

  test('the caller may pass other limits', () => {
    const result = acceptFiles([], [sized('a.pdf', 6), sized('b.pdf', 6), sized('c.pdf', 1)], { isAllowed, maxFiles: 2, maxBytes: 10 });
    expect(names(result.files)).toEqual(['a.pdf', 'c.pdf']);
    expect(result.refused).toEqual({ wrongType: [], tooMany: [], tooLarge: ['b.pdf'] });
    expect(aiImportMaxBytes).toBe(15_728_640);
  });
});

function pasteEvent(files: File[], types: string[], target: EventTarget) {
  const event = {
    clipboardData: {
      items: files.map((file) => ({ kind: 'file', type: file.type, getAsFile: () => file })),
      files,
      types: [...types, ...(files.length ? ['Files'] : [])],
    },
    target,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
  };
  return event as unknown as ClipboardEvent & { defaultPrevented: boolean };
}

describe('pastedFiles', () => {
  const box = document.createElement('textarea');
  const elsewhere = document.createElement('div');
  const image = (type: string) => new File(['img'], 'image', { type });

  test('pictures get screenshot names from the counter, other files keep theirs', () => {
    let n = 0;
    const event = pasteEvent([image('image/png'), image('image/jpeg'), new File(['a'], 'a.pdf'), image('image/webp')], [], elsewhere);
    const files = pastedFiles(event, { textElement: box, nextScreenshotNumber: () => ++n });
    expect(names(files!)).toEqual(['screenshot-1.png', 'screenshot-2.jpg', 'a.pdf', 'screenshot-3.webp']);
    expect(files![0]!.type).toBe('image/png');
    expect(event.defaultPrevented).toBe(true);
  });

  test.each([
    ['into the text box with plain text: a text paste', box, ['text/plain'], [image('image/png')], false, false],
    ['into the text box without text: the picture', box, [], [image('image/png')], false, true],
    ['elsewhere with plain text: the picture', elsewhere, ['text/plain'], [image('image/png')], false, true],
    ['while disabled: nothing', elsewhere, [], [image('image/png')], true, false],
    ['text alone: nothing', elsewhere, ['text/plain'], [], false, false],
  ])('%s', (_, target, types, files, disabled, taken) => {
    const event = pasteEvent(files, types, target);
    const result = pastedFiles(event, { disabled, textElement: box, nextScreenshotNumber: () => 1 });
    expect(result !== null).toBe(taken);
    expect(event.defaultPrevented).toBe(taken);
  });
});
