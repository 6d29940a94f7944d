// What tamsel-publish writes, served on 127.0.0.1 and installed by the real plug-in and framework:
// a release published by the tool arrives through a delta, a second one staged at 0% reaches the
// installation once `rollout` raises it, and `verify` agrees with the installation on good and
// broken feeds.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { installation, recorded, runHost, serve, stagedFiles } from './support/updater_feed.mjs';

const publishTool = process.env.TAMSEL_PUBLISH;
assert.ok(publishTool, 'TAMSEL_PUBLISH names the built tamsel-publish');

/// Runs the tool; resolves to {status, stdout, stderr}, whatever the status.
function tool(...args) {
  return new Promise((resolve) => {
    execFile(publishTool, args, { timeout: 60_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      resolve({ status: error ? error.code : 0, stdout, stderr });
    });
  });
}

async function succeeds(...args) {
  const said = await tool(...args);
  assert.equal(said.status, 0, `tamsel-publish ${args[0]}: ${said.stderr}`);
  assert.equal(said.stderr, '', 'quiet when standard error is no terminal');
  return said.stdout;
}

/// A route serving the file `file` as a static server does, one range at a time when asked;
/// `log` gets {path, range}.
function fileRoute(file, log, change = (bytes) => bytes) {
  return (request, response) => {
    const body = change(readFileSync(file));
    const asked = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '');
    log.push({ path: request.url, range: request.headers.range ?? null });
    if (!asked) {
      response.writeHead(200, { 'content-length': body.length }).end(body);
      return;
    }
    const [first, last] = [Number(asked[1]), Number(asked[2])];
    const part = body.subarray(first, last + 1);
    response.writeHead(206, { 'content-range': `bytes ${first}-${last}/${body.length}`, 'content-length': part.length })
      .end(part);
  };
}

// The installed release and two later ones, each sharing most of its chunks with the one before.
const installed = randomBytes(2 << 20);
const second = Buffer.concat([installed.subarray(0, 500_000), randomBytes(700), installed.subarray(500_000)]);
const third = Buffer.concat([second.subarray(0, 1_500_000), randomBytes(900), second.subarray(1_500_000)]);

/// An installation that trusts a key made by the tool, and the publisher's folder beside it
/// (key, archives, feed), served on 127.0.0.1 as files are by any static server.
async function publisher(t) {
  const app = installation(t, {}, installed);
  const folder = path.join(app.folder, 'publish');
  mkdirSync(folder);
  const key = path.join(folder, 'key.pem');
  const publicKey = (await succeeds('keygen', key)).trim();
  // The installation trusts the tool's key rather than the one the support made.
  const settingsFile = app.env.TAMSEL_SETTINGS;
  writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, 'utf8')), publicKey }));
  const log = [];
  const routes = {};
  const base = await serve(t, routes);
  const feedPath = path.join(folder, 'feed.json');
  routes['/feed.json'] = fileRoute(feedPath, log);
  /// Writes `bytes` as release `version` and publishes it with `options`.
  const release = async (version, bytes, ...options) => {
    const name = `Tavori-${version}.tar.gz`;
    writeFileSync(path.join(folder, name), bytes);
    routes[`/${name}`] = fileRoute(path.join(folder, name), log);
    routes[`/${name}.blockmap`] = fileRoute(path.join(folder, `${name}.blockmap`), log);
    return JSON.parse(await succeeds('release', '--key', key, '--feed', feedPath, '--version', version,
      '--url', `${base}/${name}`, ...options, path.join(folder, name)));
  };
  return { app, folder, key, publicKey, feedPath, feedURL: `${base}/feed.json`, base, routes, log, release };
}

const updated = (version) => [
  ['available', version, '', 0], ['downloading', version, '', 0], ['ready', version, '', 0], ['idle', '', '', 0]];

test('a release published by the tool installs through a delta; one staged at 0% installs once rolled out', async (t) => {
  const p = await publisher(t);
  const update = await p.release('0.1.7', second, '--title', 'Tavori! 0.1.7');
  assert.equal(update.version, '0.1.7');
  assert.equal(update.size, second.length);
  assert.ok(update.blockmap, 'a block map by default');
  assert.equal((await succeeds('verify', '--public-key', p.publicKey, '--fetch', p.feedURL)).split('\n').length, 2);

  p.log.length = 0;
  const first = await runHost(p.app, { feed: p.feedURL, installOn: 'ready', events: 4 });
  assert.deepEqual(first.events, updated('0.1.7'));
  assert.deepEqual(readFileSync(p.app.target), second);
  const archiveRequests = p.log.filter((r) => r.path === '/Tavori-0.1.7.tar.gz');
  assert.ok(archiveRequests.length > 0 && archiveRequests.every((r) => r.range), 'only ranges of the archive');
  assert.ok(p.log.some((r) => r.path === '/Tavori-0.1.7.tar.gz.blockmap'));

  // Staged at 0%: offered to nobody, and the feed still verifies.
  const staged = await p.release('0.1.8', third, '--rollout', '0');
  assert.equal(staged.rolloutPercent, 0);
  await succeeds('verify', '--public-key', p.publicKey, '--fetch', p.feedURL);
  const held = await runHost(p.app, { feed: p.feedURL, events: 2 });
  assert.deepEqual(held.events, [['current', '', '', 0], ['current', '', '', 0]]);
  assert.deepEqual(readFileSync(p.app.target), second);

  const said = await succeeds('rollout', '--feed', p.feedPath, '--version', '0.1.8', '100');
  assert.match(said, /no new signature/);
  const feed = JSON.parse(readFileSync(p.feedPath, 'utf8'));
  assert.deepEqual(feed.items.map((item) => item._update.version), ['0.1.8', '0.1.7']);
  assert.equal(feed.items[0]._update.rolloutPercent, 100);
  await succeeds('verify', '--public-key', p.publicKey, '--fetch', p.feedURL);

  p.log.length = 0;
  const rolled = await runHost(p.app, { feed: p.feedURL, installOn: 'ready', events: 4 });
  assert.deepEqual(rolled.events, updated('0.1.8'));
  assert.deepEqual(readFileSync(p.app.target), third);
  assert.ok(p.log.filter((r) => r.path === '/Tavori-0.1.8.tar.gz').every((r) => r.range), 'a delta again');
  assert.deepEqual(recorded(p.app), { [p.app.target]: '0.1.8' });
  assert.deepEqual(stagedFiles(p.app), []);
});

test('verify accepts exactly the feeds an installation installs from', async (t) => {
  const cases = [
    { name: 'the feed as the tool wrote it', installs: true },
    { name: 'a signature over another version', edit: (u) => { u.version = '0.1.07'; } },
    { name: 'a size the signature does not cover', edit: (u) => { u.size += 1; } },
    { name: 'an archive served with a byte more', serve: { archive: (b) => Buffer.concat([b, Buffer.from('!')]) } },
    // Bytes the delta fetches (the installed file has none of the inserted ones), so that this
    // installation meets them as every other does.
    { name: 'an archive served with other bytes', serve: { archive: (b) => Buffer.from(b).fill(1, 500_100, 500_110) } },
    { name: 'a block map listing swapped for another release\'s', edit: (u, other) => { u.blockmap = other.blockmap; } },
    // Costs a whole download, not the update: both go on.
    { name: 'a block map served swapped for another', installs: true, serve: { blockmap: 'other' } },
    { name: 'an item with a stray member of the wrong type', installs: true, editItem: (i) => { i.id = 17; i._update.notes = [1]; } },
    { name: 'an _update member of the wrong type', edit: (u) => { u.displayVersion = 7; } },
  ];
  for (const c of cases) {
    const p = await publisher(t);
    // Another release's block map, to swap in.
    const other = await p.release('0.1.5', third);
    const update = await p.release('0.1.7', second);
    const feed = JSON.parse(readFileSync(p.feedPath, 'utf8'));
    feed.items = feed.items.filter((item) => item._update.version === '0.1.7');
    c.edit?.(feed.items[0]._update, other);
    c.editItem?.(feed.items[0]);
    writeFileSync(p.feedPath, JSON.stringify(feed));
    const archive = path.join(p.folder, 'Tavori-0.1.7.tar.gz');
    if (c.serve?.archive) p.routes['/Tavori-0.1.7.tar.gz'] = fileRoute(archive, p.log, c.serve.archive);
    if (c.serve?.blockmap) {
      p.routes['/Tavori-0.1.7.tar.gz.blockmap'] = fileRoute(path.join(p.folder, 'Tavori-0.1.5.tar.gz.blockmap'), p.log);
    }
    assert.ok(update.blockmap);

    const verdict = await tool('verify', '--public-key', p.publicKey, '--fetch', p.feedURL);
    const { events } = await runHost(p.app, { feed: p.feedURL, installOn: 'ready', untilClosed: true, events: 99 });
    const installedIt = events.some(([kind]) => kind === 'ready') && readFileSync(p.app.target).equals(second);
    assert.equal(installedIt, c.installs === true, `${c.name}: the installation, ${JSON.stringify(events)}`);
    assert.equal(verdict.status, c.installs ? 0 : 1, `${c.name}: verify said ${verdict.stdout}`);
    assert.equal(verdict.stderr, '', c.name);
    if (!c.installs) assert.match(verdict.stdout, /^release 0\.1\.0?7: /m, c.name);
  }
});
