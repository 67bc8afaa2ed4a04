// The save core of a case inputs editor: the representative's answers against what the service
// holds, saved by themselves after a pause, one save at a time per participant on a chain that
// every editor of that participant shares, against the highest revision known; a save refused as
// stale reads the newer answers and turns clashing ones into conflicts.
import { conditionFields, evaluateCondition, type Condition } from '../../records';
import { patchInputs } from '../api/case-operations';
import { markRequirementsDirty } from '../../core/data/freshness';
import { failureFromError, type FailureRecord } from '../../core/failures/failure';
import { TovaneError } from '../../core/services/service-requester';
import type { TovaneClient } from '../../core/services/tovane-client';
import { inputsPatch } from '../case-items';
import type { CaseDetail, RequirementEntry } from '../case-types';

export interface Answer {
  value: string;
  none: boolean;
}

export const EMPTY_ANSWER: Answer = Object.freeze({ value: '', none: false });
export const answersEqual = (a: Answer | undefined, b: Answer | undefined) =>
  (a?.value ?? '') === (b?.value ?? '') && !!a?.none === !!b?.none;
const asText = (v: unknown) => (v === null || v === undefined ? '' : typeof v === 'string' ? v.trim() : String(v));

/** What the service holds for a requirement, as an answer. */
export function answerFromRequirement(entry: Pick<RequirementEntry, 'status' | 'value'>): Answer {
  if (entry.status === 'known' || (entry.status === 'invalid' && entry.value !== null && entry.value !== undefined && entry.value !== ''))
    return { value: asText(entry.value), none: false };
  return { value: '', none: entry.status === 'known_none' };
}

/** A stored value of the case's inputs document, as an answer. */
export function answerFromDocument(value: unknown): Answer {
  if (value && typeof value === 'object' && (value as { status?: unknown }).status === 'none') return { value: '', none: true };
  return { value: asText(value), none: false };
}

/** Typed fields wait longer before they save. */
export const TYPED_DELAY_MS = 3000;
export const CHOICE_DELAY_MS = 800;
const TYPED_KINDS = new Set(['text', 'email', 'number', 'date', 'textarea', 'password']);

export type SavePhase =
  { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed'; message: string; failure: FailureRecord };

export interface InputField {
  ref: string;
  entry: RequirementEntry;
  /** The kind of control: text, number, date, textarea, select … */
  kind: string;
}

// ---- the save chain shared by every editor of a participant ----------------------------------

interface Chain {
  chain: Promise<unknown>;
  revision: number;
}
const chains = new WeakMap<TovaneClient, Map<string, Chain>>();

export function saveChain(client: TovaneClient, applicationId: string, participantId: string): Chain {
  let perClient = chains.get(client);
  if (!perClient) chains.set(client, (perClient = new Map()));
  const key = `${applicationId}\n${participantId}`;
  let chain = perClient.get(key);
  if (!chain) perClient.set(key, (chain = { chain: Promise.resolve(), revision: 0 }));
  return chain;
}

// ---- the sync engine -------------------------------------------------------------------------

export interface InputsSyncOptions {
  client: TovaneClient;
  applicationId: string;
  participantId: string;
  revision: number;
  isLocked: () => boolean;
  /** Refreshes the case and its requirements after a save (settled either way). */
  refresh: () => void;
  describe: (error: unknown) => string;
}

export interface DraftReport {
  dirtyRefs: string[];
  invalidRefs: string[];
  saving: boolean;
  failed: boolean;
  locallyActivatedEmptyRefs: string[];
}

export class InputsSync {
  readonly local = new Map<string, Answer>();
  readonly held = new Map<string, Answer>();
  readonly inFlight = new Map<string, Answer>();
  readonly conflicts = new Map<string, Answer>();
  private readonly badEntries = new Set<string>();
  fields: InputField[] = [];
  knownRevision: number;
  dirty = false;
  phase: SavePhase = { kind: 'idle' };
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly options: InputsSyncOptions) {
    this.knownRevision = options.revision;
    const chain = saveChain(options.client, options.applicationId, options.participantId);
    chain.revision = Math.max(chain.revision, options.revision);
  }

  // Listeners: of the whole editor (conflicts, phase, fields), of one answer, and of the draft state.
  // A keystroke notifies only its own answer and the draft state, so that one field redraws.
  private refListeners = new Map<string, Set<() => void>>();
  private refVersions = new Map<string, number>();
  private draftListeners = new Set<() => void>();
  private changes = 0;
  private valuesCache: { at: number; values: Record<string, unknown> } | null = null;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getVersion = () => this.version;
  subscribeRef = (ref: string, listener: () => void) => {
    let set = this.refListeners.get(ref);
    if (!set) this.refListeners.set(ref, (set = new Set()));
    set.add(listener);
    return () => void set.delete(listener);
  };
  /** Changes with the answer of that ref and with every change of the whole editor. */
  refVersion = (ref: string) => `${this.version}:${this.refVersions.get(ref) ?? 0}`;
  subscribeDraft = (listener: () => void) => {
    this.draftListeners.add(listener);
    return () => void this.draftListeners.delete(listener);
  };
  private emit() {
    this.version++;
    this.changes++;
    for (const l of [...this.listeners]) l();
    for (const set of this.refListeners.values()) for (const l of [...set]) l();
    for (const l of [...this.draftListeners]) l();
  }
  private emitRef(ref: string) {
    this.changes++;
    this.refVersions.set(ref, (this.refVersions.get(ref) ?? 0) + 1);
    for (const l of [...(this.refListeners.get(ref) ?? [])]) l();
    for (const l of [...this.draftListeners]) l();
  }

  answer(ref: string): Answer {
    return this.local.get(ref) ?? this.held.get(ref) ?? EMPTY_ANSWER;
  }

  private values(): Record<string, unknown> {
    if (this.valuesCache?.at === this.changes) return this.valuesCache.values;
    const values: Record<string, unknown> = {};
    for (const f of this.fields) {
      const a = this.answer(f.ref);
      values[f.ref] = a.none ? null : a.value;
    }
    this.valuesCache = { at: this.changes, values };
    return values;
  }

  /** Active: no show condition judged on this page, or one that holds now. */
  isActive(field: InputField): boolean {
    const when = field.entry.shown_when as Condition | null | undefined;
    const onPage = when ? conditionFields(when).every((k) => this.fields.some((f) => f.ref === k)) : false;
    if (!when || !onPage) return field.entry.status !== 'inactive';
    return evaluateCondition(when, this.values());
  }

  /** A value the service would refuse: never sent, keeps the editor dirty. */
  isInvalid(field: InputField): boolean {
    const a = this.answer(field.ref);
    if (a.none || !this.isActive(field)) return false;
    if (this.badEntries.has(field.ref)) return true;
    if (a.value === '') return false;
    return fieldProblem(field, a.value) !== null;
  }

  /** The requirements (or a newer document) name what the service holds; local edits are kept. */
  takeIn(incoming: ReadonlyMap<string, Answer>) {
    let changed = false;
    for (const [ref, a] of incoming) {
      const held = this.held.get(ref);
      const local = this.local.get(ref);
      if (!held || local === undefined || answersEqual(local, held)) {
        if (!answersEqual(local, a)) changed = true;
        this.local.set(ref, a);
      } else if (this.conflicts.has(ref) || !answersEqual(a, held)) {
        if (!answersEqual(local, a) && !answersEqual(this.inFlight.get(ref), a) && !answersEqual(this.conflicts.get(ref), a)) {
          this.conflicts.set(ref, a);
          changed = true;
        }
      }
      if (!answersEqual(held, a)) changed = true;
      this.held.set(ref, a);
    }
    if (changed) this.emit();
  }

  setFields(fields: InputField[]) {
    this.fields = fields;
    this.emit();
    this.takeIn(new Map(fields.map((f) => [f.ref, answerFromRequirement(f.entry)])));
  }

  /** A newer inputs document (its revision grew past the known one). */
  takeInDocument(revision: number, values: Record<string, unknown>) {
    if (revision <= this.knownRevision) return;
    this.knownRevision = revision;
    const chain = saveChain(this.options.client, this.options.applicationId, this.options.participantId);
    chain.revision = Math.max(chain.revision, revision);
    const refs = new Set(this.fields.map((f) => f.ref));
    this.takeIn(
      new Map(
        Object.entries(values)
          .filter(([ref]) => refs.has(ref))
          .map(([ref, v]) => [ref, answerFromDocument(v)]),
      ),
    );
  }

  /** Whether an entry that never became an answer (a date that is no day) sits in the field. */
  isBadEntry(ref: string): boolean {
    return this.badEntries.has(ref);
  }

  /** A control reports an entry it cannot turn into an answer: it keeps the editor dirty until mended. */
  setBadEntry(ref: string, bad: boolean) {
    if (bad === this.badEntries.has(ref)) return;
    if (bad) {
      this.badEntries.add(ref);
      this.dirty = true;
    } else this.badEntries.delete(ref);
    this.emit();
  }

  /** A change of one answer by the representative: marks dirty and (re)starts the pause. */
  change(ref: string, answer: Answer, options: { saveNow?: boolean } = {}) {
    const before = this.answer(ref);
    this.local.set(ref, answer);
    if (answersEqual(answer, this.held.get(ref)) && !this.conflicts.has(ref) && answersEqual(before, answer)) {
      this.emitRef(ref);
      return;
    }
    this.dirty = true;
    if (this.phase.kind === 'saved') {
      this.phase = { kind: 'idle' };
      this.emit();
    } else this.emitRef(ref);
    if (options.saveNow) {
      void this.flush();
      return;
    }
    const kind = this.fields.find((f) => f.ref === ref)?.kind ?? 'text';
    this.schedule(TYPED_KINDS.has(kind) ? TYPED_DELAY_MS : CHOICE_DELAY_MS);
  }

  /** Keeps mine or takes theirs for a conflicting answer; saves once none remains. */
  resolve(ref: string, keep: 'mine' | 'theirs') {
    const theirs = this.conflicts.get(ref);
    if (!theirs) return;
    if (keep === 'theirs') this.local.set(ref, theirs);
    this.conflicts.delete(ref);
    this.dirty = true;
    this.emit();
    if (this.conflicts.size === 0) void this.flush();
  }

  private schedule(ms: number) {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, ms);
  }
  cancel() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private reportCache: { at: string; text: string } | null = null;
  /** The draft report as text, computed once per change (stable for React's external stores). */
  reportText(): string {
    const at = `${this.changes}:${this.version}:${this.phase.kind}:${this.conflicts.size}`;
    if (this.reportCache?.at !== at) this.reportCache = { at, text: JSON.stringify(this.report()) };
    return this.reportCache.text;
  }

  report(): DraftReport {
    const active = this.fields.filter((f) => this.isActive(f));
    return {
      dirtyRefs: active.filter((f) => !answersEqual(this.answer(f.ref), this.held.get(f.ref))).map((f) => f.ref),
      invalidRefs: active.filter((f) => this.isInvalid(f)).map((f) => f.ref),
      saving: this.phase.kind === 'saving',
      failed: this.phase.kind === 'failed' || this.conflicts.size > 0,
      locallyActivatedEmptyRefs: this.fields
        .filter((f) => f.entry.status === 'inactive' && !f.entry.optional && f.entry.shown_when && this.isActive(f))
        .filter((f) => {
          const a = this.answer(f.ref);
          return a.value === '' && !a.none;
        })
        .map((f) => f.ref),
    };
  }

  /** Saves what is unsaved, after every earlier save of this participant; true when all is saved. */
  flush = (): Promise<boolean> => {
    const chain = saveChain(this.options.client, this.options.applicationId, this.options.participantId);
    const run = chain.chain.then(() => this.save(chain));
    chain.chain = run.catch(() => undefined);
    return run;
  };

  private async save(chain: Chain): Promise<boolean> {
    this.cancel();
    if (this.options.isLocked()) return !this.dirty;
    const answers = [];
    const sent = new Map<string, Answer>();
    let stillDirty = this.conflicts.size > 0;
    for (const f of this.fields) {
      const held = this.held.get(f.ref) ?? answerFromRequirement(f.entry);
      const local = this.answer(f.ref);
      const active = this.isActive(f);
      const invalid = this.isInvalid(f);
      if (invalid) stillDirty = true;
      if (this.conflicts.has(f.ref) || (invalid && !local.none)) continue;
      if (!active && !held.value && !held.none) continue;
      const answer = active ? local : held;
      sent.set(f.ref, answer);
      answers.push({
        ref: f.ref,
        requirement: held.none ? { status: 'known_none' } : held.value ? { status: 'known', value: held.value } : { status: 'unset' },
        value: answer.none ? '' : answer.value,
        none: answer.none,
      });
    }
    const patch = inputsPatch(answers);
    const changed = [...Object.keys(patch.set), ...patch.unset];
    if (changed.length === 0) {
      this.dirty = stillDirty;
      if (this.phase.kind === 'failed') this.phase = { kind: 'idle' };
      this.emit();
      return !stillDirty;
    }
    this.phase = { kind: 'saving' };
    for (const ref of changed) this.inFlight.set(ref, sent.get(ref)!);
    const expected = Math.max(this.knownRevision, chain.revision);
    markRequirementsDirty(this.options.applicationId);
    this.emit();
    try {
      const reply = (await patchInputs(this.options.client, this.options.applicationId, {
        participant_id: this.options.participantId,
        expected_revision: expected,
        set: patch.set,
        unset: patch.unset,
      })) as { revision?: number } | null;
      if (typeof reply?.revision === 'number') {
        this.knownRevision = Math.max(this.knownRevision, reply.revision);
        chain.revision = Math.max(chain.revision, reply.revision);
      }
      for (const ref of changed) this.held.set(ref, this.inFlight.get(ref)!);
      this.dirty = stillDirty || this.fields.some((f) => !answersEqual(this.answer(f.ref), this.held.get(f.ref)));
      this.phase = { kind: 'saved' };
      return !stillDirty;
    } catch (error) {
      this.phase = { kind: 'failed', message: this.options.describe(error), failure: failureFromError(error, 'save') };
      if (error instanceof TovaneError && error.code === 'stale_revision') await this.mergeNewer(chain);
      return false;
    } finally {
      this.inFlight.clear();
      markRequirementsDirty(this.options.applicationId);
      this.options.refresh();
      this.emit();
    }
  }

  private async mergeNewer(chain: Chain) {
    try {
      const detail = await this.options.client.get<CaseDetail>(`/v0/applications/${encodeURIComponent(this.options.applicationId)}`);
      const doc = detail?.inputs?.find((i) => i.participant_id === this.options.participantId);
      if (doc && doc.revision > this.knownRevision) {
        chain.revision = Math.max(chain.revision, doc.revision);
        this.takeInDocument(doc.revision, doc.values);
      }
    } catch {
      // The failure already shows; the next save tries again.
    }
  }
}

/** Why a typed value would be refused, or null. */
export function fieldProblem(field: InputField, value: string): string | null {
  const e = field.entry as RequirementEntry & {
    pattern?: string | null;
    max_length?: number | null;
    minimum?: number | null;
    maximum?: number | null;
  };
  if (typeof e.max_length === 'number' && e.max_length > 0 && [...value].length > e.max_length) return 'invalid_length';
  if (field.kind === 'number') {
    const n = Number(value);
    if (!Number.isFinite(n)) return 'invalid_format';
    if (typeof e.minimum === 'number' && n < e.minimum) return 'invalid_range';
    if (typeof e.maximum === 'number' && n > e.maximum) return 'invalid_range';
  }
  if (field.kind === 'date' && !/^\d{4}-\d{2}-\d{2}$/.test(value)) return 'date';
  if (e.pattern) {
    try {
      if (!new RegExp(`^(?:${e.pattern})$`, 'u').test(value)) return 'invalid_pattern';
    } catch {
      // A pattern that does not compile checks nothing.
    }
  }
  return null;
}
