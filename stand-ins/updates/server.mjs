#!/usr/bin/env node
// Stand-in for the update server of the local edition: serves the manifest on
// /<target>/<arch>/latest.json and update archives signed with the build's minisign key, on
// loopback only. Variants for tests change what the manifest and the archive say; request counts
// and the variant switch live under /__stand-in/.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');

export const VARIANTS = [
  'newer', // the next patch version, signed: offered and installed
  'equal', // the running version: not offered
  'older', // the previous patch version: not offered
  'prerelease', // a pre-release of the running version, which ranks below it: not offered
  'missing', // a newer version whose archive answers 404
  'flipped', // a newer version whose archive has one byte changed after signing
  'other-key', // a newer version signed with a key the program does not trust
  'tampered-comment', // a newer version whose trusted comment was changed after signing
  'slow', // a newer version whose archive arrives slowly
];

function parseArgs(argv) {
  const out = { port: 48704, host: '127.0.0.1', variant: 'newer', slowMs: 400 };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value for ${name}`);
      return argv[++i];
    };
    if (name === '--port') out.port = Number(value());
    else if (name === '--key') out.key = value();
    else if (name === '--version') out.version = value();
    else if (name === '--variant') out.variant = value();
    else if (name === '--payload') out.payload = value();
    else if (name === '--slow-ms') out.slowMs = Number(value());
    else if (name === '--exit-with-stdin') out.exitWithStdin = true;
    else throw new Error(`unknown argument ${name}`);
  }
  if (!VARIANTS.includes(out.variant)) throw new Error(`unknown variant ${out.variant}`);
  // The local edition's build generates its key pair here.
  out.key ??= path.join(root, 'build', 'local', 'update-key', 'minisign.key');
  return out;
}

function runningVersion() {
  return JSON.parse(fs.readFileSync(path.join(root, 'config', 'app.json'), 'utf8')).version;
}

function bump(version, delta) {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(version);
  if (!m) throw new Error(`cannot read version ${version}`);
  const patch = Math.max(0, Number(m[3]) + delta);
  return `${m[1]}.${m[2]}.${patch}`;
}

function sign(keyFile, file, comment) {
  fs.rmSync(`${file}.minisig`, { force: true });
  execFileSync('minisign', ['-S', '-s', keyFile, '-t', comment, '-m', file], { stdio: 'ignore' });
  return fs.readFileSync(`${file}.minisig`, 'utf8');
}

// A folder holding the stand-in program of `version`: a script that names its version.
function stagePayload(dir, version, payload) {
  const stage = path.join(dir, `payload-${version}`);
  fs.mkdirSync(stage, { recursive: true });
  if (payload) {
    fs.cpSync(payload, stage, { recursive: true, verbatimSymlinks: true });
  } else {
    const exe = path.join(stage, 'quillet-desktop');
    fs.writeFileSync(exe, `#!/bin/sh\necho "Quillet ${version} (update stand-in)"\n`);
    fs.chmodSync(exe, 0o755);
  }
  fs.writeFileSync(path.join(stage, 'update-version.txt'), `${version}\n`);
  return stage;
}

function buildArchive(dir, version, payload) {
  const stage = stagePayload(dir, version, payload);
  const file = path.join(dir, `quillet-${version}.tar.gz`);
  execFileSync('tar', ['-czf', file, '-C', stage, '.'], { stdio: 'ignore' });
  return file;
}

/** Prepares every variant's version, archive bytes and signature file. */
export function prepare({ key, version = runningVersion(), payload }) {
  if (!key || !fs.existsSync(key)) throw new Error('--key <minisign secret key file> is required');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-update-stand-in-'));
  const newer = bump(version, 1);
  const versions = { newer, equal: version, older: bump(version, -1), prerelease: `${version}-rc.1` };
  const signed = {};
  for (const [name, v] of Object.entries(versions)) {
    const file = buildArchive(dir, v, payload);
    signed[name] = { version: v, bytes: fs.readFileSync(file), signature: sign(key, file, `quillet ${v}`) };
  }
  const base = signed.newer;
  const flipped = Buffer.from(base.bytes);
  flipped[Math.floor(flipped.length / 2)] ^= 0x01;

  const otherDir = path.join(dir, 'other-key');
  fs.mkdirSync(otherDir);
  execFileSync('minisign', ['-G', '-W', '-p', path.join(otherDir, 'k.pub'), '-s', path.join(otherDir, 'k.key')], {
    stdio: 'ignore',
  });
  const otherFile = path.join(otherDir, 'archive.tar.gz');
  fs.writeFileSync(otherFile, base.bytes);
  const otherSignature = sign(path.join(otherDir, 'k.key'), otherFile, `quillet ${newer}`);

  const lines = base.signature.split('\n');
  lines[2] = `trusted comment: quillet ${newer} (changed after signing)`;

  const variants = {
    newer: base,
    equal: signed.equal,
    older: signed.older,
    prerelease: signed.prerelease,
    missing: { ...base, bytes: null },
    flipped: { ...base, bytes: flipped },
    'other-key': { ...base, signature: otherSignature },
    'tampered-comment': { ...base, signature: lines.join('\n') },
    slow: { ...base, slow: true },
  };
  return { dir, variants };
}

/** Starts the server; resolves to { port, close, state } once it listens. */
export function serve(options) {
  const { variants, dir } = prepare(options);
  const state = { variant: options.variant ?? 'newer', counts: { manifest: 0, archive: 0, other: 0 }, requests: [] };
  const slowMs = options.slowMs ?? 400;

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://stand-in');
    const parts = url.pathname.split('/').filter(Boolean);
    state.requests.push({ method: req.method, path: url.pathname, accept: req.headers.accept ?? null });

    if (parts[0] === '__stand-in') {
      // Who listens here: `make run` tells its own stand-ins from a foreign program by this.
      if (parts.length === 1 && req.method === 'GET') return json(res, 200, { stand_in: 'quillet', service: 'updates' });
      if (parts[1] === 'stats') return json(res, 200, { variant: state.variant, ...state.counts });
      if (parts[1] === 'requests') return json(res, 200, state.requests);
      if (parts[1] === 'variant' && req.method === 'POST') {
        const name = url.searchParams.get('name');
        if (!VARIANTS.includes(name)) return json(res, 400, { error: `unknown variant ${name}` });
        state.variant = name;
        return json(res, 200, { variant: name });
      }
      if (parts[1] === 'reset' && req.method === 'POST') {
        state.counts = { manifest: 0, archive: 0, other: 0 };
        state.requests = [];
        return json(res, 200, {});
      }
      return json(res, 404, { error: 'not found' });
    }

    if (req.method === 'GET' && parts.length === 3 && parts[2] === 'latest.json') {
      state.counts.manifest++;
      const [target, arch] = parts;
      if (target !== 'linux' || !['x86_64', 'aarch64'].includes(arch)) return json(res, 404, { error: 'no such platform' });
      const name = state.variant;
      const v = variants[name];
      const origin = `http://${req.headers.host}`;
      return json(res, 200, {
        version: v.version,
        notes: `Stand-in update ${v.version}`,
        pub_date: '2026-12-20T12:00:00Z',
        platforms: {
          [`${target}-${arch}`]: {
            url: `${origin}/archives/${name}/quillet-${v.version}-${target}-${arch}.tar.gz`,
            signature: Buffer.from(v.signature, 'utf8').toString('base64'),
          },
        },
      });
    }

    if (req.method === 'GET' && parts[0] === 'archives' && parts.length === 3) {
      state.counts.archive++;
      const v = variants[parts[1]];
      if (!v || !v.bytes) return json(res, 404, { error: 'no such archive' });
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': v.bytes.length });
      if (!v.slow) return res.end(v.bytes);
      // Four pieces with pauses between them.
      const piece = Math.ceil(v.bytes.length / 4);
      let at = 0;
      const next = () => {
        res.write(v.bytes.subarray(at, at + piece));
        at += piece;
        if (at >= v.bytes.length) res.end();
        else setTimeout(next, slowMs / 4);
      };
      return next();
    }

    state.counts.other++;
    return json(res, 404, { error: 'not found' });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 48704, options.host ?? '127.0.0.1', () => {
      const close = () =>
        new Promise((done) => {
          server.closeAllConnections?.();
          server.close(() => {
            fs.rmSync(dir, { recursive: true, force: true });
            done();
          });
        });
      resolve({ port: server.address().port, close, state });
    });
  });
}

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`update stand-in: ${e.message}`);
    process.exit(2);
  }
  serve(options).then(
    ({ port, close }) => {
      // The first line on standard output says where it listens; tests wait for it.
      process.stdout.write(`listening on ${port}\n`);
      const stop = () => close().then(() => process.exit(0));
      process.on('SIGTERM', stop);
      process.on('SIGINT', stop);
      // Lets a test harness that dies without cleaning up take the server with it.
      if (options.exitWithStdin) {
        process.stdin.on('end', stop);
        process.stdin.on('error', stop);
        process.stdin.resume();
      }
    },
    (e) => {
      console.error(`update stand-in: ${e.message}`);
      process.exit(1);
    },
  );
}
