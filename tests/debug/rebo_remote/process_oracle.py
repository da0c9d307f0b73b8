#!/usr/bin/env python3
"""Answers about this process and the C library, from outside the simulator, for the port-map tests.
The test starts this program itself, so its parent is the test; one answer line per command line:

  ppid          the process id of the parent (the test)
  user          what `id -un` prints
  host          what `hostname` prints
  cwd           what `pwd` prints
  ctime         Python's time.ctime() of now
  strtol TEXT   glibc's strtol(TEXT, NULL, 10) cut to its low 32 bits, unsigned decimal (TEXT is
                hexadecimal, so that blanks survive the line)
"""
import ctypes
import os
import subprocess
import sys
import time

libc = ctypes.CDLL("libc.so.6")
libc.strtol.restype = ctypes.c_long
libc.strtol.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.rstrip("\n")


def answer(words):
    name = words[0]
    if name == "ppid":
        return str(os.getppid())
    if name == "user":
        return run("id", "-un")
    if name == "host":
        return run("hostname")
    if name == "cwd":
        return run("sh", "-c", "pwd")
    if name == "ctime":
        return time.ctime()
    if name == "strtol":
        text = bytes.fromhex(words[1] if len(words) > 1 else "")
        return str(libc.strtol(text, None, 10) & 0xFFFFFFFF)
    return "unknown command " + name


for line in sys.stdin:
    words = line.split()
    if words:
        print(answer(words), flush=True)
