import '../../design/test-polyfills';
import '../../i18n/i18n';
import { screen, waitFor } from '@testing-library/react';
import { expect, test } from 'vitest';
import { createTovaneClient } from '../../core/services/tovane-client';
import { renderWithProviders } from '../../testing/render';
import type { CaseDetail, CaseTemplate } from '../case-types';
import { RepresentationBox } from './representation-box';

const rep = (id: string, label: string, extra: Record<string, unknown> = {}) => ({
  id,
  representative_id: id,
  person_id: `pers_${id}`,
  label,
  is_default: false,
  active: true,
  revision: 1,
  ...extra,
});

const jsonReply = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

test('same-named representatives are told apart in the case’s choice, each by their licence', async () => {
  const sent: string[] = [];
  const reply = (path: string) => {
    if (path.startsWith('/v0/representatives')) {
      return jsonReply({
        representatives: [rep('a', 'Mia Chen', { is_default: true }), rep('b', 'Mia Chen'), rep('c', 'Bo Wu')],
      });
    }
    if (path.startsWith('/v0/persons/bundles?')) {
      const ids = new URLSearchParams(path.split('?')[1]).getAll('id');
      return jsonReply({
        bundles: ids.map((id) => ({
          person_id: id,
          fact_rows: [{ fact_type: 'professional_licence', fact_id: `l_${id}`, revision: 1, fields: { membership_id: `R-${id}` } }],
        })),
      });
    }
    return jsonReply({ error: { code: 'not_found', message: 'no route' } }, 404);
  };
  const client = createTovaneClient({
    request: async (path) => {
      sent.push(path);
      return reply(path);
    },
  });
  const app = { id: 'case_1', template_id: 't', status: 'open', revision: 1, representation: null } as CaseDetail;
  const template = { roles: [{ role: 'representative' }], targets: [] } as unknown as CaseTemplate;
  renderWithProviders(<RepresentationBox app={app} template={template} onCleared={() => {}} />, { tovane: client });
  await waitFor(() => expect(screen.getByRole('option', { name: /licence R-pers_b/ })).toBeTruthy());
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
    'No representative',
    'Mia Chen · licence R-pers_a · Default',
    'Mia Chen · licence R-pers_b',
    'Bo Wu',
    'New representative…',
  ]);
  expect(sent.some((path) => path.includes('pers_c'))).toBe(false);
});
