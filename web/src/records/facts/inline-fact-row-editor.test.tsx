import '../../i18n/i18n';
import { render, screen } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import type { FactTypeDescriptor } from '../form-engine/types';
import { fakeService, jsonReply, ServiceProvider } from '../testing/fake-service';
import { InlineFactRowEditor } from './inline-fact-row-editor';

const descriptor: FactTypeDescriptor = {
  fact_type: 'name',
  create: [
    { key: 'family_name', type: 'string', required: true, display_name: { en: 'Family name' } },
    { key: 'given_name', type: 'string', required: true, display_name: { en: 'Given name' } },
  ],
};
const row = { fact_type: 'name', fact_id: 'n1', revision: 1, fields: { family_name: 'Moreno', given_name: 'Ana Lucia' } };

describe('InlineFactRowEditor', () => {
  test('asked to focus, it leaves alone a field the user has already gone into while the form drew', async () => {
    const { client } = fakeService(() => jsonReply({}));
    render(
      <ServiceProvider client={client}>
        <InlineFactRowEditor holder={{ kind: 'person', id: 'p1' }} descriptor={descriptor} row={row} focus />
      </ServiceProvider>,
    );
    // The user is in the given name before the editor's own focus comes round (it tries every 50 ms).
    const given = await screen.findByLabelText(/Given name/);
    given.focus();
    await new Promise((done) => setTimeout(done, 200));
    expect(document.activeElement).toBe(given);
  });

  test('asked to focus with nothing focused inside, it puts the focus in the form', async () => {
    const { client } = fakeService(() => jsonReply({}));
    render(
      <ServiceProvider client={client}>
        <InlineFactRowEditor holder={{ kind: 'person', id: 'p1' }} descriptor={descriptor} row={row} focus />
      </ServiceProvider>,
    );
    await screen.findByLabelText(/Family name/);
    await new Promise((done) => setTimeout(done, 200));
    expect(document.activeElement).toBe(screen.getByLabelText(/Family name/));
  });
});
