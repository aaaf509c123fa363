"""What the script tests share: programs started beside the test with their logs,
a name server of the test's own on a free loopback port, the control tool run
against it, and a temporary folder; all of it ends in the test's clean-up,
whatever the outcome.  (tests/support/README.md has an example of each.)

Every program gets a clean environment: no name server named by WENDRIK_NAMING
or by omniORB's own configuration (ORB... variables, the file in
OMNIORB_CONFIG), whatever the developer's shell holds.

The programs come from the environment (set by CTest): WENDRIK_TOOL, and
OMNINAMES (optional; omniNames on the PATH otherwise).

Every wait is bounded and only checks that something happened; nothing here
asserts how fast anything happens.
"""
import ctypes
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TOOL = os.environ.get('WENDRIK_TOOL', 'wendrik')
OMNINAMES = os.environ.get('OMNINAMES') or shutil.which('omniNames') or 'omniNames'

# Bound of every wait for something to happen: generous for a loaded machine.
WAIT = 30.0
# Bound of one run of the tool.
TOOL_TIMEOUT = 60.0

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def child_setup():
    """Runs in each child: no core files from a program that aborts, and the child
    dies with the test if the test is killed (e.g. by CTest's time-out)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def clean_environment(changes=None):
    """This process's environment without what would point a program at another
    name server or ORB set-up, with `changes` applied (a value of None removes)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ('WENDRIK_NAMING', 'OMNIORB_CONFIG') and not k.startswith('ORB')}
    env['OMNIORB_CONFIG'] = os.devnull
    for key, value in (changes or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def wait_for(predicate, what, timeout=WAIT):
    """The predicate's first true value; AssertionError naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'gave up after {timeout:.0f} s waiting for {what}')
        time.sleep(0.05)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def run(argv, env=None, timeout=TOOL_TIMEOUT, **kwargs):
    """Runs a program to its end (bounded) in the clean environment plus `env`;
    its output and error apart, as text unless text=False is given."""
    kwargs.setdefault('text', True)
    return subprocess.run(argv, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL,
                          env=clean_environment(env), preexec_fn=child_setup, **kwargs)


def run_tool(*args, env=None):
    """The control tool with no name server of the test's."""
    return run([TOOL, *args], env=env)


class Process:
    """A program started by a test; standard output and error go to one log file."""

    def __init__(self, argv, log_path, env=None, pass_fds=()):
        self.argv = argv
        self.log_path = log_path
        with open(log_path, 'wb') as log:
            try:
                self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                              stderr=subprocess.STDOUT,
                                              env=clean_environment() if env is None else env,
                                              pass_fds=pass_fds, preexec_fn=child_setup)
            except OSError as e:
                raise AssertionError(f'cannot run {argv[0]}: {e.strerror} '
                                     '(is it built or installed, and is the path right?)') from e

    def log(self):
        with open(self.log_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def alive(self):
        return self.popen.poll() is None

    def exited(self):
        return not self.alive()

    def wait_log(self, text, after=0):
        """Waits until the log holds `text` after character `after`; AssertionError,
        with the log, when the program ends or the wait runs out first."""
        wait_for(lambda: text in self.log()[after:] or self.exited(),
                 f'"{text}" in the log of {os.path.basename(self.argv[0])}')
        return self.assert_in_log(text, after)

    def assert_in_log(self, text, after=0):
        if text not in self.log()[after:]:
            raise AssertionError(f'"{text}" not in the log of {self.argv[0]} '
                                 f'(exit status {self.popen.poll()}):\n{self.log()}')
        return True

    def wait_exit(self):
        """The exit status (bounded)."""
        try:
            return self.popen.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f'{self.argv[0]} did not end within {WAIT:.0f} s:\n{self.log()}')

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
    """A name server, the processes a test starts, and a temporary folder; all of
    it goes in the test's clean-up."""

    def __init__(self, test, prefix='wendrik-test-'):
        self.test = test
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.processes = []
        self.naming = None
        test.addCleanup(self.close)
        self._start_name_server()

    def close(self):
        for p in reversed(self.processes):
            p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def spawn(self, argv, label, env=None, pass_fds=()):
        p = Process(argv, os.path.join(self.tmp, f'{label}-{len(self.processes)}.log'), env,
                    pass_fds)
        self.processes.append(p)
        return p

    def _start_name_server(self):
        # The port is free when chosen but may be taken before omniNames binds it:
        # then it exits and another port is tried.
        attempts = 5
        for _ in range(attempts):
            port = free_port()
            datadir = tempfile.mkdtemp(dir=self.tmp, prefix='names-')
            server = self.spawn([OMNINAMES, '-start', str(port), '-datadir', datadir,
                                 '-ORBendPoint', f'giop:tcp:127.0.0.1:{port}'], 'omniNames')
            self.naming = f'127.0.0.1:{port}'
            try:
                wait_for(lambda: server.exited() or self.tool('list').returncode == 0,
                         'the name server to answer')
            except AssertionError:
                raise AssertionError(f'the name server ({OMNINAMES}) on {self.naming} runs but '
                                     f'`wendrik list` got no answer from it within {WAIT:.0f} s; '
                                     f'its log:\n{server.log()}') from None
            if server.alive():
                return
        raise AssertionError(f'the name server ({OMNINAMES}) did not start: it ended {attempts} '
                             f'times (exit status {server.popen.poll()}); its last log:\n'
                             f'{server.log()}')

    def tool(self, *args, naming=True, env=None):
        """The control tool against this name server (or none: naming=False)."""
        return run([TOOL, *(['-n', self.naming] if naming else []), *args], env=env)

    def ok(self, *args, **kwargs):
        """The tool's standard output; AssertionError unless it succeeds."""
        r = self.tool(*args, **kwargs)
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

    def listing(self):
        """{name: [type, state, rate...]} from `wendrik list`."""
        rows = {}
        for line in self.ok('list').splitlines()[1:]:
            fields = line.split()
            if fields:
                rows[fields[0]] = fields[1:]
        return rows

    def connection_ids(self, name):
        return re.findall(r'connection ([0-9a-f]+)', self.ok('describe', name))
