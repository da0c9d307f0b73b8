#!/usr/bin/env python3
"""Reads a process object directory from POSIX shared memory and checks it against /proc.

Usage: process_directory_reader.py NAME [PID...]
       process_directory_reader.py --serve
Prints one line "entry PID START TABLE" per process entry.  With PIDs given, only those entries are
checked against /proc (other processes of the user may share the directory); without, all are.
Exits 1 after printing "error: ..." lines when something does not hold.  With --serve, each line
"NAME [PID...]" read from standard input is checked so, and its answer ends with "exit 0" or "exit 1"
(one Python start for many checks).
"""
import mmap
import os
import struct
import sys

MAGIC = 0x7C1D36E97C1D36E9
DIRECTORY_SIZE = 16368
TABLE_SIZE = 32696
MAX_PROCESSES = 679


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # Fields after the command name; the first of them is field 3, so field 22 is at index 19.
    return int(text[text.rindex(")") + 2:].split()[19])


def check(name, wanted):
    errors = []
    with open("/dev/shm/" + name, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        m = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_READ)
    page = os.sysconf("SC_PAGE_SIZE")
    if size != (DIRECTORY_SIZE + page - 1) // page * page:
        errors.append(f"object size {size}")
    magic, complement, dsize, tsize, holder, count = struct.unpack_from("<6Q", m, 0)
    if magic != MAGIC or complement != (~MAGIC & 0xFFFFFFFFFFFFFFFF):
        errors.append(f"magic {magic:#x} {complement:#x}")
    if dsize != DIRECTORY_SIZE or tsize != TABLE_SIZE:
        errors.append(f"sizes {dsize} {tsize}")
    if holder != 0:
        errors.append(f"lock-holder word {holder:#x} while nobody holds the lock")
    (handle,) = struct.unpack_from("<Q", m, 16360)
    if handle != 0:
        errors.append(f"handle word {handle:#x}")
    if count > MAX_PROCESSES:
        errors.append(f"process count {count}")
        count = 0
    for i in range(count):
        pid, start, table = struct.unpack_from("<3Q", m, 48 + 24 * i)
        print(f"entry {pid} {start} {table:#x}")
        if wanted and pid not in wanted:
            continue
        try:
            actual = start_time(pid)
        except OSError:
            errors.append(f"entry {pid}: no such process")
            continue
        if actual != start:
            errors.append(f"entry {pid}: start time {start}, /proc says {actual}")
        if table == 0:
            errors.append(f"entry {pid}: no table")
    if any(m[48 + 24 * count:16360]):
        errors.append("bytes after the last entry are not zero")
    for e in errors:
        print("error: " + e)
    return 1 if errors else 0


def main():
    if sys.argv[1] != "--serve":
        return check(sys.argv[1], {int(p) for p in sys.argv[2:]})
    for line in sys.stdin:
        words = line.split()
        try:
            code = check(words[0], {int(p) for p in words[1:]})
        except OSError as e:
            print("error: " + str(e))
            code = 1
        print("exit %d" % code, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
