#!/usr/bin/python3
"""Writes the .def from which the kit's two import libraries of dvemu.dll
are made: the engine's nine functions under the names that compilers give
stdcall functions (vemu_var2str@12, as src/dvemu.def has them; dlltool -k
binds each to the undecorated export) and the control API's cdecl functions
under their plain names (include/dvemu_control.h). Every name must be an
export of the built dvemu.dll, and every export of it must be in the .def,
so that the libraries and the DLL cannot drift apart.

  make-import-def.py DLL_EXPORTS ENGINE_DEF CONTROL_H OUTPUT
DLL_EXPORTS: the export names of dvemu.dll, one a line.
Exit status: 0 written; 1 the names disagree (each difference on stderr).
"""
import re
import sys

exports_file, engine_def, control_h, output = sys.argv[1:]
exports = set(open(exports_file).read().split())
engine = re.findall(r"^\s+(vemu_\w+@\d+)\s*$", open(engine_def).read(), re.M)
control = sorted(set(re.findall(r"DVEMU_CONTROL_API\b[^;(]*?DVEMU_CONTROL_CALL\s+(dvemu_\w+)\s*\(",
                                open(control_h).read())))
named = {name.split("@")[0] for name in engine} | set(control)
problems = [f"{name} is declared but dvemu.dll does not export it" for name in sorted(named - exports)]
problems += [f"dvemu.dll exports {name}, which no header declares" for name in sorted(exports - named)]
if len(engine) != 9:
    problems.append(f"{engine_def} names {len(engine)} engine functions, not 9")
for problem in problems:
    print(f"make-import-def: {problem}", file=sys.stderr)
if problems:
    sys.exit(1)
with open(output, "w", newline="\n") as f:
    f.write("""; dvemu.dll's exports, as a plugin or a host imports them. The kit's
; libdvemu.a (MinGW: GCC, clang) and dvemu.lib (MSVC-style linkers) are both
; made from this file, with dlltool -k and llvm-dlltool -k:
;   i686-w64-mingw32-dlltool -k -d dvemu.def -l libdvemu.a
;   llvm-dlltool -m i386 -k -d dvemu.def -l dvemu.lib
; The nine vemu_ functions are stdcall: a compiler refers to each by its
; decorated name (vemu_var2str@12: the bytes of its arguments), so they are
; listed so here, and -k binds each to the undecorated name that dvemu.dll
; exports. The dvemu_ functions of the control API (dvemu_control.h) are
; cdecl, under their plain names.
LIBRARY "dvemu.dll"
EXPORTS
""")
    for name in engine + control:
        f.write(f"    {name}\n")
