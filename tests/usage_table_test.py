#!/usr/bin/python3
"""The table of ✗ lines in docs/usage.md, both halves, held against the
lines that the tests expect `vemu-host check` to print: every ✗ line (or
part of one) that vemu-host/tests/cases.cmake expects, or that a page shows
in an example, must fit a row of each table, with ‹…› standing for any
text; every row must be fitted by one of them, or be one of UNPRINTED; and
the two halves must hold the same rows.

    usage_table_test.py [ROOT]
"""
import os
import re
import sys
import unittest

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
USAGE = "docs/usage.md"
CASES = "vemu-host/tests/cases.cmake"
PAGES = ["README.md", USAGE, "engine/README.md"]
# The tables' heads, by half.
HEADS = {"Japanese": "| 表示される行 | 環境 |", "English": "| Line as printed | Where |"}

# Rows that no case prints whole, and why.
DEBUGGER = "run `vemu-host check --in-process` under a debugger to see where"
UNPRINTED = {
    "✗ file: the file does not read: make it readable": "a file that exists but cannot be read",
    "✗ ‹CHECK›: ‹REPORT› in ‹CALL›: mend what the sanitizer found: it names the place in the plugin's source":
        "the sanitizer case's line stops before its remedy",
    "✗ ‹CHECK›: stack overflow (exception 0xc00000fd) in ‹CALL›: an endless recursion or a very large local "
    "array: " + DEBUGGER: "an overflow that ends the process: the engine catches the fixture's",
    "✗ ‹CHECK›: ‹FAULT› in ‹CALL›: the plugin faulted where nothing could catch it: " + DEBUGGER:
        "a fault that nothing in the child catches",
    "✗ ‹CHECK›: access violation (‹SIGNAL›) in ‹CALL›: the plugin reached memory that is not its own: " + DEBUGGER:
        "a fault that the engine's guard does not catch, such as one in a thread of the plugin's own",
    "✗ ‹CHECK›: ‹CALL› returned with RSP changed (‹B› before, ‹A› after): return with RSP where the call left it, "
    "by a plain ret": "no fixture returns with RSP moved",
    "✗ ‹CHECK›: ‹CALL› returned with fs:[0] changed (‹B› before, ‹A› after): unlink every exception registration "
    "that it adds before returning: the one left at the head lies in a frame that is gone, and the caller's next "
    "exception goes to it": "the frame's address differs from run to run: its case's line stops before it",
    "✗ ‹CHECK›: signal ‹N› (‹SIGNAL›) in ‹CALL›: the plugin raised it or had it sent: " + DEBUGGER:
        "a signal of no other row",
    "✗ ‹CHECK›: ‹ENDING› in ‹CALL›: the file is cut short (‹WHERE›): build it again":
        "the cut file's sizes differ from build to build: its case's line stops inside them",
    "✗ ‹CHECK›: ‹CALL› did not return within ‹S› s: let its start-up code (‹START-UP CODE›) return: no endless "
    "loop, no wait for a thread or a lock (--timeout SECONDS sets the limit)": "no fixture hangs in its start-up code",
    "✗ unloads: the stand-in engine did not know the plugin's handle: a fault of vemu-host's: report it":
        "a fault of vemu-host's own",
    "✗ ‹CHECK›: cannot make a pipe: ‹REASON›: free some processes or memory": "the system out of pipes",
    "✗ ‹CHECK›: cannot start a child process: ‹REASON›: free some processes or memory": "the system out of processes",
}

WILD = None  # a placeholder, in a row or in a case's text


def tokens(text, placeholder):
    """Text as a list of characters, with WILD for each match of placeholder."""
    out, at = [], 0
    for m in re.finditer(placeholder, text):
        out.extend(text[at:m.start()])
        out.append(WILD)
        at = m.end()
    out.extend(text[at:])
    return out


def fits(piece, row, start, end):
    """How well the piece's tokens stand in a line that fits the row, at the
    line's start if start, at its end if end: (the most of the row's own
    characters matched, the most when the piece's last two characters
    matched the row's own), None for either when there is no way. Runs the
    row as an NFA whose states, (position, how many of the last two
    characters matched the row's own), carry the count."""
    m = len(row)

    def better(out, key, count):
        if out.get(key, -1) < count:
            out[key] = count
            return True
        return False

    def closure(states):
        out, stack = dict(states), list(states)
        while stack:
            j, run = stack.pop()
            if j < m and row[j] is WILD and better(out, (j + 1, run), out[(j, run)]):
                stack.append((j + 1, run))
        return out

    states = closure({(0, 0): 0} if start else {(j, 0): 0 for j in range(m + 1)})
    for t in piece:
        step = {}
        for (j, run), count in states.items():
            if t is WILD:
                for k in range(j, m + 1):
                    better(step, (k, 0), count)
            elif j < m and row[j] is WILD:
                better(step, (j, 0), count)
            elif j < m and row[j] == t:
                better(step, (j + 1, min(2, run + 1)), count + 1)
        states = closure(step)
        if not states:
            return None, None
    ends = {key: count for key, count in states.items() if key[0] == m or not end}
    if not ends:
        return None, None
    literal = [count for (_, run), count in ends.items() if run == 2]
    return max(ends.values()), max(literal) if literal else None


def cmake_strings(text, names="broken|damaged|vemu_host_case"):
    """The calls of cases.cmake to the functions named, each as (name, line
    number, arguments), an argument a string with CMake's escapes read."""
    calls = []
    for m in re.finditer(r"^[ \t]*(%s)\(" % names, text, re.M):
        at, depth, args, line = m.end(), 1, [], text.count("\n", 0, m.start()) + 1
        while depth:
            c = text[at]
            if c == '"':
                value, at = "", at + 1
                while text[at] != '"':
                    if text[at] == "\\":
                        value += {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(text[at + 1], text[at + 1])
                        at += 2
                    else:
                        value += text[at]
                        at += 1
                args.append(value)
            elif c == "#":
                at = text.index("\n", at)
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
            elif not c.isspace():
                word = re.match(r'[^\s()"]+', text[at:]).group(0)
                args.append(word)
                at += len(word) - 1
            at += 1
        calls.append((m.group(1), line, args))
    return calls


# Stands for text a case fills in: a variable, or a run_case placeholder.
CASE_PLACEHOLDER = r"\$\{[^}]*\}|@[A-Z]+@"
STREAMS = {"STDOUT": (True, True), "STDOUT_STARTS": (True, False), "STDOUT_HAS": (False, False),
           "LINE": (False, False)}


def pieces(expected, stream, where):
    """The ✗ lines, or parts of them, in a case's expected stdout: (text,
    at a line's start, at its end, where)."""
    start, end = STREAMS[stream]
    lines = expected.split("\n")
    out = []
    for i, line in enumerate(lines):
        at_start, at_end = start or i > 0, i + 1 < len(lines) or end
        if line.startswith("✗ "):
            at_start = True
        elif at_start or line == "" or line.startswith(("✓ ", "- ")):
            continue  # a line of another kind
        # Else a part that starts within a line, taken for part of a ✗ line;
        # none when it is a placeholder alone, as in a function's body.
        if re.fullmatch(CASE_PLACEHOLDER, line) is None:
            out.append((line, at_start, at_end, where))
    return out


def case_pieces(root):
    with open(os.path.join(root, CASES), encoding="utf-8") as f:
        text = f.read()
    # Each plain foreach(VAR A B ...), and each function of positional
    # parameters: their lines, and the values that stand for their names.
    loops = [(text.count("\n", 0, m.start()) + 1, text.count("\n", 0, m.end()) + 1, m.group(1), m.group(2).split())
             for m in re.finditer(r"^foreach\((\w+) ([^)]*)\)\n.*?^endforeach\(\)", text, re.M | re.S)]
    functions = {m.group(1): (text.count("\n", 0, m.start()) + 1, text.count("\n", 0, m.end()) + 1, m.group(2).split())
                 for m in re.finditer(r"^function\((\w+) ([^)]*)\)\n.*?^endfunction\(\)", text, re.M | re.S)}
    sets = []
    for _, line, args in cmake_strings(text, "set"):
        if len(args) == 2:
            sets.append((line, args[0], args[1]))
    calls = []
    for kind, line, args in cmake_strings(text):
        loop = [(name, values) for first, last, name, values in loops if first <= line <= last]
        inside = [(name, params) for name, (first, last, params) in functions.items() if first < line < last]
        if loop:
            name, values = loop[0]
            calls += [(kind, line, [arg.replace("${%s}" % name, value) for arg in args]) for value in values]
        elif inside and all(re.fullmatch(r"\w+", p) for p in inside[0][1]):
            # Once for each call of the function, its arguments and the
            # variables set before it in place of their names.
            name, params = inside[0]
            for _, at, values in cmake_strings(text, name):
                known = {var: value for set_at, var, value in sets if set_at < at}
                filled = []
                for arg in args:
                    for names in (dict(zip(params, values)), known):
                        for var, value in names.items():
                            arg = arg.replace("${%s}" % var, value)
                    filled.append(arg)
                calls.append((kind, at, filled))
        else:
            calls.append((kind, line, args))
    found = []
    for kind, line, args in calls:
        where = "%s:%d (%s)" % (CASES, line, args[0] if args else "?")
        if kind == "vemu_host_case":
            command = args[args.index("ARGS") + 1:] if "ARGS" in args else []
            if "check" not in command or "--json" in command or "--list" in command:
                continue
        for key in STREAMS:
            if key in args and args.index(key) + 1 < len(args) and (kind != "vemu_host_case") == (key == "LINE"):
                found += pieces(args[args.index(key) + 1], key, where)
    return found


def page_pieces(root):
    """The ✗ lines that the pages' examples show."""
    found = []
    for page in PAGES:
        fence = None
        with open(os.path.join(root, page), encoding="utf-8") as f:
            page_lines = f.read().split("\n")
        for number, line in enumerate(page_lines, 1):
            stripped = line.strip()
            mark = re.match(r"(`{3,}|~{3,})", stripped)
            if mark and (fence is None or stripped.startswith(fence)):
                fence = None if fence else mark.group(1)
            elif fence and stripped.startswith("✗ "):
                found.append((stripped, True, True, "%s:%d" % (page, number)))
    return found


def tables(root):
    """Each half's rows: {half: [(line as printed, line number)]}, and the
    problems in reading them."""
    rows, problems = {}, []
    with open(os.path.join(root, USAGE), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for half, head in HEADS.items():
        if head not in [line.strip() for line in lines]:
            problems.append("%s: no %s table of ✗ lines (a row %r)" % (USAGE, half, head))
            continue
        at = [line.strip() for line in lines].index(head) + 2
        rows[half] = []
        while at < len(lines) and lines[at].startswith("|"):
            cell = re.match(r"\|\s*(``?)\s?(.*?)\s?\1\s*\|", lines[at])
            if cell is None or not cell.group(2).startswith("✗ "):
                problems.append("%s:%d: a row of the %s table that is no ✗ line in a code span: %s"
                                % (USAGE, at + 1, half, lines[at]))
            else:
                rows[half].append((cell.group(2), at + 1))
            at += 1
    return rows, problems


def problems(root):
    rows, found = tables(root)
    printed = case_pieces(root) + page_pieces(root)
    for half, half_rows in rows.items():
        compiled = [(text, number, tokens(text, r"‹[^›]*›")) for text, number in half_rows]
        used = set()
        for piece, start, end, where in printed:
            # A part of a line fits every row whose placeholder could
            # swallow it, and so does a line with a placeholder of the case's
            # own; either shows that a row is printed only when it ends on
            # the row's own text and matches more of it than of any other.
            piece_tokens = tokens(piece, CASE_PLACEHOLDER)
            scores = [(fits(piece_tokens, row, start, end), text) for text, _, row in compiled]
            fitting = [text for (score, _), text in scores if score]
            if end and WILD not in piece_tokens:
                used.update(fitting)
            else:
                best = max([last for (_, last), _ in scores if last] + [0])
                shown = [text for (_, last), text in scores if last and last == best]
                if len(shown) == 1:
                    used.update(shown)
            if not fitting:
                found.append("%s prints a line that no row of the %s table of %s fits:\n  %s%s%s" % (
                    where, half, USAGE, "" if start else "…", piece, "" if end else "…"))
        for text, number, _ in compiled:
            if text not in used and text not in UNPRINTED:
                found.append("%s:%d: no case of %s nor example prints this row of the %s table:\n  %s" % (
                    USAGE, number, CASES, half, text))
            if text in used and text in UNPRINTED:
                found.append("%s: a case prints %r now: take it out of UNPRINTED" % (__file__, text))
    for name in UNPRINTED:
        for half, half_rows in rows.items():
            if name not in [text for text, _ in half_rows]:
                found.append("%s: UNPRINTED names a row that the %s table of %s lacks:\n  %s" % (
                    __file__, half, USAGE, name))
    if len(rows) == 2:
        texts = {half: [text for text, _ in half_rows] for half, half_rows in rows.items()}
        for half, other in (("Japanese", "English"), ("English", "Japanese")):
            for text, number in rows[half]:
                if text not in texts[other]:
                    found.append("%s:%d: this row of the %s table is missing from the %s one:\n  %s" % (
                        USAGE, number, half, other, text))
        if not found and texts["Japanese"] != texts["English"]:
            found.append("%s: the two tables hold the same rows in another order" % USAGE)
    return found


class UsageTable(unittest.TestCase):
    def test_fits(self):
        row = tokens("✗ ‹CHECK›: ‹CALL› failed: ‹FAULT›: let no fault leave an export", r"‹[^›]*›")
        cases = [  # piece, at the start, at the end, fits
            ("✗ stack: PluginInfo failed: stack overflow: let no fault leave an export", True, True, True),
            ("✗ stack: PluginInfo failed: stack overflow: ", True, False, True),
            ("overflow: let no fault leave", False, False, True),
            ("✗ stack: PluginInfo did fail: let no fault leave an export", True, True, False),
            ("✗ stack: PluginInfo failed: x: let no fault leave an export.", True, True, False),
            ("leave an export", True, True, False),
        ]
        for piece, start, end, expected in cases:
            self.assertEqual(fits(list(piece), row, start, end)[0] is not None, expected, piece)
        # A case's own placeholder fits whatever the row holds there.
        self.assertEqual(fits(tokens("✗ ${table}s: x", CASE_PLACEHOLDER), list("✗ exports: x"), True, True), (6, 6))
        # A part that a placeholder can swallow matches none of the row's own.
        self.assertEqual(fits(list("whatever"), row, False, False), (0, None))

    def test_the_table_fits_the_cases(self):
        found = problems(ROOT)
        if found:
            self.fail("\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
