#!/usr/bin/env python3
"""The whole system in real processes: a name server (omniNames) on a free loopback
port, a virtual X server (Xvfb) that picks a free display number itself, the source
(tobrisk-app on its test pattern) and the display (keslow-app), driven by the control
tool; and the README's demo script.  Everything a test starts is ended in its
clean-up, whatever the outcome, and its temporary folder is removed.

The programs come from the environment (set by CTest): WENDRIK_TOOL, TOBRISK_APP,
KESLOW_APP, FIND_PATTERN, DEMO_SCRIPT, BUILD_DIR; OMNINAMES, XVFB, XWD and CONVERT
are optional (found on the PATH, /usr/bin/convert for CONVERT).

Every wait is bounded and only checks that something happened; nothing here
asserts how fast anything happens.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import harness  # noqa: E402
from harness import TOOL_TIMEOUT, clean_environment, run, wait_for  # noqa: E402

TOBRISK_APP = os.environ.get('TOBRISK_APP', 'tobrisk-app')
KESLOW_APP = os.environ.get('KESLOW_APP', 'keslow-app')
FIND_PATTERN = os.environ.get('FIND_PATTERN', 'find_pattern')
DEMO_SCRIPT = os.environ.get('DEMO_SCRIPT', 'scripts/demo.sh')
MODULE_HOST = os.environ.get('MODULE_HOST', 'wendrik-host')
TOBRISK_MODULE = os.environ.get('TOBRISK_MODULE', 'tobrisk-module.so')
KESLOW_MODULE = os.environ.get('KESLOW_MODULE', 'keslow-module.so')
BUILD_DIR = os.environ.get('BUILD_DIR', 'build')
XVFB = os.environ.get('XVFB') or shutil.which('Xvfb') or 'Xvfb'
XWD = os.environ.get('XWD') or shutil.which('xwd') or 'xwd'
# The real ImageMagick; another `convert` may come first on the PATH.
CONVERT = os.environ.get('CONVERT') or '/usr/bin/convert'

WINDOW = 'CaptureImage'
RATE_LINE = re.compile(r'^\d+(\.\d+)? \[FPS\]$', re.M)


class System(harness.System):
    """The harness's name server, processes and folder, and optionally a virtual X
    server, which picks a free display number itself."""

    def __init__(self, test, with_x_server=False):
        super().__init__(test, prefix='wendrik-system-test-')
        self.display = None
        if with_x_server:
            self._start_x_server()

    def display_env(self, display):
        """An environment for a program with a window: this X display (None: none), and
        a runtime folder of its own, which the window system otherwise leaves in /tmp."""
        runtime = os.path.join(self.tmp, 'runtime')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return clean_environment({'DISPLAY': display, 'QT_QPA_PLATFORM': None,
                                  'XDG_RUNTIME_DIR': runtime})

    def _start_x_server(self):
        # Xvfb picks a free display number and writes it to the pipe.
        read_end, write_end = os.pipe()
        try:
            server = self.spawn([XVFB, '-displayfd', str(write_end), '-nolisten', 'tcp',
                                 '-screen', '0', '1600x1000x24'], 'Xvfb', pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            raise AssertionError(f'Xvfb gave no display number:\n{server.log()}')
        self.display = f':{number}'

    # --- the X server's picture ----------------------------------------------------
    def window_shot(self, path):
        """The window titled CaptureImage as a PNG; False when there is no such window."""
        dump = subprocess.run([XWD, '-name', WINDOW, '-display', self.display, '-silent'],
                              capture_output=True, timeout=TOOL_TIMEOUT)
        if dump.returncode != 0 or not dump.stdout:
            return False
        subprocess.run([CONVERT, 'xwd:-', f'png:{path}'], input=dump.stdout, check=True,
                       timeout=TOOL_TIMEOUT)
        return True

    def settled_window_shot(self, name):
        """A picture of the window once two pictures in a row are the same."""
        path = os.path.join(self.tmp, f'{name}.png')
        previous = None
        for attempt in range(40):
            current = os.path.join(self.tmp, f'{name}-{attempt}.png')
            if not self.window_shot(current):
                raise AssertionError(f'no window titled "{WINDOW}" on {self.display}')
            with open(current, 'rb') as f:
                data = f.read()
            if data == previous:
                os.replace(current, path)
                return path
            previous = data
            time.sleep(0.2)
        raise AssertionError('the window kept changing')


def find_pattern(path, width, height):
    """(status, output) of find_pattern: 0 when the picture holds a whole frame exactly."""
    r = run([FIND_PATTERN, path, str(width), str(height)])
    return r.returncode, r.stdout + r.stderr


def error_lines(log):
    return [line for line in log.splitlines() if ' ERROR ' in line]


class NoDisplayTest(unittest.TestCase):
    """Without a screen the activation fails with advice; the program lives on."""

    def free_display_number(self):
        for n in range(990, 900, -1):
            if not os.path.exists(f'/tmp/.X11-unix/X{n}') and not os.path.exists(f'/tmp/.X{n}-lock'):
                return n
        self.skipTest('no free display number between 901 and 990')

    def test_activation_fails_clearly_and_the_program_keeps_running(self):
        system = System(self)
        nowhere = self.free_display_number()
        cases = [
            ('no DISPLAY', system.display_env(None), 'DISPLAY is not set'),
            ('DISPLAY at nothing', system.display_env(f':{nowhere}'),
             f"the X display ':{nowhere}' cannot be opened"),
        ]
        for label, env, reason in cases:
            with self.subTest(label):
                keslow = system.start(KESLOW_APP, 'Keslow0', env=env)
                r = system.tool('activate', 'Keslow0')
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn('Error', r.stderr)
                self.assertEqual(system.state('Keslow0'), 'Error')
                errors = error_lines(keslow.log())
                self.assertEqual(len(errors), 1, keslow.log())
                for fragment in ('[Keslow0] cannot open the window', reason, 'set DISPLAY',
                                 'QT_QPA_PLATFORM=offscreen'):
                    self.assertIn(fragment, errors[0])
                self.assertTrue(keslow.alive(), keslow.log())
                system.ok('reset', 'Keslow0')
                self.assertEqual(system.state('Keslow0'), 'Inactive')
                self.assertEqual(keslow.terminate(), 0, keslow.log())


class EndToEndTest(unittest.TestCase):
    """The test pattern through Tobrisk, the ORB and Keslow into a real X window."""

    def test_the_window_shows_the_pattern_exactly_and_takes_a_new_size(self):
        system = System(self, with_x_server=True)
        tobrisk = system.start(TOBRISK_APP, 'Tobrisk0',
                               '-o', 'capture.device.0=pattern:320x240@60',
                               '-o', 'capture.device.1=pattern:640x480@60')
        keslow = system.start(KESLOW_APP, 'Keslow0',
                              '-o', 'conf.default.image_width=320',
                              '-o', 'conf.default.image_height=240',
                              env=system.display_env(system.display))
        system.ok('connect', 'Tobrisk0:out', 'Keslow0:in')
        system.ok('activate', 'Keslow0')
        system.ok('activate', 'Tobrisk0')

        # Both sides print their rate once 203 frames have passed (about 3.4 s at 60 fps).
        wait_for(lambda: RATE_LINE.search(tobrisk.log()) and RATE_LINE.search(keslow.log()),
                 'a frame-rate line from both programs')

        # The source stops, so that the window holds one frame when it is taken.
        system.ok('deactivate', 'Tobrisk0')
        shot = system.settled_window_shot('first')
        status, report = find_pattern(shot, 320, 240)
        self.assertEqual(status, 0, report)
        self.assertRegex(report, r'found 320x240 at \d+,\d+ frame \d+: exact')

        # A new size takes effect at the next activation; the window closes meanwhile.
        system.ok('deactivate', 'Keslow0')
        self.assertFalse(system.window_shot(os.path.join(system.tmp, 'closed.png')),
                         'the window stays open after deactivation')
        system.ok('config', 'Keslow0', 'set', 'image_width', '640')
        system.ok('config', 'Keslow0', 'set', 'image_height', '480')
        system.ok('config', 'Tobrisk0', 'set', 'device_num', '1')
        system.ok('activate', 'Keslow0')
        system.ok('activate', 'Tobrisk0')
        probe = os.path.join(system.tmp, 'probe.png')
        wait_for(lambda: system.window_shot(probe) and
                 'found 640x480' in find_pattern(probe, 640, 480)[1],
                 'a 640x480 frame in the window')
        system.ok('deactivate', 'Tobrisk0')
        shot = system.settled_window_shot('second')
        status, report = find_pattern(shot, 640, 480)
        self.assertEqual(status, 0, report)
        self.assertEqual(find_pattern(shot, 320, 240)[0], 1, 'the old size is gone')

        # The display ends in order while its window is open.
        self.assertEqual(keslow.terminate(), 0, keslow.log())
        self.assertEqual(error_lines(keslow.log()), [])
        self.assertEqual(tobrisk.terminate(), 0, tobrisk.log())


class ModuleHostTest(unittest.TestCase):
    """The source and the display as modules in one wendrik-host, as the README shows it:
    their window calls come from two execution threads and must all reach one GUI thread."""

    def test_both_components_in_one_host_stream_and_end_cleanly_in_either_order(self):
        system = System(self, with_x_server=True)
        for first, second in (('Tobrisk0', 'Keslow0'), ('Keslow0', 'Tobrisk0')):
            with self.subTest(activated_first=first):
                host = system.start(MODULE_HOST, 'Tobrisk0',
                                    '-o', f'manager.modules.load={TOBRISK_MODULE},{KESLOW_MODULE}',
                                    '-o', 'manager.components.create=Tobrisk,Keslow',
                                    '-o', 'capture.device.0=pattern:320x240@60',
                                    '-o', 'conf.default.image_width=320',
                                    '-o', 'conf.default.image_height=240',
                                    env=system.display_env(system.display))
                host.wait_log('Keslow0 registered in the name server')
                system.ok('connect', 'Tobrisk0:out', 'Keslow0:in')
                system.ok('activate', first)
                system.ok('activate', second)
                probe = os.path.join(system.tmp, f'host-{first}.png')
                wait_for(lambda: system.window_shot(probe) and
                         find_pattern(probe, 320, 240)[0] == 0,
                         'a test-pattern frame in the window')
                self.assertEqual(host.terminate(), 0, host.log())
                self.assertNotIn('Timers cannot be stopped', host.log())
                self.assertEqual(error_lines(host.log()), [])


class DemoTest(unittest.TestCase):
    """The README's main command, headless, leaves its pictures and nothing else."""

    def test_demo_saves_both_pictures_and_leaves_nothing_behind(self):
        tmp = tempfile.mkdtemp(prefix='wendrik-demo-test-')
        self.addCleanup(shutil.rmtree, tmp, True)
        out = os.path.join(tmp, 'out')
        scratch = os.path.join(tmp, 'scratch')  # the demo's TMPDIR: empty again at the end
        os.mkdir(scratch)
        demo = subprocess.Popen([DEMO_SCRIPT, '--seconds', '3', '--build', BUILD_DIR, '--out', out],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                env=clean_environment({'DISPLAY': None, 'QT_QPA_PLATFORM': None,
                                                       'XDG_RUNTIME_DIR': None, 'TMPDIR': scratch}))
        self.addCleanup(self.end_session, demo.pid)
        try:
            output, _ = demo.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            raise AssertionError('the demo did not end within 120 s')
        self.assertEqual(demo.returncode, 0, output)

        self.assertIn('demo: Tobrisk', output)
        self.assertNotIn('Timers cannot be stopped', output)
        self.assertIn('a private virtual X server', output)
        snapshot = os.path.join(out, 'demo-snapshot.png')
        window = os.path.join(out, 'demo-window.png')
        self.assertIn(snapshot, output)
        self.assertIn(window, output)
        status, report = find_pattern(snapshot, 640, 480)
        self.assertEqual(status, 0, report)
        self.assertIn('at 0,0', report)
        status, report = find_pattern(window, 640, 480)
        self.assertEqual(status, 0, report)

        self.assertEqual(self.session_processes(demo.pid), [])
        self.assertEqual(os.listdir(scratch), [])

    @staticmethod
    def session_processes(sid):
        left = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                with open(f'/proc/{entry}/cmdline', 'rb') as f:
                    cmdline = f.read().replace(b'\0', b' ').decode(errors='replace')
            except OSError:
                continue
            # After the command's ')' come: state, ppid, pgrp, session.
            if int(fields[3]) == sid:
                left.append(f'{entry} {cmdline}')
        return left

    def end_session(self, sid):
        for line in self.session_processes(sid):
            try:
                os.kill(int(line.split()[0]), signal.SIGKILL)
            except OSError:
                pass


if __name__ == '__main__':
    unittest.main()
