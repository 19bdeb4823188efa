#!/usr/bin/env python3
"""Copies a static library of GCC's for i686-w64-mingw32 so that lld keeps
the unwind tables of its COMDAT functions.

GCC puts the frame description of each COMDAT function `.text$F` into a
COMDAT section `.eh_frame$F` that has no section symbol, and so no COMDAT
selection: GNU ld keeps the first section of each such name, lld 14 keeps
none, and every C++ throw that passes through such a function (most of
std::string's) finds no frame description there and ends in terminate().
Each `.eh_frame$F` gets the section symbol that makes it associative to
`.text$F`, so lld keeps it exactly when it keeps the function.

Usage: associate-eh-frames.py INPUT.a OUTPUT.a
Exit status 1, with one line on stderr, when INPUT.a is no archive or holds
an object this cannot rewrite. Prints how many sections it associated.
"""
import struct
import sys

I386 = 0x14C
LNK_COMDAT = 0x1000
STATIC = 3
SELECT_ASSOCIATIVE = 5


class Unfit(Exception):
    pass


def associate(data):
    """Returns the object with its `.eh_frame$F` sections associated, and
    how many there were."""
    machine, count, _, symtab, nsyms, optional = struct.unpack_from("<HHIIIH", data)
    if machine != I386 or nsyms == 0:
        return data, 0
    headers = 20 + optional
    strings = symtab + 18 * nsyms

    def name_of(raw):
        if not raw.startswith(b"/"):
            return raw.rstrip(b"\0")
        start = strings + int(raw[1:].rstrip(b"\0"))
        return data[start:data.index(b"\0", start)]

    sections = [data[headers + 40 * n:headers + 40 * n + 40] for n in range(count)]
    names = [name_of(s[:8]) for s in sections]
    defined = set()
    i = 0
    while i < nsyms:
        number, kind, storage, aux = struct.unpack_from("<hHBB", data, symtab + 18 * i + 12)
        if storage == STATIC and kind == 0 and aux:  # a section's own symbol
            defined.add(number)
        i += 1 + aux
    text = {name[len(b".text$"):]: n + 1 for n, name in enumerate(names) if name.startswith(b".text$")}

    symbols = bytearray()
    for n, (section, name) in enumerate(zip(sections, names)):
        flags = struct.unpack_from("<I", section, 36)[0]
        if not name.startswith(b".eh_frame$") or not flags & LNK_COMDAT or n + 1 in defined:
            continue
        parent = text.get(name[len(b".eh_frame$"):])
        if parent is None:
            raise Unfit("no .text$ section for " + name.decode(errors="replace"))
        size, relocations, lines = struct.unpack_from("<I12xHH", section, 16)
        raw = section[:8]
        if raw.startswith(b"/"):  # the name's place in the string table
            raw = struct.pack("<II", 0, int(raw[1:].rstrip(b"\0")))
        symbols += raw + struct.pack("<IhHBB", 0, n + 1, 0, STATIC, 1)
        symbols += struct.pack("<IHHIHB3x", size, relocations, lines, 0, parent, SELECT_ASSOCIATIVE)
    if not symbols:
        return data, 0
    # New symbols go between the old ones and the string table, which must
    # end the object so that nothing else moves.
    (strings_size,) = struct.unpack_from("<I", data, strings)
    if strings + strings_size != len(data):
        raise Unfit("the string table does not end an object")
    out = bytearray(data[:strings]) + symbols + data[strings:]
    struct.pack_into("<I", out, 12, nsyms + len(symbols) // 18)
    return bytes(out), len(symbols) // 36


def rewrite(archive):
    if not archive.startswith(b"!<arch>\n"):
        raise Unfit("not an archive")
    out = [b"!<arch>\n"]
    at, total = 8, 0
    while at < len(archive):
        header = archive[at:at + 60]
        name, size = header[:16].rstrip(), int(header[48:58])
        body = archive[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)
        if name == b"/":
            continue  # the symbol index, which ranlib makes anew
        if name != b"//":
            body, added = associate(body)
            total += added
        out.append(header[:48] + b"%-10d" % len(body) + header[58:] + body + b"\n" * (len(body) & 1))
    return b"".join(out), total


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: associate-eh-frames.py INPUT.a OUTPUT.a")
    try:
        with open(sys.argv[1], "rb") as f:
            archive, total = rewrite(f.read())
        with open(sys.argv[2], "wb") as f:
            f.write(archive)
    except (OSError, Unfit, ValueError, struct.error) as e:
        sys.exit("associate-eh-frames: %s: %s" % (sys.argv[1], e))
    print("associate-eh-frames: %s: %d sections made associative" % (sys.argv[1], total))


if __name__ == "__main__":
    main()
