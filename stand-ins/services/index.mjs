// Plain-Node entry for other suites: `import { startServices } from ".../stand-ins/services/index.mjs"`.
import { register } from "tsx/esm/api";

register();
const services = await import("./src/index.ts");

export const startServices = services.startServices;
export const DEFAULTS = services.DEFAULTS;
