// Files anyone can place in a synced calendar, beside the files of other programs: each costs a
// read no more than its budget, the reply is complete for every other file, and an update of
// an event whose file is hostile is refused without harm. The files are generated here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixtures, makeHome, runHelper } from './helper_run.mjs';

const january = { action: 'read', start: '2025-01-01T00:00:00Z', end: '2025-02-01T00:00:00Z' };
const numbers = (below) => Array.from({ length: below }, (_, i) => i).join(',');

/// A calendar file with one event: `zone` goes before it, `lines` into it.
const eventFile = (lines, zone = []) => [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavori tests//EN', ...zone,
  'BEGIN:VEVENT', 'UID:hostile', 'DTSTAMP:20250101T000000Z', ...lines, 'END:VEVENT', 'END:VCALENDAR', '',
].join('\r\n');

const minutelyZone = [
  'BEGIN:VTIMEZONE', 'TZID:Minutely',
  'BEGIN:STANDARD', 'DTSTART:19700101T000100', 'RRULE:FREQ=MINUTELY;INTERVAL=2',
  'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'END:STANDARD',
  'BEGIN:DAYLIGHT', 'DTSTART:19700101T000000', 'RRULE:FREQ=MINUTELY;INTERVAL=2',
  'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0200', 'END:DAYLIGHT', 'END:VTIMEZONE',
];

const hostile = {
  deep: eventFile(['DTSTART:20250110T090000Z',
    ...Array(100000).fill('BEGIN:X-DEEP'), ...Array(100000).fill('END:X-DEEP')]),
  'every-second': eventFile(['DTSTART:20250101T000000Z',
    `RRULE:FREQ=DAILY;BYHOUR=${numbers(24)};BYMINUTE=${numbers(60)};BYSECOND=${numbers(60)}`]),
  'count-over-minutes': eventFile(['DTSTART:20000101T000000Z',
    `RRULE:FREQ=DAILY;COUNT=100000000;BYHOUR=${numbers(24)};BYMINUTE=${numbers(60)}`]),
  'minutely-zone': eventFile(['DTSTART;TZID=Minutely:20250210T090000', 'RRULE:FREQ=DAILY;COUNT=3'],
    minutelyZone),
  'long-line': eventFile(['DTSTART:20250110T090000Z', `SUMMARY:${'a'.repeat(16 << 20)}`]),
};

/// A home with full access holding the fixture store and, when `files` is given, a calendar
/// "Hostile" in an account of its own that holds them.
function home(t, files) {
  const made = makeHome(t);
  made.setState({ privacy: { calendar: { status: 3 } } });
  const root = join(made.env.XDG_DATA_HOME, 'calendars');
  cpSync(join(fixtures, 'calendars'), root, { recursive: true });
  if (files) {
    const calendar = join(root, 'zz-shared', 'hostile');
    mkdirSync(calendar, { recursive: true });
    writeFileSync(join(calendar, 'displayname'), 'Hostile');
    for (const [name, text] of Object.entries(files)) writeFileSync(join(calendar, `${name}.ics`), text);
  }
  return made;
}

async function read(made) {
  const run = await runHelper('calendar', january, { env: made.env });
  assert.equal(run.status, 0);
  assert.equal(run.signal, null);
  assert.equal(run.stderr, '');
  return JSON.parse(run.stdout).events;
}

test('hostile files are skipped and the reply is complete for every other file', async (t) => {
  const expected = await read(home(t));
  assert.ok(expected.length > 0);
  for (const [name, text] of Object.entries(hostile)) {
    await t.test(name, async () => assert.deepEqual(await read(home(t, { [name]: text })), expected));
  }
  await t.test('all of them at once', async () => assert.deepEqual(await read(home(t, hostile)), expected));
});

test('an event libical reads is read, however the file spells it', async (t) => {
  const expected = await read(home(t));
  // libical takes any component whose name starts with VEVENT for one.
  const text = [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavori tests//EN',
    'BEGIN:VEVENTx', 'UID:a', 'SUMMARY:Read me', 'DTSTART:20250110T090000Z', 'DTEND:20250110T100000Z', 'END:VEVENTx',
    'BEGIN:VEVENT', 'UID:b', 'DTSTART:20240110T090000Z', 'DTEND:20240110T100000Z', 'END:VEVENT',
    'END:VCALENDAR', '',
  ].join('\r\n');
  // Two series (UIDs a and b), so each is named by its UID as well.
  assert.deepEqual(await read(home(t, { spelled: text, ...hostile })), [...expected, {
    all_day: false, calendar: 'Hostile', description: '', end_time: '2025-01-10T10:00:00Z',
    id: 'zz-shared/hostile/spelled/a', location: '', start_time: '2025-01-10T09:00:00Z',
    timezone: 'UTC', title: 'Read me',
  }]);
});

test('an update or a delete of an event whose file is nested too deep does no harm', async (t) => {
  const made = makeHome(t);
  made.setState({ privacy: { calendar: { status: 3 } } });
  const event = { title: 'Mine', start_time: '2025-01-10T09:00:00Z', end_time: '2025-01-10T10:00:00Z' };
  const created = await runHelper('calendar-mirror', { action: 'create', event }, { env: made.env });
  const { id } = JSON.parse(created.stdout);
  assert.equal(typeof id, 'string', created.stdout);
  // The identifier says where the file lives: account/calendar/name.
  const [account, calendar, name] = id.split('/');
  const path = join(made.env.XDG_DATA_HOME, 'calendars', account, calendar, `${name}.ics`);
  writeFileSync(path, hostile.deep);

  const update = await runHelper('calendar-mirror', { action: 'update', id, event }, { env: made.env });
  assert.equal(update.status, 0);
  assert.equal(update.signal, null);
  assert.equal(update.stderr, '');
  assert.match(update.stdout, /^\{"error":"/);
  assert.equal(readFileSync(path, 'utf8'), hostile.deep);
  // A file that cannot be read holds no event the mirror knows, and one it does not find
  // counts as deleted.
  const removed = await runHelper('calendar-mirror', { action: 'delete', id }, { env: made.env });
  assert.equal(removed.stdout, '{}');
  assert.equal(removed.status, 0);
  assert.equal(removed.signal, null);
  assert.equal(removed.stderr, '');
});
