#!/usr/bin/python3
"""tools/docs-test.py judged on small pages of its own: a page that no
longer shows what its examples do must fail, wherever on the page the
example stands, and an example that hangs must be ended with everything it
started.

    docs_checker_test.py
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The checker's file name has a hyphen, so it is loaded by its path.
checker = importlib.util.spec_from_file_location("docs_test", os.path.join(ROOT, "tools", "docs-test.py"))
docs = importlib.util.module_from_spec(checker)
checker.loader.exec_module(docs)

FENCE = "```"


def verdicts(page):
    """Whether each example of the page, in its order, matches."""
    with tempfile.NamedTemporaryFile("w", suffix=".md", encoding="utf-8", delete=False) as f:
        f.write(page)
    try:
        found = []
        for example in docs.read_examples(f.name):
            if getattr(example, "problem", None) is not None:
                found.append((example.command, False))
                continue
            status, lines = docs.run(example, dict(os.environ))
            found.append((example.command, docs.matches(example, status, lines)))
        return found
    finally:
        os.unlink(f.name)


# Each: a page, and the verdict for each of its examples.
PAGES = [
    ("a bare $ line", "Run it:\n\n$ echo new\nold\n", [("echo new", False)]),
    ("an indented code block", "Run it:\n\n    $ echo new\n    old\n", [("echo new", False)]),
    ("a quoted block", "> " + FENCE + "\n> $ echo new\n> old\n> " + FENCE + "\n", [("echo new", False)]),
    ("a line of the wildcard alone", FENCE + "\n$ echo new\n…\n" + FENCE + "\n", [("echo new", False)]),
    ("the wildcard within a line", FENCE + "\n$ echo new text\nnew …\n" + FENCE + "\n", [("echo new text", True)]),
    ("a ``` line inside a ~~~ block",
     "~~~\n" + FENCE + "\n$ echo new\nold\n" + FENCE + "\n~~~\n" + FENCE + "\n$ echo after\nafter\n" + FENCE + "\n",
     [("echo new", False), ("echo after", True)]),
    ("a longer fence holding a shorter one",
     "````\n" + FENCE + "\n$ echo new\nold\n" + FENCE + "\n````\n", [("echo new", False)]),
    ("exit statuses",
     FENCE + "\n$ echo out; exit 3\nout\n$ exit 3\n[exit 2]\n$ echo out; exit 3\nout\n[exit 3]\n$ echo out\nout\n[exit 1]\n"
     + FENCE + "\n",
     [("echo out; exit 3", False), ("exit 3", False), ("echo out; exit 3", True), ("echo out", False)]),
    ("a line more or fewer than the page shows",
     FENCE + "\n$ printf 'a\\nb\\n'\na\n$ printf 'a\\n\\nb\\n'\na\n\n$ echo a\na\nb\n$ printf 'a\\n\\n'\na\n" + FENCE + "\n",
     [("printf 'a\\nb\\n'", False), ("printf 'a\\n\\nb\\n'", False), ("echo a", False), ("printf 'a\\n\\n'", True)]),    # A block indented under a list item runs as one at the margin does.
    ("blocks indented under a list item",
     "1. Run it:\n\n   " + FENCE + "sh\n   $ echo new\n   old\n   " + FENCE + "\n- And this:\n\n  " + FENCE
     + "\n  $ echo same\n  same\n  " + FENCE + "\n",
     [("echo new", False), ("echo same", True)]),
]


class DocsChecker(unittest.TestCase):
    def test_a_stale_page_fails(self):
        for name, page, expected in PAGES:
            with self.subTest(page=name):
                self.assertEqual(verdicts(page), expected)

    def test_a_command_that_hangs_is_ended_with_what_it_started(self):
        with tempfile.TemporaryDirectory() as folder:
            pid_file = os.path.join(folder, "pid")
            example = docs.Example("page.md", 1, f"sh -c 'echo $$ > {pid_file}; exec sleep 60' | cat")
            timeout, docs.TIMEOUT = docs.TIMEOUT, 1
            try:
                status, _ = docs.run(example, dict(os.environ))
            finally:
                docs.TIMEOUT = timeout
            self.assertIsNone(status)
            with open(pid_file) as f:
                pid = int(f.read())
            for _ in range(50):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, 9)
                self.fail("the command's child outlived the time limit")


if __name__ == "__main__":
    unittest.main()
