#!/usr/bin/env python3
"""Removes the debug directory from a game module built with DWARF info.

lld writes a CodeView record that names no PDB file into every module it
links with -g. Given that record, Wine's debug-help takes every file in the
module's folder, and in each folder of its search path, for a candidate PDB
and opens it; reading those that are not one has corrupted its heap and
faulted the process. The module's DWARF sections are read without the
record, so the simulated game goes without it, as a build with no PDB does.
"""
import struct
import sys

DEBUG_DIRECTORY = 6


def drop(path):
    with open(path, "r+b") as f:
        image = bytearray(f.read())
        if image[:2] != b"MZ":
            sys.exit(f"{path}: not a PE file")
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE file")
        optional = pe + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit(f"{path}: not a 64-bit PE file")
        count = struct.unpack_from("<I", image, optional + 108)[0]
        if count <= DEBUG_DIRECTORY:
            return
        entry = optional + 112 + 8 * DEBUG_DIRECTORY
        struct.pack_into("<II", image, entry, 0, 0)
        f.seek(entry)
        f.write(image[entry:entry + 8])


for module in sys.argv[1:]:
    drop(module)
