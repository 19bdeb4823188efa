#!/usr/bin/python3
"""Runs the examples of the documents and compares them with the pages.

An example is a line "$ COMMAND" inside a fenced block of README.md,
docs/usage.md, engine/README.md or the contributors' pages of docs/, followed by the lines that COMMAND prints (stdout and stderr
together, as a terminal shows them), up to the next "$ " line or the end of
the block. Blank lines at the end of an example are not compared. A last
line "[exit N]" is the exit status that COMMAND must end with; without one it
must exit 0. In an expected line, "…" matches any text within that line (an
address, an absolute path); a line of "…" alone would match any line, and
fails. A "$ " line outside a fenced block (bare, indented or quoted) is not
run, and fails too: it is an example that nothing would check.

Each COMMAND runs on its own, in bash, from the repository's root, in a tree
that tools/demo.sh has built; WINEDEBUG is unset, so that Wine stays as
quiet as tools/wine-run makes it. For the Windows examples, run
"tools/wine-run --start build/windows" first (and --stop after) for speed.

  tools/docs-test.py [--show] [PAGE...]      (PAGE: a path from the root)

--show prints, for each example that does not match, the page's lines
beside what the command printed (a diff: "-" the page, "+" the command),
then the command's output in the page's own form, ready to paste.
Without PAGE, the pages' tables of ✗ lines are held against the catalog
that both builds print, as one more test (tools/docs-tables.py).
The last line counts the examples: "docs: N passed, M failed".
Exit status: 0 every example matched; 1 one did not; 2 bad usage or no
built tree.
"""

import difflib
import importlib.util
import os
import re
import signal
import subprocess
import sys
import tempfile

PAGES = ["README.md", "docs/usage.md", "engine/README.md", "docs/building.md", "docs/releasing.md",
         "docs/binary-contract.md", "docs/hostile-input.md", "docs/stand-in-engine.md", "docs/performance.md",
         "docs/examples.md"]
WILDCARD = "…"
EXIT_LINE = re.compile(r"^\[exit (\d+)\]$")
# A fence: its indentation, its run of ` or ~, and what follows.
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
# A "$ " line as a page shows it outside a fence: bare, indented or quoted.
STRAY = re.compile(r"^[\s>]*\$ ")
TIMEOUT = 300


class Example:
    def __init__(self, page, line, command, problem=None):
        self.page, self.line, self.command = page, line, command
        self.output = []
        self.status = 0
        self.problem = problem  # why the example cannot be checked as it stands

    def where(self):
        return f"{self.page}:{self.line}"


def read_examples(page):
    examples = []
    current = None
    opening = None  # the fence of the block the line is in
    indent = ""
    with open(page, encoding="utf-8") as f:
        for number, text in enumerate(f.read().split("\n"), 1):
            fence = FENCE.match(text)
            # Only a fence of the opening one's character, at least as long
            # and with nothing after it, closes a block: a ``` line inside a
            # ~~~ block is its text.
            if fence and (opening is None or (fence.group(2)[0] == opening[0] and
                                              len(fence.group(2)) >= len(opening) and
                                              not fence.group(3).strip())):
                opening = fence.group(2) if opening is None else None
                # A block inside a list item is indented as its fence is.
                indent = fence.group(1)
                current = None
                continue
            if opening is None:
                if STRAY.match(text):
                    examples.append(Example(page, number, STRAY.sub("", text),
                                            "not in a fenced block, so not run"))
                continue
            if text.startswith(indent):
                text = text[len(indent):]
            if text.startswith("$ "):
                current = Example(page, number, text[2:])
                examples.append(current)
            elif current is not None:
                current.output.append(text)
    for e in examples:
        while e.output and not e.output[-1].strip():
            e.output.pop()
        if e.output:
            m = EXIT_LINE.match(e.output[-1])
            if m:
                e.status = int(m.group(1))
                e.output.pop()
        if e.problem is None and any(WILDCARD in t and not t.replace(WILDCARD, "").strip() for t in e.output):
            e.problem = f"a line of {WILDCARD} alone matches any line"
    return examples


def line_matches(expected, actual):
    if WILDCARD not in expected:
        return expected == actual
    pattern = ".*".join(re.escape(part) for part in expected.split(WILDCARD))
    return re.fullmatch(pattern, actual) is not None


def run(example, env):
    with tempfile.TemporaryFile() as out:
        # A file, not a pipe: Wine's background services may keep a pipe
        # open after the program has ended.
        # A session of its own, so that a command that hangs is ended with
        # everything it started, not only its shell.
        command = subprocess.Popen(["bash", "-c", example.command], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        try:
            status = command.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            status = None
        try:
            os.killpg(command.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        command.wait()
        out.seek(0)
        text = out.read().decode("utf-8", errors="backslashreplace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    while lines and not lines[-1].strip():
        lines.pop()
    return status, lines


def matches(example, status, lines):
    return (status == example.status and len(lines) == len(example.output)
            and all(line_matches(e, a) for e, a in zip(example.output, lines)))


def page_form(lines, status):
    shown = list(lines)
    if status is None:
        shown.append(f"[timed out after {TIMEOUT} s]")
    elif status != 0:
        shown.append(f"[exit {status}]")
    return shown


def show(example, status, lines):
    expected = page_form(example.output, example.status)
    actual = page_form(lines, status)
    # A wildcard line that matches its counterpart takes its text, so that
    # the diff marks only the lines that differ.
    aligned = [a if i < len(actual) and line_matches(e, a) else e
               for i, (e, a) in enumerate(zip(expected, actual + [None] * len(expected)))]
    aligned += expected[len(aligned):]
    for t in difflib.unified_diff(aligned, actual, "page", "actual", n=len(expected) + len(actual),
                                  lineterm=""):
        if not t.startswith(("---", "+++", "@@")):
            print(f"  {t}")
    print("  actual, as the page would show it:")
    print(f"  $ {example.command}")
    for t in actual:
        print(f"  {t}")


def check_tables():
    """The pages' tables of ✗ lines against the catalog of both builds (one
    test, tools/docs-tables.py): whether they agree."""
    # The checker's file name has a hyphen, so it is loaded by its path.
    checker = importlib.util.spec_from_file_location("docs_tables", "tools/docs-tables.py")
    tables = importlib.util.module_from_spec(checker)
    checker.loader.exec_module(tables)
    try:
        found = tables.problems(".", tables.read_catalog(".", tables.default_sources(".")))
    except (OSError, ValueError) as e:
        found = [str(e)]
    print(f"{'FAIL' if found else 'ok  '} tables  tools/docs-tables.py")
    for problem in found:
        print("  " + problem.replace("\n", "\n  "))
    return not found


def main(arguments):
    showing = False
    pages = []
    for a in arguments:
        if a == "--show":
            showing = True
        elif a.startswith("-"):
            print(f"docs-test: unknown option '{a}'\nusage: tools/docs-test.py [--show] [PAGE...]",
                  file=sys.stderr)
            return 2
        else:
            pages.append(a)
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    for needed in ["build/native/bin/vemu-host", "build/windows/bin/vemu-host.exe"]:
        if not os.path.exists(needed):
            print(f"docs-test: no {needed}: run tools/demo.sh first", file=sys.stderr)
            return 2
    env = dict(os.environ)
    env.pop("WINEDEBUG", None)
    passed = failed = 0
    for page in pages or PAGES:
        for example in read_examples(page):
            if example.problem is not None:
                failed += 1
                print(f"FAIL {example.where()}  $ {example.command}\n  {example.problem}")
                continue
            status, lines = run(example, env)
            if matches(example, status, lines):
                passed += 1
                print(f"ok   {example.where()}  $ {example.command}")
                continue
            failed += 1
            print(f"FAIL {example.where()}  $ {example.command}")
            if showing:
                show(example, status, lines)
    if not pages:
        if check_tables():
            passed += 1
        else:
            failed += 1
    print(f"docs: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
