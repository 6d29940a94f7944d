// Whether a release is offered at all, through the real plug-in and framework: a phased rollout
// reaches the installations whose bucket is below its percentage, and a target this user cannot
// replace is refused before anything is downloaded.
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { feed, installation, newRelease, oldRelease, runHost, serve, stagedFiles } from './support/updater_feed.mjs';

/// A server with the feed listing 0.1.7 as `listing` says; `requests` gets every path asked for.
async function publish(t, app, listing = {}) {
  const requests = [];
  const routes = {};
  const base = await serve(t, routes);
  const body = feed(app, [{ version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, bytes: newRelease, ...listing }]);
  const answer = (bytes) => (request, response) => {
    requests.push(request.url);
    response.writeHead(200, { 'content-length': bytes.length }).end(bytes);
  };
  routes['/feed.json'] = answer(Buffer.from(body));
  routes['/tavori-0.1.7.tar.gz'] = answer(newRelease);
  return { feedURL: `${base}/feed.json`, requests };
}

function rolloutFile(app) {
  return path.join(app.folder, 'state', 'tamsel', 'rollout.json');
}

const current = [['current', '', '', 0], ['current', '', '', 0]];
const offered = [['available', '0.1.7', '', 0], ['downloading', '0.1.7', '', 0], ['ready', '0.1.7', '', 0]];

test('a phased release reaches the buckets below its percentage, from a user-initiated check too', async (t) => {
  const cases = [
    { name: 'at 0, the lowest bucket', percent: 0, bucket: 0, events: current },
    { name: 'at 50, bucket 49', percent: 50, bucket: 49, events: offered },
    { name: 'at 50, bucket 50', percent: 50, bucket: 50, events: current },
    { name: 'at 100, the highest bucket', percent: 100, bucket: 99, events: offered },
  ];
  for (const c of cases) {
    for (const check of ['background', 'user-initiated']) {
      const app = installation(t, { automaticallyChecksForUpdates: check === 'background' });
      mkdirSync(path.dirname(rolloutFile(app)), { recursive: true });
      writeFileSync(rolloutFile(app), JSON.stringify({ bucket: c.bucket }));
      const { feedURL, requests } = await publish(t, app, { rolloutPercent: c.percent });
      const { events } = await runHost(app, { feed: feedURL, check: check !== 'background', events: c.events.length });
      const name = `${c.name}, ${check}`;
      assert.deepEqual(events, c.events, name);
      assert.deepEqual(requests, c.events === offered ? ['/feed.json', '/tavori-0.1.7.tar.gz'] : ['/feed.json'], name);
      assert.deepEqual(readFileSync(app.target), c.events === offered ? newRelease : oldRelease, name);
      // The bucket is the installation's own: nothing rewrites it.
      assert.deepEqual(JSON.parse(readFileSync(rolloutFile(app), 'utf8')), { bucket: c.bucket }, name);
    }
  }
});

test('an installation draws its bucket once, only when a percentage needs one, and keeps it', async (t) => {
  const app = installation(t, { automaticallyChecksForUpdates: false });
  const whole = await publish(t, app);
  await runHost(app, { feed: whole.feedURL, check: true, events: 3 });
  assert.equal(existsSync(rolloutFile(app)), false, 'a release for everybody draws no bucket');

  const phased = await publish(t, app, { version: '0.1.8', rolloutPercent: 30 });
  const first = await runHost(app, { feed: phased.feedURL, check: true, events: 1 });
  const { bucket } = JSON.parse(readFileSync(rolloutFile(app), 'utf8'));
  assert.ok(Number.isInteger(bucket) && bucket >= 0 && bucket < 100, `bucket ${bucket}`);
  assert.deepEqual(first.events[0], bucket < 30 ? ['available', '0.1.8', '', 0] : ['current', '', '', 0]);
  await runHost(app, { feed: phased.feedURL, check: true, events: 1 });
  assert.deepEqual(JSON.parse(readFileSync(rolloutFile(app), 'utf8')), { bucket });
});

test('a target whose folder this user cannot write is refused after "available", before any download', async (t) => {
  const app = installation(t);
  const { feedURL, requests } = await publish(t, app);
  // As a system-wide installation is: the folder belongs to root and the host runs as a user. A
  // test run as root becomes a user of its own for the host; anybody else makes the folder
  // read-only.
  const appFolder = path.dirname(app.target);
  let user = {};
  if (process.getuid() === 0) {
    user = { uid: 54321, gid: 54321 };
    const own = (entry) => {
      chownSync(entry, user.uid, user.gid);
      if (statSync(entry).isDirectory() && entry !== appFolder) {
        for (const name of readdirSync(entry)) own(path.join(entry, name));
      }
    };
    own(app.folder);
    chownSync(appFolder, 0, 0);
    chownSync(app.target, 0, 0);
    chmodSync(appFolder, 0o755);
  } else {
    chmodSync(appFolder, 0o555);
    t.after(() => chmodSync(appFolder, 0o755));
  }
  const { events } = await runHost(app, { feed: feedURL, events: 2 }, user);
  assert.deepEqual(events, [['available', '0.1.7', '', 0], ['error', '', 'Tamsel', 4008]]);
  assert.deepEqual(requests, ['/feed.json']);
  assert.deepEqual(readFileSync(app.target), oldRelease);
  assert.deepEqual(stagedFiles(app), []);
});
