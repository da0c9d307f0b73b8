#!/usr/bin/env python3
"""A debugger rewrites the word after a load that waits inside the test device, through the RAM's own
memory view (sdram0), while the load waits, on the platform executable.

Runs EXECUTABLE -N 2 -a PROGRAM (waiting_load_program.c built with MAINTENANCE=0 and UNTIL_STOPPED: core 0
loads the test device's Wait register at the symbol waiting_load, in a loop until `stop` is set, core 1
idle) with the REBO server, runs the simulation, and writes the word after the load (a register move)
through sdram0 again and again, alternating between two encodings of the same move; after WRITES writes
it sets `stop` through sdram0, and the program prints its count and ends the run: every load must have
written W5 and nothing else ("wrong=0").  However fast the machine, the loads meet WRITES rewrites.
Prints "OK" or what went wrong.

Usage: waiting_load_debugger_check.py EXECUTABLE PROGRAM
"""

import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_server_check as rebo  # noqa: E402
from rebo_memory_write_check import bound, read, write  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

WAIT_S = 120.0
WRITES = 20
CONTINUE = 17
BUSY = 8  # REBO_STATUS_TargetBusy


def symbol(program, name):
    out = subprocess.run(["aarch64-linux-gnu-nm", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    raise RuntimeError("no symbol " + name)


def main():
    executable, program = sys.argv[1], sys.argv[2]
    after_load = symbol(program, "waiting_load") + 4
    stop = symbol(program, "stop")
    process, lines, port = start([executable, "-N", "2", "-a", program, "--rebo-server", "--print-port-number"],
                                 "REBO server started listening to port ")
    if port is None:
        print("no port announced: " + "".join(lines))
        return 1
    problems = []
    try:
        core, memory = bound(port, b"cpu.cpu0"), bound(port, b"sdram0")
        word = read(memory, after_load, 4)
        if word is None:
            raise RuntimeError("the word after the load could not be read")
        move = struct.unpack("<I", word)[0]
        if move & 0xFFFFFFE0 != 0xAA0003E0:
            raise RuntimeError("the word after the load is %#x, not mov xN, x0" % move)
        other = 0x91000000 | (move & 0x1F)  # add xN, x0, #0: the same move
        if rebo.rebo_call(core, CONTINUE)["status"] != 0:
            raise RuntimeError("the run was refused")
        writes = 0
        stopped = False
        deadline = time.monotonic() + WAIT_S
        while not any("loads=" in line for line in lines):
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for the program's count")
            try:
                if writes < WRITES:
                    answer = write(memory, after_load, struct.pack("<I", other if writes % 2 == 0 else move), 4)
                else:
                    answer = write(memory, stop, struct.pack("<I", 1), 4)
                    if answer == (1, 0):
                        stopped = True
                        break  # the program prints its count and ends the run
            except (EOFError, ConnectionResetError):
                break  # the run ended meanwhile: its count is in its output
            if answer == (0, BUSY):  # asked while the simulation thread could not take it: asked again
                continue
            if answer != (1, 0):
                raise RuntimeError("the write through sdram0 answered units %d, status %d" % answer)
            writes += 1
        status = finish(process, WAIT_S)  # the program ends the run
        if status != 0:
            problems.append("exit status %s" % status)
        counted = ([line for line in lines if "loads=" in line] + ["no count: " + "".join(lines[-5:])])[0]
        if not stopped:
            problems.append("the run ended after %d writes, before it was stopped" % writes)
        if "wrong=0\n" not in counted:
            problems.append("after %d writes: %s" % (writes, counted.strip()))
        core.close()
        memory.close()
    except (OSError, ValueError, RuntimeError) as error:
        problems.append("session: %r" % (error,))
        process.kill()
        finish(process, WAIT_S)
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
