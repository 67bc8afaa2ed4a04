// Benchmark (run on demand, never by the tests): the PDF form service's own time to fill a 4-page
// form of 200 fields (text, check boxes, radio groups, drop-downs) from its blank, which is made
// once beforehand. Target: the median at most 50 ms, so that form-generation benchmarks of the
// client measure the client.
// usage: npx tsx bench/form-fill.ts [rounds]   (in stand-ins/services)
import { performance } from "node:perf_hooks";
import { schemaOf } from "../src/morvex/forms.ts";
import { blankPdf, fillPdf } from "../src/morvex/pdf.ts";
import type { FormDescription, FormField } from "../src/tovane/catalog.ts";

const ROUNDS = Number(process.argv[2] ?? 30);
const TARGET_MS = 50;
const FIELDS = 200;
const PAGES = 4;

const fields: FormField[] = Array.from({ length: FIELDS }, (_, i): FormField => {
  const label = { en: `Box ${i + 1}`, zh: `第 ${i + 1} 格` };
  const path = `applicant.box_${i + 1}`;
  switch (i % 10) {
    case 3:
      return { path, label, type: "choice", options: ["yes", "no"] };
    case 6:
      return { path, label, type: "choice", options: ["female", "male", "another"] };
    case 9:
      return { path, label, type: "choice", options: ["single", "married", "common_law", "separated", "divorced", "widowed"] };
    case 5:
      return { path, label, type: "date" };
    default:
      return { path, label, type: "text", max_length: 100 };
  }
});
const description: FormDescription = {
  form_id: "bench-form",
  display_name: { en: "Bench form", zh: "基准表格" },
  revision_id: "bench-form@1",
  schema_version: "1",
  fields,
};
const base = schemaOf(description);
const schema = {
  ...base,
  pages: PAGES,
  fields: base.fields.map((f, i) => ({ ...f, pdf: { ...f.pdf, page: Math.floor((i * PAGES) / FIELDS) } })),
};
const data: Record<string, string> = {};
for (const f of schema.fields) {
  data[f.path] = f.type === "date" ? "2020-02-29" : f.options ? f.options[1]! : `Value of ${f.path}`;
}

await blankPdf(schema);
for (let i = 0; i < 3; i++) await fillPdf(schema, data, false);
const times: number[] = [];
for (let i = 0; i < ROUNDS; i++) {
  const t0 = performance.now();
  await fillPdf(schema, data, false);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)]!;
const p90 = times[Math.floor(times.length * 0.9)]!;
console.log(
  `form fill, ${PAGES} pages, ${FIELDS} fields: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms over ${ROUNDS} rounds (target ${TARGET_MS} ms)`,
);
process.exitCode = median <= TARGET_MS ? 0 : 1;
