#!/usr/bin/env python3
"""Watching and recording a port from outside the pipeline: `wendrik web` seen in a
real headless browser, and `wendrik record` played back through the camera source.
The source is tobrisk-app on its test pattern, whose frame counter is read back
from every picture (find_pattern), so content and order are both checked.

The programs come from the environment (set by CTest): WENDRIK_TOOL, TOBRISK_APP,
FIND_PATTERN; OMNINAMES and CHROMIUM are optional (found on the PATH).  Without a
browser the browser test is skipped with a message.

Every wait is bounded and only checks that something happened; nothing here
asserts how fast anything happens.
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import harness  # noqa: E402
from harness import TOOL, run, wait_for  # noqa: E402

TOBRISK_APP = os.environ.get('TOBRISK_APP', 'tobrisk-app')
FIND_PATTERN = os.environ.get('FIND_PATTERN', 'find_pattern')
CHROMIUM = os.environ.get('CHROMIUM') or shutil.which('chromium')

FOUND = re.compile(r'^found (\d+)x(\d+) at \d+,\d+ frame (\d+): (\w+)', re.M)


def frame_in(path, width, height, lossy=False):
    """The frame counter of the test-pattern picture in `path`; AssertionError unless
    one is there (exactly, or through a lossy codec when lossy=True)."""
    r = run([FIND_PATTERN, *(['--lossy'] if lossy else []), path, str(width), str(height)])
    found = FOUND.search(r.stdout)
    if r.returncode != 0 or not found:
        raise AssertionError(f'no {"" if lossy else "exact "}{width}x{height} test pattern in '
                             f'{path}: {r.stdout}{r.stderr}')
    return int(found.group(3))


class Viewing(harness.System):
    def source(self, *options):
        """A Tobrisk program on the given capture settings; its instance name."""
        index = sum(1 for p in self.processes if p.argv[0] == TOBRISK_APP)
        name = f'Tobrisk{index}'
        self.start(TOBRISK_APP, name, *options)
        return name

    def web(self):
        """`wendrik web` on a free loopback port; its address, http://127.0.0.1:PORT."""
        server = self.spawn([TOOL, '-n', self.naming, 'web', '--listen', '127.0.0.1:0'], 'web')
        server.wait_log('wendrik web: serving ')
        return re.search(r'serving (http://127\.0\.0\.1:\d+)/', server.log()).group(1), server

    def connections_of(self, name):
        """(connection name, ...) of every connection of `name`, from `describe`."""
        return re.findall(r'connection [0-9a-f]+\s+name: (.+)', self.ok('describe', name))


class WebTest(unittest.TestCase):
    """The page in a browser: the components, and a live picture of a port."""

    def setUp(self):
        self.system = Viewing(self)
        self.name = self.system.source('-o', 'capture.device.0=pattern:640x480@30')
        self.system.ok('activate', self.name)
        self.url, self.server = self.system.web()

    def get(self, path, headers=None):
        request = urllib.request.Request(self.url + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def screenshot(self, path, page):
        if not CHROMIUM:
            self.skipTest('chromium is not installed (scripts/install-deps.sh installs it)')
        profile = os.path.join(self.system.tmp, f'profile-{os.path.basename(path)}')
        os.mkdir(profile)
        r = run([CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', f'--user-data-dir={profile}',
                 '--window-size=1280,1024', f'--screenshot={path}', self.url + page],
                timeout=120)
        self.assertTrue(os.path.exists(path), f'chromium made no screenshot:\n{r.stdout}{r.stderr}')

    def test_the_browser_shows_the_live_pattern(self):
        shots = [os.path.join(self.system.tmp, f'shot{i}.png') for i in (1, 2)]
        self.screenshot(shots[0], f'/?port={self.name}%3Aout')
        time.sleep(1)
        self.screenshot(shots[1], f'/?port={self.name}%3Aout')
        first, second = (frame_in(shot, 640, 480, lossy=True) for shot in shots)
        self.assertGreater(second, first, 'the second picture is not a later frame')

        status, page = self.get('/')
        self.assertEqual(status, 200)
        self.assertIn(f'<td>{self.name}</td><td>Tobrisk</td><td class="state">Active</td>', page)
        # Nobody watches any more: the tool's connection has gone with the browser.
        wait_for(lambda: self.system.connections_of(self.name) == [],
                 'the web connection to go when the last viewer left')

    def test_viewers_share_one_connection(self):
        stop = threading.Event()
        received = [0, 0]

        def watch(slot):
            request = urllib.request.Request(f'{self.url}/stream?port={self.name}%3Aout')
            with urllib.request.urlopen(request, timeout=30) as stream:
                self.assertTrue(stream.headers['Content-Type'].startswith(
                    'multipart/x-mixed-replace'))
                while not stop.is_set():
                    line = stream.readline()
                    if not line:
                        return
                    if line.startswith(b'Content-Type: image/jpeg'):
                        received[slot] += 1

        viewers = [threading.Thread(target=watch, args=(slot,)) for slot in (0, 1)]
        for v in viewers:
            v.start()
        try:
            wait_for(lambda: min(received) >= 3, 'both viewers to receive pictures')
            self.assertEqual(self.system.connections_of(self.name), ['wendrik web'])
            status, rate = self.get(f'/rate?port={self.name}%3Aout')
            self.assertEqual(status, 200)
            self.assertIn('"watching":true', rate)
            self.assertIn('"viewers":2', rate)
        finally:
            stop.set()
            for v in viewers:
                v.join(60)
        wait_for(lambda: self.system.connections_of(self.name) == [],
                 'the web connection to go when the last viewer left')

    def test_requests_it_does_not_serve(self):
        cases = [
            # (what, path, headers, status, text in the answer)
            ('a port that is not there', '/stream?port=Tobrisk0%3Anope', {}, 404,
             "Tobrisk0 has no output port 'nope' (output ports: out)"),
            ('a component that is not there', '/?port=Nobody0%3Aout', {}, 404,
             'no component &#39;Nobody0&#39;'),
            ('another site behind a loopback name', '/', {'Host': 'evil.example'}, 403,
             'answers only requests for localhost'),
            ('a page it does not have', '/admin', {}, 404, ''),
        ]
        for what, path, headers, status, text in cases:
            with self.subTest(what):
                got, body = self.get(path, headers)
                self.assertEqual(got, status, body)
                self.assertIn(text, body)
        self.assertEqual(self.system.connections_of(self.name), [])

    def test_a_bad_listen_address_is_one_line(self):
        for value in ('8080', 'example.com:80', '127.0.0.1:65536', '[::1:80', ''):
            with self.subTest(value):
                r = self.system.tool('web', '--listen', value)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr.count('\n'), 1, r.stderr)
                self.assertIn(f"bad value '{value}' for --listen", r.stderr)
        taken = self.url.rsplit(':', 1)[1]
        r = self.system.tool('web', '--listen', f'127.0.0.1:{taken}')
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f'cannot listen on http://127.0.0.1:{taken}/', r.stderr)


class RecordTest(unittest.TestCase):
    """A recording is the frames the port carried, unchanged and in order."""

    WIDTH, HEIGHT, FRAMES = 320, 240, 100

    def setUp(self):
        self.system = Viewing(self)

    def record(self, port, target, *options):
        """`wendrik record` started in the background, once its connection is made."""
        name = port.split(':')[0]
        recorder = self.system.spawn([TOOL, '-n', self.system.naming, 'record', port, target,
                                      '--count', str(self.FRAMES), *options], 'record')
        wait_for(lambda: 'wendrik record' in self.system.connections_of(name)
                 or recorder.exited(), f'the recorder to connect to {port}')
        return recorder

    def test_a_lossless_recording_plays_back_unchanged(self):
        size = f'{self.WIDTH}x{self.HEIGHT}'
        video = os.path.join(self.system.tmp, 'run.avi')
        camera = self.system.source('-o', f'capture.device.0=pattern:{size}@30')
        recorder = self.record(f'{camera}:out', video)
        self.system.ok('activate', camera)
        self.assertEqual(recorder.wait_exit(), 0, recorder.log())
        self.assertIn(f'run.avi: {self.FRAMES} frames of {size}', recorder.log())
        self.system.ok('deactivate', camera)

        # Played back at the camera's pace, recorded again frame by frame.
        player = self.system.source('-o', f'capture.device.0=file:{video}',
                                    '-o', 'capture.device.0.rate=30')
        frames = os.path.join(self.system.tmp, 'frames')
        os.mkdir(frames)
        recorder = self.record(f'{player}:out', os.path.join(frames, 'img_%04d.png'))
        self.system.ok('activate', player)
        self.assertEqual(recorder.wait_exit(), 0, recorder.log())

        files = sorted(os.listdir(frames))
        self.assertEqual(files, [f'img_{i:04d}.png' for i in range(self.FRAMES)])
        counters = [frame_in(os.path.join(frames, f), self.WIDTH, self.HEIGHT) for f in files]
        self.assertEqual(counters, list(range(counters[0], counters[0] + self.FRAMES)))

    def test_bad_targets_are_one_line(self):
        existing = os.path.join(self.system.tmp, 'taken.avi')
        open(existing, 'w').close()
        camera = self.system.source('-o', 'capture.device.0=pattern:320x240@30')
        cases = [
            # (target, options, status, text)
            ('run.txt', [], 2, "cannot record to 'run.txt'"),
            ('img_%04x.png', [], 2, 'the number field must be %d or %0Nd'),
            ('img_%d_%d.png', [], 2, 'more than one %'),
            ('img_%04d.jpg', [], 2, 'a numbered sequence is written as .png'),
            (existing, [], 2, 'exists: pass --overwrite to replace it'),
            ('run.avi', ['--count', '0'], 2, "bad value '0' for --count"),
            ('run.avi', ['--duration', 'x'], 2, "bad value 'x' for --duration"),
        ]
        for target, options, status, text in cases:
            with self.subTest(target=target, options=options):
                r = self.system.tool('record', f'{camera}:out', target, *options)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr.count('\n'), 1, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertEqual(self.system.connections_of(camera), [])


if __name__ == '__main__':
    unittest.main()
