// A host application for the update framework's end-to-end tests: loads the plug-in from
// TAMSEL_BRIDGE_MODULE, starts it, and prints what happened as one JSON line when the process exits.
//
//   node updater_host.mjs '<plan as JSON>'
//
// The plan: `feed` is passed to start(); `check` calls check() right after; `installOn` names
// the event kind at which install() is called (once), `checkOn` the one at which check() is
// called (once); the host keeps itself alive until
// `events` events have arrived, or (`untilClosed`) until the cycle's closing event ("current",
// "idle" or "error"), then lets the process end on its own.
// The transcript: {threw} when start() threw, {events: [[kind, detail, domain, code], ...]}.
import { writeSync } from 'node:fs';
import { createRequire } from 'node:module';

const plan = JSON.parse(process.argv[2]);
const bridge = createRequire(import.meta.url)(process.env.TAMSEL_BRIDGE_MODULE);
const transcript = { events: [] };
process.on('exit', () => writeSync(1, `${JSON.stringify(transcript)}\n`));

// The plug-in never keeps the loop alive; this timer does until the awaited events are in.
const keepAlive = setInterval(() => {}, 1 << 30);
let installed = false;
let checked = false;

function onEvent(...event) {
  transcript.events.push(event);
  if (event[0] === plan.installOn && !installed) {
    installed = true;
    bridge.install();
  }
  if (event[0] === plan.checkOn && !checked) {
    checked = true;
    bridge.check();
  }
  if (transcript.events.length >= plan.events) clearInterval(keepAlive);
  if (plan.untilClosed && ['current', 'idle', 'error'].includes(event[0])) clearInterval(keepAlive);
}

try {
  bridge.start(plan.feed, onEvent);
  if (plan.check) bridge.check();
} catch (error) {
  transcript.threw = error.message;
  clearInterval(keepAlive);
}
