// Helpers for the bridge's tests: scripted feeds, and scenarios run in a child process of their
// own, since the plug-in's state belongs to the process.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const layout = process.env.TAMSEL_BRIDGE_LAYOUT;
assert.ok(layout, 'TAMSEL_BRIDGE_LAYOUT names the test layout of the plug-in');
const driver = new URL('./driver.mjs', import.meta.url).pathname;

/// A feed that makes the scripted framework do what `script` says.
export function feed(script = {}) {
  return `script:${JSON.stringify(script)}`;
}

/// A scripted feed of exactly `bytes` UTF-8 bytes, padded with two-byte characters.
export function feedOfBytes(bytes, script = {}) {
  const base = feed({ ...script, pad: '' });
  const room = bytes - Buffer.byteLength(base);
  assert.ok(room >= 0);
  const padded = feed({ ...script, pad: 'a'.repeat(room % 2) + 'é'.repeat(Math.floor(room / 2)) });
  assert.equal(Buffer.byteLength(padded), bytes);
  return padded;
}

/// A temporary folder for one test, removed afterwards; `log` is where the scripted framework
/// records what it was asked.
export function scratch(t) {
  const folder = mkdtempSync(path.join(tmpdir(), 'tamsel-bridge-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const log = path.join(folder, 'framework.log');
  return {
    folder,
    log,
    logLines: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

const valgrindPath = process.env.TAVORI_VALGRIND;
export const valgrind = valgrindPath && existsSync(valgrindPath) ? valgrindPath : null;

/// Runs `steps` (see driver.mjs) in a fresh Node process. With `underValgrind`, the process runs
/// under valgrind's leak checker, and any error or definite leak fails the run.
export function runScenario(steps, { underValgrind = false } = {}) {
  const node = [driver, JSON.stringify(steps)];
  const [command, args] = underValgrind
    ? [valgrind, ['--leak-check=full', '--errors-for-leak-kinds=definite', '--error-exitcode=99',
                  '--quiet', process.execPath, ...node]]
    : [process.execPath, node];
  // A hang guard, not a timing check: a plug-in that kept the process alive would never end it.
  const child = spawnSync(command, args, {
    encoding: 'utf8',
    timeout: underValgrind ? 600_000 : 60_000,
    env: { ...process.env, TAMSEL_BRIDGE_LAYOUT: layout },
  });
  const lines = child.stdout.trim().split('\n');
  let transcript = null;
  try {
    transcript = JSON.parse(lines[lines.length - 1]);
  } catch {
    // left null: the process died before it could write it
  }
  return { status: child.status, signal: child.signal, transcript, stderr: child.stderr };
}

/// Runs `steps` and requires a clean end: the exit status asked for, no signal.
export function runCleanly(steps, options = {}) {
  const result = runScenario(steps, options);
  assert.equal(result.signal, null, `ended by a signal; stderr:\n${result.stderr}`);
  assert.equal(result.status, options.status ?? 0, `exit status; stderr:\n${result.stderr}`);
  assert.ok(result.transcript, `no transcript; stderr:\n${result.stderr}`);
  return result;
}

/// The events of a transcript, as their argument lists.
export function eventsIn(transcript) {
  return transcript.filter((entry) => entry.event).map((entry) => entry.event);
}
