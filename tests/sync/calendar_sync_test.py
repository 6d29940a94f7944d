"""Calendars: events another client put on the server read back as khal lists them, and the
mirror's events go up to the server and down to a second machine."""
import os
import unittest

from sync_support import CALENDARS, MARCH, SERVER_EVENTS, SERVER_OCCURRENCES, SyncTestCase, unfolded


class CalendarSyncTest(SyncTestCase):
    def test_server_events_read_back_with_the_occurrences_khal_lists(self):
        self.server.make_calendar('alice', 'work', 'Work')
        for name, text in SERVER_EVENTS.items():
            self.server.put('alice', 'alice/work/%s.ics' % name, text, 'calendar')
        home = self.home('laptop')
        home.sync(CALENDARS)
        with open(os.path.join(home.data, 'calendars', 'home', 'work', 'displayname')) as title:
            self.assertEqual(title.read(), 'Work')

        self.assertEqual(sorted(home.occurrences()), SERVER_OCCURRENCES)
        self.assertEqual(home.khal_occurrences(), SERVER_OCCURRENCES)
        events = home.helper('calendar', MARCH)['events']
        self.assertEqual({e['id'] for e in events},
                         {'home/work/' + name for name in SERVER_EVENTS})
        self.assertEqual({e['calendar'] for e in events}, {'Work'})
        self.assertEqual({e['title']: e['timezone'] for e in events}['Call Tokyo'], 'Asia/Tokyo')

    def test_mirrored_events_reach_the_server_and_a_second_machine(self):
        self.server.make_calendar('alice', 'work', 'Work')
        laptop = self.home('laptop')
        laptop.sync(CALENDARS)
        # A server account only, no calendars/default: the product calendar goes into it.
        laptop.account('home', {'type': 'caldav', 'title': 'Radicale'})
        lunch = {'title': 'Lunch', 'start_time': '2025-03-04T12:00:00+01:00',
                 'end_time': '2025-03-04T13:00:00+01:00', 'timezone': 'Europe/Berlin',
                 'location': 'Canteen', 'reminder': 15}
        course = {'title': 'Course', 'start_time': '2025-03-06T18:00:00Z',
                  'end_time': '2025-03-06T19:00:00Z', 'timezone': 'Asia/Tokyo',
                  'recurrence': {'repeat': 'weekly', 'occurrences': 3}}
        lunch_id = laptop.mirror({'action': 'create', 'event': lunch})['id']
        course_id = laptop.mirror({'action': 'create', 'event': course})['id']
        account, product, lunch_name = lunch_id.split('/')
        self.assertEqual(account, 'home')
        laptop.sync(CALENDARS)

        self.assertIn(product, self.server.collections('alice'))
        _, listing = self.server.request('PROPFIND', 'alice/%s/' % product,
                                         headers={'Depth': '0'})
        self.assertIn('<displayname>Tavori!</displayname>', listing)

        def fetched(identifier):
            status, text = self.server.request('GET', 'alice/%s/%s.ics' % (
                product, identifier.split('/')[2]))
            return status, unfolded(text)

        status, text = fetched(lunch_id)
        self.assertEqual(status, 200)
        for line in ('SUMMARY:Lunch', 'DTSTART;TZID=Europe/Berlin:20250304T120000',
                     'DTEND;TZID=Europe/Berlin:20250304T130000', 'LOCATION:Canteen',
                     'TRIGGER:-PT15M', 'UID:' + lunch_name, 'SEQUENCE:0'):
            self.assertIn(line + '\n', text)
        self.assertIn('RRULE:FREQ=WEEKLY;COUNT=3\n', fetched(course_id)[1])

        # Another client adds what the helper does not model; the helper's update keeps it.
        status, text = self.server.request('GET', 'alice/%s/%s.ics' % (product, lunch_name))
        shared = text.replace('END:VEVENT', 'CATEGORIES:Shared\r\nEND:VEVENT')
        self.server.put('alice', 'alice/%s/%s.ics' % (product, lunch_name), shared, 'calendar')
        laptop.sync(CALENDARS)
        lunch.update(title='Team lunch', location='Roof')
        self.assertEqual(laptop.mirror({'action': 'update', 'id': lunch_id, 'event': lunch}),
                         {'id': lunch_id})
        laptop.mirror({'action': 'delete', 'id': course_id})
        laptop.sync(CALENDARS)
        status, text = fetched(lunch_id)
        for line in ('SUMMARY:Team lunch', 'LOCATION:Roof', 'CATEGORIES:Shared', 'SEQUENCE:1'):
            self.assertIn(line + '\n', text)
        self.assertEqual(fetched(course_id)[0], 404)

        # The second machine gets the same calendar, the same identifiers and the same events.
        desktop = self.home('desktop')
        desktop.sync(CALENDARS)
        self.assertEqual(desktop.helper('calendar', MARCH), laptop.helper('calendar', MARCH))
        self.assertEqual([e['id'] for e in desktop.helper('calendar', MARCH)['events']],
                         [lunch_id])
        self.assertEqual(desktop.mirror({'action': 'update', 'id': lunch_id, 'event': lunch}),
                         {'id': lunch_id})

        # Deleting the last event empties the calendar: vdirsyncer's safety rule holds the sync
        # back until it is told to go on.
        laptop.mirror({'action': 'delete', 'id': lunch_id})
        refused = laptop.run('vdirsyncer', 'sync', CALENDARS, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn('completely emptied', refused.stdout + refused.stderr)
        self.assertEqual(fetched(lunch_id)[0], 200)
        laptop.run('vdirsyncer', 'sync', '--force-delete', CALENDARS)
        self.assertEqual(fetched(lunch_id)[0], 404)


if __name__ == '__main__':
    unittest.main()
