import { describe, expect, it } from "vitest";
import { factType, FORMS, formDescription, REPRESENTATIVE_FIELD, TEMPLATES, type Need } from "../src/tovane/catalog.ts";

const refsOf = (needs: Need[], role: string) => new Set(needs.flatMap((n) => (n.kind === "input" && n.role === role ? [n.ref] : [])));

describe("templates", () => {
  it("cover the four programme categories with the work, study, residence, nominee and labour-market cases", () => {
    expect(new Set(TEMPLATES.map((t) => t.program_category))).toEqual(new Set(["TR", "PR", "PNP", "LMIA"]));
    expect(TEMPLATES.map((t) => t.template_id)).toEqual(
      expect.arrayContaining(["tr_work_permit", "tr_study_permit", "pr_economic", "pnp_skilled_worker", "lmia_high_wage"]),
    );
  });

  it.each(TEMPLATES.map((t) => [t.template_id, t] as const))("%s names only roles, fact fields, refs and forms that exist", (_id, tpl) => {
    const roles = new Set(tpl.roles.map((r) => r.role));
    const problems: string[] = [];
    for (const target of tpl.targets) {
      if (!formDescription(target.binding.form_id)) problems.push(`no form ${target.binding.form_id}`);
      if (target.kind === "website" && !target.portal) problems.push(`${target.task_key} has no portal`);
      for (const need of target.needs) {
        if (need.role !== "application" && !roles.has(need.role)) problems.push(`${target.task_key}: role ${need.role}`);
        if (need.kind === "fact") {
          const desc = factType(need.fact_type);
          if (!desc) problems.push(`fact type ${need.fact_type}`);
          for (const key of [...Object.keys(need.fields), ...need.required]) {
            if (desc && !desc.create.some((f) => f.key === key)) problems.push(`${need.fact_type}.${key}`);
          }
          if (need.shown_when && "field" in need.shown_when && !refsOf(target.needs, need.role).has(need.shown_when.field)) {
            problems.push(`${need.fact} shown by unknown ${need.shown_when.field}`);
          }
        } else if (need.kind === "relative") {
          for (const f of need.facts) {
            const desc = factType(f.fact_type);
            for (const key of [...Object.keys(f.fields), ...f.required])
              if (!desc?.create.some((x) => x.key === key)) problems.push(`${need.relative}: ${f.fact_type}.${key}`);
          }
          const kinds = factType("relationship")!.create.find((x) => x.key === "kind")!.enum!;
          for (const k of need.kinds) if (!kinds.includes(k)) problems.push(`${need.relative}: relationship kind ${k}`);
        } else {
          const refs = refsOf(target.needs, need.role);
          // A case question may also depend on the case's representative.
          if (need.role === "application") refs.add(REPRESENTATIVE_FIELD);
          if (need.shown_when && "field" in need.shown_when && !refs.has(need.shown_when.field))
            problems.push(`${need.ref} shown by unknown ${need.shown_when.field}`);
          if (need.domain_by) {
            if (!refs.has(need.domain_by.ref)) problems.push(`${need.ref} domain by unknown ${need.domain_by.ref}`);
            for (const values of Object.values(need.domain_by.cases)) {
              for (const v of values) if (!need.enum?.includes(v)) problems.push(`${need.ref}: ${v} outside its enum`);
            }
          }
          if (need.enum && need.value_names) expect(Object.keys(need.value_names).sort()).toEqual([...need.enum].sort());
          if (need.follows && !roles.has(need.follows)) problems.push(`${need.ref} follows unknown role ${need.follows}`);
          if (need.pattern) expect(() => new RegExp(need.pattern!)).not.toThrow();
        }
      }
    }
    expect(problems).toEqual([]);
  });

  // The interface titles a portal login "{{portal}} account" ("{{portal}} 账号"): a portal's name that
  // already says "account" would read twice.
  it("name each portal without the word account, in both languages", () => {
    const portals = new Map(TEMPLATES.flatMap((t) => t.targets.flatMap((g) => (g.portal ? [[g.portal.site, g.portal.display_name]] : []))));
    const doubled = [...portals].filter(([, name]) => /\baccount\b/i.test(name.en) || /账户|账号|帐户/.test(name.zh));
    expect(doubled).toEqual([]);
  });

  it("give every form unique box paths", () => {
    for (const form of FORMS) {
      const paths = form.fields.map((f) => f.path);
      expect(new Set(paths).size, form.form_id).toBe(paths.length);
      expect(form.fields.length, form.form_id).toBeGreaterThan(0);
    }
  });
});
