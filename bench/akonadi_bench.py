"""The Akonadi store's benchmark: a window read of 5,000 events in one icaldir collection by the
helper against a second Akonadi client's read of the same collection (tests/akonadi/akonadi_peer
fetch: every item with its payload, each made into iCalendar text as the helper's module makes
it), both from the server's cache and in the same run; and the helper's start with and without
Akonadi for a command that needs no store. Prints figures and ratios; it is not a test. Runs in
Akonadi's isolated test runner on a private session bus in a temporary home, like
tests/akonadi/, with the same events as the EDS benchmark (a fifth of them weekly).

    python3 bench/akonadi_bench.py build [runs]     (targets: read <= 1.5x, start within 50 ms)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no byte-code cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eds_bench import EVENTS, WINDOW, event, timed  # noqa: E402

INSIDE = 'TAVORI_AKONADI_BENCH_RUNNER'
RUNNER_CONFIG = '''<config>
  <envvar name="AKONADI_DISABLE_AGENT_AUTOSTART">true</envvar>
  <dbbackend>sqlite</dbbackend>
</config>
'''


def outside(build):
    build = os.path.abspath(build)
    for path in ('TavoriNative', 'libtavori_akonadi.so', 'tests/akonadi_peer'):
        if not os.path.exists(os.path.join(build, path)):
            sys.exit(f'{build}/{path} is missing: build with the KF5 Akonadi packages installed')
    with tempfile.TemporaryDirectory(prefix='tavori-akonadi-bench-') as home:
        # The runner copies the folder it starts in into its instance: one with its
        # configuration alone.
        runner = os.path.join(home, 'runner')
        os.makedirs(runner)
        with open(os.path.join(runner, 'config.xml'), 'w') as file:
            file.write(RUNNER_CONFIG)
        env = {'PATH': os.environ['PATH'], 'HOME': home, 'QT_QPA_PLATFORM': 'offscreen',
               'XDG_DATA_HOME': f'{home}/data', 'XDG_CONFIG_HOME': f'{home}/config',
               'XDG_CACHE_HOME': f'{home}/cache', 'XDG_STATE_HOME': f'{home}/state',
               'TZ': 'Europe/Berlin', 'LANG': 'C.UTF-8', INSIDE: build}
        status = subprocess.call(['dbus-run-session', '--', 'akonaditest', '-c',
                                  os.path.join(runner, 'config.xml'), '--', sys.executable,
                                  os.path.abspath(__file__), *sys.argv[2:]],
                                 cwd=runner, env=env, stderr=subprocess.DEVNULL)
        # The runner leaves its instance's folder behind; the benchmark named it.
        named = os.path.join(home, 'runner-folder')
        if os.path.exists(named):
            with open(named) as file:
                folder = file.read()
            if os.path.basename(folder).startswith('aktestrunner-'):
                shutil.rmtree(folder, ignore_errors=True)
        return status


def peer(build, *words):
    run = subprocess.run([os.path.join(build, 'tests', 'akonadi_peer'), *words],
                         capture_output=True, check=True)
    return json.loads(run.stdout)


def inside(build, runs):
    # The runner turns every log category on; both programs are timed with Qt's defaults.
    os.environ.pop('QT_LOGGING_RULES', None)
    home = os.environ['HOME']
    with open(os.path.join(home, 'runner-folder'), 'w') as file:
        file.write(os.path.dirname(os.environ['XDG_DATA_HOME']))

    # An icaldir folder holds one event per file, named by its UID.
    folder = os.path.join(home, 'bench-calendar')
    os.makedirs(folder)
    for index in range(EVENTS):
        with open(os.path.join(folder, f'bench-{index}'), 'w', newline='') as file:
            file.write('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavori bench//EN\r\n'
                       f'{event(index)}END:VCALENDAR\r\n')
    start = time.perf_counter()
    collection = str(peer(build, 'add-resource', 'akonadi_icaldir_resource', folder,
                          'Bench')['collection'])
    synchronized = time.perf_counter() - start
    # The first read has the resource deliver every payload; after it both read the cache.
    first = peer(build, 'fetch', collection)
    print(f'{EVENTS} events: synchronized in {synchronized:.1f} s, first fetch from the '
          f'resource {first["seconds"]:.1f} s ({first["count"]} items)')

    # The helper beside its Akonadi module alone: with the EDS module the bus would start EDS.
    helper_folder = os.path.join(home, 'helper')
    os.makedirs(helper_folder)
    for name in ('TavoriNative', 'libtavori_akonadi.so'):
        shutil.copy2(os.path.join(build, name), helper_folder)
    helper = os.path.join(helper_folder, 'TavoriNative')
    helper_home = os.path.join(home, 'helper-home')
    state = os.path.join(helper_home, 'state', 'tavori-native')
    os.makedirs(state)
    with open(os.path.join(state, 'platform.json'), 'w') as file:
        json.dump({'privacy': {'calendar': {'status': 3}, 'contacts': {'status': 3}}}, file)
    with_akonadi = {
        'PATH': os.environ['PATH'], 'HOME': helper_home, 'LANG': 'C.UTF-8', 'TZ': 'Europe/Berlin',
        'XDG_DATA_HOME': os.path.join(helper_home, 'data'),
        'XDG_STATE_HOME': os.path.join(helper_home, 'state'),
        'XDG_CACHE_HOME': os.path.join(helper_home, 'cache'),
        # Akonadi's connection file is in the runner's configuration folder.
        'XDG_CONFIG_HOME': os.environ['XDG_CONFIG_HOME'],
        'AKONADI_INSTANCE': os.environ['AKONADI_INSTANCE'],
        'DBUS_SESSION_BUS_ADDRESS': os.environ['DBUS_SESSION_BUS_ADDRESS'],
    }
    without_akonadi = {k: v for k, v in with_akonadi.items()
                       if k not in ('DBUS_SESSION_BUS_ADDRESS', 'AKONADI_INSTANCE')}
    read = json.dumps({'action': 'read', 'start': WINDOW[0], 'end': WINDOW[1]}).encode()
    reply = subprocess.run([helper, 'calendar'], input=read, env=with_akonadi,
                           capture_output=True)
    count = len(json.loads(reply.stdout).get('events', []))

    ours = timed([helper, 'calendar'], with_akonadi, read, runs)
    theirs = timed([os.path.join(build, 'tests', 'akonadi_peer'), 'fetch', collection],
                   dict(os.environ), b'', runs)
    print(f'read of {EVENTS} events ({count} occurrences in 366 days): helper '
          f'{ours * 1000:.0f} ms, Akonadi client alone {theirs * 1000:.0f} ms, '
          f'ratio {ours / theirs:.2f} (target <= 1.5)')

    present = timed([helper, 'contacts-permission'], with_akonadi, b'{}', runs * 4)
    absent = timed([helper, 'contacts-permission'], without_akonadi, b'{}', runs * 4)
    print(f'contacts-permission: without Akonadi {absent * 1000:.1f} ms, with it '
          f'{present * 1000:.1f} ms, difference {(present - absent) * 1000:+.1f} ms '
          f'(target <= 50)')
    return 0


if __name__ == '__main__':
    if os.environ.get(INSIDE):
        sys.exit(inside(os.environ[INSIDE], int(sys.argv[1]) if len(sys.argv) > 1 else 5))
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(outside(sys.argv[1]))
