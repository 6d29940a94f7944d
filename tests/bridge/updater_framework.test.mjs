// The real plug-in with the real update framework, driven as the host drives it, against a feed
// served from 127.0.0.1. Each scenario is a host process of its own: the plug-in's state belongs
// to the process.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { sign } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import {
  feed, installation, newRelease, oldRelease, recorded, runHost, serve, stagedFiles,
} from './support/updater_feed.mjs';

/// A route that announces `body` and then sends one byte of it every 200 ms: a connection that
/// is never idle and never done. It stops after 150 bytes (30 s), or when the client hangs up.
function trickle(body) {
  return (request, response) => {
    response.writeHead(200, { 'content-length': body.length });
    let sent = 0;
    const timer = setInterval(() => {
      if (sent >= 150 || sent >= body.length) {
        clearInterval(timer);
        response.destroy();
        return;
      }
      response.write(body.subarray(sent, ++sent));
    }, 200);
    response.on('close', () => clearInterval(timer));
  };
}

/// A port on 127.0.0.1 where nobody listens.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('a newer release is announced, downloaded, installed on request and the cycle closes', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  routes['/tavori-0.1.7.tar.gz'] = newRelease;
  routes['/feed.json'] = feed(app, [
    { version: '0.1.5', url: `${base}/missing.tar.gz`, bytes: oldRelease },
    { version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, bytes: newRelease },
  ]);

  const { events } = await runHost(app, { feed: `${base}/feed.json`, installOn: 'ready', events: 4 });
  assert.deepEqual(events, [
    ['available', '0.1.7', '', 0],
    ['downloading', '0.1.7', '', 0],
    ['ready', '0.1.7', '', 0],
    ['idle', '', '', 0],
  ]);
  assert.deepEqual(readFileSync(app.target), newRelease);
  assert.deepEqual(stagedFiles(app), []);

  // The installed release is the one a later check compares with.
  const again = await runHost(app, { feed: `${base}/feed.json`, events: 2 });
  assert.deepEqual(again.events, [['current', '', '', 0], ['current', '', '', 0]]);
});

test('a staged release that nobody installs goes in as the host quits', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  routes['/tavori-0.1.7.tar.gz'] = newRelease;
  routes['/feed.json'] = feed(app, [{ version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, bytes: newRelease }]);

  const { events } = await runHost(app, { feed: `${base}/feed.json`, events: 3 });
  assert.deepEqual(events.map((e) => e[0]), ['available', 'downloading', 'ready']);
  assert.deepEqual(readFileSync(app.target), newRelease);
  assert.deepEqual(stagedFiles(app), []);
});

test('no newer release is reported as current twice, from a user-initiated check too', async (t) => {
  const app = installation(t, { automaticallyChecksForUpdates: false });
  const routes = {};
  const base = await serve(t, routes);
  routes['/feed.json'] = feed(app, [
    { version: '0.1.6', url: `${base}/same.tar.gz`, bytes: oldRelease },
    { version: '0.1.5', url: `${base}/older.tar.gz`, bytes: oldRelease },
  ]);
  const { events } = await runHost(app, { feed: `${base}/feed.json`, check: true, events: 2 });
  assert.deepEqual(events, [['current', '', '', 0], ['current', '', '', 0]]);
});

test('transfer failures are errors of the URL domain', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  routes['/feed.json'] = feed(app, [{ version: '0.1.7', url: `${base}/gone.tar.gz`, bytes: newRelease }]);
  const cases = [
    { name: 'connection refused', feed: `http://127.0.0.1:${await closedPort()}/feed.json`,
      events: [['error', '', 'URL', -1004]] },
    { name: 'feed not found', feed: `${base}/nothing.json`, events: [['error', '', 'URL', -1011]] },
    { name: 'archive not found', feed: `${base}/feed.json`,
      events: [['available', '0.1.7', '', 0], ['downloading', '0.1.7', '', 0], ['error', '', 'URL', -1011]] },
    { name: 'feed file missing', feed: `file://${app.folder}/absent.json`, events: [['error', '', 'URL', -1100]] },
  ];
  for (const c of cases) {
    const { events } = await runHost(app, { feed: c.feed, events: c.events.length });
    assert.deepEqual(events, c.events, c.name);
  }
  assert.deepEqual(readFileSync(app.target), oldRelease);
});

test('an archive that is not the signed release is refused and nothing is installed', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  const tampered = Buffer.from(newRelease);
  tampered[0] ^= 0x20;
  routes['/tavori-0.1.7.tar.gz'] = tampered;
  const cases = [
    { name: 'digest mismatch', release: { bytes: newRelease }, code: 3002 },
    // The feed describes the tampered bytes exactly; only the signature can tell.
    { name: 'bad signature', release: { bytes: tampered, signedBytes: newRelease }, code: 3001 },
    { name: 'size mismatch', release: { bytes: newRelease.subarray(1), digestOf: tampered }, code: 3000 },
  ];
  for (const c of cases) {
    routes['/feed.json'] = feed(app, [{ version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, ...c.release }]);
    const { events } = await runHost(app, { feed: `${base}/feed.json`, installOn: 'ready', events: 3 });
    assert.deepEqual(events, [
      ['available', '0.1.7', '', 0],
      ['downloading', '0.1.7', '', 0],
      ['error', '', 'Tamsel', c.code],
    ], c.name);
    assert.deepEqual(readFileSync(app.target), oldRelease, c.name);
    assert.deepEqual(stagedFiles(app), [], c.name);
  }
});

test('the framework refuses to start without a usable feed URL or settings', async (t) => {
  const cases = [
    { name: 'relative feed URL', feed: 'feed.json' },
    { name: 'feed URL of another scheme', feed: 'ftp://127.0.0.1/feed.json' },
    { name: 'settings without a version', feed: 'http://127.0.0.1/feed.json', settings: { version: undefined } },
    { name: 'settings without a public key', feed: 'http://127.0.0.1/feed.json', settings: { publicKey: undefined } },
  ];
  for (const c of cases) {
    const app = installation(t, c.settings);
    const transcript = await runHost(app, { feed: c.feed, events: 0 });
    assert.deepEqual(transcript, { events: [], threw: 'Tamsel configuration is invalid.' }, c.name);
  }
});

test('a feed cannot make the framework read a FIFO, a device or a folder, and the host quits at once', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  const local = path.join(app.folder, 'local');
  mkdirSync(path.join(local, 'folder'), { recursive: true });
  // Nobody ever writes to these: opening one for reading would wait for good.
  execFileSync('mkfifo', [path.join(local, 'release.fifo'), path.join(local, 'feed.fifo')]);
  writeFileSync(path.join(local, 'tavori-0.1.7.tar.gz'), newRelease);
  const localFeed = (url) => {
    writeFileSync(path.join(local, 'feed.json'), feed(app, [{ version: '0.1.7', url, bytes: newRelease }]));
    return `file://${local}/feed.json`;
  };
  const downloading = [['available', '0.1.7', '', 0], ['downloading', '0.1.7', '', 0]];
  const cases = [
    // A feed from a server may not name local files at all, however harmless.
    { name: 'http feed naming a FIFO', feed: () => {
      routes['/feed.json'] = feed(app, [{ version: '0.1.7', url: `file://${local}/release.fifo`, bytes: newRelease }]);
      return `${base}/feed.json`;
    }, events: [['error', '', 'Tamsel', 1002]] },
    { name: 'http feed naming a regular file', feed: () => {
      routes['/feed.json'] = feed(app, [{ version: '0.1.7', url: `file://${local}/tavori-0.1.7.tar.gz`, bytes: newRelease }]);
      return `${base}/feed.json`;
    }, events: [['error', '', 'Tamsel', 1002]] },
    { name: 'file feed naming a FIFO', feed: () => localFeed(`file://${local}/release.fifo`),
      events: [...downloading, ['error', '', 'URL', -1102]] },
    { name: 'file feed naming an endless device', feed: () => localFeed('file:///dev/zero'),
      events: [...downloading, ['error', '', 'URL', -1102]] },
    { name: 'file feed naming a folder', feed: () => localFeed(`file://${local}/folder`),
      events: [...downloading, ['error', '', 'URL', -1101]] },
    { name: 'a feed that is a FIFO', feed: () => `file://${local}/feed.fifo`, events: [['error', '', 'URL', -1102]] },
  ];
  for (const c of cases) {
    const { events } = await runHost(app, { feed: c.feed(), events: c.events.length });
    assert.deepEqual(events, c.events, c.name);
    assert.deepEqual(readFileSync(app.target), oldRelease, c.name);
    assert.deepEqual(stagedFiles(app), [], c.name);
  }

  // A file feed naming a regular file still updates.
  const { events } = await runHost(app, {
    feed: localFeed(`file://${local}/tavori-0.1.7.tar.gz`), installOn: 'ready', events: 4 });
  assert.deepEqual(events, [...downloading, ['ready', '0.1.7', '', 0], ['idle', '', '', 0]]);
  assert.deepEqual(readFileSync(app.target), newRelease);
});

test('a server that trickles cannot hold a cycle open: it times out, and the host can quit meanwhile', async (t) => {
  // Limits shortened so the test takes seconds: the feed 1 s, the archive 1 s more plus its size
  // at 1 MB/s (0.3 s).
  const app = installation(t, { feedTimeLimit: 1, minimumDownloadRate: 1_000_000 });
  const routes = {};
  const base = await serve(t, routes);
  const slowFeed = Buffer.from(feed(app, [{ version: '0.1.7', url: `${base}/tavori-0.1.7.tar.gz`, bytes: newRelease }]));
  routes['/slow-feed.json'] = trickle(slowFeed);
  routes['/feed.json'] = slowFeed;
  routes['/tavori-0.1.7.tar.gz'] = trickle(newRelease);
  const downloading = [['available', '0.1.7', '', 0], ['downloading', '0.1.7', '', 0]];
  const cases = [
    // The closing event comes, and a check after it is heard.
    { name: 'the feed trickles', plan: { feed: `${base}/slow-feed.json`, checkOn: 'error', events: 2 },
      events: [['error', '', 'URL', -1001], ['error', '', 'URL', -1001]] },
    { name: 'the archive trickles', plan: { feed: `${base}/feed.json`, events: 3 },
      events: [...downloading, ['error', '', 'URL', -1001]] },
    // The host lets its loop end while the archive still trickles in.
    { name: 'the host quits during the download', plan: { feed: `${base}/feed.json`, events: 2 }, events: downloading },
  ];
  for (const c of cases) {
    const { events } = await runHost(app, c.plan);
    assert.deepEqual(events, c.events, c.name);
    assert.deepEqual(readFileSync(app.target), oldRelease, c.name);
    assert.deepEqual(stagedFiles(app), [], c.name);
  }
});

test('an old signed release relabelled as a newer one is refused and nothing is recorded', async (t) => {
  const app = installation(t);
  const routes = {};
  const base = await serve(t, routes);
  const vulnerable = Buffer.concat([Buffer.from('Tavori! 0.1.5\n'), Buffer.alloc(1000, 5)]);
  routes['/tavori-0.1.5.tar.gz'] = vulnerable;
  const cases = [
    { name: 'signed as 0.1.5, listed as 0.1.8', release: { signedVersion: '0.1.5' } },
    // The same number written otherwise is another claim: only the signed text counts.
    { name: 'signed as 0.1.08, listed as 0.1.8', release: { signedVersion: '0.1.08' } },
    { name: 'signed over its bytes alone', release: { signature: sign(null, vulnerable, app.privateKey) } },
  ];
  for (const c of cases) {
    routes['/feed.json'] = feed(app, [
      { version: '0.1.8', url: `${base}/tavori-0.1.5.tar.gz`, bytes: vulnerable, ...c.release }]);
    const { events } = await runHost(app, { feed: `${base}/feed.json`, installOn: 'ready', events: 3 });
    assert.deepEqual(events, [
      ['available', '0.1.8', '', 0],
      ['downloading', '0.1.8', '', 0],
      ['error', '', 'Tamsel', 3001],
    ], c.name);
    assert.deepEqual(readFileSync(app.target), oldRelease, c.name);
    assert.deepEqual(recorded(app), {}, c.name);
    assert.deepEqual(stagedFiles(app), [], c.name);
  }
});

test('staging files a killed run left are removed at the next start, and nothing else', async (t) => {
  const app = installation(t, { automaticallyChecksForUpdates: false });
  const routes = {};
  const base = await serve(t, routes);
  routes['/feed.json'] = feed(app, [{ version: '0.1.6', url: `${base}/same.tar.gz`, bytes: oldRelease }]);
  mkdirSync(app.staging, { recursive: true });
  writeFileSync(path.join(app.staging, 'update-Kw3xQz'), 'half an archive');
  writeFileSync(path.join(app.staging, 'notes.txt'), 'not the framework\'s');
  const { events } = await runHost(app, { feed: `${base}/feed.json`, check: true, events: 2 });
  assert.deepEqual(events, [['current', '', '', 0], ['current', '', '', 0]]);
  assert.deepEqual(stagedFiles(app), ['notes.txt']);
});
