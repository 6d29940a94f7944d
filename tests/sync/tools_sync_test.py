"""Address books of two accounts, and khal and khard started on the folders the helper uses."""
import os
import unittest

from sync_support import CONFIG, SERVER_EVENTS, SyncTestCase, crlf

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs',
                    'vdirsyncer-khal-khard.md')


class DocsTest(unittest.TestCase):
    def test_the_docs_show_the_configuration_the_tests_run(self):
        with open(DOCS) as page:
            text = page.read()
        for name in ('vdirsyncer.conf', 'khal.conf', 'khard.conf'):
            with open(os.path.join(CONFIG, name)) as config:
                self.assertIn('```ini\n' + config.read() + '```\n', text, name)


class ToolsSyncTest(SyncTestCase):
    def test_cards_of_two_accounts_read_back_field_for_field(self):
        self.server.make_book('alice', 'friends', 'Friends')
        self.server.make_book('bob', 'colleagues', 'Colleagues')
        cards = {
            ('alice', 'friends', 'ada'): crlf(
                'BEGIN:VCARD', 'VERSION:3.0', 'UID:ada', 'FN:Ada Lovelace',
                'N:Lovelace;Ada;Augusta;;', 'ORG:Analytical Engines;Research', 'TITLE:Analyst',
                'TEL;TYPE=CELL:+44 20 7946 0001', 'EMAIL;TYPE=HOME:ada@example.org',
                'ADR;TYPE=HOME:;Flat 2;12 St James\\, Square;London;;SW1Y 4JH;United Kingdom',
                'END:VCARD'),
            ('alice', 'friends', 'ida'): crlf(
                'BEGIN:VCARD', 'VERSION:4.0', 'UID:urn:uuid:ida', 'FN:Ida Holm',
                'N:Holm;Ida;;;', 'TEL;VALUE=uri;TYPE=voice:tel:+46-8-555-0100',
                'RELATED;TYPE=sibling;VALUE=text:Eva Holm',
                'RELATED;TYPE=friend:urn:uuid:ada', 'END:VCARD'),
            ('bob', 'colleagues', 'grace'): crlf(
                'BEGIN:VCARD', 'VERSION:3.0', 'UID:grace', 'FN:Grace Hopper',
                'N:Hopper;Grace;;;', 'item1.EMAIL;TYPE=INTERNET:grace@example.com',
                'item1.X-ABLabel:_$!<Other>!$_', 'item2.X-ABRELATEDNAMES:Walter Murray',
                'item2.X-ABLabel:_$!<Spouse>!$_', 'END:VCARD'),
            ('bob', 'colleagues', 'zoe'): crlf(
                'BEGIN:VCARD', 'VERSION:3.0', 'UID:zoe', 'FN:Zoë Åström',
                'N:Åström;Zoë;;;', 'NOTE:A long note folded by another client across sever',
                ' al lines', 'ADR;TYPE=WORK:;;Drottninggatan 1\\nFloor 3;Stockholm;;111 51;Swe',
                ' den', 'END:VCARD'),
        }
        for (user, book, name), text in cards.items():
            self.server.put(user, '%s/%s/%s.vcf' % (user, book, name), text, 'vcard')
        home = self.home('laptop')
        home.sync('contacts_home', 'contacts_work')

        person = dict(addresses=[], emails=[], familyName='', givenName='', jobTitle='',
                      middleName='', organization='', phones=[], relations=[])
        # In the root order (the C locale), Å sorts with A.
        self.assertEqual(home.helper('contacts', {}), {'limited': False, 'contacts': [
            dict(person, familyName='Åström', givenName='Zoë',
                 addresses=[dict(street='Drottninggatan 1\nFloor 3', city='Stockholm', state='',
                                 postalCode='111 51', country='Sweden')]),
            dict(person, familyName='Holm', givenName='Ida', phones=['+46-8-555-0100'],
                 relations=['Eva Holm']),
            dict(person, familyName='Hopper', givenName='Grace', emails=['grace@example.com'],
                 relations=['Walter Murray']),
            dict(person, familyName='Lovelace', givenName='Ada', middleName='Augusta',
                 organization='Analytical Engines', jobTitle='Analyst',
                 phones=['+44 20 7946 0001'], emails=['ada@example.org'],
                 addresses=[dict(street='12 St James, Square\nFlat 2', city='London', state='',
                                 postalCode='SW1Y 4JH', country='United Kingdom')]),
        ]})
        # Each account's books stay on its own server account.
        self.assertEqual(self.server.collections('alice'), ['friends'])
        self.assertEqual(self.server.collections('bob'), ['colleagues'])
        listed = home.run('khard', 'list').stdout
        for name in ('Ada Augusta Lovelace', 'Ida Holm', 'Grace Hopper', 'Zoë Åström'):
            self.assertIn(name, listed)

    def test_khal_and_khard_start_on_the_helpers_folders(self):
        self.server.make_calendar('alice', 'work', 'Work')
        self.server.put('alice', 'alice/work/single.ics', SERVER_EVENTS['single'], 'calendar')
        self.server.make_book('alice', 'friends', 'Friends')
        self.server.make_book('bob', 'colleagues', 'Colleagues')
        self.server.put('bob', 'bob/colleagues/lee.vcf',
                        crlf('BEGIN:VCARD', 'VERSION:3.0', 'UID:lee', 'FN:Ann Lee', 'N:Lee;Ann;;;',
                             'END:VCARD'), 'vcard')
        home = self.home('laptop')
        home.sync()
        with open(os.path.join(home.data, 'calendars', 'default'), 'w') as out:
            out.write('home/work\n')
        # Metadata under the name earlier versions read is taken for a calendar by khal...
        home.account('home', {'type': 'caldav', 'title': 'Radicale'}, 'source.json')
        refused = home.run('khal', 'printcalendars', check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn('source.json` is not a directory', refused.stderr)

        # ...and the helper's next write moves it out of khal's way.
        lunch = {'title': 'Lunch', 'start_time': '2025-03-04T11:00:00Z',
                 'end_time': '2025-03-04T12:00:00Z'}
        created = home.mirror({'action': 'create', 'event': lunch})['id']
        self.assertEqual(sorted(os.listdir(os.path.join(home.data, 'calendars', 'home'))),
                         sorted(['.source.json', 'work', created.split('/')[1]]))
        for command in (('khal', 'printcalendars'), ('khard', 'list')):
            started = home.run(*command)
            self.assertNotIn('critical', started.stderr.lower())
            self.assertNotIn('error', started.stderr.lower())
        self.assertEqual(home.run('khal', 'printcalendars').stdout.split('\n')[:2],
                         ['Tavori!', 'Work'])
        self.assertIn('Ann Lee', home.run('khard', 'list').stdout)
        self.assertIn(('2025-03-04T11:00:00Z', '2025-03-04T12:00:00Z', 'Lunch', False),
                      home.khal_occurrences())



if __name__ == '__main__':
    unittest.main()
