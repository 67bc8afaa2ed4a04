import {
  PDFDocument,
  PDFName,
  StandardFonts,
  decodePDFRawStream,
  grayscale,
  rgb,
  type PDFArray,
  type PDFRawStream,
  type PDFRef,
} from '@cantoo/pdf-lib';
import { describe, expect, it, vi } from 'vitest';
import type { FactTypeDescriptor } from '../../records';
import {
  FontMetrics,
  GEOMETRY,
  UnprintableText,
  buildAdditionalPage,
  fitColumnWidths,
  layoutAdditionalPage,
  prepareAdditionalPage,
  renderAdditionalPagePdf,
  wrapCell,
  type AdditionalPageData,
  type DrawOp,
  type Measure,
  type PageBundle,
} from './additional-page';

/** Half the size per character: easy to reason about. */
const measure = (text: string, size: number) => text.length * size * 0.5;
const bottom = GEOMETRY.height - GEOMETRY.lowest;

const texts = (page: DrawOp[]) => page.flatMap((op) => (op.kind === 'text' ? [op.text] : []));
const data = (sections: AdditionalPageData['sections']): AdditionalPageData => ({
  formId: 'f',
  formName: 'Family information',
  applicant: 'Ana Li',
  uci: '',
  sections,
});

function expectInsideMargins(pages: DrawOp[][]) {
  for (const page of pages) {
    for (const op of page) {
      if (op.kind === 'box') expect(op.y).toBeGreaterThanOrEqual(bottom - 1e-9);
      else if (!op.text.startsWith('Page ')) expect(op.y).toBeGreaterThanOrEqual(bottom);
    }
  }
}

describe('layout', () => {
  it('continues a long table on new pages with its title and head row repeated, numbered n/N', () => {
    const rows = Array.from({ length: 80 }, (_v, i) => [`row ${i}`, 'Vancouver']);
    const { pages } = layoutAdditionalPage(data([{ title: 'Address (continued)', columns: ['Street', 'City'], rows }]), measure);
    expect(pages.length).toBeGreaterThan(2);
    pages.forEach((page, i) => {
      const t = texts(page);
      expect(t.filter((x) => x === 'Address (continued)')).toHaveLength(1);
      expect(t).toContain('Street');
      expect(t).toContain(`Page ${i + 1}/${pages.length}`);
      expect(t).toContain('Applicant: Ana Li');
      expect(t).toContain('UCI: Not on file');
    });
    const drawn = pages.flatMap(texts).filter((t) => t.startsWith('row '));
    expect(drawn).toEqual(rows.map((r) => r[0]));
    expectInsideMargins(pages);
  });

  it('splits a row taller than a page across pages, every line once and nothing below the margin', () => {
    const long = Array.from({ length: 3000 }, (_v, i) => `w${i}`).join(' ');
    const sections = [
      {
        title: 'Notes',
        columns: ['Item', 'Value'],
        rows: [
          ['short', 'x'],
          ['tall', long],
          ['after', 'y'],
        ],
      },
    ];
    const { pages } = layoutAdditionalPage(data(sections), measure);
    expect(pages.length).toBeGreaterThan(1);
    expectInsideMargins(pages);
    const words = pages
      .flatMap(texts)
      .filter((t) => /^w\d/.test(t))
      .flatMap((t) => t.split(' '));
    expect(words).toEqual(long.split(' '));
    expect(pages.flatMap(texts)).toContain('after');
  });

  it('starts a section on the first content line without an empty page, even when its first row is taller than a page', () => {
    const long = Array.from({ length: 3000 }, (_v, i) => `w${i}`).join(' ');
    const { pages } = layoutAdditionalPage(data([{ title: 'Notes', columns: ['Item', 'Value'], rows: [['tall', long]] }]), measure);
    expect(texts(pages[0]!)).toContain('Notes');
    expect(texts(pages[0]!).some((t) => t.startsWith('w0'))).toBe(true);
  });

  it('moves a section to a new page when its head and first row do not fit', () => {
    const filler = Array.from({ length: 29 }, (_v, i) => [`r${i}`]);
    const { pages } = layoutAdditionalPage(
      data([
        { title: 'First', columns: ['A'], rows: filler },
        { title: 'Second', columns: ['B'], rows: [['b0']] },
      ]),
      measure,
    );
    expect(pages).toHaveLength(2);
    expect(texts(pages[1]!)).toEqual(expect.arrayContaining(['Second', 'B', 'b0', 'Page 2/2']));
    expect(texts(pages[0]!)).not.toContain('Second');
  });

  it('places the page head and a row as laid down', () => {
    const { pages } = layoutAdditionalPage(data([{ title: 'T', columns: ['A'], rows: [['a']] }]), measure);
    const find = (text: string) => pages[0]!.find((op) => op.kind === 'text' && op.text === text) as DrawOp & { kind: 'text' };
    expect(find("Applicant's additional page")).toMatchObject({ x: 36, y: 740, size: 13, bold: true });
    expect(find('For: Family information')).toMatchObject({ y: 722, size: 9 });
    expect(find('UCI: Not on file')).toMatchObject({ x: 320, y: 664 });
    expect(find('T')).toMatchObject({ y: 792 - 136 - 24, size: 11 });
    // Head row from 136 + 36 = 172, 17.5 high; the data row from 189.5.
    expect(find('A')).toMatchObject({ x: 39, y: 792 - 172 - 4 - 9.5 + 2, bold: true });
    expect(find('a')).toMatchObject({ y: 792 - 189.5 - 4 - 9.5 + 2, bold: false });
    expect(find('Page 1/1')).toMatchObject({ x: 506, y: 22, size: 8 });
  });
});

describe('fitColumnWidths', () => {
  it.each([
    [
      'words fill the width: shared by word',
      [
        { word: 300, text: 400 },
        { word: 300, text: 300 },
      ],
      540,
      [270, 270],
    ],
    [
      'every want fits: the rest shared evenly',
      [
        { word: 50, text: 100 },
        { word: 50, text: 60 },
      ],
      540,
      [100 + 190, 60 + 190],
    ],
    [
      'wants exceed the spare: shared by want',
      [
        { word: 100, text: 500 },
        { word: 100, text: 300 },
      ],
      540,
      [100 + (400 / 600) * 340, 100 + (200 / 600) * 340],
    ],
  ])('%s', (_name, columns, width, expected) => {
    fitColumnWidths(columns, width).forEach((w, i) => expect(w).toBeCloseTo(expected[i]!));
  });
});

describe('wrapCell', () => {
  it.each([
    ['fits on one line', 'one two', 100, ['one two']],
    ['wraps at white space', 'aaaa bbbb cccc', 6 + 8 * 3.75, ['aaaa', 'bbbb', 'cccc']],
    ['breaks a word longer than the column', 'abcdefghij', 6 + 4 * 3.75, ['abcd', 'efgh', 'ij']],
    ['collapses runs of white space', '  a \n b  ', 100, ['a b']],
  ])('%s', (_name, text, width, lines) => {
    expect(wrapCell(text, width, measure, false)).toEqual(lines);
  });
});

const addressType: FactTypeDescriptor = {
  fact_type: 'address',
  display_name: { en: 'Address', zh: '地址' },
  create: [
    { key: 'street', display_name: { en: 'Street' } },
    { key: 'unit', display_name: { en: 'Unit' } },
    { key: 'country', display_name: { en: 'Country' }, value_names: { CAN: { en: 'Canada' } } },
  ],
};
const relationType: FactTypeDescriptor = {
  fact_type: 'relationship',
  display_name: { en: 'Relative' },
  create: [
    { key: 'other_person_id', refers_to: 'person' },
    { key: 'kind', display_name: { en: 'Kind' }, value_names: { child: { en: 'Child' } } },
    { key: 'lives_with', display_name: { en: 'Lives with applicant' }, type: 'boolean' },
  ],
};
const birthType: FactTypeDescriptor = {
  fact_type: 'birth',
  display_name: { en: 'Birth' },
  create: [{ key: 'date', display_name: { en: 'Date' } }],
};
const descriptors = [addressType, relationType, birthType];

const person: PageBundle = {
  person_id: 'p1',
  full_name: { value: 'Ana Li' },
  uci: { value: '1234' },
  fact_rows: [
    { fact_id: 'a1', fact_type: 'address', fields: { street: '1 Main', unit: null, country: 'CAN' } },
    { fact_id: 'a2', fact_type: 'address', fields: { street: '2 Main', country: 'CAN' } },
    { fact_id: 'a3', fact_type: 'address', fields: { street: '3 Main', country: 'MEX' } },
    { fact_id: 'c1', fact_type: 'relationship', fields: { other_person_id: 'p2', kind: 'child', lives_with: true } },
  ],
};
const child: PageBundle = {
  person_id: 'p2',
  given_name: { value: 'Bo' },
  family_name: { value: 'Li' },
  fact_rows: [
    { fact_id: 'b1', fact_type: 'birth', fields: { date: '2015-01-02' } },
    { fact_id: 'r9', fact_type: 'relationship', fields: { other_person_id: 'p1' } },
  ],
};

describe('buildAdditionalPage', () => {
  it('makes one continued section per record kind, without columns empty in every row', () => {
    const page = buildAdditionalPage({
      notice: {
        form_id: 'family-information',
        form_name: { en: 'Family information', zh: '家庭' },
        fact_ids: ['a1', 'a2', 'missing', 'a3'],
        columns: [
          { column: { en: 'Moved' }, values: ['2001', null, null, '2003'] },
          { column: { en: 'Empty' }, values: [null, null, null, null] },
        ],
      },
      person,
      descriptors,
      relatives: new Map(),
    });
    expect(page).toEqual({
      formId: 'family-information',
      formName: 'Family information',
      applicant: 'Ana Li',
      uci: '1234',
      sections: [
        {
          title: 'Address (continued)',
          columns: ['Street', 'Country', 'Moved'],
          rows: [
            ['1 Main', 'Canada', '2001'],
            ['2 Main', 'Canada', ''],
            ['3 Main', 'MEX', '2003'],
          ],
        },
      ],
    });
  });

  it("gives a relative's row a section of its own with Item and Value rows", () => {
    const page = buildAdditionalPage({
      notice: { form_id: 'f', fact_ids: ['c1'], columns: [{ display_name: { en: 'Accompanying' }, values: [null] }] },
      person,
      descriptors,
      relatives: new Map([['p2', child]]),
    });
    expect(page.formName).toBe('');
    expect(page.sections).toEqual([
      {
        title: 'Child: Bo Li',
        columns: ['Item', 'Value'],
        rows: [
          ['Kind', 'Child'],
          ['Lives with applicant', 'Yes'],
          ['Birth: Date', '2015-01-02'],
          ['Accompanying', ''],
        ],
      },
    ]);
  });
});

describe('renderAdditionalPagePdf', () => {
  it('writes a PDF of numbered pages', async () => {
    const rows = Array.from({ length: 60 }, (_v, i) => [`Row ${i}`, 'Vancouver, BC']);
    const bytes = await renderAdditionalPagePdf(data([{ title: 'Address (continued)', columns: ['Street', 'City'], rows }]));
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe('%PDF-');
    const doc = await PDFDocument.load(bytes);
    expect(doc.getPageCount()).toBe(2);
    expect(doc.getPage(0).getSize()).toEqual({ width: 612, height: 792 });
  });

  it('refuses text the standard fonts cannot print before drawing anything', async () => {
    const error = await renderAdditionalPagePdf({ ...data([]), applicant: '李娜' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UnprintableText);
    expect(error).toMatchObject({ name: 'UnprintableText', text: '李娜', message: 'not printable: 李娜' });
    // Latin letters beyond ASCII print.
    await expect(renderAdditionalPagePdf({ ...data([]), applicant: 'Zoë Ñúñez' })).resolves.toBeInstanceOf(Uint8Array);
  });
});

/** Each page's drawing as text, with the fonts' resource names (the writer's own are random) made plain. */
async function pageContents(bytes: Uint8Array): Promise<string[]> {
  const doc = await PDFDocument.load(bytes);
  return doc.getPages().map((page) => {
    const fonts = page.node.Resources()!.lookup(PDFName.of('Font')) as unknown as { entries(): [PDFName, PDFRef][] };
    const names = new Map(
      fonts
        .entries()
        .map(([key, ref]) => [
          key.decodeText(),
          (doc.context.lookup(ref) as unknown as { get(k: PDFName): unknown }).get(PDFName.of('BaseFont'))!.toString(),
        ]),
    );
    const contents = page.node.Contents() as PDFArray;
    return contents
      .asArray()
      .map((ref) => new TextDecoder('latin1').decode(decodePDFRawStream(doc.context.lookup(ref) as PDFRawStream).decode()))
      .join('')
      .replace(/\/(\S+) ([\d.]+ Tf)/g, (_m, key: string, rest: string) => `${names.get(key)} ${rest}`);
  });
}

/** The page drawn with the writer's own measure and drawing calls, one call a box or a text. */
async function drawnWithTheWritersCalls(page: AdditionalPageData): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const regular = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const measure: Measure = (text, size, isBold) => (isBold ? bold : regular).widthOfTextAtSize(text, size);
  for (const ops of layoutAdditionalPage(page, measure).pages) {
    const pdfPage = doc.addPage([GEOMETRY.width, GEOMETRY.height]);
    for (const op of ops) {
      if (op.kind === 'box')
        pdfPage.drawRectangle({
          x: op.x,
          y: op.y,
          width: op.width,
          height: op.height,
          borderWidth: 0.4,
          borderColor: rgb(0.78, 0.8, 0.84),
          color: op.head ? grayscale(0.91) : rgb(1, 1, 1),
        });
      else pdfPage.drawText(op.text, { x: op.x, y: op.y, size: op.size, font: op.bold ? bold : regular, color: rgb(0, 0, 0) });
    }
  }
  return doc.save();
}

describe('the PDF writer', () => {
  it('measures every character and every pair of characters as the writer does', async () => {
    const doc = await PDFDocument.create();
    for (const name of [StandardFonts.Helvetica, StandardFonts.HelveticaBold]) {
      const font = await doc.embedFont(name);
      const metrics = new FontMetrics(font);
      const chars = font.getCharacterSet().map((code) => String.fromCodePoint(code));
      const wrong: string[] = [];
      for (const a of chars) {
        if (metrics.measure(a, 7.5) !== font.widthOfTextAtSize(a, 7.5)) wrong.push(a);
        for (const b of chars) if (metrics.measure(a + b, 7.5) !== font.widthOfTextAtSize(a + b, 7.5)) wrong.push(a + b);
      }
      expect(wrong).toEqual([]);
      for (const text of ["AVAWAY Tower, L'Hôpital-Wöhler «Yo»", 'School of the long street name number 299', ''])
        for (const size of [7.5, 8, 9, 10, 11, 13]) expect(metrics.measure(text, size)).toBe(font.widthOfTextAtSize(text, size));
    }
  });

  it('draws every page as the drawing calls draw it, with two fonts a page', async () => {
    const rows = Array.from({ length: 140 }, (_v, i) => [
      `${i} AVAWAY Tower, L'Hôpital road`,
      i % 7 === 0 ? 'Supercalifragilisticexpialidociousandthensomemoretobreak' : `${1990 + (i % 30)}-01-0${1 + (i % 9)}`,
      i % 3 ? '' : 'Extra record with several words to wrap in a narrow column',
    ]);
    const page: AdditionalPageData = {
      formId: 'lmia',
      formName: 'LMIA application\twith a tab',
      applicant: 'Zoë Ñúñez',
      uci: '0.1',
      sections: [
        { title: 'Education (continued)', columns: ['Institution', 'From', 'Note'], rows },
        {
          title: 'Child: Bo Li\nsecond line',
          columns: ['Item', 'Value'],
          rows: [
            ['Kind', 'Child'],
            ['Birth: Date', '2015-01-02'],
          ],
        },
      ],
    };
    const [ours, theirs] = await Promise.all([renderAdditionalPagePdf(page), drawnWithTheWritersCalls(page)]);
    const drawn = await pageContents(ours);
    expect(drawn.length).toBeGreaterThan(3);
    expect(drawn).toEqual(await pageContents(theirs));
    const doc = await PDFDocument.load(ours);
    const fontCount = (i: number) =>
      (doc.getPage(i).node.Resources()!.lookup(PDFName.of('Font')) as unknown as { keys(): unknown[] }).keys().length;
    expect(doc.getPages().map((_p, i) => fontCount(i))).toEqual(doc.getPages().map(() => 2));
  });

  it('writes a page drawn ahead from that drawing, and a page changed since anew', async () => {
    const rows = Array.from({ length: 50 }, (_v, i) => [`Row ${i}`, 'Vancouver, BC']);
    const before = data([{ title: 'Address (continued)', columns: ['Street', 'City'], rows }]);
    const after = data([
      { title: 'Address (continued)', columns: ['Street', 'City'], rows: [...rows.slice(0, 49), ['Row 49', 'Victoria, BC']] },
    ]);
    prepareAdditionalPage(before);
    const [changed, same] = await Promise.all([renderAdditionalPagePdf(after), renderAdditionalPagePdf(before)]);
    expect(await pageContents(changed)).toEqual(await pageContents(await drawnWithTheWritersCalls(after)));
    expect(await pageContents(same)).toEqual(await pageContents(await drawnWithTheWritersCalls(before)));
  });

  it("compresses with the writer's own zlib where the browser has none", async () => {
    expect(typeof CompressionStream).toBe('function');
    vi.stubGlobal('CompressionStream', undefined);
    try {
      const page = data([{ title: 'Without the browser', columns: ['Street', 'City'], rows: [['1 Main', 'Vancouver, BC']] }]);
      expect(await pageContents(await renderAdditionalPagePdf(page))).toEqual(await pageContents(await drawnWithTheWritersCalls(page)));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ['in the form name', { formName: 'Family\u2003information' }],
    ['in a section title', { sections: [{ title: 'Child:\u2003Bo', columns: ['A'], rows: [['a']] }] }],
  ])('refuses a character the fonts cannot print that only white space rules would pass, %s', async (_where, change) => {
    const error = await renderAdditionalPagePdf({ ...data([]), ...change }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UnprintableText);
  });
});
