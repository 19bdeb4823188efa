#!/usr/bin/python3
"""The release's kit tools on small inputs of their own: the .def maker
(tools/kit/make-import-def.py) must refuse names that the engine's exports
and its headers do not share, and the judges of a kit's vemu-host check
(check_passes of tools/kit/check-passes.sh, judge of tools/kit/run-readme.py)
must pass only a check that exits 0 with every row a ✓.

    kit_tools_test.py
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
KIT = os.path.join(ROOT, "tools", "kit")
# The readme runner's file name has a hyphen, so it is loaded by its path,
# leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
runner = importlib.util.spec_from_file_location("run_readme", os.path.join(KIT, "run-readme.py"))
run_readme = importlib.util.module_from_spec(runner)
runner.loader.exec_module(run_readme)

ENGINE = [f"vemu_f{i}@{4 * i}" for i in range(1, 10)]
ENGINE_DEF = "EXPORTS\n" + "".join(f"    {name}\n" for name in ENGINE)
CONTROL_H = ("DVEMU_CONTROL_API int DVEMU_CONTROL_CALL dvemu_open(void);\n"
             "DVEMU_CONTROL_API const char *DVEMU_CONTROL_CALL dvemu_name(int n);\n")
EXPORTS = [name.split("@")[0] for name in ENGINE] + ["dvemu_open", "dvemu_name"]

# Each: a name, the DLL's exports, the problems on stderr (none: written).
DEF_CASES = [
    ("the exports and the headers agree", EXPORTS, []),
    ("an engine export that no header declares", EXPORTS + ["vemu_extra"],
     ["make-import-def: dvemu.dll exports vemu_extra, which no header declares"]),
    ("a control export that no header declares", EXPORTS + ["dvemu_secret"],
     ["make-import-def: dvemu.dll exports dvemu_secret, which no header declares"]),
    ("an export of another name", EXPORTS + ["helper_init"],
     ["make-import-def: dvemu.dll exports helper_init, which no header declares"]),
    ("a declared function that the DLL lacks", [e for e in EXPORTS if e != "dvemu_name"],
     ["make-import-def: dvemu_name is declared but dvemu.dll does not export it"]),
    ("an engine function that the DLL lacks", EXPORTS[1:],
     ["make-import-def: vemu_f1 is declared but dvemu.dll does not export it"]),
]


class MakeImportDef(unittest.TestCase):
    def test_the_def_holds_exactly_what_both_name(self):
        for name, exports, problems in DEF_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                paths = {}
                for file, text in [("exports.txt", "\n".join(exports) + "\n"), ("engine.def", ENGINE_DEF),
                                   ("control.h", CONTROL_H)]:
                    paths[file] = os.path.join(folder, file)
                    with open(paths[file], "w") as f:
                        f.write(text)
                output = os.path.join(folder, "dvemu.def")
                done = subprocess.run([os.path.join(KIT, "make-import-def.py"), paths["exports.txt"],
                                       paths["engine.def"], paths["control.h"], output],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.stderr.splitlines(), problems)
                self.assertEqual(done.returncode, 1 if problems else 0)
                self.assertEqual(os.path.exists(output), not problems)
                if not problems:
                    with open(output) as f:
                        names = [line.strip() for line in f if line.startswith("    ")]
                    self.assertEqual(names, ENGINE + ["dvemu_name", "dvemu_open"])


OK_ROWS = ["✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction", "✓ loads: through the stand-in engine"]
# Each: a name, the lines a check prints, its exit status, whether it passes.
CHECK_CASES = [
    ("every row a ✓", OK_ROWS, 0, True),
    ("with CRLF, as under Wine", [row + "\r" for row in OK_ROWS], 0, True),
    ("a row not checked, exit 0", OK_ROWS + ["- unloads: not checked: the plugin did not load"], 0, False),
    ("a warning, exit 0", OK_ROWS + ["! unloads: its library stays mapped", "1 warning"], 0, False),
    ("a ✗ row", OK_ROWS + ["✗ version: PluginVersion returned 0, below 1: return 1 or more"], 1, False),
    ("every row a ✓, yet exit 1", OK_ROWS, 1, False),
    ("nothing printed, exit 0", [], 0, False),
]


class CheckJudges(unittest.TestCase):
    def test_check_passes(self):
        for name, lines, status, passes in CHECK_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                check = os.path.join(folder, "vemu-host")
                with open(check, "w", encoding="utf-8") as f:
                    f.write("#!/bin/bash\n" + "".join(f"printf '%s\\n' '{line}'\n" for line in lines)
                            + f"exit {status}\n")
                os.chmod(check, 0o755)
                script = f'set -euo pipefail\nsource "{KIT}/check-passes.sh"\ncheck_passes "$@"'
                done = subprocess.run(["bash", "-c", script, "bash", check, "check", "plugin.dll"],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode == 0, passes, done.stdout.decode())

    def test_the_readme_runner_judges_a_check_alike(self):
        for name, lines, status, passes in CHECK_CASES:
            with self.subTest(name):
                output = [line.rstrip("\r") for line in lines] or [""]
                problem = run_readme.judge("bin/vemu-host check template/build/plugin.so", status, output, [])
                self.assertEqual(problem is None, passes, problem)


# A half of a readme: a Windows section with a POSIX and a cmd.exe block,
# then a Linux one.
HALF = """Building (Windows kit)

    $ cd template
    $ cmake --build build-gcc
    $ cd ..

cmd.exe (Command Prompt):

    > set PATH=C:\\msys64\\mingw32\\bin;%PATH%
    > cd template
    > cmake -S . -B build -G "MinGW Makefiles"
    > cd ..
    > bin\\vemu-host.exe call template\\build-gcc\\plugin.dll 足す 2 40
    integer 42
    > clang -c plugin.c

Building (Linux kit)

    $ bin/vemu-host check template/build/plugin.so
"""


class ReadmeExamples(unittest.TestCase):
    def test_each_block_keeps_its_kind_and_kit(self):
        self.assertEqual(run_readme.examples(HALF, "windows"), [
            ("posix", "cd template", []), ("posix", "cmake --build build-gcc", []), ("posix", "cd ..", []),
            ("cmd", "set PATH=C:\\msys64\\mingw32\\bin;%PATH%", []), ("cmd", "cd template", []),
            ("cmd", 'cmake -S . -B build -G "MinGW Makefiles"', []), ("cmd", "cd ..", []),
            ("cmd", "bin\\vemu-host.exe call template\\build-gcc\\plugin.dll 足す 2 40", ["integer 42"]),
            ("cmd", "clang -c plugin.c", [])])
        self.assertEqual(run_readme.examples(HALF, "linux"),
                         [("posix", "bin/vemu-host check template/build/plugin.so", [])])

    def test_only_vemu_hosts_cmd_commands_run_under_wine(self):
        for command, runs in [("bin\\vemu-host.exe check template\\build-gcc\\plugin.dll", True),
                              ("..\\bin\\vemu-host.exe list build\\plugin.dll", True),
                              ("bin\\vemu-host.exe --version", True), ("cd template", True),
                              ('cmake -S . -B build -G "MinGW Makefiles"', False),
                              ("set PATH=C:\\msys64\\mingw32\\bin;%PATH%", False),
                              ("lld-link /dll plugin.obj", False), ("bin/vemu-host.exe check x.dll", False)]:
            with self.subTest(command):
                reason = run_readme.why_not_run(command)
                self.assertEqual(reason is None, runs, reason)
                if not runs:
                    self.assertIn("not installed under Wine" if command[:2] in ("cm", "se", "ll") else "vemu-host",
                                  reason)


if __name__ == "__main__":
    unittest.main()
