// One fill thread: fills forms from the messages of the pool, one after the other, and answers
// each with the PDF's bytes or the failure's text.
import { parentPort } from "node:worker_threads";
import type { FormSchema } from "./forms.ts";
import { fillPdf } from "./pdf.ts";

export interface FillRequest {
  id: number;
  schema: FormSchema;
  data: Record<string, unknown>;
  flatten: boolean;
}

export type FillAnswer = { id: number; bytes: Uint8Array } | { id: number; error: string };

parentPort?.on("message", (request: FillRequest) => {
  fillPdf(request.schema, request.data, request.flatten).then(
    (bytes) => parentPort!.postMessage({ id: request.id, bytes } satisfies FillAnswer),
    (err: unknown) =>
      parentPort!.postMessage({ id: request.id, error: err instanceof Error ? err.message : String(err) } satisfies FillAnswer),
  );
});
