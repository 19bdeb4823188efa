#!/usr/bin/env python3
"""Zeroes the time stamp of the export directory in an object that dlltool
made with -e, so that a DLL linked from it is the same bytes whenever it is
built: dlltool writes the current time there and takes no option against it.

Usage: zero-export-timestamp.py OBJECT.o
Exit status 1, with one line on stderr, when OBJECT.o has no .edata section.
"""
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    sections, = struct.unpack_from("<H", data, 2)
    optional, = struct.unpack_from("<H", data, 16)
    table = 20 + optional
    for i in range(sections):
        header = table + 40 * i
        if data[header:header + 8].rstrip(b"\0") == b".edata":
            raw, = struct.unpack_from("<I", data, header + 20)
            # IMAGE_EXPORT_DIRECTORY: Characteristics, then TimeDateStamp.
            struct.pack_into("<I", data, raw + 4, 0)
            with open(path, "wb") as f:
                f.write(data)
            return 0
    print(f"zero-export-timestamp: {path} has no .edata section", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: zero-export-timestamp.py OBJECT.o", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
