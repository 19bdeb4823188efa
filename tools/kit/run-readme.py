#!/usr/bin/python3
"""Runs the commands of a kit's readme in the unpacked kit, as its reader
would, and holds them to what the readme says.

The readme's examples are indented lines "$ COMMAND", each followed by the
lines it prints (none shown: its output is not compared). They belong to
the kit that their section's heading names ("(Windows kit)", "（Windows 用
キット）" ...). The Japanese half must show the same commands as the
English half. Each command runs in bash from the kit's folder (a "cd" moves
it for the commands after it, as in a shell), in a clean environment; "wine"
is tools/wine-run with the given build's prefix, which is also WINEPREFIX
(for the Wine that ctest starts). A command must exit 0; one
that shows lines must print exactly them; a vemu-host check must print only
✓ rows (its rows change between versions, so the readme shows none).

  run-readme.py README KIT_FOLDER windows|linux WINE_RUN WINE_BUILD
Exit status: 0 every command did as shown; 1 one did not, or the halves
differ.
"""
import os
import re
import subprocess
import sys

HEADING = {"windows": re.compile(r"(\(Windows kit\)|（Windows 用キット）)$"),
           "linux": re.compile(r"(\(Linux kit\)|（Linux 用キット）)$")}


def examples(half, which):
    """(command, shown lines) of the kit's sections, in order: a section
    runs from a heading that names a kit to the next one."""
    found, section, open_example = [], None, False
    for line in half.split("\n"):
        if line and not line.startswith(" "):
            for kit, heading in HEADING.items():
                if heading.search(line):
                    section = kit
            open_example = False
            continue
        if section != which:
            continue
        if line.startswith("    $ "):
            found.append((line[6:], []))
            open_example = True
        elif open_example and line.startswith("    ") and line.strip():
            found[-1][1].append(line[4:])
        else:
            open_example = False
    return found


def judge(command, status, output, shown):
    """What is wrong with a command's run (its exit status and lines), or
    None: a check passes only with every row a ✓, one not checked (-) or a
    warning (!) failing it even when it exits 0."""
    if status != 0:
        return f"exit status {status}"
    if re.search(r"vemu-host(\.exe)? check ", command):
        return None if output and all(line.startswith("✓ ") for line in output) else "a row that is not a ✓"
    if shown and output != shown:
        return "other lines than the readme shows: " + " | ".join(shown)
    return None


def main(readme, folder, which, wine_run, wine_build):
    text = open(readme, encoding="utf-8-sig").read().replace("\r\n", "\n")
    # The Japanese half, then the English half after a rule of dashes.
    japanese, english = re.split(r"\n-{20,}\n", text, maxsplit=1)
    english_examples = examples(english, which)
    japanese_commands = [command for command, _ in examples(japanese, which)]
    failed = False
    if [command for command, _ in english_examples] != japanese_commands:
        print("run-readme: the Japanese half's commands differ from the English half's", file=sys.stderr)
        failed = True
    if not english_examples:
        print(f"run-readme: no commands for the {which} kit", file=sys.stderr)
        return 1

    # KIT_HOME: a home that outlives the run, for Wine's helpers to write in.
    # WINEPREFIX: the build's prefix, whose server runs, for the Wine that
    # ctest starts for the package's tests, as for "wine".
    environment = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": os.environ.get("KIT_HOME", os.path.dirname(folder)),
                   "LC_ALL": "C.UTF-8", "WINEPREFIX": os.path.join(wine_build, "wine"), "WINEDEBUG": "-all",
                   "WINE_RUN": wine_run, "WINE_BUILD": wine_build}
    wine = 'wine() { "$WINE_RUN" "$WINE_BUILD" "$@"; }\n'
    cwd = folder
    for command, shown in english_examples:
        if failed:
            break
        print(f"run-readme: $ {command}")
        move = re.fullmatch(r"cd (\S+)", command)
        if move:
            cwd = os.path.normpath(os.path.join(cwd, move.group(1)))
            continue
        run = subprocess.run(["bash", "-c", wine + command], cwd=cwd, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
        output = run.stdout.decode("utf-8", "replace").replace("\r", "").rstrip("\n").split("\n")
        problem = judge(command, run.returncode, output, shown)
        if problem or re.search(r" (check|call) ", command):
            print("\n".join("    " + line for line in output))
        if problem:
            print(f"run-readme: {command}: {problem}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
