// The stored rows of a case and its participants, and their reading by id.
import type { AppContext } from "../context.ts";
import { ApiError } from "../http.ts";

export interface ApplicationRow {
  id: string;
  account_id: string;
  template_id: string;
  name: string | null;
  status: string;
  revision: number;
  representative_id: string | null;
  portal_login: string;
  representation_revision: number;
  created_at: number;
  updated_at: number;
}

export interface ParticipantRow {
  id: string;
  application_id: string;
  role: string;
  ordinal: number;
  person_id: string | null;
  employer_id: string | null;
}

/** A stored choice of a slot. */
export interface SelectionRow {
  participant_id: string;
  slot: string;
  ordinal: number;
  fact_type: string | null;
  fact_id: string | null;
  explicit_none: number;
  revision: number;
}

export function getApplication(app: AppContext, account: string, id: string): ApplicationRow {
  const row = app.db.prepare("SELECT * FROM applications WHERE account_id = ? AND id = ?").get(account, id) as ApplicationRow | undefined;
  if (!row) throw new ApiError(404, "not_found", "The case was not found.");
  return row;
}

export function participantsOf(app: AppContext, applicationId: string): ParticipantRow[] {
  return app.db.prepare("SELECT * FROM participants WHERE application_id = ?").all(applicationId) as ParticipantRow[];
}
