#!/usr/bin/python3
"""Holds the pages' tables of ✗ and ! lines against vemu-host's catalog of
them, the one that `vemu-host check --messages --json` prints.

- docs/usage.md, in each half: its table of ✗ lines is the catalog, row
  for row and in its order, each entry rendered as `✗ ROW: LINE: REMEDY`
  (`! ROW: LINE: REMEDY` for a warning; ‹CHECK› standing for any check)
  beside the platforms it is printed on.
- kit/readme.txt, in each half: its rows of check name each of the
  catalog's rows once, and no other.
- Every ✗ or ! line, or part of one, that vemu-host/tests/cases.cmake expects or
  that a page's example shows fits a catalog entry, ‹…› standing for any
  text: a line that fits none is missing from the catalog. The lines of
  `vemu-host test` are its cases', named by the file: not the catalog's.
- Every catalog entry is the one that such a line fits best (spells out
  the most of), or is listed in vemu-host/tests/not-printed.txt (its lines
  as the table shows them; # comments say why no case prints them); a
  listed entry that the catalog no longer has, or that a line now prints,
  is stale.

The catalog comes from each HOST (`HOST check --messages --json`; a .exe
runs under tools/wine-run, in its build) or FILE, and all must print the
same; with neither, from build/native's vemu-host and build/windows's when
it is there.

    tools/docs-tables.py [--host HOST]... [--catalog FILE]... [ROOT]

Exit status: 0 the pages agree; 1 they do not (each problem is printed);
2 bad usage, or no catalog to read.
"""
import difflib
import json
import os
import re
import shlex
import subprocess
import sys

USAGE = "docs/usage.md"
KIT = "kit/readme.txt"
CASES = "vemu-host/tests/cases.cmake"
# The catalog's entries that no case or example prints, each with why.
NOT_PRINTED = "vemu-host/tests/not-printed.txt"
# The pages whose examples tools/docs-test.py runs.
EXAMPLE_PAGES = ["README.md", USAGE, "engine/README.md", "docs/building.md", "docs/releasing.md",
                 "docs/binary-contract.md", "docs/hostile-input.md", "docs/stand-in-engine.md",
                 "docs/performance.md", "docs/examples.md"]
ANY = "‹CHECK›"
PLATFORMS = ("native", "windows")
# The mark of each verdict that an entry can have.
MARKS = {"failed": "✗", "warning": "!"}
TIMEOUT = 120

# docs/usage.md's two tables: the head row, and the Where words.
HALVES = [
    ("Japanese", "| 表示される行 | 環境 |", {("windows",): "Windows", ("native",): "ネイティブ", PLATFORMS: "両方"}),
    ("English", "| Line as printed | Where |", {("windows",): "Windows", ("native",): "native", PLATFORMS: "both"}),
]
# kit/readme.txt's two lists of rows: the heading each follows.
KIT_HEADINGS = ["■ check の各行", "The rows of check"]

PLACEHOLDER = r"‹[^›]*›"


class Catalog:
    def __init__(self, entries):
        self.entries = entries

    def rows(self):
        """The check names, in the order they first appear, ‹CHECK› left out."""
        seen = []
        for e in self.entries:
            if e["row"] != ANY and e["row"] not in seen:
                seen.append(e["row"])
        return seen


def render(entry):
    return "%s %s: %s%s" % (MARKS[entry["verdict"]], entry["row"], entry["line"],
                            ": " + entry["remedy"] if entry["remedy"] else "")


def parse_catalog(text, source):
    """The catalog in text, or a ValueError that says what is wrong with it."""
    try:
        entries = json.loads(text)
    except ValueError as e:
        raise ValueError("%s: not JSON: %s" % (source, e))
    if not isinstance(entries, list) or not entries:
        raise ValueError("%s: not a list of entries" % source)
    for i, e in enumerate(entries):
        if (not isinstance(e, dict) or set(e) != {"row", "verdict", "line", "remedy", "platforms"}
                or e["verdict"] not in MARKS
                or not all(isinstance(e[k], str) for k in ("row", "line", "remedy"))
                or not isinstance(e["platforms"], list) or not e["platforms"]
                or any(p not in PLATFORMS for p in e["platforms"])
                or e["platforms"] != sorted(set(e["platforms"]))):
            raise ValueError("%s: entry %d is not {row, verdict (failed or warning), line, remedy, platforms "
                             "(native and/or windows)}: %r"
                             % (source, i + 1, e))
    return Catalog(entries)


def read_lines(root, page):
    with open(os.path.join(root, page), encoding="utf-8") as f:
        return f.read().split("\n")


def table_at(lines, head):
    """The rows (line number, cells) of the Markdown table whose head row is
    head, or None when the page has none."""
    stripped = [line.strip() for line in lines]
    if head not in stripped:
        return None
    at = stripped.index(head) + 2
    rows = []
    while at < len(lines) and lines[at].startswith("|"):
        rows.append((at + 1, cells(lines[at])))
        at += 1
    return rows


def cells(row):
    """A table row's cells; a | inside a code span belongs to the span."""
    out, cell, code = [], "", None
    at = 1
    while at < len(row):
        if row[at] == "`":
            run = re.match(r"`+", row[at:]).group(0)
            code = None if code == run else (run if code is None else code)
            cell += run
            at += len(run)
            continue
        if row[at] == "|" and code is None:
            out.append(cell.strip())
            cell = ""
        else:
            cell += row[at]
        at += 1
    return out


def code_span(cell):
    """The text of a cell that is one code span, else None."""
    m = re.fullmatch(r"(`+) ?(.*?) ?\1", cell)
    return m.group(2) if m else None


def full_table_problems(root, catalog):
    found = []
    lines = read_lines(root, USAGE)
    for half, head, words in HALVES:
        rows = table_at(lines, head)
        if rows is None:
            found.append("%s: no %s table of ✗ lines (a row %r)" % (USAGE, half, head))
            continue
        page = []
        for number, row in rows:
            line = code_span(row[0]) if row else None
            if len(row) != 2 or line is None or not line.startswith(("✗ ", "! ")):
                found.append("%s:%d: a row of the %s table that is no ✗ or ! line in a code span beside its "
                             "platform: %s" % (USAGE, number, half, " | ".join(row)))
                continue
            page.append((number, line, row[1]))
        expected = [(render(e), words[tuple(e["platforms"])]) for e in catalog.entries]
        found += compare(page, expected, USAGE, "the %s table" % half)
    return found


def compare(page, expected, path, table):
    """The page's rows (number, line, platform word) against the catalog's
    (line, platform word): what is missing, extra, reworded or moved."""
    found = []
    texts = [line for _, line, _ in page]
    wanted = [line for line, _ in expected]
    last = page[-1][0] if page else 0
    matcher = difflib.SequenceMatcher(None, texts, wanted, autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            for (number, line, word), (_, want) in zip(page[i1:i2], expected[j1:j2]):
                if word != want:
                    found.append("%s:%d: %s: the catalog prints it on %s, not %s:\n  %s"
                                 % (path, number, table, want, word, line))
            continue
        if op == "replace" and i2 - i1 == j2 - j1:
            for (number, line, word), (want, _) in zip(page[i1:i2], expected[j1:j2]):
                found.append("%s:%d: %s: the catalog's entry reads otherwise:\n  page:    %s\n  catalog: %s"
                             % (path, number, table, line, want))
            continue
        for number, line, _ in page[i1:i2]:
            moved = line in wanted
            found.append("%s:%d: %s: %s:\n  %s" % (path, number, table, "in another place than in the catalog"
                                                     if moved else "no catalog entry reads so", line))
        for line, word in expected[j1:j2]:
            if line not in texts:
                before = page[i1][0] if i1 < len(page) else last + 1
                found.append("%s:%d: %s: the catalog's entry is missing before this row (%s):\n  %s"
                             % (path, before, table, word, line))
    return found


def kit_problems(root, catalog):
    found = []
    lines = read_lines(root, KIT)
    for heading in KIT_HEADINGS:
        if heading not in lines:
            found.append("%s: no list of check's rows under %r" % (KIT, heading))
            continue
        at = lines.index(heading) + 1
        while at < len(lines) and not re.match(r"  \S", lines[at]):
            at += 1
        names = []
        while at < len(lines) and lines[at].strip():
            m = re.match(r"  (\S.*?) {2,}\S", lines[at])
            if m:
                names.append((at + 1, m.group(1)))
            at += 1
        wanted = catalog.rows()
        for number, name in names:
            if name not in wanted:
                found.append("%s:%d: the catalog has no check %r" % (KIT, number, name))
        shown = [name for _, name in names]
        for name in wanted:
            if shown.count(name) != 1:
                found.append("%s: the rows under %r show %r %d times, not once"
                             % (KIT, heading, name, shown.count(name)))
    return found


# Printed lines against the catalog: a line as a list of characters, with
# WILD where a placeholder stands.
WILD = None


def tokens(text, placeholder):
    out, at = [], 0
    for m in re.finditer(placeholder, text):
        out.extend(text[at:m.start()])
        out.append(WILD)
        at = m.end()
    out.extend(text[at:])
    return out


def fits(piece, row, start, end):
    """Whether a line that fits row can hold the piece's tokens, at the line's
    start if start, at its end if end; WILD in either stands for any text."""
    return fit_score(piece, row, start, end) is not None


def fit_score(piece, row, start, end):
    """None when the piece does not fit row (as fits), else how many of the
    row's own characters the piece spells out, at most: the entry that a
    piece fits best is the one it shows. The row runs as an NFA over its
    positions, each with the best count that reaches it."""
    m = len(row)

    def closure(states):
        out, stack = dict(states), list(states)
        while stack:
            j = stack.pop()
            if j < m and row[j] is WILD and out.get(j + 1, -1) < out[j]:
                out[j + 1] = out[j]
                stack.append(j + 1)
        return out

    states = closure({0: 0} if start else {j: 0 for j in range(m + 1)})
    for t in piece:
        step = {}
        for j, score in states.items():
            if t is WILD:
                reached = [(k, score) for k in range(j, m + 1)]
            elif j < m and row[j] is WILD:
                reached = [(j, score)]
            elif j < m and row[j] == t:
                reached = [(j + 1, score + 1)]
            else:
                reached = []
            for k, value in reached:
                if step.get(k, -1) < value:
                    step[k] = value
        states = closure(step)
        if not states:
            return None
    if end:
        return states.get(m)
    return max(states.values())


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
# What each way of expecting output holds: (from a line's start, to its end).
STREAMS = {"STDOUT": (True, True), "STDOUT_STARTS": (True, False), "STDOUT_HAS": (False, False),
           "LINE": (False, False), "STDOUT_MATCHES": (False, False), "MATCHES": (False, False)}
# A regular expression's parts that stand for varying text (an offset, the
# rest of a line), as a case's placeholder stands.
REGEX_VARYING = re.compile(r"\((?:[^()\\]|\\.)*\)\?|\[[^\]]*\][*+?]?|\.[*+]|(?<=[0-9a-zA-Z])[*+]")


def regex_piece(regex):
    """A case's regular expression as the text that it expects, what varies
    standing as a placeholder."""
    text = REGEX_VARYING.sub("${RE}", regex.strip("^$"))
    return re.sub(r"\\(.)", r"\1", text)


def pieces(expected, stream, where, platform):
    """The ✗ and ! lines, or parts of them, in a case's expected stdout: (text,
    at a line's start, at its end, where, the platform or None for any)."""
    start, end = STREAMS[stream]
    lines = expected.split("\n")
    out = []
    for i, line in enumerate(lines):
        at_start, at_end = start or i > 0, i + 1 < len(lines) or end
        if line.startswith(("✗ ", "! ")):
            at_start = True
        elif at_start or line == "" or line.startswith(("✓ ", "- ")):
            continue  # a line of another kind
        # Else a part that starts within a line, taken for part of a ✗ line;
        # none when it is a placeholder alone, as in a function's body.
        if re.fullmatch(CASE_PLACEHOLDER, line) is None:
            out.append((line, at_start, at_end, where, platform))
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
    sets = [(line, args[0], args[1]) for _, line, args in cmake_strings(text, "set") if len(args) == 2]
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
        only = args[args.index("ONLY") + 1] if "ONLY" in args[:-1] else None
        if kind == "vemu_host_case":
            command = args[args.index("ARGS") + 1:] if "ARGS" in args else []
            if "check" not in command or "--json" in command or "--list" in command or "--messages" in command:
                continue
        for key in STREAMS:
            if key in args and args.index(key) + 1 < len(args) and (kind != "vemu_host_case") == (key in ("LINE", "MATCHES")):
                expected = args[args.index(key) + 1]
                if key.endswith("MATCHES"):
                    expected = regex_piece(expected)
                found += pieces(expected, key, where, only if only in PLATFORMS else None)
    return found


def example_command(line):
    """The vemu-host command that an example's "$ " line runs, or None."""
    try:
        words = shlex.split(line[2:])
    except ValueError:
        return None
    program = next((i for i, w in enumerate(words) if w.endswith(("vemu-host", "vemu-host.exe"))), None)
    if program is None:
        return None
    return next((w for w in words[program + 1:] if w in ("info", "list", "call", "check", "test")), None)


def example_pieces(root):
    """The ✗ and ! lines that the pages' examples show, each on the platform of the
    vemu-host that its command runs."""
    found = []
    for page in EXAMPLE_PAGES:
        fence, platform, cases = None, None, False
        for number, line in enumerate(read_lines(root, page), 1):
            stripped = line.strip()
            mark = re.match(r"(`{3,}|~{3,})", stripped)
            if mark and (fence is None or stripped.startswith(fence)):
                fence = None if fence else mark.group(1)
            elif fence and stripped.startswith("$ "):
                platform = ("windows" if "vemu-host.exe" in stripped else
                            "native" if "build/native/bin/vemu-host" in stripped else None)
                cases = example_command(stripped) == "test"
            elif fence and stripped.startswith(("✗ ", "! ")) and not cases:
                found.append((stripped, True, True, "%s:%d" % (page, number), platform))
    return found


def read_not_printed(root):
    """The entries that no case or example need print, (line number, entry
    as rendered): the lines of NOT_PRINTED but comments and blank ones."""
    path = os.path.join(root, NOT_PRINTED)
    if not os.path.exists(path):
        return []
    return [(number, line.strip()) for number, line in enumerate(read_lines(root, NOT_PRINTED), 1)
            if line.strip() and not line.startswith("#")]


def printed_problems(root, catalog):
    found = []
    names = sorted(catalog.rows(), key=len, reverse=True)
    # Where each entry is printed: the cases and examples whose line it is
    # the one entry that fits best.
    printed = [[] for _ in catalog.entries]
    for piece, start, end, where, platform in case_pieces(root) + example_pieces(root):
        piece_tokens = tokens(piece, CASE_PLACEHOLDER)
        # A line that names its check fits that check's entries, and those
        # of any check with its name for ‹CHECK›.
        name = next((n for n in names if start and piece[:2] in ("✗ ", "! ") and piece[2:].startswith("%s: " % n)),
                    None)
        scores = {}
        for i, e in enumerate(catalog.entries):
            if (name is None or e["row"] in (name, ANY)) and (platform is None or platform in e["platforms"]):
                score = fit_score(piece_tokens, tokens(render(e if name is None else dict(e, row=name)), PLACEHOLDER),
                                  start, end)
                if score is not None:
                    scores[i] = score
        if not scores:
            found.append("%s prints a line that no catalog entry %sfits:\n  %s%s%s"
                         % (where, "" if platform is None else "printed on %s " % platform,
                            "" if start else "…", piece, "" if end else "…"))
            continue
        best = [i for i, score in scores.items() if score == max(scores.values())]
        if len(best) == 1:
            printed[best[0]].append(where)
    # Every entry is printed by a case or an example, or listed as one that
    # none prints; a listed entry that the catalog has lost, or that a case
    # prints now, is stale.
    listed = {}
    for number, line in read_not_printed(root):
        if line in listed:
            found.append("%s:%d: listed twice:\n  %s" % (NOT_PRINTED, number, line))
        listed.setdefault(line, number)
    rendered = [render(e) for e in catalog.entries]
    for line, number in listed.items():
        if line not in rendered:
            found.append("%s:%d: the catalog has no such entry: take it off the list:\n  %s" % (NOT_PRINTED, number, line))
    for entry, line, where in zip(catalog.entries, rendered, printed):
        if line in listed and where:
            found.append("%s:%d: %s prints it now: take it off the list:\n  %s"
                         % (NOT_PRINTED, listed[line], where[0], line))
        elif line not in listed and not where:
            found.append("%s: no case prints the catalog's entry: add a case that does, or list it in %s with why "
                         "none can:\n  %s" % (CASES, NOT_PRINTED, line))
    return found


def problems(root, catalog):
    return (full_table_problems(root, catalog) + kit_problems(root, catalog) + printed_problems(root, catalog))


def host_command(root, host):
    command = [host, "check", "--messages", "--json"]
    if host.endswith(".exe"):
        build = os.path.dirname(os.path.dirname(os.path.abspath(host)))
        command = [os.path.join(root, "tools", "wine-run"), build] + command
    return command


def catalog_text(root, source):
    """What a source prints: ("host", PROGRAM) or ("file", PATH)."""
    kind, name = source
    if kind == "file":
        with open(name, encoding="utf-8") as f:
            return f.read()
    command = host_command(root, name)
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ValueError("%s: %s" % (shlex.join(command), e))
    if done.returncode != 0:
        raise ValueError("%s: exit status %d: %s" % (shlex.join(command), done.returncode,
                                                     done.stderr.decode("utf-8", "replace").strip()))
    return done.stdout.decode("utf-8")


def read_catalog(root, sources):
    """The catalog that every source prints alike."""
    first = None
    for source in sources:
        catalog = parse_catalog(catalog_text(root, source), source[1])
        if first is None:
            first = (source, catalog)
        elif catalog.entries != first[1].entries:
            differ = next((i for i, (a, b) in enumerate(zip(first[1].entries, catalog.entries)) if a != b),
                          min(len(first[1].entries), len(catalog.entries)))
            raise ValueError("%s and %s print other catalogs, from entry %d on" % (first[0][1], source[1], differ + 1))
    return first[1]


def default_sources(root):
    sources = [("host", os.path.join(root, "build/native/bin/vemu-host"))]
    windows = os.path.join(root, "build/windows/bin/vemu-host.exe")
    if os.path.exists(windows):
        sources.append(("host", windows))
    return sources


def main(arguments):
    usage = "usage: tools/docs-tables.py [--host HOST]... [--catalog FILE]... [ROOT]"
    sources, roots = [], []
    at = 0
    while at < len(arguments):
        a = arguments[at]
        if a in ("--host", "--catalog") and at + 1 < len(arguments):
            sources.append(("host" if a == "--host" else "file", arguments[at + 1]))
            at += 2
            continue
        if a.startswith("-") or roots:
            print("docs-tables: bad argument %r\n%s" % (a, usage), file=sys.stderr)
            return 2
        roots.append(a)
        at += 1
    root = roots[0] if roots else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        catalog = read_catalog(root, sources or default_sources(root))
    except (OSError, ValueError) as e:
        print("docs-tables: %s" % e, file=sys.stderr)
        return 2
    found = problems(root, catalog)
    for problem in found:
        print(problem)
    print("docs-tables: %d entries, %s"
          % (len(catalog.entries), "%d problems" % len(found) if found else "the pages agree"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
