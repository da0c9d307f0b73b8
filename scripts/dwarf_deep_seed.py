#!/usr/bin/env python3
"""Writes fuzz/corpus/dwarf_database/deep_nesting: one unit whose last entry, a lexical block with
children, the fuzz target repeats (flag 0x08) until entries nest 100,000 deep under a subprogram."""
import os
import struct

info = struct.pack('<IHIB', 0, 2, 0, 4)                          # unit header, version 2, 4-byte addresses
info += bytes([1]) + struct.pack('<II', 0x1000, 0x2000)          # compile unit, low_pc, high_pc
info += bytes([2]) + struct.pack('<II', 0x1000, 0x1100)          # subprogram, low_pc, high_pc
info += bytes([3]) * (96 - len(info))                            # lexical blocks with children
info = struct.pack('<I', len(info) - 4) + info[4:]
abbrev = bytes([1, 0x11, 1, 0x11, 1, 0x12, 1, 0, 0,              # compile unit: low_pc addr, high_pc addr
                2, 0x2E, 1, 0x11, 1, 0x12, 1, 0, 0,              # subprogram: the same
                3, 0x0B, 1, 0, 0,                                # lexical block, no attributes
                0])
# Flags 0x0B: deep, dump (unindented), searches; little-endian, 4-byte addresses.  An even second byte gives the
# info block two thirds of the rest, then abbreviations and the shared block share the remainder.
seed = bytes([0x0B, 0]) + info + abbrev + bytes(24)
assert (len(seed) - 2) * 2 // 3 == len(info) and len(abbrev) == 24
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'dwarf_database',
                   'deep_nesting')
with open(out, 'wb') as f:
    f.write(seed)
