#!/usr/bin/python3
"""tools/test.sh and tools/setup.sh, each run from a copy in a scratch tree
with stand-ins for the programs it calls (cmake and ctest; dpkg-query, dpkg
and apt-get) first on PATH: a suite whose runner dies before its count must
fail, a failed test must be named at the end, and set-up must keep the
package manager's output in its log, showing its end only when a step fails.

    tools_test.py
"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TIMEOUT = 60

# A ctest summary as ctest prints it for a run with one failure.
CTEST_FAILED = """Test project /build/native
1/3 Test #1: Calls.One ....   Passed    0.01 sec
2/3 Test #2: Calls.Two ....***Failed    0.01 sec
3/3 Test #3: Calls.Three ..   Passed    0.01 sec

67% tests passed, 1 tests failed out of 3

Total Test time (real) =   0.05 sec

The following tests FAILED:
\t  2 - Calls.Two (Failed)
Errors while running CTest"""
CTEST_PASSED = """Test project /build/native
1/3 Test #1: Calls.One ....   Passed    0.01 sec

100% tests passed, 0 tests failed out of 3"""


def scratch_tree(folder, script, stand_ins):
    """A tree holding tools/SCRIPT and a folder of stand-ins (name: bash
    text); returns the folder of stand-ins."""
    os.makedirs(os.path.join(folder, "tools"))
    shutil.copy(os.path.join(ROOT, "tools", script), os.path.join(folder, "tools", script))
    bin_dir = os.path.join(folder, "stand-ins")
    os.makedirs(bin_dir)
    for name, text in stand_ins.items():
        path = os.path.join(folder, "tools", name) if name == "setup.sh" else os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + text + "\n")
        os.chmod(path, 0o755)
    return bin_dir


def run(folder, bin_dir, command, env=None):
    environment = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], **(env or {}))
    done = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines()


# Each: a name, what the ctest stand-in does, what cmake's does, the exit
# status of test.sh, the native suite's summary line, lines that must be
# among the last 20 and a line that the suite's log must hold.
TEST_SH_CASES = [
    ("every test passes", f"cat <<'EOF'\n{CTEST_PASSED}\nEOF", "true", 0,
     "native         3 passed, 0 failed", ["all suites: 3 passed, 0 failed"], "Test project /build/native"),
    ("a test fails", f"cat <<'EOF'\n{CTEST_FAILED}\nEOF\nexit 8", "true", 1,
     "native         2 passed, 1 failed",
     ["  native: Calls.Two (Failed); log build/test-logs/native.log", "all suites: 2 passed, 1 failed"],
     "2/3 Test #2: Calls.Two ....***Failed    0.01 sec"),
    ("the runner dies before its count", "echo 'Test project /build/native'; kill -9 $$", "true", 1,
     "native         0 passed, 1 failed",
     ["  native: (no count: ended with exit status 137 before its summary); log build/test-logs/native.log",
      "all suites: 0 passed, 1 failed"], "Test project /build/native"),
    ("a clean count with a failing status", f"cat <<'EOF'\n{CTEST_PASSED}\nEOF\nexit 1", "true", 1,
     "native         3 passed, 1 failed", ["all suites: 3 passed, 1 failed"], "Test project /build/native"),
    ("the build fails", "echo never run; exit 0", "echo 'error: no compiler' >&2; exit 1", 1,
     "native         0 passed, 1 failed", ["all suites: 0 passed, 1 failed"], "error: no compiler"),
]


class TestSh(unittest.TestCase):
    def test_each_suite_ends_with_its_count_and_failures_by_name(self):
        for name, ctest, cmake, status, summary, last, logged in TEST_SH_CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                bin_dir = scratch_tree(folder, "test.sh", {"setup.sh": "exit 0", "ctest": ctest, "cmake": cmake})
                code, lines = run(folder, bin_dir, ["tools/test.sh", "native"])
                self.assertEqual(code, status, lines)
                self.assertIn(summary, lines)
                for line in last:
                    self.assertIn(line, lines[-20:])
                self.assertEqual(lines[-1], last[-1])
                with open(os.path.join(folder, "build", "test-logs", "native.log")) as f:
                    self.assertIn(logged, f.read().splitlines())

    def test_a_suite_that_does_not_exist_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, "test.sh", {"setup.sh": "exit 0"})
            code, lines = run(folder, bin_dir, ["tools/test.sh", "nativ"])
            self.assertEqual(code, 1)
            self.assertEqual(lines[-2:], ["  nativ: no such suite", "all suites: 0 passed, 1 failed"])


# The package manager's stand-ins: dpkg-query knows every package but those
# of MISSING; apt-get prints much and fails for the command in FAIL.
PACKAGE_MANAGER = {
    "dpkg-query": 'for m in $MISSING; do [[ $m == "${!#}" ]] && exit 1; done; echo -n "install ok installed"',
    "dpkg": '[[ $1 == --print-foreign-architectures ]] && echo i386; exit 0',
    "apt-get": 'for i in $(seq 900); do echo "(Reading database ... $i"; done; echo "apt-get $1 done"\n'
               '[[ $1 == "$FAIL" ]] && { echo "E: Unable to locate package $MISSING"; exit 100; }; exit 0',
    "sudo": 'exec "$@"',
}

# Each: a name, the missing packages, the apt-get command that fails, the
# exit status and the lines that set-up prints.
SETUP_CASES = [
    ("nothing missing", "", "", 0, None),
    ("two missing", "zip unzip", "", 0,
     ["setup: 2 of {n} packages to install: zip unzip (log: build/setup.log)",
      "setup: updating the package lists", "setup: installing 2 packages",
      "setup: all {n} packages are installed"]),
    ("the install fails", "zip", "install", 1,
     ["setup: 1 of {n} packages to install: zip (log: build/setup.log)",
      "setup: updating the package lists", "setup: installing 1 package",
      "setup: that failed (exit status 100); the end of build/setup.log:"]
     + [f"  (Reading database ... {i}" for i in range(883, 901)]
     + ["  apt-get install done", "  E: Unable to locate package zip"]),
]


class SetupSh(unittest.TestCase):
    def test_the_package_managers_output_goes_to_the_log(self):
        for name, missing, fail, status, expected in SETUP_CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                bin_dir = scratch_tree(folder, "setup.sh", PACKAGE_MANAGER)
                code, lines = run(folder, bin_dir, ["tools/setup.sh"], {"MISSING": missing, "FAIL": fail})
                self.assertEqual(code, status, lines)
                n = lines[-1].split()[2] if status == 0 else lines[0].split()[3]
                if expected is None:
                    self.assertEqual(lines, [f"setup: all {n} packages are installed"])
                    continue
                self.assertEqual(lines, [t.format(n=n) for t in expected])
                with open(os.path.join(folder, "build", "setup.log")) as f:
                    self.assertEqual(f.read().count("(Reading database ... 1\n"), 2)


if __name__ == "__main__":
    unittest.main()
