import { describe, expect, it } from 'vitest';
import { i18nInstance } from '../i18n/i18n';
import type { PortalView, Readback } from './portal-status';
import {
  allowsNewFill,
  portalFailureNextKey,
  portalFailureText,
  portalStatusText,
  readbackSummaryText,
  retryHelps,
  type TextContext,
} from './portal-texts';

const en = i18nInstance.getFixedT('en');
const zh = i18nInstance.getFixedT('zh');
const portalInfo = {
  site: 'gov_portal',
  failure_forms: { imm5257: { en: 'IMM 5257 ', zh: '' }, family: { en: 'Family details', zh: '家庭资料' } },
};
const ctxEn: TextContext = { t: en, language: 'en', portal: 'Gov account', portalInfo };
const ctxZh: TextContext = { t: zh, language: 'zh', portal: '政府账户', portalInfo };

const failed = (fields: Partial<PortalView>): PortalView => ({
  state: 'failed',
  reason: 'fill_failed',
  stage: 'portal',
  code: null,
  form: null,
  support_ref: null,
  create: false,
  trace: null,
  ...fields,
});
const readback = (written: number, compared: number, status = 'matched'): Readback => ({
  status,
  written,
  compared,
  mismatches: 0,
  kept_refs: [],
  left_refs: [],
});

describe('status line per state', () => {
  it.each<[string, PortalView, string, string]>([
    ['starting', { state: 'starting' }, 'Starting…', '正在启动…'],
    [
      'creating',
      { state: 'creating' },
      'Creating the application on Gov account; the fill follows. Keep Quillet open…',
      '正在 政府账户 上创建申请，随后接着填写，请保持 Quillet 打开…',
    ],
    ['filling', { state: 'filling' }, 'Filling the portal. Keep Quillet open…', '正在填门户，请保持 Quillet 打开…'],
    ['reconnecting', { state: 'reconnecting' }, 'Connection dropped; restarting…', '网络断了，正在自动重来…'],
    [
      'needs_facts, one',
      { state: 'needs_facts', count: 1, labels: ['Passport'] },
      "The portal needs 1 detail this case doesn't have, so it can't be filled now.",
      '门户要 1 项本案没有的资料，现在填不了。',
    ],
    [
      'needs_facts, several',
      { state: 'needs_facts', count: 3, labels: [] },
      "The portal needs 3 details this case doesn't have, so it can't be filled now.",
      '门户要 3 项本案没有的资料，现在填不了。',
    ],
    [
      'mismatch, several',
      { state: 'mismatch', readback: { ...readback(5, 5, 'mismatch'), mismatches: 2 }, mismatch_refs: [] },
      'Filled up to submission, but 2 items were not saved right. Sign in to the portal and correct them.',
      '已填到提交前，但有 2 项门户没存对。请登录门户改正。',
    ],
    [
      'create_unconfirmed without a time',
      { state: 'create_unconfirmed', issued_at: null },
      'The application was created on Gov account, but its case number did not reach this case. Find it on the portal, enter its case number in this case and press Fill portal. Press Create again only if it is not there.',
      '申请已在 政府账户 上创建，但案件号没能存进本案。请到门户上找到它，把案件号填进本案，再按“填门户”。只有门户上确实没有时，才按“重新创建”。',
    ],
    ['needs_login speaks through its prompt', { state: 'needs_login', reason: 'missing' }, '', ''],
    ['needs_code speaks through its prompt', { state: 'needs_code', phase: 'passcode' }, '', ''],
    ['cancelled', { state: 'cancelled' }, '', ''],
  ])('%s', (_name, view, english, chinese) => {
    expect(portalStatusText(ctxEn, view)).toBe(english);
    expect(portalStatusText(ctxZh, view)).toBe(chinese);
  });

  it('names the time of an earlier creation', () => {
    const text = portalStatusText(ctxEn, { state: 'create_unconfirmed', issued_at: '2026-03-04T18:30:00Z' });
    expect(text).toMatch(/^An earlier try \(.+\) may already have created this application on Gov account\./);
    expect(text).not.toContain('2026-03-04T');
  });
});

describe('readback summary', () => {
  it.each<[string, 'review' | 'done', Readback | null, string]>([
    [
      'review without readback',
      'review',
      null,
      'Filled up to submission; the browser shows the review page. Look it over, then press Done.',
    ],
    ['done without readback', 'done', null, 'Filled up to submission.'],
    [
      'unavailable',
      'review',
      readback(4, 4, 'unavailable'),
      'Filled up to submission, but not checked. Look over the review page in the browser, then press Done.',
    ],
    ['nothing compared', 'done', readback(4, 0), 'Filled up to submission, but not checked. Look it over in the portal.'],
    [
      'partial review',
      'review',
      readback(10, 7),
      'Filled up to submission. 7 items checked and right; 3 more could not be checked. Look over the review page in the browser, then press Done.',
    ],
    ['partial done', 'done', readback(2, 1), 'Filled up to submission. 1 item checked and right; look over the other 1 in the portal.'],
    [
      'matched review',
      'review',
      readback(7, 7),
      'Filled up to submission; 7 items checked, all saved right. Look over the review page in the browser, then press Done.',
    ],
    ['matched done, one', 'done', readback(1, 1), 'Filled up to submission. 1 item checked; all right.'],
  ])('%s', (_name, state, rb, text) => {
    expect(readbackSummaryText(en, state, rb)).toBe(text);
  });

  it('reads in Chinese', () => {
    expect(readbackSummaryText(zh, 'review', readback(10, 7))).toBe(
      '已填到提交前。核对了 7 项，全部正确；另有 3 项没能核对。请在浏览器的核对页看一遍，再点「完成」。',
    );
  });
});

describe('failure text, next step and retry', () => {
  it.each<[string, Partial<PortalView>, string, string | null, boolean]>([
    [
      'step_failed at a listed IMM form',
      { code: 'step_failed', form: 'imm5257' },
      'The fill stopped on form IMM 5257: a page could not be completed.',
      'Open that page in the portal and check it, then press Try again. What was already saved stays saved.',
      false,
    ],
    [
      'step_failed at a named form',
      { code: 'step_failed', form: 'family' },
      'The fill stopped on Family details: a page could not be completed.',
      'Open that page in the portal and check it, then press Try again. What was already saved stays saved.',
      false,
    ],
    [
      'step_failed at a form that is not listed',
      { code: 'step_failed', form: 'unknown' },
      'The fill stopped: a page could not be completed.',
      'Open that page in the portal and check it, then press Try again. What was already saved stays saved.',
      false,
    ],
    [
      'case_not_found at the login: no place',
      { code: 'case_not_found', form: 'login' },
      'The Gov account account has no matching application, so nothing was filled in the portal.',
      'In Gov account, check that the application exists and is active (and if a case number is entered here, check that it matches), then press Try again.',
      false,
    ],
    [
      'portal_error at the dashboard gets the place',
      { code: 'portal_error', form: 'dashboard' },
      "Gov account showed a technical error of its own. It stopped on the portal's list of applications.",
      'Wait about 10 minutes, then press Try again. What was already saved stays saved.',
      true,
    ],
    [
      'wait_ended with wait_expired',
      { reason: 'wait_ended', code: 'wait_expired' },
      'The fill waited too long for you and stopped.',
      'Press Try again to start over; what the portal saved is kept.',
      true,
    ],
    [
      'a code of another reason is not a runtime code',
      { reason: 'service', code: 'portal_error' },
      "Quillet's service did not accept the request, so nothing was filled in the portal.",
      'Wait a minute, then press Try again.',
      true,
    ],
    [
      'create gap',
      { create: true, code: 'program_gap' },
      "Zirvan has not yet walked the portal's steps for creating this kind of application, so it did not create it. Create the application on the IRCC PR portal first, then enter its case number in this case; Quillet will continue with the filling.",
      null,
      false,
    ],
    [
      'program_gap while filling',
      { code: 'program_gap', form: 'family' },
      'Quillet cannot fill this combination of answers in the portal yet. Nothing was filled.',
      'Please contact support. Pressing Try again with the same answers will stop in the same place.',
      false,
    ],
    [
      'not_open',
      { reason: 'not_open', stage: 'before' },
      "This case type can't be filled in the portal automatically yet. Fill it by hand.",
      null,
      true,
    ],
    ['executor_missing', { reason: 'executor_missing', stage: 'before' }, 'Update Quillet first.', null, true],
    ['not_ready', { reason: 'not_ready', stage: 'before' }, 'Details changed. Press Try again to recheck.', null, true],
    [
      'network',
      { reason: 'network', stage: 'before' },
      'Quillet could not get an answer from its service, so nothing was filled in the portal.',
      'Check the internet connection, then press Try again.',
      true,
    ],
    [
      'lost before',
      { reason: 'lost', stage: 'before' },
      "Quillet's portal helper could not be started, so nothing was filled in the portal.",
      'Press Try again.',
      true,
    ],
    [
      'lost while filling',
      { reason: 'lost', stage: 'portal' },
      "Quillet's portal helper stopped unexpectedly twice in a row while filling. What the portal had saved is kept.",
      'Press Try again.',
      true,
    ],
    [
      'fill_failed after the code',
      { reason: 'fill_failed', stage: 'after_code' },
      'The fill stopped partway, after the emailed code was entered, and what the portal saved is kept. The portal helper only says it could not finish, not which page or why.',
      'Check in the portal that this application exists there and that the case number entered here is the number at the end of its address. Pressing Try again with nothing changed will most likely stop in the same place.',
      false,
    ],
    [
      'wait_ended without a code',
      { reason: 'wait_ended', stage: 'portal' },
      'The fill ended while it waited for you: the portal window was closed or the wait ran out. What the portal saved is kept.',
      'Press Try again to start over; what the portal saved is kept.',
      true,
    ],
    [
      'internal',
      { reason: 'internal' },
      "Quillet's portal helper gave an answer Quillet could not use, so the fill was stopped. What the portal saved is kept.",
      'Press Try again.',
      true,
    ],
  ])('%s', (_name, fields, text, next, retry) => {
    const view = failed(fields);
    expect(portalFailureText(ctxEn, view)).toBe(text);
    expect(portalStatusText(ctxEn, view)).toBe(text);
    const key = portalFailureNextKey(view);
    expect(key ? en(key, { portal: 'Gov account' }) : null).toBe(next);
    expect(retryHelps(view)).toBe(retry);
  });

  it('reads codes, reasons and places in Chinese', () => {
    expect(portalFailureText(ctxZh, failed({ code: 'step_failed', form: 'family' }))).toBe('填写停在家庭资料：这一页没能继续。');
    expect(portalFailureText(ctxZh, failed({ code: 'site_slow', form: 'case' }))).toBe('政府账户响应太慢。 它停在这份申请的主页。');
    expect(portalFailureText(ctxZh, failed({ reason: 'network', stage: 'before' }))).toBe('Quillet 没能从服务得到答复，门户里什么都没填。');
    expect(zh(portalFailureNextKey(failed({ code: 'login_locked' }))!)).toBe('请等到锁定解除，在那之前不要再试。');
  });

  it('a listed form without a name in the language falls back to English', () => {
    expect(portalFailureText(ctxZh, failed({ code: 'step_failed', form: 'imm5257' }))).toBe('填写停在表 IMM 5257：这一页没能继续。');
  });

  it.each<[string, PortalView, boolean]>([
    ['done', { state: 'done' }, false],
    ['mismatch', { state: 'mismatch' }, false],
    ['not_open', failed({ reason: 'not_open' }), false],
    ['executor_incompatible', failed({ reason: 'executor_incompatible' }), false],
    ['create gap', failed({ create: true, code: 'program_gap' }), false],
    ['program_gap while filling', failed({ code: 'program_gap' }), true],
    ['network', failed({ reason: 'network' }), true],
    ['cancelled', { state: 'cancelled' }, true],
  ])('a new fill after %s: %s', (_name, view, allowed) => {
    expect(allowsNewFill(view)).toBe(allowed);
  });
});
