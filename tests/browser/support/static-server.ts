// Serves the built interface the way the shell's asset scheme does: exact files, every unknown path
// answered with the page, and the page carrying the application's content security policy.
import { createServer, type Server } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';

const repoRoot = resolve(import.meta.dirname, '../../..');

/** The built interface: $QUILLET_WEB_DIST when set, else web/dist of this work tree. */
export function webDist(): string {
  return resolve(process.env.QUILLET_WEB_DIST || join(repoRoot, 'web/dist'));
}

/** The policy of config/app.json, sent with the page exactly as configured. */
export function contentSecurityPolicy(): string {
  const app = JSON.parse(readFileSync(join(repoRoot, 'config/app.json'), 'utf8')) as {
    contentSecurityPolicy: string;
  };
  return app.contentSecurityPolicy;
}

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export interface StaticServer {
  origin: string;
  close: () => Promise<void>;
}

function fileFor(root: string, urlPath: string): string | null {
  let path: string;
  try {
    path = decodeURIComponent(urlPath.split('?')[0] ?? '/');
  } catch {
    return null;
  }
  const candidate = normalize(join(root, path));
  if (!candidate.startsWith(root + '/')) return null;
  return existsSync(candidate) && statSync(candidate).isFile() ? candidate : null;
}

/** Starts the server on a free loopback port; fails when the interface has not been built. */
export async function startStaticServer(root = webDist()): Promise<StaticServer> {
  const page = join(root, 'index.html');
  if (!existsSync(page)) throw new Error(`no built interface at ${root}: run npm run build in web/`);
  const policy = contentSecurityPolicy();
  const server: Server = createServer((request, response) => {
    const file = fileFor(root, request.url ?? '/') ?? page;
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
