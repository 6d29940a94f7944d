// What the update framework's end-to-end tests share: a server on 127.0.0.1, a host installation
// in a temporary folder that trusts a fresh publisher key, feeds signed as a publisher signs
// them, and a host process to run the plug-in in.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

// The built plug-in, which loads the real framework from Frameworks/ beside its folder.
const bridgeModule = process.env.TAMSEL_BRIDGE_MODULE;
assert.ok(bridgeModule, 'TAMSEL_BRIDGE_MODULE names the built TamselBridge.node');
const host = new URL('./updater_host.mjs', import.meta.url).pathname;

export const oldRelease = Buffer.from('Tavori! 0.1.6');
export const newRelease = Buffer.concat([Buffer.from('Tavori! 0.1.7\n'), Buffer.alloc(300_000, 7)]);

/// An HTTP server on 127.0.0.1 that answers each path from `routes` (a buffer, a status, or a
/// function that answers the request itself). It closes when the test ends, or after two minutes
/// whatever happens.
export async function serve(t, routes) {
  const server = createServer((request, response) => {
    const route = routes[request.url];
    if (typeof route === 'function') {
      route(request, response);
    } else if (Buffer.isBuffer(route) || typeof route === 'string') {
      response.writeHead(200, { 'content-length': Buffer.byteLength(route) }).end(route);
    } else {
      response.writeHead(route ?? 404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const stop = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  setTimeout(stop, 120_000).unref();
  t.after(stop);
  return `http://127.0.0.1:${server.address().port}`;
}

/// The publisher's Ed25519 key pair and a host installation that trusts it: settings, the
/// installed release, and folders for the framework's cache and state, all in a temporary folder.
export function installation(t, settingsChanges = {}, installed = oldRelease) {
  const folder = mkdtempSync(path.join(tmpdir(), 'tamsel-framework-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const target = path.join(folder, 'app', 'Tavori.tar.gz');
  mkdirSync(path.dirname(target));
  writeFileSync(target, installed);
  const settings = {
    version: '0.1.6',
    automaticallyChecksForUpdates: true,
    installationTarget: target,
    publicKey: Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url').toString('base64'),
    ...settingsChanges,
  };
  const settingsFile = path.join(folder, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify(settings));
  return {
    folder,
    target,
    privateKey,
    staging: path.join(folder, 'cache', 'tamsel', 'staging'),
    env: {
      ...process.env,
      HOME: folder,
      TAMSEL_SETTINGS: settingsFile,
      XDG_CONFIG_HOME: path.join(folder, 'config'),
      XDG_CACHE_HOME: path.join(folder, 'cache'),
      XDG_STATE_HOME: path.join(folder, 'state'),
    },
  };
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

/// What a publisher signs for a release: the canonical message of the framework's
/// documentation, built here independently of the framework. With a block map, its digest is
/// signed too.
export function signedMessage(version, bytes, blockmap) {
  const lines = `${version}\n${bytes.length}\n${sha256(bytes)}\n`;
  return Buffer.from(blockmap ? `tamsel-release-2\n${lines}${sha256(blockmap)}\n` : `tamsel-release-1\n${lines}`);
}

/// A feed listing `releases`, each {version, url, bytes, signedBytes?, signedVersion?, digestOf?,
/// signature?, blockmap?: {url, bytes}, signedBlockmap?, rolloutPercent?}: the archive's size,
/// digest and signature describe `bytes` (and the block map's `bytes`) as release `version` unless
/// told otherwise; `signedBlockmap` null signs the release as if it listed no block map.
export function feed(app, releases) {
  return JSON.stringify({
    version: 'https://jsonfeed.org/version/1.1',
    title: 'Tavori!',
    items: releases.map((r) => ({
      id: r.version,
      content_text: `Tavori! ${r.version}`,
      _update: {
        version: r.version,
        displayVersion: r.version,
        url: r.url,
        size: r.bytes.length,
        sha256: createHash('sha256').update(r.digestOf ?? r.bytes).digest('hex'),
        ed25519: (r.signature ?? sign(null, signedMessage(r.signedVersion ?? r.version, r.signedBytes ?? r.bytes,
          r.signedBlockmap === undefined ? r.blockmap?.bytes : r.signedBlockmap), app.privateKey)).toString('base64'),
        ...(r.blockmap && { blockmap: { url: r.blockmap.url, size: r.blockmap.bytes.length, sha256: sha256(r.blockmap.bytes) } }),
        ...(r.rolloutPercent !== undefined && { rolloutPercent: r.rolloutPercent }),
      },
    })),
  });
}

/// Runs a host process with `plan` (see support/updater_host.mjs) and returns its transcript;
/// `user` runs it with another user and group ID.
export async function runHost(app, plan, user = {}) {
  const { stdout, stderr } = await new Promise((resolve, reject) => {
    // A hang guard, not a timing check: a framework that never finished would never end it.
    execFile(process.execPath, [host, JSON.stringify(plan)], { env: app.env, timeout: 60_000, ...user },
      (error, out, err) => (error ? reject(Object.assign(error, { stderr: err })) : resolve({ stdout: out, stderr: err })));
  });
  assert.equal(stderr, '', 'the framework and the plug-in write nothing');
  return JSON.parse(stdout.trim().split('\n').pop());
}

/// The installed versions the framework recorded, by target.
export function recorded(app) {
  const file = path.join(app.folder, 'state', 'tamsel', 'installed.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
}

export function stagedFiles(app) {
  return existsSync(app.staging) ? readdirSync(app.staging) : [];
}
