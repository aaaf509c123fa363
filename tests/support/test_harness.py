#!/usr/bin/env python3
"""The script tests' harness itself: the environment its programs get, and a name
server that does not come up.  The programs come from the environment (set by
CTest): WENDRIK_TOOL and OMNINAMES."""
import os
import stat
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# What a developer's shell may hold: another name server, omniORB options and file.
FOREIGN = {'WENDRIK_NAMING': '10.0.0.1:2809',
           'ORBInitRef': 'NameService=corbaloc::10.0.0.1:2809/NameService',
           'OMNIORB_CONFIG': '/etc/elsewhere.cfg',
           'HARNESS_KEPT': 'yes'}


def environment_of(text):
    return dict(line.split('=', 1) for line in text.splitlines() if '=' in line)


class CleanEnvironmentTest(unittest.TestCase):
    def test_programs_and_the_tool_see_no_foreign_name_server(self):
        with mock.patch.dict(os.environ, FOREIGN):
            system = harness.System(self)
            printer = system.spawn(['env'], 'env')
            self.assertEqual(printer.wait_exit(), 0)
            spawned = environment_of(printer.log())
            ran = environment_of(harness.run(['env']).stdout)
            # The tool finds the test's name server despite the shell's settings.
            self.assertEqual(system.listing(), {})
        for env in (spawned, ran):
            self.assertNotIn('WENDRIK_NAMING', env)
            self.assertEqual([k for k in env if k.startswith('ORB')], [])
            self.assertEqual(env['OMNIORB_CONFIG'], os.devnull)
            self.assertEqual(env['HARNESS_KEPT'], 'yes')

    def test_changes_set_and_remove(self):
        with mock.patch.dict(os.environ, {'HARNESS_GONE': '1'}):
            env = harness.clean_environment({'HARNESS_NEW': '2', 'HARNESS_GONE': None})
        self.assertEqual(env['HARNESS_NEW'], '2')
        self.assertNotIn('HARNESS_GONE', env)


class NameServerTest(unittest.TestCase):
    def test_one_that_does_not_start_fails_with_why(self):
        with tempfile.TemporaryDirectory() as tmp:
            failing = os.path.join(tmp, 'failing-omniNames')
            with open(failing, 'w') as f:
                f.write("#!/bin/sh\necho 'cannot bind: address in use' >&2\nexit 1\n")
            os.chmod(failing, stat.S_IRWXU)
            cases = [(failing, ['did not start', 'ended 5 times', 'cannot bind']),
                     (os.path.join(tmp, 'missing'), ['cannot run', 'missing'])]
            for program, fragments in cases:
                with self.subTest(program=program), mock.patch.object(harness, 'OMNINAMES', program):
                    with self.assertRaises(AssertionError) as raised:
                        harness.System(self)
                    for fragment in fragments:
                        self.assertIn(fragment, str(raised.exception))


if __name__ == '__main__':
    unittest.main()
