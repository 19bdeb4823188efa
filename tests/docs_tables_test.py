#!/usr/bin/python3
"""tools/docs-tables.py judged on a small tree of its own: pages that agree
with a catalog pass, and each way of drifting from it is named.

    docs_tables_test.py
"""
import importlib.util
import json
import os
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The checker's file name has a hyphen, so it is loaded by its path.
checker = importlib.util.spec_from_file_location("docs_tables", os.path.join(ROOT, "tools", "docs-tables.py"))
tables = importlib.util.module_from_spec(checker)
checker.loader.exec_module(tables)

CATALOG = [
    {"row": "file", "verdict": "failed", "line": "it is ‹KIND›", "remedy": "build it as a 32-bit x86 DLL",
     "platforms": ["windows"]},
    {"row": "version", "verdict": "failed", "line": "PluginVersion returned ‹N›, below 1",
     "remedy": "return the plugin's version, 1 or more", "platforms": ["native", "windows"]},
    {"row": "‹CHECK›", "verdict": "failed", "line": "‹CALL› did not return within ‹S› s",
     "remedy": "let every export and script function return: no endless loop (`--timeout SECONDS` sets the limit)", "platforms": ["native"]},
    {"row": "version", "verdict": "warning", "line": "PluginVersion returned ‹N›, above 99",
     "remedy": "return a version below 100", "platforms": ["native", "windows"]},
]
ROWS = {
    "English": ["| `✗ file: it is ‹KIND›: build it as a 32-bit x86 DLL` | Windows |",
                "| `✗ version: PluginVersion returned ‹N›, below 1: return the plugin's version, 1 or more` | both |",
                "| `` ✗ ‹CHECK›: ‹CALL› did not return within ‹S› s: let every export and script function return: no endless loop "
                "(`--timeout SECONDS` sets the limit) `` | native |",
                "| `! version: PluginVersion returned ‹N›, above 99: return a version below 100` | both |"],
}
# The same lines, with the Japanese words for the platforms (Windows is one).
ROWS["Japanese"] = [r.replace("| both |", "| 両方 |").replace("| native |", "| ネイティブ |") for r in ROWS["English"]]
USAGE = ("# 使い方\n\n| 表示される行 | 環境 |\n|---|---|\n" + "\n".join(ROWS["Japanese"]) +
         "\n\n# Usage\n\n```\n$ vemu-host check x.dll\n✗ version: PluginVersion returned 0, below 1: return the "
         "plugin's version, 1 or more\n[exit 1]\n```\n\n| Line as printed | Where |\n|---|---|\n"
         + "\n".join(ROWS["English"]) + "\n\nAfter.\n")
KIT = """■ check の各行

  file              32 ビット x86 の DLL か
  version           1 以上を返すか
                    （続き）

The rows of check

  file              a 32-bit x86 DLL
  version           each returns 1 or more
"""
CASES = """broken(version-zero DEFINE VERSION_ZERO EXIT 1 LINE "✗ version: PluginVersion returned 0, below 1: return the plugin's version, 1 or more\n")
foreach(limit 1 2)
    broken(loops-${limit} DEFINE LOOPS EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) did not return within ${limit} s: let every export return: no")
endforeach()
vemu_host_case(list ARGS check --list x.dll STDOUT "✗ not a line of check's")
broken(version-high DEFINE VERSION_HIGH EXIT 0 LINE "! version: PluginVersion returned 100, above 99: return a version below 100\n")
"""
# The entry that no case or example above prints, listed as such.
NOT_PRINTED = "# Why.\n\n✗ file: it is ‹KIND›: build it as a 32-bit x86 DLL\n"
PAGES = {"docs/usage.md": USAGE, "kit/readme.txt": KIT,
         "vemu-host/tests/cases.cmake": CASES, "vemu-host/tests/not-printed.txt": NOT_PRINTED}
# The other pages of examples, with none.
PAGES.update({page: "# Page\n" for page in tables.EXAMPLE_PAGES if page not in PAGES})


def problems(changes=(), catalog=CATALOG):
    """The checker's problems with the tree after each (page, old, new), in
    old's last place on the page (the English half's, where both hold it)."""
    pages = dict(PAGES)
    for page, old, new in changes:
        assert old in pages[page], (page, old)
        pages[page] = new.join(pages[page].rsplit(old, 1))
    with tempfile.TemporaryDirectory() as root:
        for page, text in pages.items():
            os.makedirs(os.path.dirname(os.path.join(root, page)), exist_ok=True)
            with open(os.path.join(root, page), "w", encoding="utf-8") as f:
                f.write(text)
        return tables.problems(root, tables.Catalog(catalog))


EN, JA = ROWS["English"], ROWS["Japanese"]
RE_TAB = "docs/usage.md"
# Each: what is changed, and the problems it must give (each a part of one).
DRIFTS = [
    ("a row missing", [(RE_TAB, EN[1] + "\n", "")],
     ["docs/usage.md:21: the English table: the catalog's entry is missing before"]),
    ("a row extra", [(RE_TAB, EN[0], EN[0] + "\n| `✗ file: it is new: build it` | Windows |")],
     ["docs/usage.md:21: the English table: no catalog entry reads so:\n  ✗ file: it is new: build it"]),
    ("a word changed", [(RE_TAB, EN[0], EN[0].replace("32-bit", "64-bit"))],
     ["docs/usage.md:20: the English table: the catalog's entry reads otherwise:\n"
      "  page:    ✗ file: it is ‹KIND›: build it as a 64-bit x86 DLL\n  catalog: ✗ file: it is ‹KIND›: build it as a 32-bit x86 DLL"]),
    ("a wrong platform", [(RE_TAB, EN[1], EN[1].replace("| both |", "| Windows |"))],
     ["docs/usage.md:21: the English table: the catalog prints it on both, not Windows"]),
    ("the Japanese half's word for a platform", [(RE_TAB, JA[1], JA[1].replace("| 両方 |", "| both |"))],
     ["docs/usage.md:6: the Japanese table: the catalog prints it on 両方, not both"]),
    ("the halves disagreeing", [(RE_TAB, JA[1] + "\n", "")],
     ["docs/usage.md:6: the Japanese table: the catalog's entry is missing"]),
    ("rows in another order", [(RE_TAB, EN[0] + "\n" + EN[1], EN[1] + "\n" + EN[0])],
     ["English table:", "in another place than in the catalog"]),
    ("a row that is no code span", [(RE_TAB, EN[0], EN[0].replace("`", ""))], ["no ✗ or ! line in a code span"]),
    ("no English table", [(RE_TAB, "| Line as printed | Where |", "| Line | Where |")], ["no English table"]),
    ("a kit row missing", [("kit/readme.txt", "  version           each returns 1 or more\n", "")],
     ["the rows under 'The rows of check' show 'version' 0 times"]),
    ("a kit row extra", [("kit/readme.txt", "  version           1 以上を返すか\n",
                          "  version           1 以上を返すか\n  stack             スタック\n")],
     ["kit/readme.txt:5: the catalog has no check 'stack'"]),
    ("a case's line that no entry fits", [("vemu-host/tests/cases.cmake", "version, 1 or more", "version, one or more")],
     ["cases.cmake:1 (version-zero) prints a line that no catalog entry fits:\n  ✗ version: PluginVersion "
      "returned 0, below 1: return the plugin's version, one or more"]),
    ("a case's line on a platform that its entry lacks",
     [("vemu-host/tests/cases.cmake", "DEFINE LOOPS EXIT 1", "DEFINE LOOPS ONLY windows EXIT 1")],
     ["cases.cmake:4 (loops-1) prints a line that no catalog entry printed on windows fits"]),
    # A warning is held as a ✗ is, by its own mark.
    ("a warning shown as a ✗", [(RE_TAB, "| `! version:", "| `✗ version:")],
     ["docs/usage.md:23: the English table: the catalog's entry reads otherwise:\n"
      "  page:    ✗ version: PluginVersion returned ‹N›, above 99"]),
    ("a case's warning that no entry fits", [("vemu-host/tests/cases.cmake", "above 99: return", "above 98: return")],
     ["cases.cmake:7 (version-high) prints a line that no catalog entry fits:\n  ! version: PluginVersion returned "
      "100, above 98"]),
    ("a case's warning printed as a ✗", [("vemu-host/tests/cases.cmake", "LINE \"! version", "LINE \"✗ version")],
     ["cases.cmake:7 (version-high) prints a line that no catalog entry fits"]),
    # Every entry is printed, or listed as not printed; the list kept fresh.
    ("an entry that nothing prints", [("vemu-host/tests/cases.cmake", "broken(version-high", "vemu_host_case(version-high")],
     ["vemu-host/tests/cases.cmake: no case prints the catalog's entry: add a case that does, or list it in "
      "vemu-host/tests/not-printed.txt with why none can:\n  ! version: PluginVersion returned ‹N›, above 99"]),
    ("a listed entry that a case prints now",
     [("vemu-host/tests/cases.cmake", "vemu_host_case(list",
       'broken(exe DEFINE EXE ONLY windows EXIT 1 LINE "✗ file: it is an EXE: build it as a 32-bit x86 DLL\\n")\n'
       "vemu_host_case(list")],
     ["vemu-host/tests/not-printed.txt:3: vemu-host/tests/cases.cmake:6 (exe) prints it now: take it off the list:\n"
      "  ✗ file: it is ‹KIND›: build it as a 32-bit x86 DLL"]),
    ("a listed entry that the catalog has lost",
     [("vemu-host/tests/not-printed.txt", "it is ‹KIND›", "it was ‹KIND›")],
     ["vemu-host/tests/not-printed.txt:3: the catalog has no such entry: take it off the list:\n"
      "  ✗ file: it was ‹KIND›", "no case prints the catalog's entry: add a case that does, or list it in "
      "vemu-host/tests/not-printed.txt with why none can:\n  ✗ file: it is ‹KIND›"]),
    ("an entry listed twice", [("vemu-host/tests/not-printed.txt", "DLL\n", "DLL\n# Again.\n✗ file: it is ‹KIND›: "
                                "build it as a 32-bit x86 DLL\n")],
     ["vemu-host/tests/not-printed.txt:5: listed twice"]),
    ("an example's line that no entry fits", [(RE_TAB, "returned 0, below 1", "returned 0, under 1")],
     ["docs/usage.md:14 prints a line that no catalog entry fits"]),
]


class DocsTables(unittest.TestCase):
    def test_pages_that_agree_pass(self):
        self.assertEqual(problems(), [])

    def test_each_drift_is_named(self):
        for name, changes, expected in DRIFTS:
            with self.subTest(name):
                found = "\n".join(problems(changes))
                for part in expected:
                    self.assertIn(part, found)

    def test_an_entry_that_the_catalog_gains_is_missing_from_every_full_table(self):
        gained = CATALOG + [{"row": "version", "verdict": "failed", "line": "new", "remedy": "mend it",
                            "platforms": ["native"]}]
        found = problems(catalog=gained)
        self.assertEqual(len(found), 3, found)
        self.assertTrue(all("missing before this row" in f and "✗ version: new: mend it" in f for f in found[:2]), found)
        self.assertIn("no case prints the catalog's entry", found[2])

    def test_fits(self):
        row = tables.tokens("✗ ‹CHECK›: ‹CALL› failed: ‹FAULT›: let no fault leave an export", tables.PLACEHOLDER)
        cases = [  # piece, at the start, at the end, fits
            ("✗ stack: PluginInfo failed: stack overflow: let no fault leave an export", True, True, True),
            ("✗ stack: PluginInfo failed: stack overflow: ", True, False, True),
            ("overflow: let no fault leave", False, False, True),
            ("✗ stack: PluginInfo did fail: let no fault leave an export", True, True, False),
            ("✗ stack: PluginInfo failed: x: let no fault leave an export.", True, True, False),
            ("leave an export", True, True, False),
        ]
        for piece, start, end, expected in cases:
            self.assertEqual(tables.fits(list(piece), row, start, end), expected, piece)
        # A line counts for the entry that it spells out the most of, not
        # for a wider one that it fits as well.
        narrow = tables.tokens("✗ stack: ‹CALL› failed: stack overflow: grow the stack", tables.PLACEHOLDER)
        piece = list("✗ stack: PluginInfo failed: stack overflow: ")
        self.assertGreater(tables.fit_score(piece, narrow, True, False), tables.fit_score(piece, row, True, False))
        self.assertIsNone(tables.fit_score(list("✗ stack: x"), narrow, True, True))
        # A case's own placeholder fits whatever the row holds there.
        self.assertTrue(tables.fits(tables.tokens("✗ ${table}s: x", tables.CASE_PLACEHOLDER), list("✗ exports: x"),
                                    True, True))

    def test_catalogs_that_differ_or_do_not_read_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name, entries):
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(entries if isinstance(entries, str) else json.dumps(entries))
                return ("file", path)

            same = [write("a", CATALOG), write("b", CATALOG)]
            self.assertEqual(tables.read_catalog(folder, same).entries, CATALOG)
            other = [dict(e) for e in CATALOG]
            other[1]["platforms"] = ["windows"]
            bad = [("other catalogs, from entry 2 on", [same[0], write("c", other)]),
                   ("not JSON", [write("d", "[{")]),
                   ("entry 1 is not", [write("e", [dict(CATALOG[0], platforms=["linux"])])]),
                   ("entry 1 is not", [write("f", [dict(CATALOG[0], platforms=["windows", "native"])])]),
                   ("entry 1 is not", [write("h", [dict(CATALOG[0], verdict="passed")])]),
                   ("not a list", [write("g", [])])]
            for message, sources in bad:
                with self.subTest(message), self.assertRaisesRegex(ValueError, message):
                    tables.read_catalog(folder, sources)

    def test_a_host_prints_the_catalog(self):
        with tempfile.TemporaryDirectory() as folder:
            def host(name, script):
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write("#!/bin/sh\n" + script)
                os.chmod(path, 0o755)
                return ("host", path)

            with open(os.path.join(folder, "catalog.json"), "w", encoding="utf-8") as f:
                json.dump(CATALOG, f)
            # It is asked for exactly the catalog in JSON.
            good = host("good", '[ "$*" = "check --messages --json" ] && exec cat %s/catalog.json\nexit 2\n' % folder)
            self.assertEqual(tables.read_catalog(folder, [good, good]).entries, CATALOG)
            with self.assertRaisesRegex(ValueError, "exit status 2: no such option"):
                tables.read_catalog(folder, [host("old", "echo no such option >&2; exit 2\n")])


if __name__ == "__main__":
    unittest.main()
