// The reads share their files out among one worker per core; the reply must be the same bytes,
// in the same order, as one worker writes. TAVORI_NATIVE_WORKERS sets the count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixtures, makeHome, runHelper } from './helper_run.mjs';

/// The reply of `command` with `workers` workers, after checking the host's contract.
async function replyWith(home, command, request, workers) {
  const run = await runHelper(command, request,
    { env: { ...home.env, TAVORI_NATIVE_WORKERS: String(workers) } });
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  return run.stdout;
}

async function expectSameWithEveryCount(home, command, request) {
  const alone = await replyWith(home, command, request, 1);
  for (const workers of [2, 3, 8])
    assert.equal(await replyWith(home, command, request, workers), alone, `${workers} workers`);
  return JSON.parse(alone);
}

const event = (uid, body) => ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN', 'BEGIN:VEVENT',
  `UID:${uid}`, 'DTSTAMP:20240101T000000Z', ...body, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');

test('a calendar read gives the same bytes with any number of workers', async (t) => {
  const home = makeHome(t);
  const calendars = join(home.env.XDG_DATA_HOME, 'calendars');
  cpSync(join(fixtures, 'calendars'), calendars, { recursive: true });
  home.setState({ privacy: { calendar: { status: 3 } } });
  // Files of every size a part can have: none in the window, one occurrence, a weekly series,
  // a series with a moved occurrence, and a file that does not parse, spread over calendars.
  for (let calendar = 0; calendar < 4; ++calendar) {
    const folder = join(calendars, 'busy', `calendar-${calendar}`);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 120; ++i) {
      const day = String(1 + (i * 7 + calendar) % 28).padStart(2, '0');
      const month = String(1 + i % 12).padStart(2, '0');
      const uid = `c${calendar}-e${i}`;
      let text;
      switch (i % 5) {
        case 0: text = event(uid, [`DTSTART:2025${month}${day}T090000Z`, 'DURATION:PT1H',
          `SUMMARY:Single ${i}`]); break;
        case 1: text = event(uid, ['DTSTART;TZID=Europe/Berlin:20240105T083000',
          'DTEND;TZID=Europe/Berlin:20240105T084500', 'RRULE:FREQ=WEEKLY', `SUMMARY:Weekly ${i}`,
          'DESCRIPTION:Line one\\nLine two / with a slash']); break;
        case 2: text = event(uid, ['DTSTART;VALUE=DATE:2025' + month + day, `SUMMARY:All day ${i}`]);
          break;
        case 3: text = event(uid, ['DTSTART:20250110T120000Z', 'DTEND:20250110T130000Z',
          'RRULE:FREQ=DAILY;COUNT=40', `SUMMARY:Daily ${i}`]).replace('END:VCALENDAR',
          ['BEGIN:VEVENT', `UID:${uid}`, 'RECURRENCE-ID:20250112T120000Z',
            'DTSTART:20250112T150000Z', 'DTEND:20250112T160000Z', 'SUMMARY:Moved',
            'END:VEVENT', 'END:VCALENDAR'].join('\r\n')); break;
        default: text = i % 10 === 4 ? 'BEGIN:VCALENDAR\r\nnot a calendar' :
          event(uid, ['DTSTART:20100101T090000Z', 'DURATION:PT1H', 'SUMMARY:Long ago']);
      }
      writeFileSync(join(folder, `${uid}.ics`), text);
    }
  }
  for (const window of [
    { action: 'read', start: '2025-01-01T00:00:00Z', end: '2026-01-02T00:00:00Z' },
    { action: 'read', start: '2025-01-10T00:00:00Z', end: '2025-01-13T00:00:00Z' },
    { action: 'read', start: '1990-01-01T00:00:00Z', end: '1990-01-02T00:00:00Z' },
  ]) {
    const reply = await expectSameWithEveryCount(home, 'calendar', window);
    assert.ok(Array.isArray(reply.events), JSON.stringify(reply).slice(0, 200));
  }
  const year = await replyWith(home, 'calendar',
    { action: 'read', start: '2025-01-01T00:00:00Z', end: '2026-01-02T00:00:00Z' }, 4);
  assert.ok(JSON.parse(year).events.length > 3000);
});

test('a contacts read gives the same bytes with any number of workers', async (t) => {
  const home = makeHome(t);
  home.env.LC_ALL = 'de_DE.UTF-8';
  const books = join(home.env.XDG_DATA_HOME, 'contacts');
  cpSync(join(fixtures, 'contacts', 'books'), books, { recursive: true });
  home.setState({ privacy: { contacts: { status: 3 } } });
  // Several hundred files in books and an account's books, with many names that sort alike, so
  // that the order among equals shows the order of the files.
  const families = ['Müller', 'Mueller', 'Muller', 'Öztürk', 'Lee', ''];
  for (let i = 0; i < 600; ++i) {
    const book = i % 4 === 0 ? join('account', `book-${i % 3}`) : `book-${i % 7}`;
    mkdirSync(join(books, book), { recursive: true });
    const family = families[i % families.length];
    writeFileSync(join(books, book, `${String(i).padStart(4, '0')}.vcf`), [
      'BEGIN:VCARD', 'VERSION:3.0', `N:${family};Kim;;;`, `FN:Kim ${family}`, `TEL:+49 ${i}`,
      'END:VCARD', ''].join('\r\n'));
  }
  const reply = await expectSameWithEveryCount(home, 'contacts', {});
  assert.ok(reply.contacts.length > 600);
});
