#!/usr/bin/python3
"""Counts a ctest run from the JUnit file it wrote (ctest --output-junit).

Prints "PASSED FAILED", then a line "NAME (Failed)" or "NAME (Not Run)" for
each test that failed, as ctest's own summary names them. A test skipped by
its SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION passes, as in ctest's count;
one that did not run for another reason (its program is missing, a fixture
failed) fails; a disabled test is not counted.

    ctest-counts.py JUNIT
Exit status: 0 counted; 1 the file is missing or is no JUnit file.
"""
import sys
import xml.etree.ElementTree as ElementTree


def counts(path):
    """(passed, failed, the failed tests' names) of the JUnit file PATH."""
    root = ElementTree.parse(path).getroot()
    if root.tag not in ("testsuite", "testsuites"):
        raise ValueError(f"its root is <{root.tag}>, not <testsuite>")
    passed, failed = 0, []
    for case in root.iter("testcase"):
        name, status = case.get("name", "?"), case.get("status", "run")
        skipped = case.find("skipped")
        if status == "disabled":
            continue
        if status == "fail" or case.find("failure") is not None or case.find("error") is not None:
            failed.append(f"{name} (Failed)")
        elif status == "notrun" and not (skipped is not None and skipped.get("message", "").startswith("SKIP_")):
            failed.append(f"{name} (Not Run)")
        else:
            passed += 1
    return passed, len(failed), failed


def main():
    if len(sys.argv) != 2:
        print("usage: ctest-counts.py JUNIT", file=sys.stderr)
        return 1
    try:
        passed, failed, names = counts(sys.argv[1])
    except (OSError, ElementTree.ParseError, ValueError) as e:
        print(f"ctest-counts: {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    print(passed, failed)
    for name in names:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
