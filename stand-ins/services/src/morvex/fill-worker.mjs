// A thread of the PDF form service's fills: loads the TypeScript sources through tsx, as the
// services' own entry does, and serves fills.
import { register } from "tsx/esm/api";

register();
await import("./fill-worker.ts");
