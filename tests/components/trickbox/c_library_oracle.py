#!/usr/bin/env python3
"""Answers from outside the simulator for the test-device tests.

  c_library_oracle.py rand SEED COUNT     COUNT values of glibc's rand() after srand(SEED)
  c_library_oracle.py printf FORMAT ARG.. the text C printf makes; each ARG is s:TEXT, i:NUMBER or
                                          u:NUMBER (passed as the C types char*, int and unsigned long)
"""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6")

if sys.argv[1] == "rand":
    libc.srand(ctypes.c_uint(int(sys.argv[2])))
    print(" ".join(str(libc.rand()) for _ in range(int(sys.argv[3]))))
elif sys.argv[1] == "printf":
    fmt = sys.argv[2].encode().decode("unicode_escape").encode()
    args = []
    for a in sys.argv[3:]:
        kind, value = a.split(":", 1)
        if kind == "s":
            args.append(ctypes.c_char_p(value.encode()))
        elif kind == "i":
            args.append(ctypes.c_int(int(value, 0)))
        else:
            args.append(ctypes.c_ulong(int(value, 0)))
    buf = ctypes.create_string_buffer(4096)
    n = libc.snprintf(buf, len(buf), fmt, *args)
    sys.stdout.write(buf.raw[:n].decode())
