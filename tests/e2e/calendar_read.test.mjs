// "calendar" with the action "read", run as the host runs it, over a store of files that other
// calendar programs wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectReply, fixtures, makeHome, runHelper } from './helper_run.mjs';

/// A fresh home holding the fixture store, with full calendar access when `access` is true.
function calendarHome(t, { access }) {
  const home = makeHome(t);
  cpSync(join(fixtures, 'calendars'), join(home.env.XDG_DATA_HOME, 'calendars'), { recursive: true });
  if (access) home.setState({ privacy: { calendar: { status: 3 } } });
  return home;
}

const january = { action: 'read', start: '2025-01-01T00:00:00Z', end: '2025-02-01T00:00:00+00:00' };

const record = (fields) => JSON.stringify({
  all_day: false, calendar: 'Home', description: '', location: '', timezone: 'Europe/Berlin', ...fields,
}, ['all_day', 'calendar', 'description', 'end_time', 'id', 'location', 'start_time', 'timezone', 'title'])
  .replaceAll('/', '\\/');

const expectedJanuary = '{"events":[' + [
  record({ all_day: true, calendar: 'Birthdays', id: 'birthdays/contacts/ada',
    start_time: '2025-01-24T23:00:00Z', end_time: '2025-01-25T23:00:00Z', title: "Ada's birthday" }),
  record({ id: 'personal/home/call', description: 'Quarterly numbers, as discussed.',
    location: 'https://meet.example.com/abc-defg-hij', timezone: 'UTC',
    start_time: '2025-01-20T17:00:00Z', end_time: '2025-01-20T17:30:00Z', title: 'Call with Grace' }),
  record({ id: 'personal/home/dentist', description: 'Bring the insurance card.\nAsk about the X-ray.',
    location: 'Praxis Dr. Weiß, Hauptstraße 5',
    start_time: '2025-01-15T08:30:00Z', end_time: '2025-01-15T09:15:00Z', title: 'Dentist' }),
  record({ id: 'personal/home/empty-title', timezone: 'UTC',
    start_time: '2025-01-23T12:00:00Z', end_time: '2025-01-23T13:00:00Z', title: '' }),
  record({ all_day: true, id: 'personal/home/holiday',
    start_time: '2025-01-05T23:00:00Z', end_time: '2025-01-06T23:00:00Z', title: 'Epiphany' }),
  record({ id: 'personal/home/untitled', timezone: 'UTC',
    start_time: '2025-01-22T12:00:00Z', end_time: '2025-01-22T12:45:00Z', title: 'Untitled event' }),
  record({ id: 'personal/home/yoga',
    start_time: '2025-01-18T07:00:00Z', end_time: '2025-01-18T08:30:00Z', title: 'Yoga' }),
  record({ id: 'personal/home/yoga',
    start_time: '2025-01-25T07:00:00Z', end_time: '2025-01-25T08:30:00Z', title: 'Yoga' }),
  record({ calendar: 'Work', id: 'personal/work/review', description: 'Design review with the Tokyo office.\n',
    location: 'Teams', start_time: '2025-01-22T05:00:00Z', end_time: '2025-01-22T06:00:00Z',
    timezone: 'Asia/Tokyo', title: 'Design review' }),
  ...[['2025-01-01T08:30:00Z', '2025-01-01T08:45:00Z', 'Stand-up'],
    ['2025-01-08T08:30:00Z', '2025-01-08T08:45:00Z', 'Stand-up'],
    ['2025-01-13T08:30:00Z', '2025-01-13T08:45:00Z', 'Stand-up'],
    ['2025-01-15T10:00:00Z', '2025-01-15T10:15:00Z', 'Stand-up (moved)']].map(([start, end, title]) =>
    record({ calendar: 'Work', id: 'personal/work/standup', start_time: start, end_time: end, title })),
  record({ calendar: 'Shared', id: 'team/shared/planning', location: 'Caf\uFFFD M\uFFFDller', timezone: 'UTC',
    start_time: '2025-01-28T15:00:00Z', end_time: '2025-01-28T16:00:00Z', title: 'Planning' }),
].join(',') + ']}';

test('reads every event of the window from the files of other programs', async (t) => {
  const home = calendarHome(t, { access: true });
  await expectReply('calendar', january, expectedJanuary, { env: home.env });
});

test('a file libical complains about is skipped without a word on stderr', async (t) => {
  const home = calendarHome(t, { access: true });
  // libical prints "Encountered END before BEGIN" to stderr for this one.
  writeFileSync(join(home.env.XDG_DATA_HOME, 'calendars', 'personal', 'home', 'stray-end.ics'),
    'END:VEVENT\r\nEND:VCALENDAR\r\n');
  await expectReply('calendar', january, expectedJanuary, { env: home.env });
});

test('an exact year-long window is read, a longer one refused', async (t) => {
  const home = calendarHome(t, { access: true });
  // 2024 is a leap year: 366 days reach from one birthday into the next.
  const year = await runHelper('calendar',
    { action: 'read', start: '2024-01-25T00:00:00Z', end: '2025-01-25T00:00:00Z' }, { env: home.env });
  const events = JSON.parse(year.stdout).events;
  assert.equal(events.filter((event) => event.id === 'birthdays/contacts/ada').length, 2);
  assert.equal(year.stderr, '');
  await expectReply('calendar',
    { action: 'read', start: '2024-01-25T00:00:00Z', end: '2025-01-25T00:00:01Z' },
    '{"error":"Choose a calendar window of at most one year."}', { env: home.env });
});

test('a window without events', async (t) => {
  const home = calendarHome(t, { access: true });
  await expectReply('calendar', { action: 'read', start: '2031-03-01T00:00:00Z', end: '2031-03-02T00:00:00Z' },
    '{"events":[]}', { env: home.env });
});

test('without calendar access nothing is read, whatever the window', async (t) => {
  const home = calendarHome(t, { access: false });
  for (const request of [january, { action: 'read', start: 'soon' }]) {
    await expectReply('calendar', request,
      '{"error":"Allow full Calendar access in System Settings to read your events."}', { env: home.env });
  }
});

test('invitations that name zones the way mail programs do, and a file of several series', async (t) => {
  const home = makeHome(t);
  home.setState({ privacy: { calendar: { status: 3 } } });
  const calendar = join(home.env.XDG_DATA_HOME, 'calendars', 'mail', 'inbox');
  mkdirSync(calendar, { recursive: true });
  const event = (uid, start) => [
    'BEGIN:VEVENT', `UID:${uid}`, 'DTSTAMP:20240101T000000Z', `SUMMARY:${uid}`, start,
    'DURATION:PT1H', 'END:VEVENT',
  ];
  const file = (name, ...lines) => writeFileSync(join(calendar, `${name}.ics`), [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavori tests//EN', ...lines, 'END:VCALENDAR', '',
  ].join('\r\n'));
  // No VTIMEZONE in any of them: a Windows identifier, a display name and the UTC of mail servers.
  file('pacific', ...event('pacific', 'DTSTART;TZID=Pacific Standard Time:20240110T090000'));
  file('eastern', ...event('eastern',
    'DTSTART;TZID="(UTC-05:00) Eastern Time (US & Canada)":20240110T090000'));
  file('utc', ...event('utc', 'DTSTART;TZID=tzone://Microsoft/Utc:20240110T090000'));
  file('unknown', ...event('unknown', 'DTSTART;TZID=Mars Standard Time:20240110T090000'));
  file('exported', ...event('first@example.com', 'DTSTART:20240111T090000Z'),
    ...event('second@example.com', 'DTSTART:20240112T090000Z'));
  const entry = (id, start, end, timezone) => ({
    all_day: false, calendar: 'inbox', description: '', end_time: end, id: `mail/inbox/${id}`,
    location: '', start_time: start, timezone, title: id.split('/').pop().replace('%40', '@'),
  });
  const expected = [
    entry('eastern', '2024-01-10T14:00:00Z', '2024-01-10T15:00:00Z', 'America/New_York'),
    entry('exported/first%40example.com', '2024-01-11T09:00:00Z', '2024-01-11T10:00:00Z', 'UTC'),
    entry('exported/second%40example.com', '2024-01-12T09:00:00Z', '2024-01-12T10:00:00Z', 'UTC'),
    entry('pacific', '2024-01-10T17:00:00Z', '2024-01-10T18:00:00Z', 'America/Los_Angeles'),
    // Read in the host's zone (Berlin), as a floating time, and named as the host's.
    entry('unknown', '2024-01-10T08:00:00Z', '2024-01-10T09:00:00Z', 'Europe/Berlin'),
    entry('utc', '2024-01-10T09:00:00Z', '2024-01-10T10:00:00Z', 'UTC'),
  ];
  const reply = '{"events":[' + expected.map((fields) => JSON.stringify(fields, Object.keys(fields).sort())
    .replaceAll('/', '\\/')).join(',') + ']}';
  await expectReply('calendar', { action: 'read', start: '2024-01-01T00:00:00Z', end: '2024-02-01T00:00:00Z' },
    reply, { env: home.env });
});
