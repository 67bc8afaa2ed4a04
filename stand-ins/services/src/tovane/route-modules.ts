// Route modules of the records service beside its own routes (service.ts). A module adds its
// routes to the router; each runs inside the service's token check, transaction and idempotency
// handling like every other route. Add a module here to extend the service.
import type { AppContext } from "../context.ts";
import type { Router } from "../http.ts";
import type { TovaneContext } from "./types.ts";
import { addPortalRoutes } from "../portal.ts";

export type TovaneRoutes = (r: Router<TovaneContext>, app: AppContext) => void;

export const ROUTE_MODULES: TovaneRoutes[] = [addPortalRoutes];
