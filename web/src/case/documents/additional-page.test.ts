import { PDFDocument } from '@cantoo/pdf-lib';
import { describe, expect, it } from 'vitest';
import type { FactTypeDescriptor } from '../../records';
import {
  GEOMETRY,
  UnprintableText,
  buildAdditionalPage,
  fitColumnWidths,
  layoutAdditionalPage,
  renderAdditionalPagePdf,
  wrapCell,
  type AdditionalPageData,
  type DrawOp,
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
