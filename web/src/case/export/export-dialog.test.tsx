import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../testing/fake-shell';
import { json, renderCase } from '../testing/render';
import { ExportDialog } from './export-dialog';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const workbook = (name: string | null) =>
  new Response(new Uint8Array([80, 75, 3, 4]), {
    status: 200,
    headers: {
      'Content-Type': 'application/zip',
      ...(name ? { 'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}` } : {}),
    },
  });

describe('ExportDialog', () => {
  test('a case export with current data flushes first, and downloads nothing when answers stay unsaved', async () => {
    const beforeExport = vi.fn().mockResolvedValue(false);
    const { sent } = renderCase(
      <ExportDialog
        open
        onOpenChange={() => {}}
        scope={{ kind: 'application', applicationId: 'app_1', applicationName: 'Case', beforeExport }}
      />,
      () => workbook(null),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(await screen.findByText('Some answers are not saved. Fix them before exporting with current data.')).toBeInTheDocument();
    expect(beforeExport).toHaveBeenCalledOnce();
    expect(sent.filter((s) => s.path.includes('/export'))).toEqual([]);
    expect(shell.calls.filter((c) => c.command === 'save_download')).toEqual([]);
  });

  test('a blank export skips the flush and saves under the name made from the case name', async () => {
    const beforeExport = vi.fn().mockResolvedValue(false);
    shell.on('save_download', () => '/home/rep/Downloads/Work-permit-renewal-2024-blank.zip');
    const onOpenChange = vi.fn();
    const { sent } = renderCase(
      <ExportDialog
        open
        onOpenChange={onOpenChange}
        scope={{ kind: 'application', applicationId: 'app 1', applicationName: 'Work permit / renewal 2024', beforeExport }}
      />,
      () => workbook(null),
    );
    await userEvent.click(screen.getByLabelText(/Blank questionnaire/));
    await userEvent.click(screen.getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(beforeExport).not.toHaveBeenCalled();
    expect(sent.filter((s) => s.path.includes('/export')).map((s) => s.path)).toEqual([
      '/v0/applications/app%201/export?format=zip&mode=blank&language=en',
    ]);
    const save = shell.calls.find((c) => c.command === 'save_download')!;
    expect(save.headers['x-filename']).toBe('Work-permit-renewal-2024-blank.zip');
    expect(await screen.findByText('Saved to /home/rep/Downloads/Work-permit-renewal-2024-blank.zip')).toBeInTheDocument();
  });

  test('a failed save shows the shell’s text and offers to try again', async () => {
    shell.on('save_download', () => {
      throw 'too many files with this name';
    });
    renderCase(<ExportDialog open onOpenChange={() => {}} scope={{ kind: 'template', initialTemplateId: 'tr_work_permit' }} />, (s) =>
      s.path === '/v0/templates'
        ? json({ templates: [{ template_id: 'tr_work_permit', display_name: { en: 'Work permit' } }] })
        : workbook('tpl.zip'),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(await screen.findByText(/too many files with this name/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeEnabled();
  });
});
