#!/usr/bin/env python3
"""Prints, as hex, the 4096 bytes that glibc's nrand48 gives from the 48-bit seed in argv[1]: per byte
the low 8 bits of one call (bits 17..24 of the new state), then one more call whose value is dropped."""
import ctypes
import ctypes.util
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
libc.nrand48.restype = ctypes.c_long
libc.nrand48.argtypes = [ctypes.POINTER(ctypes.c_ushort)]

seed = int(sys.argv[1], 0)
state = (ctypes.c_ushort * 3)(seed & 0xFFFF, (seed >> 16) & 0xFFFF, (seed >> 32) & 0xFFFF)
page = bytearray()
for _ in range(4096):
    page.append(libc.nrand48(state) & 0xFF)
    libc.nrand48(state)
print(page.hex())
