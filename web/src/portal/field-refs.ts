// Turning the fact references of a readback back into the case's fields: a web-payload receipt
// names, for every field id it filled, where the value came from.
export const factRefPattern = /^input:[0-9a-f]{64}$/;

export interface FieldSource {
  kind?: 'task_input' | 'fact' | string;
  participant_id?: string | null;
  /** For facts "{relative role}.{fact}" or the fact alone; for inputs the input ref. */
  ref?: string | null;
  fact_id?: string | null;
  fact_type?: string | null;
  person_id?: string | null;
  employer_id?: string | null;
}

export interface SourcedField {
  fieldId: string;
  source: FieldSource;
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The fact reference of a field key: the key itself when it is one, else "input:" + SHA-256 of it. */
export async function factRefOfKey(key: string): Promise<string> {
  return factRefPattern.test(key) ? key : `input:${await sha256Hex(key)}`;
}

/** The receipt's fields grouped by the fact reference of their key (the field id after its last "/"). */
export async function fieldSourcesByRef(fieldSources: Record<string, unknown> | null | undefined): Promise<Map<string, SourcedField[]>> {
  const byRef = new Map<string, SourcedField[]>();
  const refOfKey = new Map<string, Promise<string>>();
  for (const [fieldId, source] of Object.entries(fieldSources ?? {})) {
    if (!source || typeof source !== 'object' || Array.isArray(source)) continue;
    const key = fieldId.slice(fieldId.lastIndexOf('/') + 1);
    let ref = refOfKey.get(key);
    if (!ref) refOfKey.set(key, (ref = factRefOfKey(key)));
    const reference = await ref;
    byRef.set(reference, [...(byRef.get(reference) ?? []), { fieldId, source: source as FieldSource }]);
  }
  return byRef;
}

interface KeptEntry {
  fact_ref?: unknown;
  different?: unknown;
}

/** The distinct fact references of the portal's kept values whose "different" is `different`. */
export function readbackRefs(readback: { portal_kept?: readonly KeptEntry[] | null } | null | undefined, different: boolean): string[] {
  const refs = new Set<string>();
  for (const entry of readback?.portal_kept ?? []) {
    if (typeof entry?.fact_ref === 'string' && factRefPattern.test(entry.fact_ref) && entry.different === different)
      refs.add(entry.fact_ref);
  }
  return [...refs];
}
