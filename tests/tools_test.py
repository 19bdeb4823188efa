#!/usr/bin/python3
"""tools/test.sh, tools/lint.sh and tools/setup.sh, each run from a copy in a
scratch tree with stand-ins for the programs it calls (cmake and ctest;
dpkg-query, dpkg and apt-get) first on PATH: a suite is counted from the
JUnit file its ctest wrote, and one whose runner dies before its count must
fail, every failed test must be named at the end; lint must name each file
that drifts from .clang-format or has a shellcheck finding; and set-up must
keep the package manager's output in its log, showing its end only when a
step fails, and install again a package that dpkg left half there.

    tools_test.py
"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TIMEOUT = 60

def junit(*cases):
    """A JUnit file as ctest --output-junit writes it, one <testcase> for
    each (name, status, child element or "")."""
    rows = "".join(f'\t<testcase name="{name}" classname="{name}" time="0.01" status="{status}">\n'
                   f"\t\t{child}<system-out></system-out>\n\t</testcase>\n" for name, status, child in cases)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="{len(cases)}">\n{rows}</testsuite>\n'


PASSED = ("Calls.One", "run", "")
FAILED = ("Calls.Two", "fail", '<failure message=""/>')
# ctest's text, which the count must not be read from: it says 9 of 9.
CTEST_TEXT = "Test project /build/native\n100% tests passed, 0 tests failed out of 9"


def ctest(xml, status=0, text=CTEST_TEXT):
    """A ctest stand-in that prints TEXT, writes XML (unless None) to the file
    that --output-junit names and exits with STATUS."""
    write = "" if xml is None else f"cat >\"$junit\" <<'EOF'\n{xml}\nEOF\n"
    return (f'while (($#)); do [[ $1 == --output-junit ]] && junit=$2; shift; done\n'
            f"cat <<'EOF'\n{text}\nEOF\n{write}exit {status}")


def scratch_tree(folder, scripts, stand_ins):
    """A tree holding tools/SCRIPTS and a folder of stand-ins (name: bash
    text); returns the folder of stand-ins."""
    os.makedirs(os.path.join(folder, "tools"))
    for script in scripts:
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
    ("every test passes", ctest(junit(PASSED, PASSED, PASSED)), "true", 0,
     "native         3 passed, 0 failed", ["all suites: 3 passed, 0 failed"], "Test project /build/native"),
    ("a test fails", ctest(junit(PASSED, FAILED, PASSED), 8, "2/3 Test #2: Calls.Two ....***Failed"), "true", 1,
     "native         2 passed, 1 failed",
     ["  native: Calls.Two (Failed); log build/test-logs/native.log", "all suites: 2 passed, 1 failed"],
     "2/3 Test #2: Calls.Two ....***Failed"),
    # As ctest counts them: a test skipped by its SKIP_ property passes, one
    # whose program is missing fails, a disabled one does not count.
    # Every failed test is named, the first as well as the last.
    ("two tests fail", ctest(junit(FAILED, PASSED, ("Calls.Four", "fail", '<failure message=""/>')), 8), "true", 1,
     "native         1 passed, 2 failed",
     ["  native: Calls.Two (Failed); log build/test-logs/native.log",
      "  native: Calls.Four (Failed); log build/test-logs/native.log", "all suites: 1 passed, 2 failed"],
     "Test project /build/native"),
    ("skipped, not run and disabled tests",
     ctest(junit(PASSED, ("Calls.Skip", "notrun", '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'),
                 ("Calls.Gone", "notrun", '<skipped message="Unable to find executable"/>'),
                 ("Calls.Off", "disabled", "")), 8), "true", 1,
     "native         2 passed, 1 failed",
     ["  native: Calls.Gone (Not Run); log build/test-logs/native.log", "all suites: 2 passed, 1 failed"],
     "Test project /build/native"),
    ("the runner dies before its count", "echo 'Test project /build/native'; kill -9 $$", "true", 1,
     "native         0 passed, 1 failed",
     ["  native: (no count: ended with exit status 137 before its summary); log build/test-logs/native.log",
      "all suites: 0 passed, 1 failed"], "Test project /build/native"),
    ("a JUnit file cut short", ctest(junit(PASSED, FAILED)[:90], 8), "true", 1,
     "native         0 passed, 1 failed",
     ["  native: (no count: ended with exit status 8 before its summary); log build/test-logs/native.log",
      "all suites: 0 passed, 1 failed"], "Test project /build/native"),
    ("a clean count with a failing status", ctest(junit(PASSED, PASSED, PASSED), 1), "true", 1,
     "native         3 passed, 1 failed", ["all suites: 3 passed, 1 failed"], "Test project /build/native"),
    ("the build fails", "echo never run; exit 0", "echo 'error: no compiler' >&2; exit 1", 1,
     "native         0 passed, 1 failed", ["all suites: 0 passed, 1 failed"], "error: no compiler"),
]


class TestSh(unittest.TestCase):
    def test_each_suite_ends_with_its_count_and_failures_by_name(self):
        for name, ctest_text, cmake, status, summary, last, logged in TEST_SH_CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                bin_dir = scratch_tree(folder, ["test.sh", "ctest-counts.py"],
                                       {"setup.sh": "exit 0", "ctest": ctest_text, "cmake": cmake})
                code, lines = run(folder, bin_dir, ["tools/test.sh", "native"])
                self.assertEqual(code, status, lines)
                self.assertIn(summary, lines)
                for line in last:
                    self.assertIn(line, lines[-20:])
                self.assertEqual(lines[-1], last[-1])
                with open(os.path.join(folder, "build", "test-logs", "native.log")) as f:
                    self.assertIn(logged, f.read().splitlines())

    def test_an_earlier_runs_junit_file_is_not_read(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, ["test.sh", "ctest-counts.py"], {"setup.sh": "exit 0", "cmake": "true"})
            for ctest_text, summary in [(ctest(junit(PASSED)), "native         1 passed, 0 failed"),
                                        (ctest(None, 8), "native         0 passed, 1 failed")]:
                with open(os.path.join(bin_dir, "ctest"), "w") as f:
                    f.write("#!/bin/bash\n" + ctest_text + "\n")
                os.chmod(os.path.join(bin_dir, "ctest"), 0o755)
                code, lines = run(folder, bin_dir, ["tools/test.sh", "native"])
                self.assertIn(summary, lines)

    def test_a_suite_that_does_not_exist_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, ["test.sh"], {"setup.sh": "exit 0"})
            code, lines = run(folder, bin_dir, ["tools/test.sh", "nativ"])
            self.assertEqual(code, 1)
            self.assertEqual(lines[-2:], ["  nativ: no such suite", "all suites: 0 passed, 1 failed"])


# A tree for tools/lint.sh: path, text. Only the C files of the source
# folders and the shell scripts (by name or by their first line) are held
# to the rules; ignored files are not.
LINT_TREE = {
    "src/good.c": "int f(void)\n{\n    return 0;\n}\n",
    "src/bad.c": "int  f(void) { return 0; }\n",
    "docs/example.c": "int  f(void) { return 0; }\n",
    "tools/good.sh": '#!/usr/bin/env bash\necho "$1"\n',
    "tools/bad.sh": "#!/usr/bin/env bash\necho $1\n",
    "tools/runner": "#!/bin/bash\ncd /tmp\necho $1\n",
    "tools/helper.py": "#!/usr/bin/python3\nprint( 1 )\n",
    "build/made.sh": "#!/bin/sh\necho $1\n",
    ".gitignore": "build/\n",
}


class LintSh(unittest.TestCase):
    def test_drift_and_findings_fail_by_file(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, ["lint.sh"], {})
            shutil.copy(os.path.join(ROOT, ".clang-format"), folder)
            for path, text in LINT_TREE.items():
                os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(folder, path), "w") as f:
                    f.write(text)
            subprocess.run(["git", "init", "-q"], cwd=folder, check=True)
            subprocess.run(["git", "add", "src", "tools/good.sh"], cwd=folder, check=True)
            code, lines = run(folder, bin_dir, ["tools/lint.sh"])
            self.assertEqual(code, 1, lines)
            self.assertEqual([line for line in lines if not line.startswith("    ")],
                             ["FAIL clang-format src/bad.c", "FAIL shellcheck tools/bad.sh",
                              "FAIL shellcheck tools/runner", "lint: 3 passed, 3 failed"])
            self.assertIn("    tools/runner:2:1: warning: Use 'cd ... || exit' or 'cd ... || return' in case cd fails."
                          " [SC2164]", lines)

    def test_a_long_subject_of_the_branchs_own_commits_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, ["lint.sh"], {})
            env = dict(GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.org", GIT_COMMITTER_NAME="a",
                       GIT_COMMITTER_EMAIL="a@example.org")

            def git(*arguments):
                done = subprocess.run(["git", *arguments], cwd=folder, env=dict(os.environ, **env),
                                      capture_output=True, text=True, check=True)
                return done.stdout.strip()

            git("init", "-q", "-b", "main")
            # main's own long subject is not the branch's to mend.
            git("commit", "-q", "--allow-empty", "-m", "m" * 80)
            git("checkout", "-q", "-b", "topic")
            git("commit", "-q", "--allow-empty", "-m", "ポ" * 72)
            git("commit", "-q", "--allow-empty", "-m", "x" * 73 + "\n\nthe body, as long as it needs")
            long_one = git("rev-parse", "--short", "HEAD")
            code, lines = run(folder, bin_dir, ["tools/lint.sh"], env)
            self.assertEqual(code, 1, lines)
            self.assertEqual(lines, [f"FAIL subject {long_one}",
                                     "    73 characters, more than 72 (the body says the rest): " + "x" * 73,
                                     "lint: 2 passed, 1 failed"])
            # Without a main branch (a fresh clone of the branch alone) there is
            # no range to look at.
            git("branch", "-q", "-m", "main", "trunk")
            code, lines = run(folder, bin_dir, ["tools/lint.sh"], env)
            self.assertEqual((code, lines[-1]), (0, "lint: 1 passed, 0 failed"), lines)


# The package manager's stand-ins: dpkg-query knows every package but those
# of MISSING, each as installed unless STATUSES ("NAME=STATUS;...") gives
# its status; apt-get prints much and fails for the command in FAIL; dpkg
# and apt-get write each command line to the file CALLS, when it is set.
PACKAGE_MANAGER = {
    "dpkg-query": 'for m in $MISSING; do [[ $m == "${!#}" ]] && exit 1; done\n'
                  'IFS=";" read -ra known <<<"${STATUSES:-}"\n'
                  'for k in "${known[@]}"; do [[ ${k%%=*} == "${!#}" ]] && { echo -n "${k#*=}"; exit 0; }; done\n'
                  'echo -n "install ok installed"',
    "dpkg": '[[ -z ${CALLS:-} ]] || echo "dpkg $*" >>"$CALLS"\n'
            '[[ $1 == --print-foreign-architectures ]] && echo i386; exit 0',
    "apt-get": '[[ -z ${CALLS:-} ]] || echo "apt-get $*" >>"$CALLS"\n'
               'for i in $(seq 900); do echo "(Reading database ... $i"; done; echo "apt-get $1 done"\n'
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
                bin_dir = scratch_tree(folder, ["setup.sh"], PACKAGE_MANAGER)
                code, lines = run(folder, bin_dir, ["tools/setup.sh"], {"MISSING": missing, "FAIL": fail})
                self.assertEqual(code, status, lines)
                n = lines[-1].split()[2] if status == 0 else lines[0].split()[3]
                if expected is None:
                    self.assertEqual(lines, [f"setup: all {n} packages are installed"])
                    continue
                self.assertEqual(lines, [t.format(n=n) for t in expected])
                with open(os.path.join(folder, "build", "setup.log")) as f:
                    self.assertEqual(f.read().count("(Reading database ... 1\n"), 2)

    def test_a_package_that_is_only_half_there_is_installed_again(self):
        # Only "ok installed" is there (a held package too); a package that
        # dpkg left unpacked or half installed is finished and reinstalled,
        # one that was removed is installed.
        statuses = {"cmake": "hold ok installed", "make": "unknown ok not-installed",
                    "python3": "install reinstreq half-installed", "zip": "install ok half-installed",
                    "unzip": "install ok unpacked", "patch": "deinstall ok config-files",
                    "shellcheck": "install ok half-configured"}
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = scratch_tree(folder, ["setup.sh"], PACKAGE_MANAGER)
            calls = os.path.join(folder, "calls")
            code, lines = run(folder, bin_dir, ["tools/setup.sh"],
                              {"MISSING": "", "FAIL": "", "CALLS": calls,
                               "STATUSES": ";".join(f"{p}={s}" for p, s in statuses.items())})
            self.assertEqual(code, 0, lines)
            n = lines[-1].split()[2]
            self.assertEqual(lines, [
                f"setup: 6 of {n} packages to install: make python3 zip unzip patch shellcheck (log: build/setup.log)",
                "setup: finishing what dpkg left half done: python3 zip unzip shellcheck",
                "setup: updating the package lists", "setup: installing 6 packages",
                f"setup: all {n} packages are installed"])
            with open(calls) as f:
                self.assertEqual(f.read().splitlines(), [
                    "dpkg --print-foreign-architectures", "dpkg --configure -a", "apt-get update",
                    "apt-get install -y --no-install-recommends --reinstall make python3 zip unzip patch shellcheck"])


if __name__ == "__main__":
    unittest.main()
