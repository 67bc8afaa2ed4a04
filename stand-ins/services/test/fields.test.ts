import { describe, expect, it } from "vitest";
import { sameValue } from "../src/tovane/fields.ts";

describe("sameValue", () => {
  it.each([
    ["number", "36.50", "36.5", true],
    ["number", "36.50", 36.5, true],
    ["integer", "85", 85, true],
    ["number", "36.5", "36.51", false],
    ["number", "n/a", "N/A", false],
    ["string", "36.50", "36.5", false],
    ["string", " Harbourline ", "Harbourline", true],
    ["string", "", null, true],
    [undefined, undefined, "x", false],
    ["string", { status: "none" }, { status: "none" }, true],
    ["string", { status: "none" }, "none", false],
  ])("%s: %j and %j are the same: %s", (type, a, b, same) => {
    expect(sameValue(type, a, b)).toBe(same);
  });
});
