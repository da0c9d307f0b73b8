#!/usr/bin/env python3
"""Starts the platform executable with --rebo-server, the program and the arguments given and, as a
remote debugger on one core, sets a breakpoint at a symbol of the program (nm) and runs to it HITS
times, reading the core's instruction and cycle counts at every hit, then ends the simulation.
Reports one line per hit, "hit K instructions I cycles C", and the executable's exit status and
output.  With the executable of an earlier build, it records that build's counts.

Usage: cycle_counts_check.py EXECUTABLE PROGRAM SYMBOL HITS [ARGUMENT]...
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_server_check as server_check  # noqa: E402


def run_to_breakpoint(sock):
    # The mode changes may come before or after the reply to continue: a callback's first word is 1.
    client.send_frame(sock, client.words_of(0, 17))
    replied = stopped = False
    while not (replied and stopped):
        frame = client.recv_frame(sock)
        if frame[:4] != b"\1\0\0\0":
            replied = True
            continue
        stopped = stopped or client.decode_callback(frame).strip() == "callback - 5 0 0"


def debug(sock, program, name, hits):
    bpt = server_check.rebo_call(sock, 8, **server_check.program_breakpoint(server_check.symbol(program, name)))
    print("bptset", bpt["status"])
    flags = bytearray(16)
    flags[5] = 1
    server_check.call(sock, 4, raw=bytes(flags))
    for hit in range(1, hits + 1):
        run_to_breakpoint(sock)
        instructions = server_check.rebo_call(sock, 113)["count"]
        cycles = server_check.rebo_call(sock, 114, system=0)["count"]
        pc = server_check.rebo_call(sock, 115)["pc"]
        print("hit %d pc 0x%x instructions %d cycles %d" % (hit, pc, instructions, cycles))


def main():
    name, hits = sys.argv[3], int(sys.argv[4])
    del sys.argv[3:5]
    return server_check.debug_session(lambda sock: debug(sock, sys.argv[2], name, hits))


if __name__ == "__main__":
    sys.exit(main())
