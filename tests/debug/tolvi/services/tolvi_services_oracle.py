#!/usr/bin/env python3
"""Oracles for the debug services' tests, from things we did not write.

  pid      each stdin line is the hex of a text; prints the unsigned number that glibc reads from it
           (through ctypes): strtoull(s, &end, 0), or strtod(s, &end) rounded half up when the
           integer part is followed by '.', 'e', 'E', 'p' or 'P'; 0 when more than white space is
           left at end, or when the rounded double is not below 2**64
  words    each stdin line is the hex of some bytes; prints int.from_bytes() of every 8-byte slice,
           little-endian, in hex, space separated
"""
import ctypes
import math
import sys

libc = ctypes.CDLL("libc.so.6")
libc.strtoull.restype = ctypes.c_ulonglong
libc.strtoull.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtod.restype = ctypes.c_double
libc.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]

SPACE = b" \t\n\v\f\r"


def rest(buf, end):
    # The bytes from end on: end points into buf.
    offset = ctypes.cast(end, ctypes.c_void_p).value - ctypes.addressof(buf)
    return buf.raw[offset:-1], offset


def pid(text):
    buf = ctypes.create_string_buffer(text)
    end = ctypes.c_char_p()
    value = libc.strtoull(buf, ctypes.byref(end), 0)
    left, offset = rest(buf, end)
    if offset > 0 and left[:1] in (b".", b"e", b"E", b"p", b"P"):
        dend = ctypes.c_char_p()
        d = libc.strtod(buf, ctypes.byref(dend))
        dleft, _ = rest(buf, dend)
        if dleft.strip(SPACE):
            return 0
        if math.isnan(d) or math.isinf(d) or d < 0:
            return 0
        r = math.floor(d + 0.5)
        return int(r) if r < 2 ** 64 else 0
    if offset == 0 or left.strip(SPACE):
        return 0
    return value


def main():
    mode = sys.argv[1]
    for line in sys.stdin:
        line = line.strip()
        data = bytes.fromhex(line)
        if mode == "pid":
            print(pid(data))
        elif mode == "words":
            words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)]
            print(" ".join("%x" % w for w in words))
        else:
            sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
