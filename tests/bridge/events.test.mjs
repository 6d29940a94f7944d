// What JavaScript hears from the framework: each callback's event and its four arguments, the
// stored installation handler, and a start that follows a refused one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { eventsIn, feed, runCleanly, scratch } from './support/scenario.mjs';

const T = 'TamselErrorDomain';

// One framework callback per row and the event it must produce, in order.
const callbacks = [
  [{ call: 'found', version: '0.1.7' }, ['available', '0.1.7', '', 0]],
  [{ call: 'notFound', domain: T, code: 1001 }, ['current', '', '', 0]],
  // Duplicates are kept: the framework finishes the same check with its no-update code.
  [{ call: 'finish', domain: T, code: 1001 }, ['current', '', '', 0]],
  [{ call: 'notFound', domain: 'NSURLErrorDomain', code: -1009 }, ['current', '', '', 0]],
  [{ call: 'download', version: '0.1.7' }, ['downloading', '0.1.7', '', 0]],
  [{ call: 'download', version: '0.1.7' }, ['downloading', '0.1.7', '', 0]],
  [{ call: 'installOnQuit', version: '2.0 β «ü»' }, ['ready', '2.0 β «ü»', '', 0]],
  [{ call: 'finish' }, ['idle', '', '', 0]],
  [{ call: 'finish', domain: T, code: 4007 }, ['idle', '', '', 0]],
  [{ call: 'finish', domain: T, code: 1002 }, ['error', '', 'Tamsel', 1002]],
  [{ call: 'finish', domain: 'NSCocoaErrorDomain', code: 4007 }, ['error', '', 'Cocoa', 4007]],
  [{ call: 'finish', domain: 'NSURLErrorDomain', code: 1001 }, ['error', '', 'URL', 1001]],
  [{ call: 'finish', domain: 'NSPOSIXErrorDomain', code: 28 }, ['error', '', 'POSIX', 28]],
  [{ call: 'finish', domain: 'org.example.Mirror', code: -42 }, ['error', '', 'Other', -42]],
  [{ call: 'finish', domain: '', code: 0 }, ['error', '', 'Other', 0]],
  [{ call: 'found', version: '' }, ['available', '', '', 0]],
];

test('each framework callback reaches JavaScript as its event, in order, undefined as this', () => {
  const script = { check: callbacks.map(([step]) => step) };
  const { transcript } = runCleanly([
    ['start', feed(script), '$onEvent'],
    ['check'],
    ['await', null, callbacks.length],
  ]);
  // Entries carry `receiver` when `this` was not undefined, and any further argument.
  assert.deepEqual(
    transcript.filter((entry) => entry.event),
    callbacks.map(([, event]) => ({ event })),
  );
});

test('a background check runs at start only when the framework checks automatically', (t) => {
  for (const automatic of [true, false]) {
    const { log, logLines } = scratch(t);
    const background = [{ call: 'found', version: '3' }, { call: 'finish' }];
    const script = { log, automatic, background };
    const steps = [['start', feed(script), '$onEvent']];
    if (automatic) steps.push(['await', 'idle']);
    const { transcript } = runCleanly(steps);
    const heard = automatic ? [['available', '3', '', 0], ['idle', '', '', 0]] : [];
    assert.deepEqual(eventsIn(transcript), heard);
    assert.deepEqual(logLines(), automatic ? ['start', 'background', 'stop'] : ['start', 'stop']);
  }
});

test('install without a stored handler is a user-initiated check', (t) => {
  const { log, logLines } = scratch(t);
  const script = { log, check: [{ call: 'notFound' }, { call: 'finish', domain: T, code: 1001 }] };
  const { transcript } = runCleanly([
    ['start', feed(script), '$onEvent'],
    ['install'],
    ['await', 'current', 2],
  ]);
  assert.deepEqual(eventsIn(transcript), [['current', '', '', 0], ['current', '', '', 0]]);
  assert.deepEqual(logLines(), ['start', 'check', 'stop']);
});

test('install runs the stored handler, again on a second call, until the cycle ends', (t) => {
  const { log, logLines } = scratch(t);
  const script = {
    log,
    check: [{ call: 'download', version: '0.2' }, { call: 'installOnQuit', version: '0.2' }],
    // What installing does here: the framework ends the cycle (the user cancelled).
    install: [{ call: 'finish', domain: T, code: 4007 }],
  };
  const { transcript } = runCleanly([
    ['start', feed(script), '$onEvent'],
    ['check'],
    ['await', 'ready'],
    ['install'],
    ['install'],
    ['await', 'idle', 2],
    // The cycle is over: the handler went with it, so this is a check again.
    ['install'],
  ]);
  assert.deepEqual(eventsIn(transcript), [
    ['downloading', '0.2', '', 0],
    ['ready', '0.2', '', 0],
    ['idle', '', '', 0],
    ['idle', '', '', 0],
  ]);
  assert.deepEqual(logLines(), ['start', 'check', 'install', 'install', 'check', 'stop']);
});

test('a cycle that ended before JavaScript heard "ready" leaves install nothing to run', (t) => {
  const { log, logLines } = scratch(t);
  const script = { log, check: [{ call: 'installOnQuit', version: '0.3' }, { call: 'finish' }] };
  const { transcript } = runCleanly([
    ['start', feed(script), '$onEvent'],
    ['react', 'ready', ['install']],
    ['check'],
    ['await', 'idle', 2],
  ]);
  assert.deepEqual(eventsIn(transcript), [
    ['ready', '0.3', '', 0],
    ['idle', '', '', 0],
    ['ready', '0.3', '', 0],
    ['idle', '', '', 0],
  ]);
  assert.deepEqual(logLines(), ['start', 'check', 'check', 'stop']);
});

test('after "Tamsel configuration is invalid." a start with another feed succeeds', (t) => {
  const { log, logLines } = scratch(t);
  const { transcript } = runCleanly([
    ['start', feed({ log, start: false }), '$refused'],
    ['check'],
    ['start', feed({ log, check: [{ call: 'found', version: '1.0' }, { call: 'finish' }] }),
      '$onEvent'],
    ['check'],
    ['await', 'idle'],
  ]);
  assert.deepEqual(transcript, [
    { call: 'start', threw: 'Tamsel configuration is invalid.' },
    { call: 'check', threw: 'Tamsel is not running.' },
    { call: 'start' },
    { call: 'check' },
    // Only the running callback hears anything.
    { event: ['available', '1.0', '', 0] },
    { event: ['idle', '', '', 0] },
  ]);
  // The refused updater was released at once; the second reads the new feed.
  assert.deepEqual(logLines(), ['start', 'stop', 'start', 'check', 'stop']);
});

test('a second start leaves the first callback receiving events', () => {
  const script = { check: [{ call: 'found', version: '5' }, { call: 'finish' }] };
  const { transcript } = runCleanly([
    ['start', feed(script), '$onEvent'],
    ['start', feed({}), '$second'],
    ['check'],
    ['await', 'idle'],
  ]);
  assert.deepEqual(transcript.slice(1), [
    { call: 'start', threw: 'Tamsel has already started.' },
    { call: 'check' },
    { event: ['available', '5', '', 0] },
    { event: ['idle', '', '', 0] },
  ]);
});
