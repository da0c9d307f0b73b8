#!/usr/bin/env python3
"""glibc fnmatch() (no flags) as the oracle for wildcard patterns.

Each stdin line is "<hex of pattern> <hex of name>" ("-" for an empty text); prints "1" when fnmatch(pattern, name, 0) matches,
else "0", one line per input line.
"""
import ctypes
import ctypes.util
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.fnmatch.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
libc.fnmatch.restype = ctypes.c_int

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    pattern = b"" if parts[0] == "-" else bytes.fromhex(parts[0])
    name = b"" if parts[1] == "-" else bytes.fromhex(parts[1])
    print("1" if libc.fnmatch(pattern, name, 0) == 0 else "0")
