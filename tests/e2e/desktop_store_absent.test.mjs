// Without a desktop store to reach, the helper is the vdir store alone, byte for byte: no bus
// named, a bus address that leads nowhere, a runtime folder whose "bus" is no socket, and a bus
// that takes the connection and never answers (the registry's bound then runs out). Nothing is
// written to standard error in any of them. (The desktop store itself: tests/eds/.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fixtures, makeHome, runHelper } from './helper_run.mjs';

const requests = [
  ['contacts', {}],
  ['calendar', { action: 'read', start: '2025-01-01T00:00:00Z', end: '2026-01-01T00:00:00Z' }],
  ['calendar-mirror', { action: 'update', id: 'eds:system-calendar/x', event: { title: 'x' } }],
];

function storesHome(t) {
  const home = makeHome(t);
  home.setState({ privacy: { contacts: { status: 3 }, calendar: { status: 3 } } });
  cpSync(join(fixtures, 'calendars'), join(home.env.XDG_DATA_HOME, 'calendars'), { recursive: true });
  cpSync(join(fixtures, 'contacts', 'books'), join(home.env.XDG_DATA_HOME, 'contacts'),
    { recursive: true });
  return home;
}

async function replies(env) {
  const out = [];
  for (const [command, request] of requests) {
    const run = await runHelper(command, request, { env, timeout: 60_000 });
    assert.equal(run.stderr, '', command);
    assert.equal(run.status, 0, command);
    out.push(run.stdout);
  }
  return out;
}

test('every way of not reaching a desktop store replies as the vdir store alone', async (t) => {
  const home = storesHome(t);
  const alone = await replies(home.env);
  assert.match(alone[0], /^\{"contacts":\[\{/);
  assert.match(alone[1], /^\{"events":\[\{/);

  const runtime = join(home.root, 'runtime');
  mkdirSync(runtime);
  writeFileSync(join(runtime, 'bus'), '');
  const silentPath = join(home.root, 'silent-bus');
  const silent = createServer(() => {});  // takes connections, never says a word
  await new Promise((resolve) => silent.listen(silentPath, resolve));
  t.after(() => silent.close());

  const variants = {
    'an address that leads nowhere': { DBUS_SESSION_BUS_ADDRESS: `unix:path=${home.root}/none` },
    'a runtime folder whose bus is no socket': { XDG_RUNTIME_DIR: runtime },
    'a bus that never answers': { DBUS_SESSION_BUS_ADDRESS: `unix:path=${silentPath}` },
  };
  for (const [why, extra] of Object.entries(variants))
    assert.deepEqual(await replies({ ...home.env, ...extra }), alone, why);
});
