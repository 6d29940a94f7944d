// The plug-in's life in a host process, one child process per row: it never keeps the process
// alive, it ends cleanly however the process ends, and events still queued at the end are freed
// without calling JavaScript. Where valgrind is installed, the rows marked for it run again under
// its leak checker, and any memory error or definite leak fails them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { eventsIn, feed, runCleanly, scratch, valgrind } from './support/scenario.mjs';

const many = 3000;
const found = { call: 'found', version: '1' };
const finish = { call: 'finish' };

// Each row: the steps, given the framework log's path, and what the run must show afterwards.
const rows = [
  {
    name: 'loaded and never started',
    steps: () => [],
    expect: ({ transcript, log }) => {
      assert.deepEqual(transcript, []);
      assert.deepEqual(log, []);
    },
  },
  {
    name: 'started with nothing to do: the process ends by itself and releases the framework',
    valgrind: true,
    steps: (log) => [['start', feed({ log }), '$onEvent']],
    expect: ({ log }) => assert.deepEqual(log, ['start', 'stop']),
  },
  {
    name: 'a check still waiting for the main thread when the process ends',
    valgrind: true,
    steps: (log) => [['start', feed({ log, check: [found] }), '$onEvent'], ['check']],
    expect: ({ transcript, log }) => {
      assert.deepEqual(eventsIn(transcript), []);
      assert.deepEqual(log, ['start', 'check', 'stop']);
    },
  },
  {
    // The first turn delivers only part of a long batch; the process then ends with the rest
    // still queued, and the plug-in must free them without calling back.
    name: 'events still queued when the process ends are dropped',
    valgrind: true,
    steps: (log) => [
      ['start', feed({ log, check: [{ ...found, repeat: many }, finish] }), '$onEvent'],
      ['check'],
      ['await', 'available'],
    ],
    expect: ({ transcript, log }) => {
      const heard = eventsIn(transcript);
      assert.ok(heard.length > 0 && heard.length < many, `heard ${heard.length} events`);
      assert.ok(heard.every(([kind]) => kind === 'available'));
      assert.deepEqual(log, ['start', 'check', 'stop']);
    },
  },
  {
    name: 'process.exit from an event callback with events still queued',
    valgrind: true,
    steps: (log) => [
      ['start', feed({ log, check: [{ ...found, repeat: many }] }), '$onEvent'],
      ['react', 'available', ['exit', 0]],
      ['check'],
      ['await', 'available'],
    ],
    expect: ({ transcript }) => assert.deepEqual(eventsIn(transcript), [['available', '1', '', 0]]),
  },
  {
    name: 'an update ready to install when the process ends',
    steps: (log) => [
      ['start', feed({ log, check: [{ call: 'installOnQuit', version: '1' }] }), '$onEvent'],
      ['check'],
      ['await', 'ready'],
    ],
    expect: ({ log }) => assert.deepEqual(log, ['start', 'check', 'stop']),
  },
  {
    name: 'a refused start',
    steps: (log) => [['start', feed({ log, start: false }), '$onEvent']],
    expect: ({ log }) => assert.deepEqual(log, ['start', 'stop']),
  },
  {
    name: 'a callback that throws keeps receiving events',
    steps: (log) => [
      ['start', feed({ log, check: [found, finish] }), '$throwingOnEvent'],
      ['check'],
      ['await', 'idle'],
    ],
    expect: ({ transcript }) =>
      assert.deepEqual(eventsIn(transcript), [['available', '1', '', 0], ['idle', '', '', 0]]),
  },
  {
    // The Worker's environment is torn down while the bridge runs on the main thread; its
    // clean-up must leave the main thread's bridge alone.
    name: 'a Worker that loads the plug-in and exits while the bridge runs',
    steps: (log) => [
      ['worker', []],
      ['start', feed({ log, check: [found, finish] }), '$onEvent'],
      ['worker', [['check']]],
      ['check'],
      ['await', 'idle'],
    ],
    expect: ({ transcript, log }) => {
      assert.deepEqual(eventsIn(transcript), [['available', '1', '', 0], ['idle', '', '', 0]]);
      assert.deepEqual(log, ['start', 'check', 'stop']);
    },
  },
];

for (const row of rows) {
  const run = (t, options) => {
    const { log, logLines } = scratch(t);
    const { transcript } = runCleanly(row.steps(log), options);
    row.expect({ transcript, log: logLines() });
  };
  test(row.name, (t) => run(t, {}));
  if (row.valgrind) {
    const skip = valgrind ? false : 'valgrind is not installed';
    test(`${row.name}, under valgrind`, { skip }, (t) => run(t, { underValgrind: true }));
  }
}
