// "calendar-mirror" run as the host runs it, against the file calendar store in a temporary
// home: create, read back with "calendar", update, delete, repeating events, hostile
// identifiers, and two runs at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, relative } from 'node:path';
import { expectReply, makeHome, runHelper } from './helper_run.mjs';

const invalid = '{"error":"Invalid calendar event."}';
const denied = '{"error":"Allow full Calendar access in System Settings."}';
const missing =
  '{"error":"The original Tavori! calendar event could not be found. No replacement was created."}';

/// The reply's text for `value`: the helper's writer escapes "/" as "\/".
const replyText = (value) => JSON.stringify(value).replaceAll('/', '\\/');

/// A home with full Calendar access and a local account holding the user's own calendar "Home"
/// with one event in it.
function calendarHome(t) {
  const home = makeHome(t);
  home.setState({ privacy: { calendar: { status: 3 } } });
  const account = join(home.env.XDG_DATA_HOME, 'calendars', 'local');
  const calendar = join(account, 'home');
  mkdirSync(calendar, { recursive: true });
  writeFileSync(join(account, 'source.json'), JSON.stringify({ type: 'local', title: 'On My Mac' }));
  writeFileSync(join(calendar, 'displayname'), 'Home');
  writeFileSync(join(calendar, 'dentist.ics'), [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavori tests//EN',
    'BEGIN:VEVENT', 'UID:dentist', 'DTSTAMP:20250101T000000Z',
    'DTSTART:20250306T080000Z', 'DTEND:20250306T090000Z', 'SUMMARY:Dentist',
    'END:VEVENT', 'END:VCALENDAR', '',
  ].join('\r\n'));
  return home;
}

async function mirror(home, request) {
  const run = await runHelper('calendar-mirror', request, { env: home.env });
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  return run.stdout;
}

async function create(home, event) {
  const reply = JSON.parse(await mirror(home, { action: 'create', event }));
  assert.equal(typeof reply.id, 'string', JSON.stringify(reply));
  assert.notEqual(reply.id, '');
  return reply.id;
}

/// The events of March 2025, as the "calendar" command reads them.
async function readMarch(home) {
  const run = await runHelper('calendar',
    { action: 'read', start: '2025-03-01T00:00:00Z', end: '2025-04-01T00:00:00Z' },
    { env: home.env });
  assert.equal(run.stderr, '');
  const reply = JSON.parse(run.stdout);
  assert.ok(Array.isArray(reply.events), run.stdout);
  return reply.events;
}

/// Every file and folder under the home's data folder, with each file's bytes.
function snapshot(home) {
  const root = home.env.XDG_DATA_HOME;
  const entries = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) {
        entries.push(relative(root, path) + '/');
        walk(path);
      } else {
        entries.push(relative(root, path) + ' ' + readFileSync(path, 'base64'));
      }
    }
  };
  walk(root);
  return entries;
}

const standup = {
  title: 'Standup',
  start_time: '2025-03-04T09:30:00.000+01:00',
  end_time: '2025-03-04T08:45:00Z',
  timezone: 'Asia/Tokyo',
  location: 'Room 4',
  description: 'Agenda',
  reminder: 15,
};

test('without full access every action is refused and nothing is written', async (t) => {
  const home = calendarHome(t);
  const before = snapshot(home);
  for (const status of [0, 2, 4]) {
    home.setState({ privacy: { calendar: { status } } });
    for (const request of [{ action: 'preflight' }, {}, { action: 'create', event: standup }]) {
      await t.test(`${status} ${JSON.stringify(request).slice(0, 30)}`, () =>
        expectReply('calendar-mirror', request, denied, { env: home.env }));
    }
  }
  assert.deepEqual(snapshot(home), before);
});

test('preflight answers {} and creates nothing', async (t) => {
  const home = calendarHome(t);
  const before = snapshot(home);
  await expectReply('calendar-mirror', { action: 'preflight', id: 5 }, '{}', { env: home.env });
  await expectReply('calendar-mirror', {}, invalid, { env: home.env });
  assert.deepEqual(snapshot(home), before);
});

test('create, read back, update, delete, delete again', async (t) => {
  const home = calendarHome(t);
  const id = await create(home, standup);

  let events = await readMarch(home);
  assert.deepEqual(events.find((event) => event.id === id), {
    all_day: false,
    calendar: 'Tavori!',
    description: 'Agenda',
    end_time: '2025-03-04T08:45:00Z',
    id,
    location: 'Room 4',
    start_time: '2025-03-04T08:30:00Z',
    timezone: 'Asia/Tokyo',
    title: 'Standup',
  });
  assert.ok(events.some((event) => event.title === 'Dentist' && event.calendar === 'Home'));

  // An update writes every field: what it leaves out is cleared, and the event becomes floating.
  await expectReply('calendar-mirror', {
    action: 'update', id,
    event: { title: 'Standup (moved)', start_time: '2025-03-05T10:00:00+01:00', end_time: '2025-03-05T10:30:00+01:00' },
  }, replyText({ id }), { env: home.env });
  events = await readMarch(home);
  assert.deepEqual(events.filter((event) => event.calendar === 'Tavori!'), [{
    all_day: false,
    calendar: 'Tavori!',
    description: '',
    end_time: '2025-03-05T09:30:00Z',
    id,
    location: '',
    start_time: '2025-03-05T09:00:00Z',
    timezone: 'Europe/Berlin',
    title: 'Standup (moved)',
  }]);

  await expectReply('calendar-mirror', { action: 'delete', id }, '{}', { env: home.env });
  events = await readMarch(home);
  assert.equal(events.filter((event) => event.calendar === 'Tavori!').length, 0);
  await expectReply('calendar-mirror', { action: 'delete', id }, '{}', { env: home.env });
  await expectReply('calendar-mirror', { action: 'update', id, event: standup }, missing,
    { env: home.env });
  assert.equal((await readMarch(home)).filter((event) => event.calendar === 'Tavori!').length, 0);
});

test('an all-day event covers whole days of the system zone and is floating', async (t) => {
  const home = calendarHome(t);
  // 20:00 UTC on 4 March is 5 March in Tokyo: one day, 5 March, midnight to midnight in Berlin.
  const id = await create(home, {
    title: 'Holiday', all_day: true, timezone: 'Asia/Tokyo',
    start_time: '2025-03-04T20:00:00Z', end_time: '2025-03-05T20:00:00Z',
  });
  const event = (await readMarch(home)).find((candidate) => candidate.id === id);
  assert.deepEqual(
    [event.all_day, event.start_time, event.end_time, event.timezone],
    [true, '2025-03-04T23:00:00Z', '2025-03-05T23:00:00Z', 'Europe/Berlin']);
});

test('a repeating event has its occurrences in the window, and delete removes them all', async (t) => {
  const home = calendarHome(t);
  const rows = [
    {
      why: 'weekly on Monday and Wednesday, four times',
      recurrence: { repeat: 'weekly', weekdays: ['mon', 'WED'], occurrences: 4 },
      starts: ['2025-03-03T08:00:00Z', '2025-03-05T08:00:00Z', '2025-03-10T08:00:00Z', '2025-03-12T08:00:00Z'],
    },
    {
      why: 'daily until the end of 5 March (the last second of that day counts)',
      recurrence: { repeat: 'daily', until: '2025-03-05' },
      starts: ['2025-03-03T08:00:00Z', '2025-03-04T08:00:00Z', '2025-03-05T08:00:00Z'],
    },
    {
      why: 'a weekday named twice still happens once a week',
      recurrence: { repeat: 'weekly', weekdays: ['mon', 'MON'], occurrences: 3 },
      starts: ['2025-03-03T08:00:00Z', '2025-03-10T08:00:00Z', '2025-03-17T08:00:00Z'],
    },
    {
      why: 'every other week, across the change to summer time (Berlin, 30 March)',
      recurrence: { repeat: 'weekly', every: 2, until: '2025-04-30' },
      starts: ['2025-03-03T08:00:00Z', '2025-03-17T08:00:00Z', '2025-03-31T07:00:00Z'],
    },
  ];
  for (const { why, recurrence, starts } of rows) {
    await t.test(why, async () => {
      // Monday 3 March 2025, 09:00 Berlin time.
      const id = await create(home, {
        title: why, timezone: 'Europe/Berlin', recurrence,
        start_time: '2025-03-03T09:00:00+01:00', end_time: '2025-03-03T10:00:00+01:00',
      });
      const occurrences = (await readMarch(home)).filter((event) => event.id === id);
      const inWindow = starts.filter((start) => start < '2025-04-01');
      assert.deepEqual(occurrences.map((event) => event.start_time).sort(), inWindow);
      await expectReply('calendar-mirror', { action: 'delete', id }, '{}', { env: home.env });
      assert.equal((await readMarch(home)).filter((event) => event.id === id).length, 0);
    });
  }
});

test('a time the store cannot write is refused and nothing is written', async (t) => {
  const home = calendarHome(t);
  const id = await create(home, standup);
  const before = snapshot(home);
  const far = { title: 'Far', start_time: '3001-01-01T10:00:00Z', end_time: '3001-01-01T11:00:00Z' };
  const refused = '{"error":"The calendar store holds dates from the year 1 to the year 3000 only."}';
  await expectReply('calendar-mirror', { action: 'create', event: far }, refused, { env: home.env });
  await expectReply('calendar-mirror', { action: 'update', id, event: far }, refused, { env: home.env });
  assert.deepEqual(snapshot(home), before);
});

test('an event in the second pass of a repeated hour reads back at its instants', async (t) => {
  const home = calendarHome(t);
  // Berlin, 26 October 2025: 03:00 +02:00 became 02:00 +01:00; 01:30Z is the second 02:30.
  const id = await create(home, {
    title: 'Late', timezone: 'Europe/Berlin',
    start_time: '2025-10-26T01:30:00Z', end_time: '2025-10-26T02:15:00Z',
  });
  const run = await runHelper('calendar',
    { action: 'read', start: '2025-10-25T00:00:00Z', end: '2025-10-27T00:00:00Z' }, { env: home.env });
  const event = JSON.parse(run.stdout).events.find((candidate) => candidate.id === id);
  assert.deepEqual([event.start_time, event.end_time], ['2025-10-26T01:30:00Z', '2025-10-26T02:15:00Z']);
});

// The occurrences python's icalendar finds in an event file, expanded by dateutil: the UTC starts
// of the first `count`, in order.
const pythonReader = `
import datetime, sys
import icalendar
from dateutil import rrule
event = next(iter(icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read()).walk('VEVENT')))
start = event.decoded('DTSTART')
dates = rrule.rruleset()
dates.rrule(rrule.rrulestr(event['RRULE'].to_ical().decode(), dtstart=start))
def listed(name):
    value = event.get(name)
    for each in value if isinstance(value, list) else [value] if value is not None else []:
        yield from (part.dt for part in each.dts)
for date in listed('EXDATE'): dates.exdate(date)
for date in listed('RDATE'): dates.rdate(date)
for date in dates[:int(sys.argv[2])]:
    print(date.astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'))
`;

test('a weekly series that starts in a repeated hour reads back at its instants everywhere', async (t) => {
  const home = calendarHome(t);
  // Berlin, 26 October 2025: 03:00 +02:00 became 02:00 +01:00. 00:30Z is the first 02:30, 01:30Z
  // the second; the next weeks' 02:30 happen once.
  const rows = [
    { why: 'the second pass', start: '2025-10-26T01:30:00Z', end: '2025-10-26T02:15:00Z' },
    { why: 'the first pass', start: '2025-10-26T00:30:00Z', end: '2025-10-26T01:15:00Z' },
  ];
  for (const { why, start, end } of rows) {
    await t.test(why, async () => {
      const id = await create(home, {
        title: why, timezone: 'Europe/Berlin', start_time: start, end_time: end,
        recurrence: { repeat: 'weekly', occurrences: 3 },
      });
      const expected = [start, '2025-11-02T01:30:00Z', '2025-11-09T01:30:00Z'];
      const run = await runHelper('calendar',
        { action: 'read', start: '2025-10-25T00:00:00Z', end: '2025-11-20T00:00:00Z' }, { env: home.env });
      const ours = JSON.parse(run.stdout).events.filter((event) => event.id === id);
      assert.deepEqual(ours.map((event) => event.start_time), expected);
      assert.deepEqual(ours.map((event) => Date.parse(event.end_time) - Date.parse(event.start_time)),
        [45 * 60000, 45 * 60000, 45 * 60000]);
      const file = join(home.env.XDG_DATA_HOME, 'calendars', ...id.split('/')) + '.ics';
      const python = process.env.TAVORI_PYTHON ?? 'python3';
      const theirs = execFileSync(python, ['-c', pythonReader, file, '5'], { encoding: 'utf8' });
      assert.deepEqual(theirs.trim().split('\n'), expected);
    });
  }
});

test('an interval the store cannot hold is refused, never saved without its rule', async (t) => {
  const home = calendarHome(t);
  const id = await create(home, { ...standup, recurrence: { repeat: 'daily', every: 2 } });
  const before = snapshot(home);
  const refused = '{"error":"The calendar store cannot hold this repeat rule."}';
  const event = { ...standup, recurrence: { repeat: 'daily', every: 40000 } };
  await expectReply('calendar-mirror', { action: 'create', event }, refused, { env: home.env });
  await expectReply('calendar-mirror', { action: 'update', id, event }, refused, { env: home.env });
  assert.deepEqual(snapshot(home), before);
});

test('identifiers that are not the product\'s find nothing and change nothing', async (t) => {
  const home = calendarHome(t);
  const mine = await create(home, standup);
  const dentist = (await readMarch(home)).find((event) => event.title === 'Dentist').id;
  const before = snapshot(home);
  // Never handed out, so they name nothing: an update misses, a delete has nothing to do.
  const hostile = [
    '', '.', '..', '/', '*', '~', '../home/dentist.ics', '../../../../../../../etc/passwd',
    '/etc/passwd', `${mine}/..`, `../${mine}`, `${mine}/../../home/dentist.ics`, '%2e%2e%2fhome',
    'a\u0000b', 'x'.repeat(5000), `${mine}\n`, `${mine}\u0000`, ` ${mine}`,
  ];
  for (const id of hostile) {
    await t.test(JSON.stringify(id).slice(0, 40), async () => {
      await expectReply('calendar-mirror', { action: 'update', id, event: standup }, missing,
        { env: home.env });
      await expectReply('calendar-mirror', { action: 'delete', id }, '{}', { env: home.env });
    });
  }
  // Names the store might use for the user's event: whether they find it or not, it stays.
  for (const id of ['dentist', 'local/home/dentist', 'local/home/dentist.ics', 'home/dentist.ics']) {
    await t.test(id, async () => {
      await expectReply('calendar-mirror', { action: 'update', id, event: standup }, missing,
        { env: home.env });
      const run = await runHelper('calendar-mirror', { action: 'delete', id }, { env: home.env });
      assert.ok(run.stdout === '{}' || run.stdout === missing, run.stdout);
    });
  }
  await t.test('the user\'s own event', async () => {
    await expectReply('calendar-mirror', { action: 'update', id: dentist, event: standup }, missing,
      { env: home.env });
    await expectReply('calendar-mirror', { action: 'delete', id: dentist }, missing,
      { env: home.env });
  });
  assert.deepEqual(snapshot(home), before);
});

test('a file of several series synced from elsewhere: one changes, the rest keeps its bytes and ids', async (t) => {
  const home = calendarHome(t);
  const calendar = join(home.env.XDG_DATA_HOME, 'calendars', 'local', 'tavori');
  mkdirSync(calendar, { recursive: true });
  writeFileSync(join(calendar, 'displayname'), 'Tavori!');
  // LF line ends and a byte-order mark, zones first (libical hands them out reversed), a to-do
  // that shares the first series' zone.
  const zone = (tzid, offset) => ['BEGIN:VTIMEZONE', `TZID:${tzid}`, 'BEGIN:STANDARD',
    'DTSTART:19700101T000000', `TZOFFSETFROM:${offset}`, `TZOFFSETTO:${offset}`, 'END:STANDARD',
    'END:VTIMEZONE', ''].join('\n');
  const event = (uid, tzid) => ['BEGIN:VEVENT', `UID:${uid}`, 'DTSTAMP:20250101T000000Z',
    `SUMMARY:${uid}`, `DTSTART;TZID=${tzid}:20250310T100000`, `DTEND;TZID=${tzid}:20250310T110000`,
    'END:VEVENT', ''].join('\n');
  const todo = ['BEGIN:VTODO', 'UID:todo', 'DTSTAMP:20250101T000000Z',
    'DUE;TZID=Zone One:20250320T170000', 'END:VTODO', ''].join('\n');
  const file = join(calendar, 'export.ics');
  writeFileSync(file, '\ufeffBEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//Export//EN\n' +
    zone('Zone One', '+0300') + zone('Zone Two', '-0700') + event('s1', 'Zone One') + todo +
    event('s2', 'Zone Two') + 'END:VCALENDAR\n');

  const ours = async () => (await readMarch(home)).filter((event) => event.calendar === 'Tavori!')
    .map((event) => `${event.id} ${event.start_time}`);
  assert.deepEqual(await ours(), [
    'local/tavori/export/s1 2025-03-10T07:00:00Z', 'local/tavori/export/s2 2025-03-10T17:00:00Z']);
  await expectReply('calendar-mirror', { action: 'delete', id: 'local/tavori/export/s2' }, '{}',
    { env: home.env });
  // The series left keeps its id and its zone; the to-do keeps its text.
  assert.deepEqual(await ours(), ['local/tavori/export/s1 2025-03-10T07:00:00Z']);
  await expectReply('calendar-mirror', { action: 'delete', id: 'local/tavori/export' }, '{}',
    { env: home.env });
  assert.deepEqual(await ours(), ['local/tavori/export/s1 2025-03-10T07:00:00Z']);
  let text = readFileSync(file, 'utf8');
  assert.ok(text.startsWith('\ufeffBEGIN:VCALENDAR\n'), text);
  assert.ok(text.includes(zone('Zone One', '+0300') + event('s1', 'Zone One') + todo), text);
  assert.ok(!text.includes('Zone Two') && !text.includes('\r'), text);

  // The last series goes; the to-do and its zone stay.
  await expectReply('calendar-mirror', { action: 'delete', id: 'local/tavori/export/s1' }, '{}',
    { env: home.env });
  assert.deepEqual(await ours(), []);
  text = readFileSync(file, 'utf8');
  assert.ok(text.includes(zone('Zone One', '+0300')) && text.includes(todo), text);
  assert.ok(!text.includes('VEVENT'), text);
});

test('two runs creating at once both succeed', async (t) => {
  const home = calendarHome(t);
  const [first, second] = await Promise.all([
    create(home, { ...standup, title: 'First' }),
    create(home, { ...standup, title: 'Second' }),
  ]);
  assert.notEqual(first, second);
  const titles = (await readMarch(home))
    .filter((event) => event.id === first || event.id === second)
    .map((event) => event.title)
    .sort();
  assert.deepEqual(titles, ['First', 'Second']);
});

test('fifty runs creating at once in a store without a product calendar make exactly one', async (t) => {
  const home = calendarHome(t);
  const ids = await Promise.all(Array.from({ length: 50 }, (_, i) =>
    create(home, { ...standup, title: `Run ${i}` })));
  assert.equal(new Set(ids).size, 50);
  const account = join(home.env.XDG_DATA_HOME, 'calendars', 'local');
  const products = readdirSync(account)
    .filter((name) => existsSync(join(account, name, 'displayname')) &&
      readFileSync(join(account, name, 'displayname'), 'utf8') === 'Tavori!');
  assert.equal(products.length, 1, products.join(', '));
  const events = readdirSync(join(account, products[0])).filter((name) => name.endsWith('.ics'));
  assert.equal(events.length, 50);
  // Every identifier names an event of that one calendar.
  for (const id of ids) assert.ok(id.startsWith(`local/${products[0]}/`), id);
});
