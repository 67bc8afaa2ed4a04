import { describe, expect, it } from "vitest";
import { ApiError, Router, type Reply } from "../src/http.ts";

const named = (name: string) => (): Reply => ({ status: 200, body: name });
const router = new Router()
  .add("GET", "/v0/persons", named("list"))
  .add("GET", "/v0/persons/bundles", named("bundles"))
  .add("GET", "/v0/persons/:id", named("person"))
  .add("DELETE", "/v0/persons/:id", named("delete"))
  .add("GET", "/v0/applications/:id/tasks/:taskId/payload", named("payload"));

const outcome = (method: string, path: string) => {
  try {
    const { handler, params } = router.resolve(method, path);
    return [handler({} as never).body, params];
  } catch (err) {
    return [(err as ApiError).status, (err as ApiError).code];
  }
};

describe("Router", () => {
  it.each([
    ["GET", "/v0/persons", ["list", {}]],
    ["GET", "/v0/persons/", ["list", {}]],
    ["GET", "/v0/persons/bundles", ["bundles", {}]],
    ["GET", "/v0/persons/pers_1", ["person", { id: "pers_1" }]],
    ["GET", "/v0/persons/a%20b", ["person", { id: "a b" }]],
    ["DELETE", "/v0/persons/pers_1", ["delete", { id: "pers_1" }]],
    ["GET", "/v0/applications/app_1/tasks/t-2/payload", ["payload", { id: "app_1", taskId: "t-2" }]],
    ["GET", "/v0/persons/a%2Fb", [404, "not_found"]],
    ["GET", "/v0/persons/pers_1/extra", [404, "not_found"]],
    ["PUT", "/v0/persons/pers_1", [405, "method_not_allowed"]],
    ["BREW", "/v0/persons", [405, "method_not_allowed"]],
    ["GET", "/v1/elsewhere", [404, "not_found"]],
  ])("%s %s", (method, path, expected) => {
    expect(outcome(method, path)).toEqual(expected);
  });
});
