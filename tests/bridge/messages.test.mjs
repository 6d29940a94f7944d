// The checks of start, check and install: each message, and which check wins when several fail.
// Every row runs in a child process of its own, since the plug-in's state belongs to the process.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { feed, feedOfBytes, runCleanly } from './support/scenario.mjs';

const thread = 'Tamsel must run on the Electron main thread.';
const already = 'Tamsel has already started.';
const needs = 'Tamsel needs a feed and event callback.';
const invalid = 'Invalid Tamsel feed.';
const refused = 'Tamsel configuration is invalid.';
const notRunning = 'Tamsel is not running.';

const ok = (call) => ({ call });
const threw = (call, message) => ({ call, threw: message });

const rows = [
  { name: 'check before start', steps: [['check']], expect: [threw('check', notRunning)] },
  { name: 'install before start', steps: [['install']], expect: [threw('install', notRunning)] },
  { name: 'start without arguments', steps: [['start']], expect: [threw('start', needs)] },
  { name: 'start with one argument', steps: [['start', feed()]], expect: [threw('start', needs)] },
  {
    name: 'start with three arguments',
    steps: [['start', feed(), '$onEvent', '$onEvent']],
    expect: [threw('start', needs)],
  },
  {
    name: 'start with a string as its second argument',
    steps: [['start', feed(), 'onEvent']],
    expect: [threw('start', needs)],
  },
  {
    name: 'the argument count is checked before the feed',
    steps: [['start', 42]],
    expect: [threw('start', needs)],
  },
  {
    name: 'a number as the feed',
    steps: [['start', 42, '$onEvent']],
    expect: [threw('start', invalid)],
  },
  { name: 'an empty feed', steps: [['start', '', '$onEvent']], expect: [threw('start', invalid)] },
  {
    name: 'null as the feed',
    steps: [['start', null, '$onEvent']],
    expect: [threw('start', invalid)],
  },
  {
    name: 'a feed of exactly 4,096 UTF-8 bytes is accepted',
    steps: [['start', feedOfBytes(4096), '$onEvent'], ['check']],
    expect: [ok('start'), ok('check')],
  },
  {
    name: 'a feed of 4,097 UTF-8 bytes is refused',
    steps: [['start', feedOfBytes(4097), '$onEvent'], ['check']],
    expect: [threw('start', invalid), threw('check', notRunning)],
  },
  {
    // 2,049 characters, but 4,098 bytes: the limit counts bytes.
    name: '2,049 two-byte characters are refused',
    steps: [['start', 'é'.repeat(2049), '$onEvent']],
    expect: [threw('start', invalid)],
  },
  {
    name: 'a feed the framework refuses',
    steps: [['start', 'https://updates.example.com/feed.json', '$onEvent'], ['install']],
    expect: [threw('start', refused), threw('install', notRunning)],
  },
  {
    name: 'a second start while running',
    steps: [['start', feed(), '$onEvent'], ['start', feed(), '$onEvent']],
    expect: [ok('start'), threw('start', already)],
  },
  {
    name: 'a one-argument start while running reports the running bridge first',
    steps: [['start', feed(), '$onEvent'], ['start', feed()], ['start', '', 'x']],
    expect: [ok('start'), threw('start', already), threw('start', already)],
  },
  {
    name: 'a Worker gets only the thread message, also while the bridge runs',
    steps: [
      ['worker', [['start'], ['start', 42, '$onEvent'], ['start', feed(), '$onEvent'],
                  ['check'], ['install']]],
      ['start', feed(), '$onEvent'],
      ['worker', [['start', feed()], ['check'], ['install', 1, 2]]],
    ],
    expect: [
      {
        worker: ['start', 'start', 'start', 'check', 'install'].map((call) => threw(call, thread)),
        exitCode: 0,
      },
      ok('start'),
      { worker: ['start', 'check', 'install'].map((call) => threw(call, thread)), exitCode: 0 },
    ],
  },
];

for (const row of rows) {
  test(row.name, () => {
    // A failed check throws a plain Error with the message alone: the driver records any code
    // or returned value beside it, so the comparison below sees those too.
    assert.deepEqual(runCleanly(row.steps).transcript, row.expect);
  });
}
