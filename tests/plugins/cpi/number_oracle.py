#!/usr/bin/env python3
"""glibc strtoul(token, &end, 0) kept to its low 32 bits, and strtod(token, &end), as the judges of
the CPI reader's number tokens.

Each argument is a token; prints one line per token: the token, the unsigned value in hexadecimal,
the characters strtoul used, the real value as C's "%.17g" gives it and the characters strtod used,
separated by single blanks.
"""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6")
libc.strtoul.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
libc.strtoul.restype = ctypes.c_ulong
libc.strtod.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
libc.strtod.restype = ctypes.c_double

for token in sys.argv[1:]:
    raw = token.encode()
    buf = ctypes.create_string_buffer(raw)
    start = ctypes.addressof(buf)
    end = ctypes.c_void_p()
    number = libc.strtoul(start, ctypes.byref(end), 0) & 0xFFFFFFFF
    used = end.value - start
    real = libc.strtod(start, ctypes.byref(end))
    realUsed = end.value - start
    print("%s %x %d %s %d" % (token, number, used, "%.17g" % real, realUsed))
