#!/usr/bin/env node
// Entry point: loads the TypeScript sources through tsx and starts the services.
import { register } from "tsx/esm/api";

register();
await import("../src/main.ts");
