"""The helper beside KDE's shared store, Akonadi, in Akonadi's own isolated test runner.

Run as a script: it starts a session bus of its own (dbus-run-session) and, on it, Akonadi's test
runner (akonaditest) with the SQLite backend, which runs this file again inside an Akonadi
instance of its own, in a temporary home: a developer's own Akonadi is never read or written.
Resources are made at run time, over fixture folders, by the second client beside the helper
(akonadi_peer, built from akonadi_peer.cc), which also reads back what the helper wrote. The
helper is run as the host runs it, from a copy without the EDS module, so that Akonadi and the
vdir folders are its only stores. A machine without the runner, the directory resources, the
peer or the helper's Akonadi module skips this layer (exit 77) and says why.
"""
import concurrent.futures
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from datetime import datetime
from zoneinfo import ZoneInfo

sys.dont_write_bytecode = True  # no byte-code cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'eds'))
# The same events and cards as the desktop store's layer: every store reads them alike.
from desktop_store_test import (  # noqa: E402
    CARDS, EVENTS, MARCH, STANDUP, home_env, home_folders, vcalendar)

SKIPPED = 77
HELPER = os.environ.get('TAVORI_NATIVE', '')
PEER = os.environ.get('TAVORI_AKONADI_PEER', '')
MODULE = 'libtavori_akonadi.so'
INSIDE = 'TAVORI_AKONADI_RUNNER'
# Where the runner keeps its instance (it leaves the folder behind): written from inside, removed
# from outside once the runner is done.
RUNNER_FOLDER = 'akonadi-runner-folder'

RUNNER_CONFIG = '''<config>
  <envvar name="AKONADI_DISABLE_AGENT_AUTOSTART">true</envvar>
  <dbbackend>sqlite</dbbackend>
</config>
'''

MISSING = {'error': 'The original Tavori! calendar event could not be found. '
                    'No replacement was created.'}

# A calendar that is read-only, though titled as the product calendar is: the mirror must
# neither use it nor change its events. Its event's UID needs escaping in an identifier.
SHARED = {
    'review': [
        'BEGIN:VEVENT', 'UID:review 2025@example.org', 'DTSTAMP:20250101T000000Z',
        'DTSTART:20250312T130000Z', 'DTEND:20250312T140000Z', 'SUMMARY:Review',
        'END:VEVENT'],
}

# A calendar and an address book whose resource will be stopped, with events and a card the
# server has not cached yet: only the resource can deliver them.
LATE_EVENTS = {
    f'late-{day}': [
        'BEGIN:VEVENT', f'UID:late-{day}', 'DTSTAMP:20250101T000000Z',
        f'DTSTART:202503{day:02}T070000Z', f'DTEND:202503{day:02}T073000Z',
        f'SUMMARY:Late {day}', 'END:VEVENT']
    for day in (5, 19)
}
LATE_CARD = ('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Spät;Dora;;;\r\nFN:Dora Spät\r\n'
             'EMAIL:dora@example.org\r\nEND:VCARD\r\n')


def missing_tools():
    """Why this layer cannot run here, or None."""
    if not HELPER or not os.path.exists(HELPER):
        return 'TAVORI_NATIVE does not name the built helper'
    if not os.path.exists(os.path.join(os.path.dirname(HELPER), MODULE)):
        return ('the helper was built without its Akonadi module (packages libkf5akonadi-dev '
                'libkf5akonadicontact-dev libkf5akonadicalendar-dev)')
    if not PEER or not os.path.exists(PEER):
        return ('TAVORI_AKONADI_PEER does not name the built akonadi_peer (packages '
                'libkf5akonadi-dev libkf5calendarcore-dev libkf5contacts-dev)')
    for tool, package in (('dbus-run-session', 'dbus'), ('dbus-send', 'dbus-bin'),
                          ('akonaditest', 'libkf5akonadi-dev'), ('akonadiserver', 'akonadi-server'),
                          ('akonadi_icaldir_resource', 'kdepim-runtime'),
                          ('akonadi_vcarddir_resource', 'kdepim-runtime')):
        if not shutil.which(tool):
            return f'{tool} is not installed (package {package})'
    if not glob.glob('/usr/lib/*/qt5/plugins/sqldrivers/libqsqlite3.so'):
        return "Akonadi's SQLite backend is not installed (package akonadi-backend-sqlite)"
    return None


def start_runner():
    """Runs this file again inside Akonadi's test runner on a bus of its own; its exit status."""
    missing = missing_tools()
    if missing:
        print(f'skipped: {missing}')
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix='tavori-akonadi-') as home:
        # The runner copies the folder it starts in into the instance's data folder: it starts in
        # one that holds its configuration alone.
        runner = os.path.join(home, 'runner')
        os.makedirs(runner)
        with open(os.path.join(runner, 'config.xml'), 'w') as file:
            file.write(RUNNER_CONFIG)
        env = {
            **home_folders(home),
            'QT_QPA_PLATFORM': 'offscreen',
            'TAVORI_NATIVE': HELPER,
            'TAVORI_AKONADI_PEER': PEER,
            'PYTHONDONTWRITEBYTECODE': '1',
            INSIDE: home,
        }
        log = os.path.join(home, 'akonadi.log')
        with open(log, 'wb') as errors:
            run = subprocess.run(['dbus-run-session', '--', 'akonaditest', '-c',
                                  os.path.join(runner, 'config.xml'), '--', sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]],
                                 cwd=runner, env=env, stdout=subprocess.PIPE, stderr=errors)
        # The server, its resources and the runner talk on standard error; the test's own lines
        # are on standard output, and the servers' last words only matter when it failed.
        sys.stdout.write(run.stdout.decode('utf-8', 'replace'))
        if run.returncode not in (0, SKIPPED):
            with open(log, 'rb') as errors:
                tail = errors.read().decode('utf-8', 'replace').splitlines()[-40:]
            print('Akonadi\'s last messages:\n' + '\n'.join(tail))
        try:
            with open(os.path.join(home, RUNNER_FOLDER)) as file:
                folder = file.read()
            if os.path.basename(folder).startswith('aktestrunner-'):
                shutil.rmtree(folder, ignore_errors=True)
        except FileNotFoundError:
            pass
        return run.returncode


# ---------------------------------------------------------------------------------------------
# Inside the runner.

def instance_identifier(block):
    """The name the icaldir resource reads a VEVENT under: its UID, and for an overridden
    occurrence the UID followed by its RECURRENCE-ID in ISO form, as KCalendarCore names
    instances (the resource reads only files so named)."""
    uid = next(line[4:] for line in block if line.startswith('UID:'))
    for line in block:
        if line.startswith('RECURRENCE-ID'):
            name, value = line.split(':', 1)
            stamp = datetime.strptime(value.rstrip('Z'), '%Y%m%dT%H%M%S')
            if value.endswith('Z'):
                return uid + stamp.isoformat() + 'Z'
            zone = re.search(r';TZID=([^;:]+)', name).group(1)
            return uid + stamp.replace(tzinfo=ZoneInfo(zone)).isoformat()
    return uid


def icaldir_folder(folder, events):
    """A folder as akonadi_icaldir_resource keeps it: one file per VEVENT."""
    os.makedirs(folder)
    for lines in events.values():
        blocks, block = [], []
        for line in lines:
            block.append(line)
            if line == 'END:VEVENT':
                blocks.append(block)
                block = []
        for block in blocks:
            with open(os.path.join(folder, instance_identifier(block)), 'w') as file:
                file.write(vcalendar(block))
    return folder


def card_folder(folder, cards):
    os.makedirs(folder)
    for index, card in enumerate(cards):
        with open(os.path.join(folder, f'{index}.vcf'), 'w') as file:
            file.write(card)
    return folder


def peer(*words, timeout=240):
    """The second client's answer (JSON), failing the test with its messages when it failed."""
    run = subprocess.run([PEER, *words], capture_output=True, timeout=timeout)
    if run.returncode != 0:
        raise AssertionError(f'akonadi_peer {" ".join(words)}: {run.stdout!r}\n'
                             + run.stderr.decode('utf-8', 'replace')[-3000:])
    return json.loads(run.stdout)


def add_resource(kind, folder, name, read_only=False):
    made = peer('add-resource', f'akonadi_{kind}_resource', folder, name,
                *(['read-only'] if read_only else []))
    return made['resource'], made['collection']


def ask_bus(method, *arguments):
    """The bus daemon's answer to one of its methods, as dbus-send prints it."""
    return subprocess.run(['dbus-send', '--session', '--print-reply',
                           '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                           f'org.freedesktop.DBus.{method}', *arguments],
                          capture_output=True, text=True, timeout=30, check=True).stdout


def instance_process(service):
    """The process of this instance's `service`: the owner of its name on the test's bus (a
    developer's own Akonadi runs processes of the same names, without the instance's)."""
    name = f'{service}.{os.environ["AKONADI_INSTANCE"]}'
    owner = ask_bus('GetConnectionUnixProcessID', f'string:{name}')
    return int(re.search(r'uint32 (\d+)', owner).group(1))


def resource_process(resource):
    return instance_process(f'org.freedesktop.Akonadi.Resource.{resource}')


def bus_names():
    return set(re.findall(r'string "([^"]+)"', ask_bus('ListNames')))


def compact(reply):
    """The reply as the helper must write it: compact, keys sorted, no newline at the end, and
    "/" escaped, as the platform's JSON writer writes it."""
    text = json.dumps(reply, ensure_ascii=False, sort_keys=True, separators=(',', ':'))
    # Outside strings JSON has no "/", and json.dumps never escapes one.
    return text.replace('/', '\\/').encode()


def event_id(collection, uid):
    return f'akonadi:{collection}/' + urllib.parse.quote(uid, safe='-._~')


def committed(collection, patience=60):
    """The collection's items once its resource has stored each (every item has a remote id),
    or as they are when it has not after `patience` seconds."""
    deadline = time.monotonic() + patience
    while True:
        items = peer('items', str(collection), 'cached')['items']
        if all(item['remoteId'] for item in items) or time.monotonic() > deadline:
            return items
        time.sleep(0.5)


def summaries(items):
    found = []
    for item in items:
        payload = re.sub(r'\r?\n[ \t]', '', item['payload'] or '')
        found += re.findall(r'^SUMMARY[^:\r\n]*:(.*?)\r?$', payload, re.MULTILINE)
    return found


class AkonadiStoreTest(unittest.TestCase):
    """One Akonadi instance for the whole class: starting resources costs seconds."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(os.environ[INSIDE], RUNNER_FOLDER), 'w') as file:
            file.write(os.path.dirname(os.environ['XDG_DATA_HOME']))
        cls.scratch = tempfile.mkdtemp(prefix='tavori-runs-')
        # The helper as shipped, less the EDS module: the bus would start EDS for it otherwise.
        cls.bin = os.path.join(cls.scratch, 'bin')
        os.makedirs(cls.bin)
        for name in ('TavoriNative', MODULE):
            shutil.copy2(os.path.join(os.path.dirname(HELPER), name), cls.bin)
        cls.helper_path = os.path.join(cls.bin, 'TavoriNative')
        fixtures = os.path.join(cls.scratch, 'fixtures')

        cls.resources, cls.collections = {}, {}
        for title, events, read_only in (('Work', EVENTS, False), ('Tavori', SHARED, True)):
            folder = icaldir_folder(os.path.join(fixtures, 'calendar-' + title), events)
            cls.resources[title], cls.collections[title] = add_resource(
                'icaldir', folder, title, read_only)
        for title, cards in CARDS.items():
            folder = card_folder(os.path.join(fixtures, 'book-' + title), cards)
            cls.resources['book ' + title], cls.collections['book ' + title] = add_resource(
                'vcarddir', folder, title)
        # The helper's home sees the Akonadi instance and has no vdir folders of its own.
        cls.desktop = cls.home('desktop', akonadi=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def home(cls, name, akonadi):
        """A home of its own for a run of the helper: its vdir folders are its own, and with
        `akonadi` it sees the bus and the instance (whose connection file is in the runner's
        configuration folder)."""
        env = home_env(os.path.join(cls.scratch, name), bus=akonadi)
        if akonadi:
            env.update({
                'XDG_CONFIG_HOME': os.environ['XDG_CONFIG_HOME'],
                'AKONADI_INSTANCE': os.environ['AKONADI_INSTANCE'],
                # The runner turns every logging category on, as a KDE developer's session may:
                # the helper still writes nothing to standard error.
                'QT_LOGGING_RULES': os.environ.get('QT_LOGGING_RULES', '*=true'),
            })
        return env

    def helper(self, command, request, env=None):
        """The helper's reply, checked to be written exactly as the host reads replies."""
        run = subprocess.run([self.helper_path, command], input=json.dumps(request).encode(),
                             env=env or self.desktop, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, b'', 'the helper wrote to standard error')
        reply = json.loads(run.stdout)
        self.assertEqual(run.stdout, compact(reply))
        return reply

    def vdir_home(self, name, calendars=None, books=None):
        """A home without any bus, as every other test runs the helper, with vdir folders."""
        env = self.home(name, akonadi=False)
        self.add_vdir_folders(env, calendars or {}, books or {})
        return env

    @staticmethod
    def add_vdir_folders(env, calendars, books):
        for title, events in calendars.items():
            calendar = os.path.join(env['XDG_DATA_HOME'], 'calendars', 'local', title.lower())
            os.makedirs(calendar)
            with open(os.path.join(calendar, 'displayname'), 'w') as file:
                file.write(title)
            for name, lines in events.items():
                with open(os.path.join(calendar, f'{name}.ics'), 'w') as file:
                    file.write(vcalendar(lines))
        for title, cards in books.items():
            card_folder(os.path.join(env['XDG_DATA_HOME'], 'contacts', title), cards)

    def ours(self, reply, title):
        """The events of one fixture calendar, told by the collection their ids name."""
        prefix = f'akonadi:{self.collections[title]}/'
        return [event for event in reply['events'] if event['id'].startswith(prefix)]

    def test_contacts_of_two_address_books_read_as_the_vdir_books_are(self):
        family = {'Family': ['BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bauer;Emil;;;\r\nFN:Emil Bauer\r\n'
                             'TEL:+49 30 123456\r\nEND:VCARD\r\n']}
        cases = [
            # (the helper's own vdir books beside Akonadi's, the family names in order)
            ({}, ['Ärger', 'Meier', 'Zeller']),
            (family, ['Ärger', 'Bauer', 'Meier', 'Zeller']),
        ]
        for index, (books, names) in enumerate(cases):
            with self.subTest(books=list(books)):
                files = self.vdir_home(f'contacts-files-{index}', books={**CARDS, **books})
                desktop = self.home(f'contacts-desktop-{index}', akonadi=True)
                self.add_vdir_folders(desktop, {}, books)
                from_files = self.helper('contacts', {}, files)
                from_akonadi = self.helper('contacts', {}, desktop)
                self.assertEqual([person['familyName'] for person in from_akonadi['contacts']],
                                 names, json.dumps(from_akonadi))
                self.assertEqual(from_akonadi, from_files)
        # People whose names sort alike come in store order: Akonadi's first.
        colleague = ('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Meier;Carla;;;\r\nFN:Carla Meier\r\n'
                     'TEL:+49 40 555\r\nEND:VCARD\r\n')
        both = self.home('contacts-alike', akonadi=True)
        self.add_vdir_folders(both, {}, {'Colleagues': [colleague]})
        self.assertEqual([person['phones'] for person in self.helper('contacts', {}, both)[
            'contacts'] if person['familyName'] == 'Meier'], [[], ['+49 40 555']])

    def test_events_of_four_kinds_read_with_the_vdir_readers_occurrences(self):
        files = self.vdir_home('calendar-files', calendars={'Work': EVENTS})

        def by_time(events):
            return sorted(events, key=lambda event: (event['start_time'], event['title']))

        def without_store(events):
            return [{k: v for k, v in event.items() if k not in ('id', 'calendar')}
                    for event in events]

        from_files = by_time(self.helper('calendar', MARCH, files)['events'])
        from_akonadi = by_time(self.ours(self.helper('calendar', MARCH), 'Work'))
        # Standup: 3, 10 (moved), 24, 31 March; 17 March is excluded.
        self.assertEqual(len(from_files), 7, json.dumps(from_files))
        self.assertEqual(without_store(from_akonadi), without_store(from_files))
        # Each occurrence names its event as the vdir store does, by its UID (the file's name
        # there), and its calendar by the collection's title.
        self.assertEqual(
            [(event['id'], event['calendar']) for event in from_akonadi],
            [(event_id(self.collections['Work'], event['id'].rsplit('/', 1)[1]), 'Work')
             for event in from_files])
        # With both stores, Akonadi's events come first, then the vdir folders' as they alone
        # read.
        both = self.home('calendar-both', akonadi=True)
        self.add_vdir_folders(both, {'Work': EVENTS}, {})
        self.assertEqual(self.helper('calendar', MARCH, both)['events'],
                         self.helper('calendar', MARCH)['events'] +
                         self.helper('calendar', MARCH, files)['events'])

    def test_calendars_are_the_event_collections_under_their_titles_and_identifiers(self):
        reply = self.helper('calendar', MARCH)
        shared = self.ours(reply, 'Tavori')
        self.assertEqual([(event['id'], event['calendar'], event['title']) for event in shared],
                         [(event_id(self.collections['Tavori'], 'review 2025@example.org'),
                           'Tavori', 'Review')])
        self.assertEqual({event['calendar'] for event in self.ours(reply, 'Work')}, {'Work'})

        # Read-only: its resource may change the collection but not its items. The mirror
        # neither changes its events nor takes it for the product calendar.
        identifier = shared[0]['id']
        for request in ({'action': 'update', 'id': identifier, 'event': {
                            'title': 'x', 'start_time': '2025-03-12T13:00:00Z',
                            'end_time': '2025-03-12T14:00:00Z'}},
                        {'action': 'delete', 'id': identifier}):
            with self.subTest(action=request['action']):
                self.assertEqual(self.helper('calendar-mirror', request), MISSING)
        self.assertEqual(peer('event', str(self.collections['Tavori']),
                              'review 2025@example.org')['summary'], 'Review')

    def test_a_calendar_takes_changes_only_with_the_rights_to_create_change_and_delete(self):
        folder = icaldir_folder(os.path.join(self.scratch, 'rights'), {'plan': [
            'BEGIN:VEVENT', 'UID:plan', 'DTSTAMP:20250101T000000Z',
            'DTSTART:20250314T100000Z', 'DTEND:20250314T110000Z', 'SUMMARY:Plan',
            'END:VEVENT']})
        # Titled as the product calendar may be: its events are the mirror's to change exactly
        # when the calendar takes changes.
        resource, collection = add_resource('icaldir', folder, 'tavori')
        identifier = event_id(collection, 'plan')
        cases = [
            ([], MISSING),
            (['changeItem', 'deleteItem', 'changeCollection'], MISSING),
            (['createItem', 'deleteItem'], MISSING),
            (['createItem', 'changeItem'], MISSING),
            (['createItem', 'changeItem', 'deleteItem'], {'id': identifier}),
        ]
        try:
            for rights, expected in cases:
                with self.subTest(rights=rights):
                    peer('set-rights', str(collection), *rights)
                    self.assertEqual(self.helper('calendar-mirror', {
                        'action': 'update', 'id': identifier, 'event': {
                            'title': 'Plan (moved)', 'start_time': '2025-03-14T12:00:00Z',
                            'end_time': '2025-03-14T13:00:00Z'}}), expected)
                    self.assertEqual(peer('event', str(collection), 'plan')['summary'],
                                     'Plan (moved)' if 'id' in expected else 'Plan')
        finally:
            peer('remove-resource', resource)

    def product_calendars(self):
        """The collections the mirror may take for its own, and the resources listed with them."""
        listed = peer('collections')
        return [c for c in listed['collections']
                if c['displayName'].lower() in ('tavori!', 'tavori')
                and c['id'] != self.collections['Tavori']], listed['resources']

    def product_event(self):
        """An event of the product calendar (made first where there is none), and its calendar."""
        reply = self.helper('calendar-mirror', {'action': 'create', 'event': {
            'title': 'Product event', 'start_time': '2025-03-05T09:30:00+01:00',
            'end_time': '2025-03-05T10:00:00+01:00'}})
        (calendar,), _ = self.product_calendars()
        return reply['id'], calendar

    def test_mirror_creates_the_product_calendar_once_and_a_second_client_sees_its_events(self):
        # From none: a product calendar another test made goes first.
        for calendar in self.product_calendars()[0]:
            peer('remove-resource', calendar['resource'])

        def create(index):
            return self.helper('calendar-mirror', {'action': 'create', 'event': {
                'title': f'Run {index}', 'start_time': '2025-03-04T09:30:00+01:00',
                'end_time': '2025-03-04T10:00:00+01:00'}})
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            replies = list(pool.map(create, range(50)))

        product, resources = self.product_calendars()
        self.assertEqual([c['displayName'] for c in product], ['Tavori!'], json.dumps(product))
        created = product[0]
        # The first local source in store order is Akonadi's, and a local resource holds one
        # calendar: the product calendar is a resource of its own.
        self.assertEqual([(r['name'], r['type']) for r in resources
                          if r['id'] == created['resource']],
                         [('Tavori!', 'akonadi_icaldir_resource')])
        self.assertNotIn(created['resource'], self.resources.values())
        self.assertTrue({'createItem', 'changeItem', 'deleteItem'} <= set(created['rights']))
        for reply in replies:
            self.assertEqual(list(reply), ['id'], replies)
            self.assertRegex(reply['id'], rf'^akonadi:{created["id"]}/[A-Za-z0-9%._~-]+$')
        self.assertEqual(len({reply['id'] for reply in replies}), 50)
        items = peer('items', str(created['id']))['items']
        self.assertEqual(sorted(summaries(items)), sorted(f'Run {i}' for i in range(50)))
        # The resource writes each event into its folder after the server took it, and names
        # the item by its UID once the file is written; a write it failed is never named.
        self.assertEqual(sorted(item['remoteId'] for item in committed(created['id'])),
                         sorted(urllib.parse.unquote(r['id'].split('/', 1)[1]) for r in replies))
        read = self.helper('calendar', MARCH)['events']
        self.assertEqual(sorted(event['id'] for event in read if event['calendar'] == 'Tavori!'),
                         sorted(reply['id'] for reply in replies))
        self.assertFalse(os.path.exists(os.path.join(self.desktop['XDG_DATA_HOME'], 'calendars',
                                                     'local')))

        reply = self.helper('calendar-mirror', {'action': 'create', 'event': STANDUP})
        prefix = f'akonadi:{created["id"]}/'
        self.assertTrue(reply['id'].startswith(prefix), reply)
        uid = urllib.parse.unquote(reply['id'][len(prefix):])
        self.assertEqual(reply['id'], event_id(created['id'], uid))

        def seen():
            """The event as a second Akonadi client (KOrganizer, say) reads it."""
            return peer('event', str(created['id']), uid)
        self.assertEqual(seen(), {
            'summary': 'Standup', 'location': 'Room 4', 'tzid': 'Asia/Tokyo',
            'start': '20250304T173000', 'end': '20250304T180000',
            'rrule': 'FREQ=WEEKLY;COUNT=4;BYDAY=TU', 'alarms': [-900]})

        self.assertEqual(self.helper('calendar-mirror', {
            'action': 'update', 'id': reply['id'], 'event': {
                'title': 'Standup (moved)', 'start_time': '2025-03-04T10:30:00+01:00',
                'end_time': '2025-03-04T11:00:00+01:00', 'timezone': 'Europe/Berlin'}}), reply)
        self.assertEqual(seen(), {
            'summary': 'Standup (moved)', 'location': '', 'tzid': 'Europe/Berlin',
            'start': '20250304T103000', 'end': '20250304T110000', 'rrule': None, 'alarms': []})

        self.assertEqual(self.helper('calendar-mirror', {'action': 'delete', 'id': reply['id']}),
                         {})
        self.assertIsNone(seen())
        self.assertEqual(sorted(summaries(peer('items', str(created['id']))['items'])),
                         sorted(f'Run {i}' for i in range(50)))

    def test_identifiers_the_store_never_gave_out_reach_nothing(self):
        identifier, product = self.product_event()
        prefix = f'akonadi:{product["id"]}/'
        uid = identifier[len(prefix):]
        escaped = ''.join(f'%{ord(c):02X}' for c in str(product['id']))
        work = self.collections['Work']
        # A second calendar the mirror may change, holding none of these events: an identifier
        # naming it must not reach an event of the product calendar.
        other, other_collection = add_resource(
            'icaldir', icaldir_folder(os.path.join(self.scratch, 'other-product'), {}), 'tavori')
        hostile = [
            'akonadi:', 'akonadi:/', f'akonadi:{product["id"]}', prefix, f'akonadi:/{uid}',
            f'{identifier}/extra', f'{identifier}%00', f'{identifier}/',
            f'{prefix}%{ord(uid[0]):02X}{uid[1:]}',  # an escape where none is needed
            f'akonadi:{escaped}/{uid}', f'akonadi:0{product["id"]}/{uid}',
            f'akonadi:+{product["id"]}/{uid}', f'akonadi:-{product["id"]}/{uid}',
            f'akonadi:{other_collection}/{uid}', f'akonadi:{work}/{uid}',
            f'akonadi:1/{uid}',  # the search collection
            f'akonadi:{self.collections["book Friends"]}/{uid}', f'akonadi:99999/{uid}',
            f'akonadi:18446744073709551617/{uid}', f'{prefix}..%2F{uid}',
            f'AKONADI:{product["id"]}/{uid}', f' {identifier}', f'eds:{product["id"]}/{uid}',
            f'local/tavori%21/{uid}',
        ] + ([f'{prefix}{uid.swapcase()}'] if uid.swapcase() != uid else [])
        def product_event_now():
            return peer('event', str(product['id']), urllib.parse.unquote(uid))
        try:
            for index, wrong in enumerate(hostile):
                with self.subTest(identifier=wrong):
                    # Each its own title, so that a change is told from one an earlier made.
                    before = product_event_now()
                    self.assertEqual(self.helper('calendar-mirror', {
                        'action': 'update', 'id': wrong, 'event': {
                            'title': f'Changed by {index}', 'start_time': '2025-03-04T09:30:00Z',
                            'end_time': '2025-03-04T10:00:00Z'}}), MISSING)
                    # An event that is not there counts as deleted.
                    self.assertEqual(self.helper('calendar-mirror', {
                        'action': 'delete', 'id': wrong}), {})
                    self.assertEqual(product_event_now(), before)
            self.assertEqual(product_event_now()['summary'], 'Product event')
        finally:
            peer('remove-resource', other)
        # A real event of the user's own is found, and still never touched.
        for request in ({'action': 'delete', 'id': event_id(work, 'single')},
                        {'action': 'update', 'id': event_id(work, 'weekly'), 'event': {
                            'title': 'x', 'start_time': '2025-03-04T09:30:00Z',
                            'end_time': '2025-03-04T10:00:00Z'}}):
            with self.subTest(action=request['action']):
                self.assertEqual(self.helper('calendar-mirror', request), MISSING)
        self.assertEqual(peer('event', str(work), 'single')['summary'], 'Dentist')
        self.assertEqual(peer('event', str(work), 'weekly')['summary'], 'Standup')

    def test_a_resource_that_never_answers_leaves_the_others_readable_within_the_bound(self):
        reads = [('calendar', MARCH), ('contacts', {})]
        before = {command: self.helper(command, request) for command, request in reads}
        fixtures = os.path.join(self.scratch, 'stopped')
        made = [add_resource('icaldir', icaldir_folder(os.path.join(fixtures, 'calendar'),
                                                       LATE_EVENTS), 'Late'),
                add_resource('vcarddir', card_folder(os.path.join(fixtures, 'book'),
                                                     [LATE_CARD]), 'Late people')]
        stopped = []
        try:
            for (resource, collection), count in zip(made, (len(LATE_EVENTS), 1)):
                # Nothing of theirs is cached: a read must ask the resource itself.
                self.assertEqual([item['payload'] for item in
                                  peer('items', str(collection), 'cached')['items']],
                                 [None] * count)
                process = resource_process(resource)
                os.kill(process, signal.SIGSTOP)
                stopped.append(process)
            for command, request in reads:
                with self.subTest(command=command):
                    start = time.monotonic()
                    reply = self.helper(command, request)
                    # The item fetches have about 20 seconds together, the listing a few.
                    self.assertLess(time.monotonic() - start, 45)
                    self.assertEqual(reply, before[command])
            for process in stopped:
                os.kill(process, signal.SIGCONT)
            stopped.clear()
            # Answering again, they are read as any other.
            titles = {event['title'] for event in self.helper('calendar', MARCH)['events']}
            self.assertTrue({'Late 5', 'Late 19', 'Dentist'} <= titles, titles)
            names = [p['familyName'] for p in self.helper('contacts', {})['contacts']]
            self.assertIn('Spät', names)
        finally:
            for process in stopped:
                os.kill(process, signal.SIGCONT)
            for resource, _ in made:
                peer('remove-resource', resource)

    def test_a_server_or_control_that_never_answers_leaves_the_vdir_folders_within_the_bound(self):
        # Akonadi's client library asks both before its first job, each call with Qt's deadline
        # of 25 seconds: unless the helper asks them first, under its own bound, a stalled one
        # holds every run for minutes.
        reads = (('calendar', MARCH), ('contacts', {}))
        files = self.vdir_home('stalled-files', calendars={'Work': EVENTS}, books=CARDS)
        expected = {command: self.helper(command, request, files) for command, request in reads}
        env = self.home('stalled', akonadi=True)
        self.add_vdir_folders(env, {'Work': EVENTS}, CARDS)
        for service in ('org.freedesktop.Akonadi.Control', 'org.freedesktop.Akonadi'):
            process = instance_process(service)
            os.kill(process, signal.SIGSTOP)
            try:
                for command, request in reads:
                    with self.subTest(service=service, command=command):
                        start = time.monotonic()
                        self.assertEqual(self.helper(command, request, env), expected[command])
                        self.assertLess(time.monotonic() - start, 10)
            finally:
                os.kill(process, signal.SIGCONT)

    def test_without_a_running_instance_the_vdir_folders_serve_alone(self):
        # The instance's own connection file, for instances that are not running: a helper that
        # went by the file alone would reach the running server through it, and one that asked
        # the bus for the default instance's control would have the bus start it.
        connection = os.path.join(os.environ['XDG_CONFIG_HOME'], 'akonadi', 'instance',
                                  os.environ['AKONADI_INSTANCE'], 'akonadiconnectionrc')
        configs = {}
        for name, folder in (('named', os.path.join('akonadi', 'instance', 'stopped')),
                             ('default', 'akonadi')):
            configs[name] = os.path.join(self.scratch, f'config-{name}')
            os.makedirs(os.path.join(configs[name], folder))
            shutil.copy(connection, os.path.join(configs[name], folder))
        cases = {
            'no connection file': {'XDG_CONFIG_HOME': os.path.join(self.scratch, 'no-config')},
            'an instance not running': {'XDG_CONFIG_HOME': configs['named'],
                                        'AKONADI_INSTANCE': 'stopped'},
            'the default instance not running': {'XDG_CONFIG_HOME': configs['default'],
                                                 'AKONADI_INSTANCE': None},
        }
        reads = (('calendar', MARCH), ('contacts', {}))
        files = self.vdir_home('alone-files', calendars={'Work': EVENTS}, books=CARDS)
        expected = {command: self.helper(command, request, files) for command, request in reads}
        names = bus_names()
        for case, change in cases.items():
            env = self.home('alone-' + case.replace(' ', '-'), akonadi=True)
            for key, value in change.items():
                if value is None:
                    del env[key]
                else:
                    env[key] = value
            self.add_vdir_folders(env, {'Work': EVENTS}, CARDS)
            for command, request in reads:
                with self.subTest(case=case, command=command):
                    self.assertEqual(self.helper(command, request, env), expected[command])
        # Nothing was started for them: Akonadi is never started by the helper.
        self.assertEqual({name for name in bus_names() - names if not name.startswith(':')},
                         set())

if __name__ == '__main__':
    if not os.environ.get(INSIDE):
        sys.exit(start_runner())
    unittest.main(verbosity=2, testRunner=unittest.TextTestRunner(stream=sys.stdout,
                                                                  verbosity=2))
