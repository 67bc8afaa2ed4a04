import '../../design/test-polyfills';
import '../../i18n/i18n';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useLocation } from 'react-router';
import { TovaneError } from '../../core/services/service-requester';
import { createTovaneClient } from '../../core/services/tovane-client';
import { renderWithProviders } from '../../testing/render';
import { ImportRoutesPanel } from './import-routes-panel';
import {
  createImportRouteStore,
  importHandOverKey,
  matchRoutedFiles,
  openImportRouteInCase,
  openImportRouteInNewCase,
  routableEntries,
  type ImportRoute,
  type ImportRouteEntry,
} from './import-routes';

type Json = Record<string, unknown>;

const workbook = (file: string, application_ids: string[], template_ids = ['tpl-wp']): ImportRouteEntry => ({
  file,
  kind: 'quillet_workbook',
  template_ids,
  application_ids,
});
const form = (file: string, template_ids = ['tpl-wp']): ImportRouteEntry => ({
  file,
  kind: 'supported_form',
  template_ids,
  form_id: 'imm1295',
  form_name: { en: 'IMM 1295', zh: '表格 1295' },
});
const refusal = (code: string, details: unknown) => new TovaneError(422, code, 'refused', details);
const fileNamed = (name: string, body = name) => new File([body], name);

function fakeSession(id: string | null = 'u1') {
  const listeners = new Set<() => void>();
  let user = id;
  return {
    getSession: () => (user ? { user: { id: user } } : null),
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    become(next: string | null) {
      user = next;
      for (const l of listeners) l();
    },
  };
}

describe('routableEntries', () => {
  const good = [workbook('a.xlsx', ['app-1']), form('b.pdf')];
  test.each([
    ['a workbook refusal', refusal('quillet_workbook', { files: good }), good],
    ['a form refusal', refusal('supported_form', { files: good }), good],
    [
      'unusable entries left out',
      refusal('supported_form', {
        files: [
          null,
          'a.pdf',
          { file: 3, kind: 'supported_form', template_ids: [], form_id: 'f' },
          { file: 'x.pdf', kind: 'supported_form', template_ids: 't', form_id: 'f' },
          { file: 'x.pdf', kind: 'supported_form', template_ids: [] },
          { file: 'x.xlsx', kind: 'quillet_workbook', template_ids: [] },
          { file: 'x.xlsx', kind: 'other', template_ids: [], application_ids: [] },
          good[1],
        ],
      }),
      [good[1]],
    ],
    ['no usable entry', refusal('supported_form', { files: [{ file: 'x' }] }), null],
    ['another code', refusal('nothing_extracted', { files: good }), null],
    ['files not a list', refusal('quillet_workbook', { files: good[0] }), null],
    ['no details', refusal('quillet_workbook', null), null],
    ['not a service error', Object.assign(new Error('x'), { code: 'quillet_workbook', details: { files: good } }), null],
  ])('%s', (_name, error, expected) => expect(routableEntries(error)).toEqual(expected));
});

describe('matchRoutedFiles', () => {
  test('two entries of one name take the first two files of that name, in order; the rest keep their order', () => {
    const files = [
      fileNamed('notes.txt'),
      fileNamed('a.pdf', 'first'),
      fileNamed('b.txt'),
      fileNamed('a.pdf', 'second'),
      fileNamed('a.pdf', 'third'),
    ];
    const result = matchRoutedFiles(files, [form('a.pdf'), form('a.pdf')])!;
    expect(result.routed.map((r) => r.file)).toEqual([files[1], files[3]]);
    expect(result.rest).toEqual([files[0], files[2], files[4]]);
    expect(new Set(result.routed.map((r) => r.id)).size).toBe(2);
  });

  test.each([
    ['a file that was not sent', [form('a.pdf'), form('missing.pdf')]],
    ['more entries than files of the name', [form('a.pdf'), form('a.pdf')]],
    ['a name that differs in case', [form('A.PDF')]],
  ])('%s routes nothing', (_name, entries) => {
    expect(matchRoutedFiles([fileNamed('a.pdf'), fileNamed('b.pdf')], entries)).toBeNull();
  });
});

function routeOf(entry: ImportRouteEntry, name = entry.file): ImportRoute {
  return matchRoutedFiles([fileNamed(name)], [entry])!.routed[0]!;
}

describe('the store', () => {
  test('a page takes a route once, by any of its keys; removing a route leaves its keys usable', () => {
    const store = createImportRouteStore(fakeSession());
    const [a, b] = [routeOf(form('a.pdf')), routeOf(form('b.pdf'))];
    store.add([a, b]);
    const keyA1 = store.handOver(a);
    const keyA2 = store.handOver(a);
    const keyB = store.handOver(b);
    expect(store.handedOverFileName(keyA1)).toBe('a.pdf');
    expect(store.handedOverFileName(keyA1)).toBe('a.pdf');
    expect(store.takeHandedOverFile(keyA2)).toBe(a.file);
    expect(store.list()).toEqual([b]);
    expect(store.takeHandedOverFile(keyA1)).toBeNull();
    expect(store.takeHandedOverFile(keyA2)).toBeNull();
    expect(store.handedOverFileName(keyA1)).toBeNull();

    store.remove(b.id);
    expect(store.list()).toEqual([]);
    expect(store.handedOverFileName(keyB)).toBe('b.pdf');
    expect(store.takeHandedOverFile(keyB)).toBe(b.file);
    expect([store.takeHandedOverFile(null), store.takeHandedOverFile('unknown'), store.handedOverFileName(undefined)]).toEqual([
      null,
      null,
      null,
    ]);
  });

  test('another user, sign-out included, empties the list and forgets every key; the same user keeps them', () => {
    const session = fakeSession('u1');
    const store = createImportRouteStore(session);
    const changes = vi.fn();
    store.subscribe(changes);
    store.add([]);
    expect(changes).not.toHaveBeenCalled();

    const route = routeOf(form('a.pdf'));
    store.add([route]);
    const key = store.handOver(route);
    session.become('u1');
    expect(store.list()).toEqual([route]);
    session.become(null);
    expect(store.list()).toEqual([]);
    expect(store.takeHandedOverFile(key)).toBeNull();

    session.become('u2');
    store.add([route]);
    const key2 = store.handOver(route);
    session.become('u3');
    expect(store.list()).toEqual([]);
    expect(store.handedOverFileName(key2)).toBeNull();
  });

  test.each([
    ['one template', ['tpl/1 x'], '/applications/new?template=tpl%2F1%20x'],
    ['two templates', ['tpl-a', 'tpl-b'], '/applications/new'],
    ['no template', [], '/applications/new'],
  ])('a new case for a route with %s', (_name, templates, path) => {
    const store = createImportRouteStore(fakeSession());
    const route = routeOf(workbook('a.xlsx', [], templates));
    const navigate = vi.fn();
    openImportRouteInNewCase(route, navigate, store);
    expect(navigate).toHaveBeenCalledWith(path, { state: { importHandOver: expect.any(String) } });
    expect(store.handedOverFileName(importHandOverKey(navigate.mock.calls[0]![1].state))).toBe('a.xlsx');
  });

  test('a route opened in a case hands over under a fresh key, with the id encoded', () => {
    const store = createImportRouteStore(fakeSession());
    const route = routeOf(workbook('a.xlsx', ['app/1']));
    const navigate = vi.fn();
    openImportRouteInCase(route, 'app/1?x', navigate, store);
    openImportRouteInCase(route, 'app/1?x', navigate, store);
    expect(navigate.mock.calls.map((c) => c[0])).toEqual(['/applications/app%2F1%3Fx', '/applications/app%2F1%3Fx']);
    const [first, second] = navigate.mock.calls.map((c) => importHandOverKey(c[1].state));
    expect(first).not.toBe(second);
    expect(store.takeHandedOverFile(second)).toBe(route.file);
    expect(store.takeHandedOverFile(first)).toBeNull();
  });

  test.each([
    [{ importHandOver: 'k1' }, 'k1'],
    [{ importHandOver: '' }, null],
    [{ importHandOver: 3 }, null],
    [null, null],
    ['k1', null],
  ])('importHandOverKey(%j)', (state, key) => expect(importHandOverKey(state)).toBe(key));
});

describe('the panel', () => {
  const templates = [{ template_id: 'tpl-wp', display_name: { en: 'Work permit' } }];
  const wpCase = (id: string, name: string | null, people: string[] = []) => ({ id, name, template_id: 'tpl-wp', people });

  function Landed() {
    const location = useLocation();
    return <p data-testid="landed">{`${location.pathname}${location.search} ${importHandOverKey(location.state) ?? '-'}`}</p>;
  }

  function mount(
    routes: ImportRoute[],
    options: { applications?: Json[]; cases?: Record<string, Json | number>; autoOpen?: boolean } = {},
  ) {
    const store = createImportRouteStore(fakeSession());
    store.add(routes);
    const onLeave = vi.fn();
    const client = createTovaneClient({
      request: async (path) => {
        const reply = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
        if (path === '/v0/templates') return reply({ templates });
        if (path === '/v0/applications') return reply({ applications: options.applications ?? [] });
        const id = decodeURIComponent(path.replace('/v0/applications/', ''));
        const found = options.cases?.[id];
        if (typeof found === 'number') return reply({ code: found === 404 ? 'not_found' : 'http_500' }, found);
        return found ? reply(found) : reply({ code: 'not_found' }, 404);
      },
    });
    renderWithProviders(
      <>
        <ImportRoutesPanel store={store} onLeave={onLeave} autoOpen={options.autoOpen} />
        <Landed />
      </>,
      { tovane: client },
    );
    return { store, onLeave, user: userEvent.setup(), landed: () => screen.getByTestId('landed').textContent };
  }

  test('nothing to show, nothing shown', () => {
    mount([]);
    expect(screen.queryByText('Goes to a case')).toBeNull();
  });

  test('an export of two cases offers both and never opens one by itself', async () => {
    const route = routeOf(workbook('smith.xlsx', ['a1', 'a2', 'gone', 'broken']));
    const { landed, user, onLeave, store } = mount([route], {
      autoOpen: true,
      cases: { a1: wpCase('a1', 'Smith family'), a2: wpCase('a2', null), gone: 404, broken: 500 },
    });
    expect(screen.getByText('Quillet export. It opens in the case it came from.')).toBeInTheDocument();
    await user.click(await screen.findByRole('button', { name: 'Preview in Smith family' }));
    expect(screen.getByRole('button', { name: 'Preview in Work permit' })).toBeInTheDocument();
    expect(await screen.findByText(/The case this export came from isn't here/)).toBeInTheDocument();
    expect(await screen.findByRole('alert')).toBeInTheDocument();
    expect(screen.getByTestId('report-button')).toBeInTheDocument();
    expect(onLeave).toHaveBeenCalledTimes(1);
    const [path, key] = landed()!.split(' ');
    expect(path).toBe('/applications/a1');
    // Opening does not consume the route: it stays listed until the case page takes it.
    expect(store.list()).toEqual([route]);
    let taken: File | null = null;
    act(() => void (taken = store.takeHandedOverFile(key)));
    expect(taken).toBe(route.file);
    await waitFor(() => expect(screen.queryByText('smith.xlsx')).toBeNull());
  });

  test('the only export of one case opens in it by itself, once it is known to exist', async () => {
    const { landed, onLeave } = mount([routeOf(workbook('smith.xlsx', ['a 1']))], {
      autoOpen: true,
      cases: { 'a 1': wpCase('a 1', 'Smith') },
    });
    await waitFor(() => expect(landed()).toMatch(/^\/applications\/a%201 \S+$/));
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['without autoOpen', { autoOpen: false, cases: { a1: wpCase('a1', 'Smith') } }],
    ['when the case is gone', { autoOpen: true, cases: { a1: 404 } }],
  ])('no opening by itself %s', async (_name, options) => {
    const { landed } = mount([routeOf(workbook('smith.xlsx', ['a1']))], options);
    await screen.findByText(/Preview in Smith|isn't here/);
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(landed()).toBe('/ -');
  });

  test('a blank template used by one case offers that case chosen', async () => {
    const one = mount([routeOf(workbook('blank.xlsx', []))], {
      applications: [wpCase('a1', 'Smith', ['Ann Smith']), { id: 'x', template_id: 'other' }],
    });
    expect(screen.getByText('Quillet blank template. Which case is it for?')).toBeInTheDocument();
    const chooser = await screen.findByRole('combobox', { name: 'Case' });
    expect(chooser).toHaveTextContent('Smith · Ann Smith · Work permit');
    await one.user.click(screen.getByRole('button', { name: 'Preview' }));
    expect(one.landed()).toMatch(/^\/applications\/a1 /);
  });

  test('three candidate cases: Preview waits for a choice', async () => {
    const { user, landed } = mount([routeOf(form('imm.pdf'))], {
      applications: [wpCase('a1', 'Smith'), wpCase('a2', null, ['Bo Lee']), wpCase('a3', 'Chen')],
    });
    expect(screen.getByText('Filled IMM 1295. Which case is it for?')).toBeInTheDocument();
    const chooser = await screen.findByRole('combobox', { name: 'Case' });
    expect(chooser).toHaveTextContent('Choose a case');
    expect(screen.getByRole('button', { name: 'Preview' })).toBeDisabled();
    await user.click(chooser);
    await user.click(screen.getByRole('option', { name: 'Work permit · Bo Lee' }));
    await user.click(screen.getByRole('button', { name: 'Preview' }));
    expect(landed()).toMatch(/^\/applications\/a2 /);
  });

  test('no candidate: a new case is still offered, with the template chosen', async () => {
    const { user, landed, onLeave } = mount([routeOf(form('imm.pdf', ['tpl-wp']))], { applications: [{ id: 'x', template_id: 'other' }] });
    expect(await screen.findByText('No case here uses this form yet.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'New case' }));
    expect(landed()).toMatch(/^\/applications\/new\?template=tpl-wp \S+$/);
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  test('the remove button drops its route only', async () => {
    const { user, store } = mount([routeOf(form('a.pdf')), routeOf(form('b.pdf'))]);
    await user.click(screen.getByRole('button', { name: 'Remove a.pdf' }));
    expect(store.list().map((r) => r.file.name)).toEqual(['b.pdf']);
    expect(within(screen.getByRole('list')).getAllByRole('listitem')).toHaveLength(1);
  });
});
