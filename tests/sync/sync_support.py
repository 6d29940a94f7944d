"""What the sync tests share: the helper in a Linux user's setup, with a CalDAV/CardDAV server
(Radicale), vdirsyncer syncing it into the helper's folders, and khal and khard reading them.

Each test gets a server of its own on a free port of 127.0.0.1 with a fresh storage folder, and
homes of its own configured with the files in config/ (the ones docs/vdirsyncer-khal-khard.md
shows). The tools must be installed (scripts/setup does that): a missing one fails the tests.
Every process runs with a time limit, and the server is stopped by its pid when a test ends.
"""
import base64
import ctypes
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, 'config')
HELPER = os.environ.get('TAVORI_NATIVE', '')
TOOLS = ('radicale', 'vdirsyncer', 'khal', 'khard')
USERS = {'alice': 'alice-secret', 'bob': 'bob-secret'}
ZONE = 'Europe/Berlin'  # the system zone of every home
RUN_LIMIT = 60  # seconds any one program may take
START_LIMIT = 20  # seconds the server may take to answer


def check_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        raise RuntimeError('not installed (scripts/setup installs them): ' + ', '.join(missing))
    if not os.access(HELPER, os.X_OK):
        raise RuntimeError('TAVORI_NATIVE does not name the built helper: %r' % HELPER)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def die_with_parent():
    # Should the test runner itself be killed, the server goes with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Server:
    """Radicale on 127.0.0.1 with users from USERS and its collections under `folder`."""

    def __init__(self, folder):
        os.makedirs(folder)
        users = os.path.join(folder, 'users')
        with open(users, 'w') as out:
            out.writelines('%s:%s\n' % pair for pair in USERS.items())
        config = os.path.join(folder, 'config')
        self.port = free_port()
        with open(config, 'w') as out:
            out.write('[server]\nhosts = 127.0.0.1:%d\n'
                      '[auth]\ntype = htpasswd\nhtpasswd_filename = %s\nhtpasswd_encryption = plain\n'
                      '[storage]\nfilesystem_folder = %s\n'
                      '[logging]\nlevel = warning\n' % (self.port, users, os.path.join(folder, 'collections')))
        self.log = open(os.path.join(folder, 'log'), 'w+')
        self.process = subprocess.Popen(['radicale', '--config', config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        preexec_fn=die_with_parent)
        self.url = 'http://127.0.0.1:%d/' % self.port
        deadline = time.monotonic() + START_LIMIT
        while True:
            if self.process.poll() is not None:
                raise RuntimeError('the server stopped at start:\n' + self.output())
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                    return
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError('the server did not answer in %d s' % START_LIMIT)
                time.sleep(0.1)

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
        self.log.close()

    def request(self, method, path, user='alice', body=None, headers=None):
        """(status, body) of one request; `path` is relative to the server's root."""
        request = urllib.request.Request(self.url + path, data=body, method=method,
                                         headers=dict(headers or {}))
        token = '%s:%s' % (user, USERS[user])
        request.add_header('Authorization', 'Basic ' + base64.b64encode(token.encode()).decode())
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=RUN_LIMIT) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def make_calendar(self, user, name, title):
        status, _ = self.request('MKCALENDAR', '%s/%s/' % (user, name), user, body=(
            '<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" '
            'xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>%s'
            '</D:displayname></D:prop></D:set></C:mkcalendar>' % title).encode())
        assert status == 201, status

    def make_book(self, user, name, title):
        status, _ = self.request('MKCOL', '%s/%s/' % (user, name), user, body=(
            '<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
            'xmlns:CR="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype>'
            '<D:collection/><CR:addressbook/></D:resourcetype><D:displayname>%s</D:displayname>'
            '</D:prop></D:set></D:mkcol>' % title).encode())
        assert status == 201, status

    def put(self, user, path, text, kind):
        status, _ = self.request('PUT', path, user, text.encode(),
                                 {'Content-Type': 'text/%s; charset=utf-8' % kind})
        assert status in (201, 204), (status, path)

    def collections(self, user):
        """The hrefs of the user's collections."""
        _, body = self.request('PROPFIND', user + '/', user, headers={'Depth': '1'})
        return sorted(set(re.findall(r'<href>/%s/([^/<]+)/</href>' % user, body)))


def crlf(*lines):
    return '\r\n'.join(lines) + '\r\n'


def unfolded(text):
    return text.replace('\r\n ', '').replace('\r\n', '\n')


BERLIN = ('BEGIN:VTIMEZONE', 'TZID:Europe/Berlin',
          'BEGIN:DAYLIGHT', 'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0200', 'TZNAME:CEST',
          'DTSTART:19700329T020000', 'RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU', 'END:DAYLIGHT',
          'BEGIN:STANDARD', 'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'TZNAME:CET',
          'DTSTART:19701025T030000', 'RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU', 'END:STANDARD',
          'END:VTIMEZONE')
TOKYO = ('BEGIN:VTIMEZONE', 'TZID:Asia/Tokyo', 'BEGIN:STANDARD', 'TZOFFSETFROM:+0900',
         'TZOFFSETTO:+0900', 'TZNAME:JST', 'DTSTART:19700101T000000', 'END:STANDARD',
         'END:VTIMEZONE')


def calendar_file(*parts):
    return crlf('BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Another client//EN', *parts,
                'END:VCALENDAR')


def event(uid, *lines):
    return ('BEGIN:VEVENT', 'UID:' + uid, 'DTSTAMP:20250101T000000Z', *lines, 'END:VEVENT')


# Events another client put on the server, and their occurrences in March 2025:
# (start, end in UTC, title, all day).
SERVER_EVENTS = {
    'single': calendar_file(*BERLIN, *event(
        'single', 'DTSTART;TZID=Europe/Berlin:20250305T143000',
        'DTEND;TZID=Europe/Berlin:20250305T153000', 'SUMMARY:Dentist')),
    'all-day': calendar_file(*event(
        'all-day', 'DTSTART;VALUE=DATE:20250312', 'DTEND;VALUE=DATE:20250313', 'SUMMARY:Holiday')),
    # Mondays at 09:00 Berlin, across the change to summer time on 30 March; the 10th is left
    # out, the 17th moved to 11:00 and retitled.
    'weekly': calendar_file(*BERLIN, *event(
        'weekly', 'DTSTART;TZID=Europe/Berlin:20250303T090000',
        'DTEND;TZID=Europe/Berlin:20250303T093000', 'RRULE:FREQ=WEEKLY;COUNT=5',
        'EXDATE;TZID=Europe/Berlin:20250310T090000', 'SUMMARY:Stand-up'), *event(
        'weekly', 'RECURRENCE-ID;TZID=Europe/Berlin:20250317T090000',
        'DTSTART;TZID=Europe/Berlin:20250317T110000', 'DTEND;TZID=Europe/Berlin:20250317T113000',
        'SUMMARY:Stand-up (moved)')),
    'tokyo': calendar_file(*TOKYO, *event(
        'tokyo', 'DTSTART;TZID=Asia/Tokyo:20250320T100000', 'DTEND;TZID=Asia/Tokyo:20250320T110000',
        'SUMMARY:Call Tokyo')),
}
SERVER_OCCURRENCES = [
    ('2025-03-03T08:00:00Z', '2025-03-03T08:30:00Z', 'Stand-up', False),
    ('2025-03-05T13:30:00Z', '2025-03-05T14:30:00Z', 'Dentist', False),
    ('2025-03-11T23:00:00Z', '2025-03-12T23:00:00Z', 'Holiday', True),
    ('2025-03-17T10:00:00Z', '2025-03-17T10:30:00Z', 'Stand-up (moved)', False),
    ('2025-03-20T01:00:00Z', '2025-03-20T02:00:00Z', 'Call Tokyo', False),
    ('2025-03-24T08:00:00Z', '2025-03-24T08:30:00Z', 'Stand-up', False),
    ('2025-03-31T07:00:00Z', '2025-03-31T07:30:00Z', 'Stand-up', False),
]
CALENDARS = 'calendars_home'  # the pair of the calendars
MARCH = {'action': 'read', 'start': '2025-03-01T00:00:00Z', 'end': '2025-04-01T00:00:00Z'}


class Home:
    """A user's home: the configuration files of config/, pointed at `server`, and the helper's
    folders under ~/.local/share."""

    def __init__(self, folder, server):
        self.path = folder
        self.data = os.path.join(folder, '.local', 'share')
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': folder,
                    'TZ': ZONE, 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8'}
        for name, target in (('vdirsyncer.conf', '.config/vdirsyncer/config'),
                             ('khal.conf', '.config/khal/config'),
                             ('khard.conf', '.config/khard/khard.conf')):
            with open(os.path.join(CONFIG, name)) as source:
                text = source.read().replace('http://127.0.0.1:5232/', server.url)
            os.makedirs(os.path.dirname(os.path.join(folder, target)), exist_ok=True)
            with open(os.path.join(folder, target), 'w') as out:
                out.write(text)
        state = os.path.join(folder, '.local', 'state', 'tavori-native')
        os.makedirs(state)
        with open(os.path.join(state, 'platform.json'), 'w') as out:
            json.dump({'privacy': {'calendar': {'status': 3}, 'contacts': {'status': 3}}}, out)

    def run(self, *command, stdin=None, check=True):
        done = subprocess.run(command, input=stdin, capture_output=True, text=True, env=self.env,
                              cwd=self.path, timeout=RUN_LIMIT)
        if check and done.returncode != 0:
            raise AssertionError('%s failed (%d):\n%s%s' % (' '.join(command), done.returncode,
                                                             done.stdout, done.stderr))
        return done

    def sync(self, *pairs):
        """The user's round: discover (answering yes to making collections), sync and metasync,
        of every pair or of the `pairs` named."""
        self.run('vdirsyncer', 'discover', *pairs, stdin='y\n' * 20)
        self.run('vdirsyncer', 'sync', *pairs)
        self.run('vdirsyncer', 'metasync', *pairs)

    def helper(self, command, request):
        done = subprocess.run([HELPER, command], input=json.dumps(request), capture_output=True,
                              text=True, env=self.env, timeout=RUN_LIMIT)
        assert done.returncode == 0 and done.stderr == '', (done.returncode, done.stderr)
        return json.loads(done.stdout)

    def mirror(self, request):
        reply = self.helper('calendar-mirror', request)
        assert 'error' not in reply, reply
        return reply

    def occurrences(self):
        events = self.helper('calendar', MARCH)['events']
        return [(e['start_time'], e['end_time'], e['title'], e['all_day']) for e in events]

    def khal_occurrences(self):
        """What `khal list` shows for March, in the shape of occurrences()."""
        listed = self.run('khal', 'list', '--day-format', '', '--format',
                          '{start}|{end}|{title}|{all-day}', '2025-03-01', '2025-03-31').stdout
        zone = zoneinfo.ZoneInfo(ZONE)
        found = []
        for line in listed.splitlines():
            start, end, title, all_day = line.split('|')
            times = []
            for text, day_after in ((start, False), (end, True)):
                if all_day == 'True':
                    moment = datetime.datetime.strptime(text, '%Y-%m-%d')
                    # khal shows an all-day event's last day; the helper its exclusive end.
                    moment += datetime.timedelta(days=1 if day_after else 0)
                else:
                    moment = datetime.datetime.strptime(text, '%Y-%m-%d %H:%M')
                utc = moment.replace(tzinfo=zone).astimezone(datetime.timezone.utc)
                times.append(utc.strftime('%Y-%m-%dT%H:%M:%SZ'))
            found.append((times[0], times[1], title, all_day == 'True'))
        return sorted(found)

    def account(self, name, metadata, file_name='.source.json'):
        with open(os.path.join(self.data, 'calendars', name, file_name), 'w') as out:
            json.dump(metadata, out)


class SyncTestCase(unittest.TestCase):
    """A test with a server of its own, and homes that the test makes with home()."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        check_tools()

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix='tavori-sync-')
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.server = Server(os.path.join(self.folder, 'server'))
        self.addCleanup(self.server.stop)

    def home(self, name):
        return Home(os.path.join(self.folder, name), self.server)

