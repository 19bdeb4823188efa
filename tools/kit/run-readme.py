#!/usr/bin/python3
"""Runs the commands of a kit's readme in the unpacked kit, as its reader
would, and holds them to what the readme says.

The readme's examples are indented lines "$ COMMAND" for a POSIX shell and
"> COMMAND" for cmd.exe, each followed by the lines it prints (none shown:
its output is not compared). They belong to the kit that their section's
heading names ("(Windows kit)", "（Windows 用キット）" ...). The Japanese
half must show the same commands as the English half. Each POSIX command
runs in bash from the kit's folder (a "cd" moves it for the commands after
it, as in a shell), in a clean environment; "wine" is tools/wine-run with
the given build's prefix, which is also WINEPREFIX (for the Wine that ctest
starts). Of the cmd.exe commands, vemu-host's run as written under Wine's
cmd ("wine cmd /c COMMAND", from the folder that the cmd.exe "cd"s reach);
the others need Windows programs that Wine here lacks, and a table at the
end names each with why it was not run. A command must exit 0; one that
shows lines must print exactly them; a vemu-host check must print only ✓
rows (its rows change between versions, so the readme shows none).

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


PROMPTS = {"    $ ": "posix", "    > ": "cmd"}
# cmd.exe commands that run under Wine here: vemu-host's.
RUNS_UNDER_WINE = re.compile(r"(\.\.\\)*bin\\vemu-host\.exe( |$)")
# Why the other cmd.exe commands are not run, by their program.
NOT_RUN = {
    "cmake": "CMake and MinGW-w64 for Windows (MinGW Makefiles) are not installed under Wine here; "
             "the POSIX block builds the same",
    "set": "sets PATH for Windows programs that are not installed under Wine here",
    "clang": "clang for Windows is not installed under Wine here; the POSIX block runs the same command",
    "lld-link": "lld-link for Windows is not installed under Wine here; the POSIX block runs the same command",
    "gcc": "MinGW-w64's GCC for Windows is not installed under Wine here",
    "ctest": "CTest for Windows is not installed under Wine here; the POSIX block runs the same tests",
}


def why_not_run(command):
    """None for a cmd.exe command that runs under Wine here, else why not."""
    if RUNS_UNDER_WINE.match(command) or re.fullmatch(r"cd (\S+)", command):
        return None
    return NOT_RUN.get(command.split(" ", 1)[0], "only vemu-host's commands run under Wine here")


def examples(half, which):
    """(kind, command, shown lines) of the kit's sections, in order, kind
    "posix" or "cmd": a section runs from a heading that names a kit to the
    next one."""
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
        if line[:6] in PROMPTS:
            found.append((PROMPTS[line[:6]], line[6:], []))
            open_example = True
        elif open_example and line.startswith("    ") and line.strip():
            found[-1][2].append(line[4:])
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
    japanese_commands = [(kind, command) for kind, command, _ in examples(japanese, which)]
    failed = False
    if [(kind, command) for kind, command, _ in english_examples] != japanese_commands:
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
    # Each shell's own folder: the POSIX blocks' "cd"s move bash, the
    # cmd.exe blocks' move cmd.
    cwd = {"posix": folder, "cmd": folder}
    table = []
    for kind, command, shown in english_examples:
        if failed:
            break
        move = re.fullmatch(r"cd (\S+)", command)
        if kind == "cmd":
            reason = why_not_run(command)
            if move or reason:
                table.append((command, "followed" if move else "not run", reason))
            if reason:
                continue
        print(f"run-readme: {'$' if kind == 'posix' else '>'} {command}")
        if move:
            cwd[kind] = os.path.normpath(os.path.join(cwd[kind], move.group(1).replace("\\", "/")))
            continue
        if kind == "posix":
            argv = ["bash", "-c", wine + command]
        else:
            argv = [wine_run, wine_build, "cmd", "/c", command]
        run = subprocess.run(argv, cwd=cwd[kind], env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
        output = run.stdout.decode("utf-8", "replace").replace("\r", "").rstrip("\n").split("\n")
        problem = judge(command, run.returncode, output, shown)
        if problem or re.search(r" (check|call) ", command):
            print("\n".join("    " + line for line in output))
        if problem:
            print(f"run-readme: {command}: {problem}", file=sys.stderr)
            failed = True
        if kind == "cmd":
            table.append((command, "failed" if problem else "passed", None))
    if table:
        print("run-readme: the cmd.exe commands:")
        for command, what, reason in table:
            print(f"    {what:<9} > {command}" + (f"\n              ({reason})" if reason else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
