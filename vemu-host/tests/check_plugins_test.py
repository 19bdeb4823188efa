#!/usr/bin/env python3
"""check with several plugins and --junit, end to end.

check_plugins_test.py SUFFIX PLUGIN [EMULATOR...] -- TOOL, in the folder of
the tool: our own plugin beside a broken fixture prints a block each and the
summary; the JUnit file holds a suite per plugin whose one failure is the
broken row, and a case per line that the blocks print; the JSON of several
plugins is an array of one object per plugin; a warning passes with its line
in <system-out> unless --strict; a plugin after a check and a check's name
that is also a file are usage errors.
"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

suffix, plugin = sys.argv[1], sys.argv[2]
split = sys.argv.index("--")
emulator, tool = sys.argv[3:split], sys.argv[split + 1]
fixtures = "check-fixtures"
broken = f"{fixtures}/broken-unchecked-tag{suffix}"
warning = f"{fixtures}/broken-keeps-variable{suffix}"
problems = []


def run(*args, cwd=None):
    done = subprocess.run(emulator + [tool, *args], capture_output=True, timeout=100, cwd=cwd)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def expect(condition, what, *shown):
    if not condition:
        problems.append(what + "".join("\n" + str(s) for s in shown))


def junit(name, *args):
    path = f"{fixtures}/{name}.xml"
    if os.path.exists(path):
        os.remove(path)
    status, out, err = run("check", "--junit", path, *args)
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        problems.append(f"{name}: no well-formed JUnit file: {error}\n{out}{err}")
        root = None
    return status, out, err, root


def totals(element):
    return {key: int(element.get(key)) for key in ("tests", "failures", "skipped")}


# Two plugins: a block each under its heading, the summary, exit 1.
status, out, err, root = junit("two-plugins", plugin, broken)
expect(status == 1 and err == "", f"two plugins: exit {status}, expected 1", err)
blocks = out.split("\n\n")
expect(len(blocks) == 3 and blocks[2] == "2 plugins: 1 passed, 1 failed\n", "two plugins: no summary", out)
lines = [block.split("\n") for block in blocks[:2]]
expect([block[0] for block in lines] == [f"== {plugin}", f"== {broken}"], "two plugins: headings", out)
marks = [[line[0] for line in block[1:] if line] for block in lines]
expect(marks and "✗" not in marks[0] and marks[1].count("✗") == 1, "two plugins: the ✗ rows", out)
expect("\n✗ registration: function 'nothing' was added under tag 7 without vemu_check_tag(7, 0) just before it: " in out,
       "two plugins: the broken row", out)
if root is not None:
    suites = root.findall("testsuite")
    expect([suite.get("name") for suite in suites] == [plugin, broken], "junit: the suites",
           ET.tostring(root, "unicode"))
    expect(totals(root) == {"tests": sum(map(len, marks)), "failures": 1, "skipped": marks[1].count("-")},
           "junit: the totals", ET.tostring(root, "unicode"))
    for suite, block in zip(suites, marks):
        cases = suite.findall("testcase")
        expect(len(cases) == len(block) and totals(suite)["tests"] == len(cases), "junit: a case per line")
        expect(totals(suite)["skipped"] == block.count("-") == len([c for c in cases if c.find("skipped") is not None]),
               "junit: a skipped case per check not made", ET.tostring(suite, "unicode"))
    failures = [(suite.get("name"), case.get("name"), case.find("failure"))
                for suite in suites for case in suite.findall("testcase") if case.find("failure") is not None]
    expect(len(failures) == 1 and failures[0][:2] == (broken, "registration")
           and failures[0][2].get("message").startswith("function 'nothing' was added under tag 7")
           and "check each function's tag right before adding it" in failures[0][2].text,
           "junit: the one failure is the broken row, with its remedy", ET.tostring(root, "unicode"))

# Several plugins as JSON: an object per plugin, with its checks.
status, out, err = run("check", "--json", plugin, broken, "registration")
try:
    plugins = json.loads(out)
    expect(status == 1 and [(p["plugin"], p["verdict"], [c["name"] for c in p["checks"]]) for p in plugins]
           == [(plugin, "passed", ["registration"]), (broken, "failed", ["registration"])], "json: the plugins", out)
except (ValueError, KeyError, TypeError) as error:
    problems.append(f"json: {error}\n{out}{err}")

# A warning passes, with its line beside the case; under --strict it fails.
for strict in (False, True):
    name = "warning-strict" if strict else "warning"
    status, out, err, root = junit(name, *(["--strict"] if strict else []), warning, "version")
    expect(status == int(strict), f"{name}: exit {status}", out, err)
    if root is None:
        continue
    case = root.find("testsuite/testcase[@name='version']")
    expect(case is not None and case.findtext("system-out", "").startswith("! version: ")
           and (case.find("failure") is not None) == strict and totals(root)["failures"] == int(strict),
           f"{name}: the warning's case", ET.tostring(root, "unicode"))

# What the operands cannot say.
status, out, err = run("check", plugin, "loads", plugin)
expect((status, out, err) == (2, "", f"vemu-host: plugin '{plugin}' after the check 'loads': "
                                     "put the plugins before the checks\n"), "a plugin after a check", err)
folder = f"{fixtures}/check-name-as-file"
os.makedirs(folder, exist_ok=True)
open(f"{folder}/loads", "w").close()
status, out, err = run("check", plugin if os.path.isabs(plugin) else f"../../{plugin}", "loads", cwd=folder)
expect((status, out, err) == (2, "", "vemu-host: 'loads' is both a check and a file: write ./loads for the plugin\n"),
       "a check's name that is a file", status, err)

for problem in problems:
    print(problem, file=sys.stderr)
print(f"check_plugins_test: {len(problems)} problems")
sys.exit(1 if problems else 0)
