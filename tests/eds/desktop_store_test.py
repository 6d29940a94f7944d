"""The helper beside the desktop's shared store, Evolution Data Server, on a private session bus.

Run as a script: it starts a session bus of its own (dbus-run-session) in a temporary home with
GSettings kept in memory, so the EDS services Debian installs start for this bus alone and a
developer's own desktop store is never read or written. Sources and items are set up through
EDS itself (its GObject bindings); the helper is then run as the host runs it. A machine without
EDS, dbus-run-session or the bindings skips this layer (exit 77) and says why.
"""
import concurrent.futures
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SKIPPED = 77
HELPER = os.environ.get('TAVORI_NATIVE', '')
INSIDE = 'TAVORI_EDS_BUS'

# The four kinds of event, as the same iCalendar text goes to EDS and into a vdir folder.
EVENTS = {
    'single': [
        'BEGIN:VEVENT', 'UID:single', 'DTSTAMP:20250101T000000Z',
        'DTSTART:20250306T080000Z', 'DTEND:20250306T090000Z', 'SUMMARY:Dentist',
        'LOCATION:Main Street 1', 'END:VEVENT'],
    'all-day': [
        'BEGIN:VEVENT', 'UID:all-day', 'DTSTAMP:20250101T000000Z',
        'DTSTART;VALUE=DATE:20250310', 'DTEND;VALUE=DATE:20250312', 'SUMMARY:Trip',
        'END:VEVENT'],
    'weekly': [
        'BEGIN:VEVENT', 'UID:weekly', 'DTSTAMP:20250101T000000Z',
        'DTSTART;TZID=Europe/Berlin:20250303T093000', 'DTEND;TZID=Europe/Berlin:20250303T100000',
        'RRULE:FREQ=WEEKLY;BYDAY=MO', 'EXDATE;TZID=Europe/Berlin:20250317T093000',
        'SUMMARY:Standup', 'END:VEVENT',
        'BEGIN:VEVENT', 'UID:weekly', 'DTSTAMP:20250101T000000Z',
        'RECURRENCE-ID;TZID=Europe/Berlin:20250310T093000',
        'DTSTART;TZID=Europe/Berlin:20250310T113000', 'DTEND;TZID=Europe/Berlin:20250310T120000',
        'SUMMARY:Standup (moved)', 'END:VEVENT'],
    'zoned': [
        'BEGIN:VEVENT', 'UID:zoned', 'DTSTAMP:20250101T000000Z',
        'DTSTART;TZID=America/New_York:20250320T090000',
        'DTEND;TZID=America/New_York:20250320T100000', 'SUMMARY:Call with New York',
        'END:VEVENT'],
}

CARDS = {
    'Friends': [
        'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zeller;Anna;;;\r\nFN:Anna Zeller\r\n'
        'TEL;TYPE=CELL:+49 170 1234567\r\nEMAIL;TYPE=HOME:anna@example.org\r\nEND:VCARD\r\n',
        'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ärger;Bernd;;;\r\nFN:Bernd Ärger\r\n'
        'ADR;TYPE=HOME:;;Hauptstr. 5;Berlin;;10115;Germany\r\nEND:VCARD\r\n'],
    'Work': [
        'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Meier;Carla;;;\r\nFN:Carla Meier\r\n'
        'ORG:Example GmbH\r\nTITLE:Engineer\r\nEND:VCARD\r\n'],
}

MARCH = {'action': 'read', 'start': '2025-03-01T00:00:00Z', 'end': '2025-04-01T00:00:00Z'}
# The mirrored event that a second client of the store reads back: a zone of its own, a reminder
# and a weekly rule with an end.
STANDUP = {'title': 'Standup', 'start_time': '2025-03-04T09:30:00+01:00',
           'end_time': '2025-03-04T10:00:00+01:00', 'timezone': 'Asia/Tokyo',
           'location': 'Room 4', 'reminder': 15,
           'recurrence': {'repeat': 'weekly', 'weekdays': ['tue'], 'occurrences': 4}}


def python_with_bindings():
    """A Python that has the EDS bindings: this one, else Debian's own."""
    for python in (sys.executable, '/usr/bin/python3'):
        probe = ("import gi; gi.require_version('EDataServer', '1.2'); "
                 "gi.require_version('ECal', '2.0'); gi.require_version('EBook', '1.2'); "
                 "gi.require_version('EBookContacts', '1.2')")
        if os.path.exists(python) and subprocess.run(
                [python, '-c', probe], capture_output=True).returncode == 0:
            return python
    return None


def start_private_bus():
    """Runs this file again inside a session bus of its own; returns its exit status."""
    if not HELPER or not os.path.exists(HELPER):
        print('skipped: TAVORI_NATIVE does not name the built helper')
        return SKIPPED
    missing = [tool for tool in ('dbus-run-session',) if not shutil.which(tool)]
    if missing:
        print('skipped: dbus-run-session is not installed (package dbus)')
        return SKIPPED
    if not os.path.exists('/usr/libexec/evolution-source-registry'):
        print('skipped: the EDS services are not installed (package evolution-data-server)')
        return SKIPPED
    if not os.path.exists(os.path.join(os.path.dirname(HELPER), 'libtavori_eds.so')):
        print('skipped: the helper was built without its desktop-store module '
              '(packages libecal2.0-dev libebook1.2-dev libedataserver1.2-dev)')
        return SKIPPED
    python = python_with_bindings()
    if not python:
        print('skipped: no Python with the EDS bindings '
              '(packages python3-gi gir1.2-ecal-2.0 gir1.2-ebook-1.2 gir1.2-edataserver-1.2)')
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix='tavori-eds-') as home:
        env = {
            **home_folders(home),
            'GSETTINGS_BACKEND': 'memory',
            'TAVORI_NATIVE': HELPER,
            'PYTHONDONTWRITEBYTECODE': '1',
            INSIDE: '1',
        }
        run = subprocess.run(['dbus-run-session', '--', python, os.path.abspath(__file__)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # The bus daemon and the services it starts talk on standard error; only the test's
        # own lines matter.
        sys.stdout.write(run.stdout.decode('utf-8', 'replace'))
        return run.returncode


# ---------------------------------------------------------------------------------------------
# Inside the private bus.

# Local backends never report "connected": a client of them must not wait for it.
DO_NOT_WAIT = 0xFFFFFFFF

def eds():
    import gi
    gi.require_version('EDataServer', '1.2')
    gi.require_version('ECal', '2.0')
    gi.require_version('EBook', '1.2')
    gi.require_version('EBookContacts', '1.2')
    gi.require_version('ICalGLib', '3.0')
    from gi.repository import EBook, EBookContacts, ECal, EDataServer, ICalGLib
    EBook.Contact = EBookContacts.Contact
    EBook.BookOperationFlags = EBookContacts.BookOperationFlags
    return EBook, ECal, EDataServer, ICalGLib


def registry():
    _, _, EDataServer, _ = eds()
    return EDataServer.SourceRegistry.new_sync(None)


def new_source(title, extension, backend, parent='local-stub', configure=None):
    _, _, EDataServer, _ = eds()
    source = EDataServer.Source.new(None, None)
    source.set_display_name(title)
    source.set_parent(parent)
    source.get_extension(extension).set_backend_name(backend)
    if configure:
        configure(source)
    registry().commit_source_sync(source, None)
    return source


def calendar_client(source):
    _, ECal, _, _ = eds()
    return ECal.Client.connect_sync(source, ECal.ClientSourceType.EVENTS, DO_NOT_WAIT, None)


def vcalendar(lines):
    return '\r\n'.join(['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavori tests//EN', *lines,
                        'END:VCALENDAR', ''])


def run_helper(command, request, env):
    run = subprocess.run([HELPER, command], input=json.dumps(request).encode(), env=env,
                         capture_output=True, timeout=120)
    return run


def home_folders(root):
    """The environment of a home of its own at `root`: its XDG folders, the tests' zone and
    language, and nothing else of the developer's."""
    return {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': root, 'LANG': 'C.UTF-8',
        'TZ': 'Europe/Berlin', 'XDG_DATA_HOME': os.path.join(root, 'data'),
        'XDG_STATE_HOME': os.path.join(root, 'state'),
        'XDG_CONFIG_HOME': os.path.join(root, 'config'),
        'XDG_CACHE_HOME': os.path.join(root, 'cache'),
    }


def home_env(root, bus):
    """A home of its own for a run of the helper; `bus` says whether it sees the private bus."""
    env = home_folders(root)
    if bus:
        env['DBUS_SESSION_BUS_ADDRESS'] = os.environ['DBUS_SESSION_BUS_ADDRESS']
    state = os.path.join(env['XDG_STATE_HOME'], 'tavori-native')
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, 'platform.json'), 'w') as file:
        json.dump({'privacy': {'contacts': {'status': 3}, 'calendar': {'status': 3}}}, file)
    return env


class DesktopStoreTest(unittest.TestCase):
    """One private bus for the whole class: setting EDS up costs seconds."""

    @classmethod
    def setUpClass(cls):
        EBook, ECal, EDataServer, ICalGLib = eds()
        cls.scratch = tempfile.mkdtemp(prefix='tavori-runs-')
        # The helper's home shares the bus (and with it EDS) but has no vdir folders.
        cls.desktop = home_env(os.path.join(cls.scratch, 'desktop'), bus=True)

        for title, cards in CARDS.items():
            book = new_source(title, EDataServer.SOURCE_EXTENSION_ADDRESS_BOOK, 'local')
            client = EBook.BookClient.connect_sync(book, DO_NOT_WAIT, None)
            for card in cards:
                client.add_contact_sync(EBook.Contact.new_from_vcard(card),
                                        EBook.BookOperationFlags.NONE, None)

        # Work has the colour a new calendar would otherwise take first.
        work = new_source('Work', EDataServer.SOURCE_EXTENSION_CALENDAR, 'local',
                          configure=lambda source: source.get_extension(
                              EDataServer.SOURCE_EXTENSION_CALENDAR).set_color('#3584E4'))
        client = calendar_client(work)
        for lines in EVENTS.values():
            parts = ICalGLib.Component.new_from_string(vcalendar(lines))
            events = []
            part = parts.get_first_component(ICalGLib.ComponentKind.VEVENT_COMPONENT)
            while part:
                events.append(part)
                part = parts.get_next_component(ICalGLib.ComponentKind.VEVENT_COMPONENT)
            client.create_objects_sync(events, ECal.OperationFlags.NONE, None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def helper(self, command, request, env=None):
        run = run_helper(command, request, env or self.desktop)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, b'', 'the helper wrote to standard error')
        return json.loads(run.stdout)

    def vdir_home(self, name):
        """A home without any bus, as every other test runs the helper."""
        return home_env(os.path.join(self.scratch, name), bus=False)

    def test_contacts_of_two_address_books_read_as_the_vdir_books_are(self):
        files = self.vdir_home('contacts-files')
        for title, cards in CARDS.items():
            book = os.path.join(files['XDG_DATA_HOME'], 'contacts', title)
            os.makedirs(book)
            for index, card in enumerate(cards):
                with open(os.path.join(book, f'{index}.vcf'), 'w') as file:
                    file.write(card)
        from_files = self.helper('contacts', {}, files)
        from_desktop = self.helper('contacts', {}, self.desktop)
        self.assertEqual([person.get('familyName') for person in from_desktop['contacts']],
                         ['Ärger', 'Meier', 'Zeller'], json.dumps(from_desktop))
        self.assertEqual(from_desktop, from_files)

    def test_events_of_four_kinds_read_with_the_vdir_readers_occurrences(self):
        files = self.vdir_home('calendar-files')
        calendar = os.path.join(files['XDG_DATA_HOME'], 'calendars', 'local', 'work')
        os.makedirs(calendar)
        with open(os.path.join(calendar, 'displayname'), 'w') as file:
            file.write('Work')
        for name, lines in EVENTS.items():
            with open(os.path.join(calendar, f'{name}.ics'), 'w') as file:
                file.write(vcalendar(lines))

        def without_identifiers(reply):
            events = [{k: v for k, v in event.items() if k != 'id'} for event in reply['events']]
            return sorted(events, key=lambda event: (event['start_time'], event['title']))

        from_files = without_identifiers(self.helper('calendar', MARCH, files))
        from_desktop = self.helper('calendar', MARCH, self.desktop)
        ours = [event for event in without_identifiers(from_desktop) if event['calendar'] == 'Work']
        self.assertEqual(ours, from_files)
        # Standup: 3, 10 (moved), 24, 31 March; 17 March is excluded.
        self.assertEqual(len(from_files), 7, json.dumps(from_files))
        ids = {event['id'] for event in from_desktop['events']}
        self.assertTrue(all(i.startswith('eds:') for i in ids), ids)

    def test_zones_named_as_gnome_calendar_names_them_read_as_their_iana_zone(self):
        _, ECal, EDataServer, ICalGLib = eds()
        # GNOME Calendar and Evolution give events libical's built-in zones, whose names carry
        # a prefix of libical's own.
        zone = ICalGLib.Timezone.get_builtin_timezone('America/New_York')
        tzid = zone.get_tzid()
        self.assertTrue(tzid.startswith('/freeassociation.sourceforge.net/'), tzid)
        client = calendar_client(new_source('GNOME', EDataServer.SOURCE_EXTENSION_CALENDAR,
                                            'local'))
        client.add_timezone_sync(zone, None)
        lines = [line.replace('America/New_York', tzid).replace('UID:zoned', 'UID:gnome')
                 for line in EVENTS['zoned']]
        client.create_object_sync(ICalGLib.Component.new_from_string('\r\n'.join(lines)),
                                  ECal.OperationFlags.NONE, None)
        events = self.helper('calendar', MARCH)['events']
        gnome = [event for event in events if event['calendar'] == 'GNOME']
        plain = [event for event in events
                 if event['calendar'] == 'Work' and event['title'] == 'Call with New York']
        self.assertEqual(len(gnome), 1, json.dumps(events))
        self.assertEqual(gnome[0]['timezone'], 'America/New_York')
        self.assertEqual((gnome[0]['start_time'], gnome[0]['end_time']),
                         (plain[0]['start_time'], plain[0]['end_time']))

    def test_backends_that_never_connect_leave_the_others_readable(self):
        _, _, EDataServer, _ = eds()
        # A server that takes connections and never answers, as an account behind a dead
        # network does.
        silent = socket.socket()
        silent.bind(('127.0.0.1', 0))
        silent.listen(16)
        port = silent.getsockname()[1]

        def configure(source):
            webdav = source.get_extension(EDataServer.SOURCE_EXTENSION_WEBDAV_BACKEND)
            from gi.repository import GLib
            webdav.set_uri(GLib.Uri.parse(f'http://127.0.0.1:{port}/calendar/', GLib.UriFlags.NONE))
        try:
            # Two of them: calendars that never connect must not cost a bound each, nor
            # spoil the connections of those that did.
            for title in ('Offline', 'Offline too'):
                new_source(title, EDataServer.SOURCE_EXTENSION_CALENDAR, 'caldav',
                           parent='caldav-stub', configure=configure)
            new_source('Offline people', EDataServer.SOURCE_EXTENSION_ADDRESS_BOOK, 'carddav',
                       parent='carddav-stub', configure=configure)
            reply = self.helper('calendar', MARCH, self.desktop)
            titles = {event['title'] for event in reply['events']}
            self.assertIn('Dentist', titles)
            people = self.helper('contacts', {}, self.desktop)['contacts']
            self.assertEqual(len(people), 3, json.dumps(people))
            self.assertFalse({event['calendar'] for event in reply['events']} &
                             {'Offline', 'Offline too'})
        finally:
            silent.close()

    def test_mirror_creates_the_product_calendar_once_and_a_second_client_sees_its_events(self):
        _, ECal, EDataServer, ICalGLib = eds()

        def create(index):
            return self.helper('calendar-mirror', {'action': 'create', 'event': {
                'title': f'Run {index}', 'start_time': '2025-03-04T09:30:00+01:00',
                'end_time': '2025-03-04T10:00:00+01:00'}})
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            replies = list(pool.map(create, range(50)))
        self.assertTrue(all(reply.get('id', '').startswith('eds:') for reply in replies), replies)

        def product_calendars():
            sources = registry().list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR)
            return [s for s in sources if s.get_display_name() == 'Tavori!']
        created = product_calendars()
        self.assertEqual(len(created), 1)
        self.assertEqual(created[0].get_parent(), 'local-stub')
        # A colour of its own, told apart from Personal (the store's default) and from Work.
        colours = {source.get_uid(): source.get_extension(
                       EDataServer.SOURCE_EXTENSION_CALENDAR).get_color()
                   for source in registry().list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR)}
        own = colours.pop(created[0].get_uid())
        self.assertRegex(own or '', r'^#[0-9a-f]{6}$')
        self.assertNotIn(own, {(colour or '').lower() for colour in colours.values()} |
                         {'#becedd', '#3584e4'})
        self.assertFalse(os.path.exists(os.path.join(self.desktop['XDG_DATA_HOME'], 'calendars',
                                                     'local')))

        reply = self.helper('calendar-mirror', {'action': 'create', 'event': STANDUP})
        uid = reply['id'].split('/', 1)[1]

        def seen():
            """The event as a second EDS client (GNOME Calendar, say) reads it."""
            probe = subprocess.run([sys.executable, '-c', SECOND_CLIENT, created[0].get_uid(), uid],
                                   capture_output=True, timeout=60)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            return json.loads(probe.stdout)
        event = seen()
        self.assertEqual(event['summary'], 'Standup')
        self.assertEqual(event['tzid'], 'Asia/Tokyo')
        self.assertEqual(event['start'], '20250304T173000')
        self.assertEqual(event['rrule'], 'FREQ=WEEKLY;COUNT=4;BYDAY=TU')
        self.assertEqual(event['alarms'], ['-PT15M'])

        self.helper('calendar-mirror', {'action': 'update', 'id': reply['id'], 'event': {
            'title': 'Standup (moved)', 'start_time': '2025-03-04T10:30:00+01:00',
            'end_time': '2025-03-04T11:00:00+01:00', 'timezone': 'Europe/Berlin'}})
        event = seen()
        self.assertEqual((event['summary'], event['tzid'], event['start']),
                         ('Standup (moved)', 'Europe/Berlin', '20250304T103000'))

        self.assertEqual(self.helper('calendar-mirror', {'action': 'delete', 'id': reply['id']}),
                         {})
        self.assertIsNone(seen())

    def test_identifiers_the_store_never_gave_out_reach_nothing(self):
        missing = {'error': 'The original Tavori! calendar event could not be found. '
                            'No replacement was created.'}
        _, _, EDataServer, _ = eds()
        work = [s for s in registry().list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR)
                if s.get_display_name() == 'Work'][0]
        hostile = [
            'eds:', 'eds:/', 'eds:%2E%2E/single', 'eds:system-calendar/single',
            f'eds:{work.get_uid()}', f'eds:{work.get_uid()}/single/extra',
            f'eds:{work.get_uid()}/%73ingle',  # an escape where none is needed
            f'eds:{work.get_uid()}/single%00', 'eds:..%2F..%2Fcalendars/single',
        ]
        for identifier in hostile:
            with self.subTest(identifier=identifier):
                self.assertEqual(self.helper('calendar-mirror', {
                    'action': 'update', 'id': identifier, 'event': {
                        'title': 'x', 'start_time': '2025-03-04T09:30:00Z',
                        'end_time': '2025-03-04T10:00:00Z'}}), missing)
        # A real event of the user's own is found, and still never touched.
        self.assertEqual(self.helper('calendar-mirror', {
            'action': 'delete', 'id': f'eds:{work.get_uid()}/single'}), missing)
        reply = self.helper('calendar', MARCH)
        self.assertIn('Dentist', {event['title'] for event in reply['events']})


SECOND_CLIENT = r'''
import json, sys
import gi
gi.require_version('EDataServer', '1.2'); gi.require_version('ECal', '2.0')
gi.require_version('ICalGLib', '3.0')
from gi.repository import ECal, EDataServer, GLib, ICalGLib
registry = EDataServer.SourceRegistry.new_sync(None)
client = ECal.Client.connect_sync(registry.ref_source(sys.argv[1]),
                                  ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)
try:
    ok, parts = client.get_objects_for_uid_sync(sys.argv[2], None)
except GLib.Error:
    print('null'); sys.exit(0)
event = parts[0].get_icalcomponent()
start = event.get_first_property(ICalGLib.PropertyKind.DTSTART_PROPERTY)
zone = start.get_first_parameter(ICalGLib.ParameterKind.TZID_PARAMETER)
rule = event.get_first_property(ICalGLib.PropertyKind.RRULE_PROPERTY)
alarms = []
alarm = event.get_first_component(ICalGLib.ComponentKind.VALARM_COMPONENT)
while alarm:
    trigger = alarm.get_first_property(ICalGLib.PropertyKind.TRIGGER_PROPERTY)
    alarms.append(trigger.get_value_as_string())
    alarm = event.get_next_component(ICalGLib.ComponentKind.VALARM_COMPONENT)
print(json.dumps({
    'summary': event.get_summary(),
    'tzid': zone.get_tzid() if zone else None,
    'start': start.get_value_as_string(),
    'rrule': rule.get_value_as_string() if rule else None,
    'alarms': alarms,
}))
'''


if __name__ == '__main__':
    if os.environ.get(INSIDE) != '1':
        sys.exit(start_private_bus())
    unittest.main(verbosity=2)
