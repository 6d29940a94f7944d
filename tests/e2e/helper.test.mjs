// The helper's contract with its host: command words, request intake, permission state, the
// access prompts and the privacy panes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { expectReply, helperPath, makeHome, runHelper } from './helper_run.mjs';

const unsupported = '{"error":"Unsupported system operation"}';
const neverAsked = '{"available":true,"canAskAgain":true,"granted":false,"limited":false}';
const granted = '{"available":true,"canAskAgain":false,"granted":true,"limited":false}';
const refused = '{"available":true,"canAskAgain":false,"granted":false,"limited":false}';
const writeOnly = '{"available":true,"canAskAgain":false,"granted":false,"limited":true}';

test('an unknown or missing command word gets the unsupported reply', async (t) => {
  const { env } = makeHome(t);
  const cases = [
    { args: [], request: '{"request":true}' },
    { args: ['Contacts'], request: '{}' },
    { args: ['CALENDAR'], request: '{"settings":true}' },
    { args: ['calendar-permission'], request: '' },
    { args: ['camera'], request: 'not json' },
  ];
  for (const { args, request } of cases) {
    await t.test(JSON.stringify(args), () => expectReply(undefined, request, unsupported, { env, args }));
  }
});

test('input that is not a JSON object is the empty request', async (t) => {
  const { env } = makeHome(t);
  for (const request of ['', '[{"request":true}]', 'null', '{"request":true', 'true', '"x"',
    Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d]), '['.repeat(600) + ']'.repeat(600)]) {
    await t.test(JSON.stringify(request.toString()).slice(0, 40), () =>
      expectReply('calendar', request, neverAsked, { env }));
  }
});

test('further arguments are ignored', async (t) => {
  const { env } = makeHome(t);
  await expectReply(undefined, '{}', neverAsked, { env, args: ['contacts-permission', 'calendar'] });
});

test('the permission state follows the recorded authorization', async (t) => {
  const home = makeHome(t);
  const rows = [
    { command: 'contacts-permission', service: 'contacts', status: 3, reply: granted },
    { command: 'contacts-permission', service: 'contacts', status: 2, reply: refused },
    { command: 'contacts-permission', service: 'contacts', status: 1, reply: refused },
    { command: 'contacts-permission', service: 'contacts', status: 4, reply: refused },
    { command: 'calendar', service: 'calendar', status: 3, reply: granted },
    { command: 'calendar', service: 'calendar', status: 4, reply: writeOnly },
    { command: 'calendar', service: 'calendar', status: 9, reply: refused },
    { command: 'calendar', service: 'calendar', status: '3', reply: neverAsked },
  ];
  for (const { command, service, status, reply } of rows) {
    await t.test(`${service} ${JSON.stringify(status)}`, async () => {
      home.setState({ privacy: { [service]: { status } } });
      await expectReply(command, {}, reply, { env: home.env });
    });
  }
});

test('a malformed state file reads as never asked, never as granted', async (t) => {
  const home = makeHome(t);
  mkdirSync(join(home.env.XDG_STATE_HOME, 'tavori-native'), { recursive: true });
  writeFileSync(home.stateFile, '{"privacy":{"calendar":{"status":3}}');
  await expectReply('calendar', {}, neverAsked, { env: home.env });
});

test('a request prompts only when never asked, and the answer is recorded', async (t) => {
  const rows = [
    { command: 'contacts-permission', service: 'contacts', request: { request: true }, before: { prompt: 'allow' }, reply: granted, status: 3 },
    { command: 'contacts-permission', service: 'contacts', request: { request: true }, before: { prompt: 'deny' }, reply: refused, status: 2 },
    { command: 'contacts-permission', service: 'contacts', request: { request: true }, before: {}, reply: neverAsked, status: undefined },
    { command: 'contacts-permission', service: 'contacts', request: { settings: false, request: true }, before: { prompt: 'allow' }, reply: granted, status: 3 },
    { command: 'contacts-permission', service: 'contacts', request: { request: 1 }, before: { prompt: 'allow' }, reply: neverAsked, status: undefined },
    { command: 'contacts-permission', service: 'contacts', request: { request: true }, before: { status: 2, prompt: 'allow' }, reply: refused, status: 2 },
    { command: 'calendar', service: 'calendar', request: { request: true }, before: { prompt: 'allow' }, reply: granted, status: 3 },
    { command: 'calendar', service: 'calendar', request: { request: true }, before: { prompt: 'deny' }, reply: refused, status: 2 },
    { command: 'calendar', service: 'calendar', request: { request: true }, before: { status: 3, prompt: 'deny' }, reply: granted, status: 3 },
    { command: 'calendar', service: 'calendar', request: { request: true }, before: { status: 4, prompt: 'allow' }, reply: writeOnly, status: 4 },
    { command: 'calendar', service: 'calendar', request: { action: 'READ', request: 'true' }, before: { prompt: 'allow' }, reply: neverAsked, status: undefined },
  ];
  for (const row of rows) {
    await t.test(`${row.command} ${JSON.stringify(row.request)} ${JSON.stringify(row.before)}`, async (t) => {
      const home = makeHome(t);
      home.setState({ privacy: { [row.service]: row.before } });
      await expectReply(row.command, row.request, row.reply, { env: home.env });
      assert.equal(home.readState().privacy[row.service].status, row.status);
    });
  }
});

// A stand-in for the desktop's URL handler, first on PATH, that records what it was asked to open.
function withRecordingOpener(home) {
  const bin = join(home.root, 'bin');
  const log = join(home.root, 'opened.log');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$OPENED_LOG"\necho noise; echo noise >&2\n');
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const env = { ...home.env, PATH: `${bin}:${home.env.PATH}`, OPENED_LOG: log };
  return {
    env,
    /// Waits until the opener has recorded `count` lines (it is not waited for by the helper).
    async opened(count) {
      for (let i = 0; i < 200 && !(existsSync(log) && readFileSync(log, 'utf8').split('\n').length > count); i++) await delay(25);
      return existsSync(log) ? readFileSync(log, 'utf8').trimEnd().split('\n') : [];
    },
  };
}

const pane = (anchor) => `x-apple.systempreferences:com.apple.preference.security?${anchor}`;

test('privacy panes open through the desktop handler, and only the known ones', async (t) => {
  const rows = [
    { command: 'contacts-permission', request: { settings: 'camera', request: true }, opens: pane('Privacy_Camera'), reply: neverAsked },
    { command: 'contacts-permission', request: { settings: 'calendar' }, opens: pane('Privacy_Calendars'), reply: neverAsked },
    { command: 'contacts-permission', request: { settings: true }, opens: pane('Privacy_Contacts'), reply: neverAsked },
    { command: 'calendar', request: { settings: true, action: 'read' }, opens: pane('Privacy_Calendars'), reply: neverAsked },
  ];
  for (const row of rows) {
    await t.test(JSON.stringify(row), async (t) => {
      const home = makeHome(t);
      home.setState({ privacy: { contacts: { prompt: 'allow' } } });
      const opener = withRecordingOpener(home);
      await expectReply(row.command, row.request, row.reply, { env: opener.env });
      assert.deepEqual(await opener.opened(1), [row.opens]);
    });
  }
});

test('names outside the pane table open nothing', async (t) => {
  const home = makeHome(t);
  const opener = withRecordingOpener(home);
  for (const [command, request] of [
    ['contacts-permission', { settings: 'microphone' }],
    ['contacts-permission', { settings: 'Contacts' }],
    ['calendar', { settings: 'calendar' }],
    ['calendar', { settings: 1 }],
  ]) {
    await expectReply(command, request, neverAsked, { env: opener.env });
  }
  // One pane that does open; the log then holds it alone.
  await expectReply('contacts-permission', { settings: 'contacts' }, neverAsked, { env: opener.env });
  assert.deepEqual(await opener.opened(1), [pane('Privacy_Contacts')]);
});

test('a host that stops reading still sees a clean exit', async (t) => {
  const { env } = makeHome(t);
  const child = spawn(helperPath, ['calendar'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdout.destroy();
  child.stdin.end('{}');
  const [status, signal] = await new Promise((resolve) => child.on('close', (...end) => resolve(end)));
  assert.equal(signal, null);
  assert.equal(status, 0);
});

test('the helper waits for the whole request before replying', async (t) => {
  const { env } = makeHome(t);
  const child = spawn(helperPath, ['contacts-permission'], { env });
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  child.stdin.write('{"settings":');
  await delay(100);
  assert.equal(out, '');
  child.stdin.end('"nowhere"}');
  await new Promise((resolve) => child.on('close', resolve));
  assert.equal(out, neverAsked);
});

test('a FIFO in place of the state file is unreadable, not waited for, and left alone', async (t) => {
  const home = makeHome(t);
  mkdirSync(dirname(home.stateFile), { recursive: true });
  execFileSync('mkfifo', [home.stateFile]);
  for (const request of [{}, { request: true }]) {
    await t.test(JSON.stringify(request), () =>
      expectReply('contacts-permission', request, neverAsked, { env: home.env, timeout: 10000 }));
  }
  assert.ok(lstatSync(home.stateFile).isFIFO());
});
