import type { Claims } from "../crypto.ts";
import type { RequestContext } from "../http.ts";

/** A request of the records service after its token was checked. */
export interface TovaneContext extends RequestContext {
  /** The account whose records the request reads and writes. */
  account: string;
  claims: Claims;
}
