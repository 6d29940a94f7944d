"""The desktop store's benchmark: a window read of 5,000 events in EDS by the helper against
EDS's own read of the same window in a C program (eds_list_bench), and the helper's start with
EDS present against its start without it, the registry already running. Prints ratios; it is
not a test. Runs on a private session bus in a temporary home, like tests/eds/.

    python3 bench/eds_bench.py build [runs]     (targets: read <= 1.5x, start within 50 ms)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

INSIDE = 'TAVORI_EDS_BENCH_BUS'
EVENTS = 5000
WINDOW = ('2025-01-01T00:00:00Z', '2026-01-02T00:00:00Z')


def outside(build):
    with tempfile.TemporaryDirectory(prefix='tavori-eds-bench-') as home:
        env = {'PATH': os.environ['PATH'], 'HOME': home, 'GSETTINGS_BACKEND': 'memory',
               'XDG_DATA_HOME': f'{home}/data', 'XDG_CONFIG_HOME': f'{home}/config',
               'XDG_CACHE_HOME': f'{home}/cache', 'XDG_STATE_HOME': f'{home}/state',
               'TZ': 'Europe/Berlin', 'LANG': 'C.UTF-8', INSIDE: os.path.abspath(build)}
        return subprocess.call(['dbus-run-session', '--', '/usr/bin/python3',
                                os.path.abspath(__file__), *sys.argv[2:]], env=env,
                               stderr=subprocess.DEVNULL)


def event(index):
    day = index % 365
    month_day = time.strftime('%Y%m%d', time.gmtime(1735689600 + day * 86400))
    hour = 8 + index % 10
    weekly = 'RRULE:FREQ=WEEKLY\r\n' if index % 5 == 0 else ''
    return (f'BEGIN:VEVENT\r\nUID:bench-{index}\r\nDTSTAMP:20250101T000000Z\r\n'
            f'DTSTART;TZID=Europe/Berlin:{month_day}T{hour:02}0000\r\n'
            f'DTEND;TZID=Europe/Berlin:{month_day}T{hour:02}3000\r\n{weekly}'
            f'SUMMARY:Event {index}\r\nLOCATION:Room {index % 40}\r\nEND:VEVENT\r\n')


def timed(command, env, stdin=b'{}', runs=5):
    best = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, input=stdin, env=env, capture_output=True, check=True)
        best.append(time.perf_counter() - start)
    best.sort()
    return best[len(best) // 2]


def inside(build, runs):
    import gi
    gi.require_version('EDataServer', '1.2')
    gi.require_version('ECal', '2.0')
    gi.require_version('ICalGLib', '3.0')
    from gi.repository import ECal, EDataServer, ICalGLib
    registry = EDataServer.SourceRegistry.new_sync(None)
    source = EDataServer.Source.new(None, None)
    source.set_display_name('Bench')
    source.set_parent('local-stub')
    source.get_extension(EDataServer.SOURCE_EXTENSION_CALENDAR).set_backend_name('local')
    registry.commit_source_sync(source, None)
    client = ECal.Client.connect_sync(source, ECal.ClientSourceType.EVENTS, 30, None)
    for first in range(0, EVENTS, 500):
        parts = [ICalGLib.Component.new_from_string(event(i))
                 for i in range(first, min(first + 500, EVENTS))]
        client.create_objects_sync(parts, ECal.OperationFlags.NONE, None)

    helper = os.path.join(build, 'TavoriNative')
    state = os.path.join(os.environ['XDG_STATE_HOME'], 'tavori-native')
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, 'platform.json'), 'w') as file:
        json.dump({'privacy': {'calendar': {'status': 3}}}, file)
    with_bus = dict(os.environ)
    without_bus = {k: v for k, v in with_bus.items()
                   if k not in ('DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR')}
    read = json.dumps({'action': 'read', 'start': WINDOW[0], 'end': WINDOW[1]}).encode()
    reply = subprocess.run([helper, 'calendar'], input=read, env=with_bus, capture_output=True)
    count = len(json.loads(reply.stdout).get('events', []))

    ours = timed([helper, 'calendar'], with_bus, read, runs)
    theirs = timed([os.path.join(build, 'bench', 'eds_list_bench'), source.get_uid(),
                    '20250101T000000Z', '20260102T000000Z'], with_bus, b'', runs)
    print(f'read of {EVENTS} events ({count} occurrences): helper {ours * 1000:.0f} ms, '
          f'EDS alone {theirs * 1000:.0f} ms, ratio {ours / theirs:.2f} (target <= 1.5)')

    for command, request in (('contacts-permission', b'{}'),
                             ('calendar', json.dumps({'action': 'read', 'start': WINDOW[0],
                                                      'end': WINDOW[0]}).encode())):
        present = timed([helper, command], with_bus, request, runs * 4)
        absent = timed([helper, command], without_bus, request, runs * 4)
        print(f'{command}: with EDS {present * 1000:.1f} ms, without {absent * 1000:.1f} ms, '
              f'difference {(present - absent) * 1000:+.1f} ms (target <= 50)')
    return 0


if __name__ == '__main__':
    if os.environ.get(INSIDE):
        sys.exit(inside(os.environ[INSIDE], int(sys.argv[1]) if len(sys.argv) > 1 else 5))
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(outside(sys.argv[1]))
