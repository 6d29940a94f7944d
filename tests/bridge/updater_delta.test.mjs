// Releases with a block map, through the real plug-in and framework, against a server on
// 127.0.0.1 that logs every request: only the chunks the installation lacks are fetched, and
// every way the delta can go wrong ends in a full download verified as usual, or in a refusal.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { feed, installation, runHost, serve, stagedFiles } from './support/updater_feed.mjs';

const blockmapTool = process.env.TAMSEL_BLOCKMAP;
assert.ok(blockmapTool, 'TAMSEL_BLOCKMAP names the built tamsel-blockmap');

// Two releases that share most chunks: a few edits inside, an insertion that shifts the rest.
const installed = randomBytes(2 << 20);
const release = Buffer.concat([
  installed.subarray(0, 300_000), randomBytes(500), installed.subarray(300_000, 1_200_000),
  randomBytes(1000), installed.subarray(1_201_000), randomBytes(10_000)]);

/// The block map the publisher's tool makes of `bytes`.
function blockmapOf(bytes) {
  const folder = mkdtempSync(path.join(tmpdir(), 'tamsel-blockmap-'));
  try {
    writeFileSync(path.join(folder, 'archive'), bytes);
    return execFileSync(blockmapTool, [path.join(folder, 'archive')], { maxBuffer: 64 << 20 });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/// The chunks of a block map file (40 bytes of header, then 44 per chunk): {offset, length,
/// sha256 (hex)}.
function chunksOf(blockmap) {
  const chunks = [];
  for (let at = 40; at < blockmap.length; at += 44) {
    chunks.push({
      offset: Number(blockmap.readBigUInt64LE(at)),
      length: blockmap.readUInt32LE(at + 8),
      sha256: blockmap.subarray(at + 12, at + 44).toString('hex'),
    });
  }
  return chunks;
}

/// A route serving `body` that honours Range headers (one range, as the framework asks), unless
/// `behaviour` says otherwise; `log` gets {asked: the Range header or null, bytes sent}.
function ranged(body, log, behaviour = 'honours ranges') {
  return (request, response) => {
    const asked = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '');
    if (!asked || behaviour === 'ignores ranges') {
      log.push({ asked: request.headers.range ?? null, bytes: body.length });
      response.writeHead(200, { 'content-length': body.length }).end(body);
      return;
    }
    const [first, last] = [Number(asked[1]), Number(asked[2])];
    let part = body.subarray(first, last + 1);
    let contentRange = `bytes ${first}-${last}/${body.length}`;
    if (behaviour === 'names another range') contentRange = `bytes ${first + 1}-${last + 1}/${body.length}`;
    if (behaviour === 'sends a byte less') part = part.subarray(1);
    if (behaviour === 'sends other bytes') part = Buffer.from(part).fill(0x55, 0, 16);
    log.push({ asked: request.headers.range, bytes: part.length });
    response.writeHead(206, { 'content-range': contentRange, 'content-length': part.length }).end(part);
  };
}

const releaseMap = blockmapOf(release);
const installedChunks = new Set(chunksOf(blockmapOf(installed)).map((c) => c.sha256));

const updated = [
  ['available', '0.1.7', '', 0],
  ['downloading', '0.1.7', '', 0],
  ['ready', '0.1.7', '', 0],
  ['idle', '', '', 0],
];

/// A host installation holding `installed`, a server with the release and its block map, and
/// the feed listing them. `blockmap` and `release` override what the feed and server hold.
async function publish(t, { behaviour, blockmap = releaseMap, served = blockmap, ...listing } = {}) {
  const app = installation(t, {}, installed);
  const archiveLog = [];
  const blockmapLog = [];
  const feedLog = [];
  const routes = {};
  const base = await serve(t, routes);
  routes['/tavori-0.1.7.tar.gz'] = ranged(release, archiveLog, behaviour);
  routes['/tavori-0.1.7.tar.gz.blockmap'] = (request, response) => {
    blockmapLog.push(request.url);
    response.writeHead(200, { 'content-length': served.length }).end(served);
  };
  const body = feed(app, [{
    version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, bytes: release,
    blockmap: { url: `${base}/tavori-0.1.7.tar.gz.blockmap`, bytes: blockmap }, ...listing,
  }]);
  routes['/feed.json'] = (request, response) => {
    feedLog.push(request.url);
    response.writeHead(200, { 'content-length': Buffer.byteLength(body) }).end(body);
  };
  return { app, feedURL: `${base}/feed.json`, archiveLog, blockmapLog, feedLog };
}

test('a release with a block map costs the chunks the installation lacks, and installs byte for byte', async (t) => {
  const changed = chunksOf(releaseMap).filter((c) => !installedChunks.has(c.sha256))
    .reduce((sum, c) => sum + c.length, 0);
  const { app, feedURL, archiveLog, blockmapLog } = await publish(t);

  const { events } = await runHost(app, { feed: feedURL, installOn: 'ready', events: 4 });
  assert.deepEqual(events, updated);
  assert.deepEqual(readFileSync(app.target), release);
  assert.deepEqual(stagedFiles(app), []);
  assert.equal(blockmapLog.length, 1);
  assert.ok(archiveLog.every((request) => request.asked), 'only ranges of the archive are asked for');
  const fetched = archiveLog.reduce((sum, request) => sum + request.bytes, 0);
  assert.ok(fetched >= changed && fetched <= changed * 1.1, `${fetched} bytes fetched for ${changed} changed`);
  assert.ok(changed < release.length / 5, `${changed} bytes changed of ${release.length}`);
});

test('a server that ignores ranges or answers with something else costs a full download, verified as usual', async (t) => {
  const cases = [
    { behaviour: 'ignores ranges' },
    { behaviour: 'names another range' },
    { behaviour: 'sends a byte less' },
    { behaviour: 'sends other bytes' },
    // A map the signature covers, but that lies about a chunk: the chunk is refused.
    { name: 'a block map that lies about a chunk to fetch', lie: 'changed' },
    { name: 'a block map that lies about a chunk the installation has', lie: 'shared' },
    // The server's block map is not the one signed: it is not used at all.
    { name: 'another block map than the signed one', served: Buffer.alloc(100) },
  ];
  for (const c of cases) {
    const name = c.name ?? `a server that ${c.behaviour}`;
    let { blockmap } = c;
    if (c.lie) {
      blockmap = Buffer.from(releaseMap);
      const index = chunksOf(blockmap).findIndex((chunk) => installedChunks.has(chunk.sha256) === (c.lie === 'shared'));
      blockmap[40 + 44 * index + 12] ^= 1;
    }
    const { app, feedURL, archiveLog } = await publish(t, { behaviour: c.behaviour, blockmap, served: c.served });
    const { events } = await runHost(app, { feed: feedURL, installOn: 'ready', events: 4 });
    assert.deepEqual(events, updated, name);
    assert.deepEqual(readFileSync(app.target), release, name);
    assert.deepEqual(stagedFiles(app), [], name);
    const whole = archiveLog.filter((request) => !request.asked);
    assert.equal(whole.length, 1, `${name}: one full download`);
  }
});

test('a block map the signature does not cover refuses the release before anything is fetched', async (t) => {
  const cases = [
    { name: 'signed as a release without a block map', signedBlockmap: null },
    { name: 'signed with another block map', signedBlockmap: Buffer.from('another map') },
  ];
  for (const c of cases) {
    const { app, feedURL, archiveLog, blockmapLog, feedLog } = await publish(t, { signedBlockmap: c.signedBlockmap });
    const { events } = await runHost(app, { feed: feedURL, installOn: 'ready', events: 3 });
    assert.deepEqual(events, [
      ['available', '0.1.7', '', 0],
      ['downloading', '0.1.7', '', 0],
      ['error', '', 'Tamsel', 3001],
    ], c.name);
    assert.deepEqual(readFileSync(app.target), installed, c.name);
    assert.deepEqual(stagedFiles(app), [], c.name);
    assert.equal(feedLog.length, 1, c.name);
    assert.deepEqual([...archiveLog, ...blockmapLog], [], c.name);
  }
});
