#!/usr/bin/env python3
"""The control tool against the real thing: a name server (omniNames) on a free
loopback port, component programs in their own processes, and the `wendrik`
binary, all started here and all ended here, whatever the outcome.

The programs come from the environment (set by CTest):
WENDRIK_TOOL, PROBE_APP, FAILING_APP, STILL_APP, MODULE_HOST, PROBE_MODULE and
OMNINAMES (optional; omniNames on the PATH otherwise).

Every wait is bounded and only checks liveness; nothing here asserts how fast
anything happens.
"""
import os
import re
import signal
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from harness import TOOL, System, free_port, run, run_tool, wait_for  # noqa: E402

PROBE_APP = os.environ.get('PROBE_APP', 'probe-app')
FAILING_APP = os.environ.get('FAILING_APP', 'failing-app')
STILL_APP = os.environ.get('STILL_APP', 'still-app')
MODULE_HOST = os.environ.get('MODULE_HOST', 'wendrik-host')
PROBE_MODULE = os.environ.get('PROBE_MODULE', 'probe-module.so')

# A log line below the warning levels: "2026-01-02 03:04:05.678901 INFO  [manager] ...".
INFO_LOG_LINE = re.compile(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ (INFO|DEBUG|TRACE) ')


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG, decoded here so the
    check does not lean on the library that wrote it."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG file'
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 2, 0), f'expected 8-bit RGB, got {header}'
    raw = zlib.decompress(idat)
    stride, bpp = width * 3, 3
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xff
            elif kind == 2:
                line[x] = (line[x] + b) & 0xff
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xff
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def one_error_line(test, result, status, *fragments):
    """The tool failed with `status` and said so in one line containing every fragment."""
    test.assertEqual(result.returncode, status, f'stdout: {result.stdout}\nstderr: {result.stderr}')
    lines = result.stderr.splitlines()
    test.assertEqual(len(lines), 1, f'expected one line on standard error, got:\n{result.stderr}')
    test.assertTrue(lines[0].startswith('wendrik: '), lines[0])
    for fragment in fragments:
        test.assertIn(fragment, lines[0])


class HelpAndUsageTest(unittest.TestCase):
    """What the tool says before it needs anything running."""

    def run_tool(self, *args, env=None):
        return run_tool(*args, env=env)

    def test_help_of_the_tool_and_of_every_command(self):
        r = self.run_tool('--help')
        self.assertEqual(r.returncode, 0, r.stderr)
        commands = ['list', 'describe', 'activate', 'deactivate', 'reset', 'state', 'config',
                    'rate', 'exit', 'connect', 'disconnect', 'hz', 'snapshot', 'record', 'stats',
                    'web']
        for command in commands:
            self.assertIn(command, r.stdout)
        self.assertIn('WENDRIK_NAMING', r.stdout)
        forms = [[command, '--help'] for command in commands] + [['help', 'hz'], ['-h', 'hz']]
        for form in forms:
            command = form[0] if form[0] in commands else form[1]
            with self.subTest(form=form):
                r = self.run_tool(*form)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f'Usage: wendrik {command}', r.stdout)
                self.assertEqual(r.stderr, '')
        self.assertIn('--endian little|big', self.run_tool('connect', '--help').stdout)
        # Each command's help gives the buffer it uses when --buffer is not given.
        for command, records in (('connect', 4), ('hz', 4), ('record', 32)):
            with self.subTest(buffer_of=command):
                self.assertRegex(self.run_tool(command, '--help').stdout,
                                 rf'--buffer N +records the receiving side holds, 1..1024 \[{records}\]')

    def test_bad_command_lines(self):
        missing = os.path.join(tempfile.gettempdir(), f'wendrik-no-such-file-{os.getpid()}.conf')
        cases = [
            ([], 'no command given'),
            (['frobnicate'], "unknown command 'frobnicate'"),
            (['-o', 'novalue', 'list'], "malformed setting 'novalue'"),
            (['-o', 'corba.call_timeout_ms=soon', 'list'], "bad value 'soon'"),
            (['-o', 'no.such.key=1', 'list'], "unknown setting 'no.such.key'"),
            (['-f', missing, 'list'], f"cannot read settings file '{missing}'"),
            (['-n', 'nohostport', 'list'], "bad value 'nohostport' for -n"),
            (['-n'], 'option -n needs a value'),
            (['list', 'extra'], "unexpected argument 'extra'"),
            (['activate'], 'missing arguments'),
            (['rate', 'Probe0', 'fast'], "bad value 'fast' for the rate"),
            (['rate', 'Probe0', '-5'], "bad value '-5' for the rate"),
            (['config', 'Probe0', 'frob'], "unknown config action 'frob'"),
            (['config', 'Probe0', 'set', 'width'], 'missing arguments'),
            (['connect', 'Probe0out', 'Probe1:in'], "bad port 'Probe0out'"),
            (['connect', 'Probe0:out', 'Probe1:in', '--endian', 'middle'], "bad value 'middle'"),
            (['connect', 'Probe0:out', 'Probe1:in', '--buffer', '0'], "bad value '0'"),
            (['connect', 'Probe0:out', 'Probe1:in', '-p', 'dataport.colour=red'],
             "unknown connection property 'dataport.colour'"),
            (['connect', 'Probe0:out', 'Probe1:in', '-p', 'endian=big'], "bad connection property"),
            (['connect', 'Probe0:out', 'Probe1:in', '--speed', '3'], "unknown option '--speed'"),
            (['hz', 'Probe0:out', '--count', 'many'], "bad value 'many' for --count"),
            (['snapshot', 'Probe0:out', 'picture.jpg'], 'does not end in .png'),
            (['snapshot', 'Probe0:out', 'p.png', '--size', '3by2'], "bad value '3by2' for --size"),
            (['disconnect', '--all'], 'missing arguments'),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                one_error_line(self, self.run_tool(*args), 2, fragment)

    def test_no_name_server_configured(self):
        one_error_line(self, self.run_tool('list'), 2, 'no name server configured', '-n HOST:PORT',
                       'WENDRIK_NAMING')
        one_error_line(self, self.run_tool('list', env={'WENDRIK_NAMING': 'nohostport'}), 2,
                       "bad value 'nohostport' in WENDRIK_NAMING")


class LifecycleTest(unittest.TestCase):
    def test_list_activate_configure_exit(self):
        system = System(self)
        probe = system.start(PROBE_APP, 'Probe0')
        self.assertEqual(system.listing()['Probe0'], ['Probe', 'Inactive', '100', 'Hz'])

        self.assertIn('Probe0 activated', system.ok('activate', 'Probe0'))
        probe.wait_log('probe executing')
        self.assertEqual(system.state('Probe0'), 'Active')
        self.assertEqual(system.listing()['Probe0'][1], 'Active')
        system.ok('deactivate', 'Probe0')
        self.assertEqual(system.state('Probe0'), 'Inactive')

        # A change made while inactive is in place when the component is next activated.
        self.assertIn('width = 42', system.ok('config', 'Probe0', 'set', 'width', '42'))
        self.assertIn('width: 42', system.ok('config', 'Probe0'))
        mark = len(probe.log())
        system.ok('activate', 'Probe0')
        probe.wait_log('probe activated width=42', after=mark)
        system.ok('deactivate', 'Probe0')

        # Rate.
        self.assertEqual(system.ok('rate', 'Probe0').strip(), '100 Hz')
        system.ok('rate', 'Probe0', '25.5')
        self.assertEqual(system.ok('rate', 'Probe0').strip(), '25.5 Hz')

        # A second set, made by naming it, then made active.
        self.assertIn('(new set)', system.ok('config', 'Probe0', 'set', 'width', '5', '--set', 'narrow'))
        system.ok('config', 'Probe0', 'activate', 'narrow')
        active = system.ok('config', 'Probe0')
        self.assertTrue(active.startswith('narrow (active)'), active)
        self.assertIn('width: 5', active)
        sets = system.ok('config', 'Probe0', 'sets')
        self.assertIn('* narrow', sets)
        self.assertIn('  default', sets)
        described = system.ok('describe', 'Probe0')
        for fragment in ('type_name: Probe', 'kind: PERIODIC', 'rate: 25.5 Hz', 'state: Inactive',
                         'out  DataOutPort  CameraImage', 'in  DataInPort  CameraImage',
                         '* narrow', 'conf.default.width: 7'):
            self.assertIn(fragment, described)
        mark = len(probe.log())
        system.ok('activate', 'Probe0')
        probe.wait_log('probe activated width=5', after=mark)

        self.assertIn('Probe0 is exiting', system.ok('exit', 'Probe0'))
        self.assertEqual(probe.wait_exit(), 0, probe.log())
        self.assertNotIn('Probe0', system.listing())


class SignalTest(unittest.TestCase):
    def test_sigterm_ends_a_component_in_order(self):
        system = System(self)
        probe = system.start(PROBE_APP, 'Probe0')
        system.ok('activate', 'Probe0')
        probe.wait_log('probe executing')
        probe.popen.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait_exit(), 0, probe.log())
        probe.assert_in_log('deactivated')
        self.assertEqual(system.listing(), {})
        one_error_line(self, system.tool('state', 'Probe0'), 2, "no component 'Probe0'")

    def test_hz_removes_its_connection_when_stopped_by_a_signal(self):
        system = System(self)
        system.start(PROBE_APP, 'Probe0')
        system.ok('activate', 'Probe0')
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                hz = system.spawn([TOOL, '-n', system.naming, 'hz', 'Probe0:out'], 'hz')
                hz.wait_log('[FPS]')
                self.assertEqual(len(system.connection_ids('Probe0')), 1)
                hz.popen.send_signal(sig)
                self.assertEqual(hz.wait_exit(), 0, hz.log())
                hz.assert_in_log('frames in')
                self.assertEqual(system.connection_ids('Probe0'), [])


class ErrorStateTest(unittest.TestCase):
    def test_failing_callbacks_leave_the_process_up_and_reset_recovers(self):
        system = System(self)
        probe = system.start(PROBE_APP, 'Probe0')
        # behaviour 1: onExecute returns RTC_ERROR; behaviour 2: it throws.
        for behaviour, evidence in (('1', 'entering the Error state'),
                                    ('2', 'probe failure on purpose')):
            with self.subTest(behaviour=behaviour):
                mark = len(probe.log())
                system.ok('config', 'Probe0', 'set', 'behaviour', behaviour)
                system.ok('activate', 'Probe0')
                wait_for(lambda: system.state('Probe0') == 'Error', 'the Error state')
                probe.wait_log(evidence, after=mark)
                self.assertFalse(probe.exited(), probe.log())
                one_error_line(self, system.tool('activate', 'Probe0'), 1,
                               'it is Error', 'only an Inactive component')
                self.assertIn('Probe0 reset', system.ok('reset', 'Probe0'))
                self.assertEqual(system.state('Probe0'), 'Inactive')
                probe.assert_in_log('probe reset', after=mark)

        # onActivated failing: the activation itself is refused.
        system.ok('config', 'Probe0', 'set', 'activation', '1')
        one_error_line(self, system.tool('activate', 'Probe0'), 1, 'its callback reported an error',
                       'now Error')
        system.ok('reset', 'Probe0')
        one_error_line(self, system.tool('reset', 'Probe0'), 1,
                       'only a component in the Error state')
        one_error_line(self, system.tool('deactivate', 'Probe0'), 1, 'only an Active component')

    def test_stopped_and_dead_components(self):
        system = System(self)
        probe = system.start(PROBE_APP, 'Probe0')
        probe.popen.send_signal(signal.SIGSTOP)
        try:
            one_error_line(self, system.tool('-o', 'corba.call_timeout_ms=300', 'state', 'Probe0'), 1,
                           'Probe0 did not answer within 300 ms')
        finally:
            probe.popen.send_signal(signal.SIGCONT)
        self.assertEqual(system.state('Probe0'), 'Inactive')
        probe.popen.kill()
        probe.wait_exit()
        # Its name stays behind in the name server: listed, but as unreachable.
        self.assertEqual(system.listing()['Probe0'], ['-', 'unreachable', '-'])
        one_error_line(self, system.tool('state', 'Probe0'), 1, 'Probe0 cannot be reached')


class LauncherTest(unittest.TestCase):
    def test_failed_creation_aborts_before_running(self):
        tmp = tempfile.TemporaryDirectory(prefix='wendrik-tool-test-')
        self.addCleanup(tmp.cleanup)
        log = os.path.join(tmp.name, 'failing.log')
        r = run([FAILING_APP, '-o', f'logger.file={log}'], text=False)
        self.assertEqual(r.returncode, -signal.SIGABRT, r.stderr)
        self.assertEqual(r.stderr, b'Component create failed.\n')
        with open(log) as f:
            text = f.read()
        self.assertIn('initialisation failed', text)
        self.assertNotIn('manager stopped', text)

    def test_module_host(self):
        system = System(self)
        host = system.spawn([MODULE_HOST, '-o', f'manager.modules.load={PROBE_MODULE}',
                             '-o', 'manager.components.create=Probe',
                             '-o', f'naming.server={system.naming}'], 'host')
        host.wait_log('Probe0 registered in the name server')
        self.assertEqual(system.listing()['Probe0'][:2], ['Probe', 'Inactive'])
        system.ok('activate', 'Probe0')
        host.wait_log('probe executing')
        host.popen.send_signal(signal.SIGTERM)
        self.assertEqual(host.wait_exit(), 0, host.log())
        self.assertEqual(system.listing(), {})

        # Loading a module creates nothing by itself.
        idle = system.spawn([MODULE_HOST, '-o', f'manager.modules.load={PROBE_MODULE}',
                             '-o', f'naming.server={system.naming}'], 'idle-host')
        idle.wait_log('wendrik-host: loaded')
        self.assertEqual(system.listing(), {})
        self.assertFalse(idle.exited(), idle.log())
        idle.popen.send_signal(signal.SIGTERM)
        self.assertEqual(idle.wait_exit(), 0, idle.log())

        missing = os.path.join(system.tmp, 'no-such-module.so')
        for module in (missing, '/etc/hostname'):
            with self.subTest(module=module):
                r = run([MODULE_HOST, '-o', f'manager.modules.load={module}',
                         '-o', f'naming.server={system.naming}'])
                self.assertEqual(r.returncode, 1, r.stderr)
                # The manager's own informational log lines may follow; the error is one line.
                lines = [line for line in r.stderr.splitlines() if not INFO_LOG_LINE.match(line)]
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(f"cannot load module '{module}'", lines[0])


class ConnectionTest(unittest.TestCase):
    def test_connect_measure_and_disconnect(self):
        system = System(self)
        system.start(PROBE_APP, 'Probe0')
        receiver = system.start(PROBE_APP, 'Probe1', '-o', 'logger.level=DEBUG')

        plain = system.ok('connect', 'Probe0:out', 'Probe1:in', '--name', 'plain').strip()
        self.assertRegex(plain, r'^[0-9a-f]{24}$')
        for name in ('Probe0', 'Probe1'):
            described = system.ok('describe', name)
            self.assertIn(f'connection {plain}  name: plain', described)
            self.assertIn('ports: Probe0.out -> Probe1.in', described)
        system.ok('activate', 'Probe0')
        system.ok('activate', 'Probe1')
        receiver.wait_log('probe received width=7')

        # The tool's own port joins the output beside the existing connection and leaves again.
        out = system.ok('hz', 'Probe0:out', '--count', '10')
        frames, seconds, mean = re.search(r'(\d+) frames in ([\d.]+) s: mean ([\d.]+) \[FPS\]',
                                          out).groups()
        self.assertEqual(int(frames), 10)
        self.assertGreater(float(mean), 0.0)
        self.assertEqual(system.connection_ids('Probe0'), [plain])
        out = system.ok('hz', 'Probe0:out', '--count', '3', '--delivery', 'async', '--endian', 'big')
        self.assertIn('3 frames in', out)

        self.assertIn(plain, system.ok('disconnect', 'plain'))
        self.assertEqual(system.connection_ids('Probe0'), [])
        self.assertEqual(system.connection_ids('Probe1'), [])
        one_error_line(self, system.tool('disconnect', plain), 2, f"no connection with id or name '{plain}'")

        # Big-endian and asynchronous: the record still arrives intact.
        system.ok('config', 'Probe0', 'set', 'width', '42')
        mark = len(receiver.log())
        big = system.ok('connect', 'Probe0:out', 'Probe1:in', '--endian', 'big',
                        '--delivery', 'async', '--buffer', '2').strip()
        receiver.wait_log('probe received width=42', after=mark)
        described = system.ok('describe', 'Probe1')
        self.assertIn('dataport.endian: big', described)
        self.assertIn('dataport.delivery: async', described)
        self.assertIn(big, system.ok('disconnect', 'Probe0:out', 'Probe1:in'))
        self.assertEqual(system.connection_ids('Probe1'), [])
        one_error_line(self, system.tool('disconnect', 'Probe0:out', 'Probe1:in'), 2,
                       'no connection between Probe0:out and Probe1:in')

        # Every connection of one port at once; given in the input-first order.
        first = system.ok('connect', 'Probe1:in', 'Probe0:out').strip()
        second = system.ok('connect', 'Probe0:out', 'Probe1:in', '--endian', 'little').strip()
        out = system.ok('disconnect', '--all', 'Probe1:in')
        self.assertIn(first, out)
        self.assertIn(second, out)
        self.assertEqual(system.connection_ids('Probe0'), [])

        # Refusals carry the port's reason.
        one_error_line(self, system.tool('connect', 'Probe0:out', 'Probe1:out'), 1,
                       'refused', 'one output and one input port')
        one_error_line(self, system.tool('connect', 'Probe0:in', 'Probe1:in'), 1,
                       'one output and one input port')
        self.assertEqual(system.connection_ids('Probe0'), [])

    def test_lookups_that_fail(self):
        system = System(self)
        system.start(PROBE_APP, 'Probe0')
        closed = free_port()
        cases = [
            (['state', 'Nobody'], 2, ["no component 'Nobody'", system.naming, 'known: Probe0']),
            (['hz', 'Probe0:nope'], 2, ["Probe0 has no port 'nope'", 'ports: out, in']),
            (['connect', 'Probe0:out', 'Probe0:nope'], 2, ["no port 'nope'"]),
            (['hz', 'Probe0:in'], 2, ['Probe0:in is an input port', 'output ports: out']),
            (['config', 'Probe0', 'set', 'nope', '1'], 2,
             ["no configuration parameter 'nope'", 'width, behaviour, activation']),
            (['config', 'Probe0', 'activate', 'nope'], 2, ["no configuration set 'nope'", 'default']),
            (['disconnect', 'nothing'], 2, ["no connection with id or name 'nothing'"]),
            (['state', 'IOR:zzzz'], 2, ['malformed object reference']),
            (['snapshot', 'Probe0:out', os.path.join(system.tmp, 'x.png'), '--timeout', '0.3'], 1,
             ['no record arrived from Probe0:out', 'is Probe0 active']),
            (['-n', f'127.0.0.1:{closed}', 'list'], 2,
             [f'the name server at 127.0.0.1:{closed} cannot be reached', 'start one or pass -n']),
        ]
        for args, status, fragments in cases:
            with self.subTest(args=args):
                naming = '-n' not in args
                one_error_line(self, system.tool(*args, naming=naming), status, *fragments)
        self.assertFalse(os.path.exists(os.path.join(system.tmp, 'x.png')))

        # The other ways of naming things.
        self.assertIn('Probe0', system.ok('list', naming=False, env={'WENDRIK_NAMING': system.naming}))
        reference = f'corbaname::{system.naming}#Probe0.rtc'
        self.assertEqual(system.ok('state', reference, naming=False).strip(), 'Inactive')
        self.assertIn('activated (now Active)', system.ok('activate', reference, naming=False))
        self.assertEqual(system.ok('-ORBInitRef', f'NameService=corbaname::{system.naming}',
                                   'state', 'Probe0', naming=False).strip(), 'Active')


def stats_row(system, target):
    """The one connection of a port as `wendrik stats` shows it: {COLUMN: cell}."""
    lines = system.ok('stats', target).splitlines()
    if len(lines) != 2:
        raise AssertionError(f'expected a header and one connection:\n' + '\n'.join(lines))
    # Cells are two blanks apart at least; single blanks stand inside a cell.
    header, row = (re.split(r'\s{2,}', line.strip()) for line in lines)
    return dict(zip(header, row))


class StatsTest(unittest.TestCase):
    def test_counters_of_a_slow_reader_behind_a_full_buffer(self):
        system = System(self)
        sender = system.start(PROBE_APP, 'Probe0')
        # Reads one record per period: a tenth of what the sender writes.
        receiver = system.start(PROBE_APP, 'Probe1', '-o', 'exec_cxt.periodic.rate=10')
        # Over CORBA, where the receiving buffer drops: a shared-memory ring drops at the
        # writing side, where its drops are not counted yet.
        system.ok('connect', 'Probe0:out', 'Probe1:in', '--name', 'slow', '--buffer', '4',
                  '-p', 'dataport.transport=corba')
        system.ok('activate', 'Probe1')
        system.ok('activate', 'Probe0')
        wait_for(lambda: int(stats_row(system, 'Probe1:in')['DROPPED']) >= 20, 'records dropped')
        system.ok('deactivate', 'Probe0')
        wait_for(lambda: stats_row(system, 'Probe1:in')['QUEUED'] == '0', 'the buffer to drain')

        out, into = stats_row(system, 'Probe0:out'), stats_row(system, 'Probe1:in')
        self.assertEqual((out['END'], out['CONNECTION'], out['JOINS']),
                         ('out', 'slow', 'Probe0.out -> Probe1.in'))
        self.assertEqual((into['END'], into['WRITTEN'], into['LOST']), ('in', '-', '-'))
        written, lost = int(out['WRITTEN']), int(out['LOST'])
        delivered, dropped = int(into['DELIVERED']), int(into['DROPPED'])
        # Every record written was read or dropped once; drop_oldest takes every record in.
        self.assertEqual(written, delivered + dropped + lost, f'{out}\n{into}')
        self.assertEqual((lost, int(out['DELIVERED']), int(out['DROPPED'])), (0, written, 0))
        self.assertEqual(into['REFUSED'], '0')
        self.assertRegex(into['LATENCY'], r'^\d+(\.\d+)? ms$')
        self.assertIn(f'stats (in): delivered {delivered}, dropped {dropped}, ',
                      system.ok('describe', 'Probe1'))

        # --watch refreshes until Ctrl-C, then ends cleanly.
        watch = system.spawn([TOOL, '-n', system.naming, 'stats', 'Probe1', '--watch', '0.2'],
                             'watch')
        wait_for(lambda: watch.log().count('DELIVERED') >= 2, 'two tables from --watch')
        watch.popen.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait_exit(), 0, watch.log())
        self.assertNotIn('wendrik:', watch.log())

        # A receiver killed under the sender: its records are counted as lost.
        system.ok('activate', 'Probe0')
        mark = len(sender.log())
        receiver.kill()
        ended = sender.wait_log('ended: written', after=mark) and sender.log()[mark:]
        self.assertGreaterEqual(int(re.search(r'ended: written .*, lost (\d+)', ended).group(1)), 1,
                                ended)

    def test_bad_requests(self):
        system = System(self)
        system.start(PROBE_APP, 'Probe0')
        self.assertEqual(system.ok('stats', 'Probe0:out'), 'Probe0:out has no connections\n')
        closed = free_port()
        cases = [
            (['stats', 'Nobody'], 2, ["no component 'Nobody'", 'known: Probe0']),
            (['stats', 'Probe0:nope'], 2, ["Probe0 has no port 'nope'", 'ports: out, in']),
            (['stats', 'Probe0', '--watch', '0'], 2, ["bad value '0' for --watch"]),
            (['stats', 'Probe0', '2'], 2, ["unexpected argument '2'"]),
            (['-n', f'127.0.0.1:{closed}', 'stats', 'Probe0'], 2,
             [f'the name server at 127.0.0.1:{closed} cannot be reached']),
        ]
        for args, status, fragments in cases:
            with self.subTest(args=args):
                one_error_line(self, system.tool(*args, naming='-n' not in args), status, *fragments)


class SnapshotTest(unittest.TestCase):
    def test_snapshot_writes_the_record_as_png(self):
        system = System(self)
        system.start(STILL_APP, 'Still0')
        system.ok('activate', 'Still0')
        path = os.path.join(system.tmp, 'still.png')
        out = system.ok('snapshot', 'Still0:out', path)
        self.assertEqual(out.strip(), f'{path} 3x2')
        width, height, rows = read_png(path)
        self.assertEqual((width, height), (3, 2))
        record = [(i * 37 + 11) % 256 for i in range(18)]
        for y in range(2):
            for x in range(3):
                k = (y * 3 + x) * 3
                blue, green, red = record[k:k + 3]
                self.assertEqual(tuple(rows[y][x * 3:x * 3 + 3]), (red, green, blue), f'pixel {x},{y}')
        self.assertEqual(system.connection_ids('Still0'), [])

        # The probe's record carries no height: the size must come from the command line.
        system.start(PROBE_APP, 'Probe0')
        system.ok('activate', 'Probe0')
        one_error_line(self, system.tool('snapshot', 'Probe0:out', path), 1, 'carries no size',
                       '--size')
        tiny = os.path.join(system.tmp, 'tiny.png')
        r = system.tool('snapshot', 'Probe0:out', tiny, '--size', '1x1')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read_png(tiny)[:2], (1, 1))
        self.assertIn('the record has 4 bytes', r.stderr)
        one_error_line(self, system.tool('snapshot', 'Probe0:out', tiny, '--size', '2x2'), 1,
                       'has 4 bytes, a 2x2 BGR image needs 12')
        self.assertEqual(system.connection_ids('Probe0'), [])


if __name__ == '__main__':
    unittest.main()
