// Keys kept in the data folder, signed tokens, password hashes and the sealing of stored
// portal passwords.
import { createCipheriv, createDecipheriv, createHash, createHmac, randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import { mkdirSync, openSync, readFileSync, writeSync, closeSync, chmodSync } from "node:fs";
import { join } from "node:path";

export interface Keys {
  /** HMAC-SHA256 key of every token the services sign. */
  tokenSecret: Buffer;
  /** AES-256-GCM key of stored portal passwords. */
  credentialKey: Buffer;
}

/** Reads the two keys from `<dataDir>/keys`, creating each (32 random bytes, mode 0600) on first start. */
export function loadKeys(dataDir: string): Keys {
  const dir = join(dataDir, "keys");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  chmodSync(dir, 0o700);
  return {
    tokenSecret: loadOrCreateKey(join(dir, "token-signing.key")),
    credentialKey: loadOrCreateKey(join(dir, "credential-sealing.key")),
  };
}

function loadOrCreateKey(path: string): Buffer {
  try {
    const fd = openSync(path, "wx", 0o600);
    try {
      writeSync(fd, randomBytes(32).toString("hex") + "\n");
    } finally {
      closeSync(fd);
    }
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== "EEXIST") throw err;
  }
  const key = Buffer.from(readFileSync(path, "utf8").trim(), "hex");
  if (key.length !== 32) throw new Error(`key file is damaged: ${path}`);
  return key;
}

const b64url = (buf: Buffer | string) => Buffer.from(buf).toString("base64url");

export type Claims = Record<string, unknown> & { exp: number; iat: number; aud: string; sub: string };

/** A compact token: base64url(header) "." base64url(claims) "." base64url(HMAC-SHA256). */
export function signToken(secret: Buffer, claims: Claims): string {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(claims));
  const mac = createHmac("sha256", secret).update(`${head}.${body}`).digest();
  return `${head}.${body}.${b64url(mac)}`;
}

export type TokenCheck = { ok: true; claims: Claims } | { ok: false; reason: "malformed" | "signature" | "expired" };

/** Checks signature and expiry (`nowSeconds` >= exp is expired). The audience is the caller's to check. */
export function verifyToken(secret: Buffer, token: string, nowSeconds: number): TokenCheck {
  const parts = token.split(".");
  if (parts.length !== 3 || parts.some((p) => !/^[A-Za-z0-9_-]+$/.test(p))) return { ok: false, reason: "malformed" };
  const [head, body, mac] = parts as [string, string, string];
  const want = createHmac("sha256", secret).update(`${head}.${body}`).digest();
  const got = Buffer.from(mac, "base64url");
  if (got.length !== want.length || !timingSafeEqual(got, want)) return { ok: false, reason: "signature" };
  let claims: unknown;
  try {
    const header = JSON.parse(Buffer.from(head, "base64url").toString("utf8"));
    if (header?.alg !== "HS256") return { ok: false, reason: "malformed" };
    claims = JSON.parse(Buffer.from(body, "base64url").toString("utf8"));
  } catch {
    return { ok: false, reason: "malformed" };
  }
  if (!claims || typeof claims !== "object") return { ok: false, reason: "malformed" };
  const c = claims as Claims;
  if (typeof c.exp !== "number" || typeof c.aud !== "string" || typeof c.sub !== "string") {
    return { ok: false, reason: "malformed" };
  }
  if (nowSeconds >= c.exp) return { ok: false, reason: "expired" };
  return { ok: true, claims: c };
}

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };

/** "scrypt$N$r$p$salt$hash" with a fresh 16-byte salt. */
export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  const hash = scryptSync(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p });
  return ["scrypt", SCRYPT.N, SCRYPT.r, SCRYPT.p, salt.toString("base64"), hash.toString("base64")].join("$");
}

export function verifyPassword(password: string, stored: string): boolean {
  const [scheme, n, r, p, salt, hash] = stored.split("$");
  if (scheme !== "scrypt" || !salt || !hash) return false;
  const want = Buffer.from(hash, "base64");
  const got = scryptSync(password, Buffer.from(salt, "base64"), want.length, {
    N: Number(n),
    r: Number(r),
    p: Number(p),
  });
  return got.length === want.length && timingSafeEqual(got, want);
}

/** AES-256-GCM; the result is "v1." + base64(nonce | tag | ciphertext). `context` is bound as associated data. */
export function seal(key: Buffer, plaintext: string, context: string): string {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  cipher.setAAD(Buffer.from(context, "utf8"));
  const ct = Buffer.concat([cipher.update(plaintext, "utf8"), cipher.final()]);
  return "v1." + Buffer.concat([nonce, cipher.getAuthTag(), ct]).toString("base64");
}

export function unseal(key: Buffer, sealed: string, context: string): string {
  if (!sealed.startsWith("v1.")) throw new Error("unknown sealing version");
  const raw = Buffer.from(sealed.slice(3), "base64");
  const decipher = createDecipheriv("aes-256-gcm", key, raw.subarray(0, 12));
  decipher.setAAD(Buffer.from(context, "utf8"));
  decipher.setAuthTag(raw.subarray(12, 28));
  return Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]).toString("utf8");
}

export function sha256Hex(data: Buffer | string): string {
  return createHash("sha256").update(data).digest("hex");
}

export function randomId(prefix: string, bytes = 8): string {
  return `${prefix}_${randomBytes(bytes).toString("hex")}`;
}

export function randomToken(bytes = 32): string {
  return randomBytes(bytes).toString("base64url");
}
