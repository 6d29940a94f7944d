// Runs one scenario against the plug-in and prints its transcript as one JSON line on exit.
//
//   node driver.mjs '<steps as JSON>'      (TAMSEL_BRIDGE_LAYOUT names the layout to load from)
//
// Steps, run in order:
//   ["start" | "check" | "install", ...arguments]  calls the function; an argument "$name"
//       is an event callback that records what it receives ("$throwing..." also throws)
//   ["await", kind, count]   waits until `count` events of `kind` (any kind when null) arrived
//       in all; only while waiting does the driver keep the process alive
//   ["react", kind, step]    runs `step` from inside the callback, at the next event of `kind`
//   ["exit", code]           process.exit(code)
//   ["worker", steps]        runs `steps` in a Worker that loads the plug-in, until it exits
// Transcript entries: {call, threw?, code?, returned?} for each call, {event: [arguments], to?,
// receiver?} for each event, {worker: transcript, exitCode} for each Worker.
import { writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const modulePath = path.join(process.env.TAMSEL_BRIDGE_LAYOUT, 'bridge', 'TamselBridge.node');
const bridge = createRequire(import.meta.url)(modulePath);
const transcript = [];
const reactions = [];
let waiter = null;

function callback(name) {
  return function onEvent(...args) {
    const entry = { event: args };
    if (name !== '$onEvent') entry.to = name;
    if (this !== undefined) entry.receiver = typeof this;
    transcript.push(entry);
    const index = reactions.findIndex((r) => r.kind === args[0]);
    if (index >= 0) runStep(reactions.splice(index, 1)[0].step);
    if (waiter && waiter.done()) waiter.resolve();
    if (name.startsWith('$throwing')) throw new Error(`thrown by ${name}`);
  };
}

function argument(value) {
  return typeof value === 'string' && value.startsWith('$') ? callback(value) : value;
}

function call(name, args) {
  const entry = { call: name };
  try {
    const result = bridge[name](...args.map(argument));
    if (result !== undefined) entry.returned = typeof result;
  } catch (error) {
    entry.threw = error instanceof Error ? error.message : `non-Error ${String(error)}`;
    if (error?.code !== undefined) entry.code = error.code;
  }
  transcript.push(entry);
}

function eventsOf(kind) {
  return transcript.filter((e) => e.event && (kind === null || e.event[0] === kind)).length;
}

function runStep([op, ...rest]) {
  if (op === 'exit') process.exit(rest[0]);
  if (op === 'react') return reactions.push({ kind: rest[0], step: rest[1] });
  call(op, rest);
}

async function run(steps) {
  for (const step of steps) {
    const [op, ...rest] = step;
    if (op === 'await') {
      const [kind, count = 1] = rest;
      // The plug-in never keeps the loop alive; this timer does, while the scenario waits.
      const keepAlive = setInterval(() => {}, 1 << 30);
      await new Promise((resolve) => {
        waiter = { done: () => eventsOf(kind) >= count, resolve };
        if (waiter.done()) resolve();
      });
      waiter = null;
      clearInterval(keepAlive);
    } else if (op === 'worker') {
      const worker = new Worker(new URL(import.meta.url), { workerData: rest[0] });
      const [workerTranscript, exitCode] = await Promise.all([
        new Promise((resolve) => worker.once('message', resolve)),
        new Promise((resolve) => worker.once('exit', resolve)),
      ]);
      transcript.push({ worker: workerTranscript, exitCode });
    } else {
      runStep(step);
    }
  }
}

if (isMainThread) {
  process.on('exit', () => writeSync(1, `${JSON.stringify(transcript)}\n`));
  await run(JSON.parse(process.argv[2]));
} else {
  await run(workerData);
  parentPort.postMessage(transcript);
}
