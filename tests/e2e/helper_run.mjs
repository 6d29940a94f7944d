// Runs the built TavoriNative exactly as the host does: the command word as its only argument,
// the request on standard input (then closed), the reply read from standard output.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

export const helperPath = process.env.TAVORI_NATIVE;
export const fixtures = process.env.TAVORI_FIXTURES;

/// A fresh home for one test: XDG folders of its own, removed when the test ends.
export function makeHome(t) {
  const root = mkdtempSync(join(tmpdir(), 'tavori-e2e-'));
  t?.after(() => rmSync(root, { recursive: true, force: true }));
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    TZ: 'Europe/Berlin',
    LANG: 'C.UTF-8',
  };
  const stateFile = join(env.XDG_STATE_HOME, 'tavori-native', 'platform.json');
  return {
    root,
    env,
    stateFile,
    /// Writes the simulated platform's state (prompt answers, access, sign-in outcome).
    setState(state) {
      mkdirSync(join(env.XDG_STATE_HOME, 'tavori-native'), { recursive: true });
      writeFileSync(stateFile, JSON.stringify(state));
    },
    readState() {
      return JSON.parse(readFileSync(stateFile, 'utf8'));
    },
  };
}

/// Runs one command; `request` is sent as it is when it is a string or Buffer, else as JSON.
/// `args` replaces the argument list (so a test can pass none at all). A run still going after
/// `timeout` milliseconds is killed (its `signal` then says so). `helper` runs another
/// installation of the built helper (one with its own files beside it).
export function runHelper(command, request, { env, args, timeout, helper = helperPath } = {}) {
  return new Promise((resolve, reject) => {
    const argv = args ?? (command === undefined ? [] : [command]);
    const child = spawn(helper, argv, { env, timeout, stdio: ['pipe', 'pipe', 'pipe'] });
    const stdout = [], stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({
      stdout: Buffer.concat(stdout).toString('utf8'),
      stdoutBytes: Buffer.concat(stdout),
      stderr: Buffer.concat(stderr).toString('utf8'),
      status,
      signal,
    }));
    const body = typeof request === 'string' || Buffer.isBuffer(request)
      ? request : JSON.stringify(request ?? {});
    child.stdin.end(body);
  });
}

/// Runs one command and checks the host's contract: the exact reply, exit 0, nothing on stderr.
export async function expectReply(command, request, expected, options) {
  const run = await runHelper(command, request, options);
  assert.equal(run.stdout, expected);
  assert.equal(run.status, 0);
  assert.equal(run.signal, null);
  assert.equal(run.stderr, '');
  return run;
}
