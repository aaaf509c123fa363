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
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

TOOL = os.environ.get('WENDRIK_TOOL', 'wendrik')
TOBRISK_APP = os.environ.get('TOBRISK_APP', 'tobrisk-app')
KESLOW_APP = os.environ.get('KESLOW_APP', 'keslow-app')
FIND_PATTERN = os.environ.get('FIND_PATTERN', 'find_pattern')
DEMO_SCRIPT = os.environ.get('DEMO_SCRIPT', 'scripts/demo.sh')
BUILD_DIR = os.environ.get('BUILD_DIR', 'build')
OMNINAMES = os.environ.get('OMNINAMES') or shutil.which('omniNames') or 'omniNames'
XVFB = os.environ.get('XVFB') or shutil.which('Xvfb') or 'Xvfb'
XWD = os.environ.get('XWD') or shutil.which('xwd') or 'xwd'
# The real ImageMagick; another `convert` may come first on the PATH.
CONVERT = os.environ.get('CONVERT') or '/usr/bin/convert'

# Bound of every wait for something to happen: generous for a loaded machine.
WAIT = 30.0
TOOL_TIMEOUT = 60.0
WINDOW = 'CaptureImage'
RATE_LINE = re.compile(r'^\d+(\.\d+)? \[FPS\]$', re.M)

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_the_test():
    """Runs in each child: it dies with the test if the test is killed (CTest's time-out)."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'gave up after {timeout:.0f} s waiting for {what}')
        time.sleep(0.1)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def environment(**changes):
    """This process's environment with changes; None removes a variable."""
    env = {k: v for k, v in os.environ.items() if k != 'WENDRIK_NAMING'}
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class Process:
    """A program started by a test; standard output and error go to one log file."""

    def __init__(self, argv, log_path, env=None, pass_fds=()):
        self.argv = argv
        self.log_path = log_path
        with open(log_path, 'wb') as log:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, env=env, pass_fds=pass_fds,
                                          preexec_fn=_die_with_the_test)

    def log(self):
        with open(self.log_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def alive(self):
        return self.popen.poll() is None

    def wait_log(self, text):
        wait_for(lambda: text in self.log() or not self.alive(),
                 f'"{text}" in the log of {os.path.basename(self.argv[0])}')
        if text not in self.log():
            raise AssertionError(f'"{text}" not in the log of {self.argv[0]} '
                                 f'(exit status {self.popen.poll()}):\n{self.log()}')

    def terminate(self):
        """SIGTERM and the exit status (bounded)."""
        self.popen.send_signal(signal.SIGTERM)
        try:
            return self.popen.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f'{self.argv[0]} did not end on SIGTERM:\n{self.log()}')

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
        try:
            self.popen.wait(10)
        except subprocess.TimeoutExpired:
            pass


class System:
    """A name server, optionally a virtual X server, the processes a test starts and
    a temporary folder; all of it goes in the test's clean-up."""

    def __init__(self, test, with_x_server=False):
        self.test = test
        self.tmp = tempfile.mkdtemp(prefix='wendrik-system-test-')
        self.processes = []
        self.display = None
        test.addCleanup(self.close)
        self._start_name_server()
        if with_x_server:
            self._start_x_server()

    def close(self):
        for p in reversed(self.processes):
            p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def display_env(self, display):
        """An environment for a program with a window: this X display (None: none), and
        a runtime folder of its own, which the window system otherwise leaves in /tmp."""
        runtime = os.path.join(self.tmp, 'runtime')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return environment(DISPLAY=display, QT_QPA_PLATFORM=None, XDG_RUNTIME_DIR=runtime)

    def spawn(self, argv, label, env=None, pass_fds=()):
        p = Process(argv, os.path.join(self.tmp, f'{label}-{len(self.processes)}.log'), env,
                    pass_fds)
        self.processes.append(p)
        return p

    def _start_name_server(self):
        # The port is free when chosen but may be taken before omniNames binds it:
        # then it exits and another port is tried.
        for _ in range(5):
            port = free_port()
            datadir = tempfile.mkdtemp(dir=self.tmp, prefix='names-')
            server = self.spawn([OMNINAMES, '-start', str(port), '-datadir', datadir,
                                 '-ORBendPoint', f'giop:tcp:127.0.0.1:{port}'], 'omniNames')
            self.naming = f'127.0.0.1:{port}'
            wait_for(lambda: not server.alive() or self.tool('list').returncode == 0,
                     'the name server to answer')
            if server.alive():
                return
        raise AssertionError(f'omniNames did not start:\n{server.log()}')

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

    def tool(self, *args):
        return subprocess.run([TOOL, '-n', self.naming, *args], capture_output=True, text=True,
                              timeout=TOOL_TIMEOUT, env=environment(), stdin=subprocess.DEVNULL)

    def ok(self, *args):
        r = self.tool(*args)
        if r.returncode != 0:
            raise AssertionError(f'wendrik {" ".join(args)} ended with {r.returncode}:\n'
                                 f'{r.stdout}{r.stderr}')
        return r.stdout

    def start(self, program, name, *options, env=None):
        """Starts a component program and waits until `name` is registered."""
        p = self.spawn([program, '-o', f'naming.server={self.naming}', *options], name, env=env)
        p.wait_log(f'{name} registered in the name server')
        return p

    def state(self, name):
        return self.ok('state', name).strip()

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
    r = subprocess.run([FIND_PATTERN, path, str(width), str(height)], capture_output=True,
                       text=True, timeout=TOOL_TIMEOUT)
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
                                env=environment(DISPLAY=None, QT_QPA_PLATFORM=None,
                                                XDG_RUNTIME_DIR=None, TMPDIR=scratch))
        self.addCleanup(self.end_session, demo.pid)
        try:
            output, _ = demo.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            raise AssertionError('the demo did not end within 120 s')
        self.assertEqual(demo.returncode, 0, output)

        self.assertIn('demo: Tobrisk', output)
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
