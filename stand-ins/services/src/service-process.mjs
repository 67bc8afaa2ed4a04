// One service's process: loads the TypeScript sources through tsx, as the services' own entry
// does, and runs the service (service-process.ts).
import { register } from "tsx/esm/api";

register();
await import("./service-process.ts");
