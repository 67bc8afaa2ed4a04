// The check of a bearer token that every service makes: signed by the account service, not
// expired, meant for the service, and for a platform token, of a session still open.
import { bearerToken, type AppContext } from "./context.ts";
import { verifyToken, type Claims } from "./crypto.ts";
import { ApiError, type RequestContext } from "./http.ts";

/** Whether a session (a family of refresh tokens) has ended or never was. */
export function familyRevoked(app: AppContext, familyId: unknown): boolean {
  if (typeof familyId !== "string") return true;
  const row = app.db.prepare("SELECT revoked_at FROM token_families WHERE id = ?").get(familyId) as
    { revoked_at: number | null } | undefined;
  return !row || row.revoked_at !== null;
}

/** The claims of a valid token of `audience`; 401 otherwise. Platform tokens also die with their session. */
export function requireToken(app: AppContext, ctx: RequestContext, audience: string): Claims {
  const token = bearerToken(ctx);
  if (!token) throw new ApiError(401, "invalid_token", "A bearer token is required.");
  const check = verifyToken(app.keys.tokenSecret, token, Math.floor(ctx.now / 1000));
  if (!check.ok) {
    throw new ApiError(401, "invalid_token", check.reason === "expired" ? "The token has expired." : "The token is not valid.");
  }
  if (check.claims.aud !== audience) throw new ApiError(401, "invalid_token", `The token is not meant for ${audience}.`);
  if (audience === "platform" && familyRevoked(app, check.claims.sid)) {
    throw new ApiError(401, "invalid_token", "The session has ended.");
  }
  return check.claims;
}
