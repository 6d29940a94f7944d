// The consent prompt on a real display: Xvfb, the desktop's dialog tool, and xdotool in the
// user's place. Each row starts the helper with a request, finds the dialog, takes a picture of
// it (kept, and named in the test's output, so a failing run can be looked at), answers it, and
// checks the reply and the recorded decision.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome, runHelper } from './helper_run.mjs';

const tools = ['Xvfb', 'zenity', 'xdotool', 'xwd'];
const missing = tools.filter((tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return false;
  } catch {
    return true;
  }
});
const skip = missing.length > 0 && `needs ${missing.join(', ')} (scripts/setup installs them)`;

/// Starts Xvfb on a display number nobody uses; stopped by its pid when the test ends.
async function startDisplay(t) {
  for (let number = 90; number < 190; number++) {
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const server = spawn('Xvfb', [`:${number}`, '-screen', '0', '800x600x24', '-nolisten', 'tcp'],
      { stdio: 'ignore' });
    t.after(() => server.kill('SIGKILL'));
    for (let waited = 0; waited < 10_000; waited += 50) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) return `:${number}`;
      if (server.exitCode !== null) break;  // another server took the number first
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    server.kill('SIGKILL');
  }
  throw new Error('no free display for Xvfb');
}

// Asynchronous, so the event loop keeps feeding the helper its request meanwhile.
const run = promisify(execFile);
const xdotool = async (display, args) => (await run('xdotool', args,
  { env: { PATH: process.env.PATH, DISPLAY: display }, timeout: 20_000 })).stdout;

const state = (granted) =>
  `{"available":true,"canAskAgain":false,"granted":${granted},"limited":false}`;

const rows = [
  { name: 'Allow', command: 'contacts-permission', service: 'contacts', keys: ['Return'],
    reply: state(true), status: 3 },
  { name: "Don't Allow", command: 'calendar', service: 'calendar', keys: ['shift+Tab', 'Return'],
    reply: state(false), status: 2 },
  { name: 'closed', command: 'contacts-permission', service: 'contacts', keys: ['Escape'],
    reply: state(false), status: 2 },
];

test('a request shows the dialog, and the answer is the reply and the record',
  { skip, timeout: 120_000 }, async (t) => {
  const display = await startDisplay(t);
  const pictures = mkdtempSync(join(tmpdir(), 'tavori-consent-'));
  let answered = 0;
  for (const row of rows) {
    await t.test(row.name, async (t) => {
      const home = makeHome(t);
      home.setState({ signin: { keep: true } });
      const env = { ...home.env, DISPLAY: display };
      const reply = runHelper(row.command, { request: true }, { env });
      const [window] = (await xdotool(display, ['search', '--sync', '--name', '^Tavori!$']))
        .split('\n');
      await run('xwd', ['-display', display, '-id', window, '-out',
        join(pictures, `${row.name.replace(/\W+/g, '-')}.xwd`)], { timeout: 20_000 });
      await xdotool(display, ['windowfocus', '--sync', window]);
      await xdotool(display, ['key', '--clearmodifiers', ...row.keys]);
      const result = await reply;
      assert.equal(result.stdout, row.reply);
      assert.equal(result.status, 0);
      assert.equal(result.stderr, '');
      assert.deepEqual(home.readState(),
        { signin: { keep: true }, privacy: { [row.service]: { status: row.status } } });
      answered++;
    });
  }
  if (answered === rows.length) rmSync(pictures, { recursive: true, force: true });
  else t.diagnostic(`pictures of the dialogs: ${pictures}`);
});

// A dialog shown here would wait for an answer that never comes, and the test would time out.
test('a prepared answer is used without a dialog, even on a desktop',
  { skip, timeout: 60_000 }, async (t) => {
  const display = await startDisplay(t);
  const home = makeHome(t);
  home.setState({ privacy: { calendar: { status: 0, prompt: 'allow' } } });
  const result = await runHelper('calendar', { request: true },
    { env: { ...home.env, DISPLAY: display } });
  assert.equal(result.stdout, state(true));
  assert.equal(result.stderr, '');
  assert.equal(home.readState().privacy.calendar.status, 3);
});
