#!/usr/bin/python3
"""A remote debugger's 4-byte memory writes while four cores run with 512 KiB of code decoded each,
through core 0 and through the memory's own target, against the platform executable.

Starts EXECUTABLE -N 4 with PROGRAM0..PROGRAM3 on cores 0 to 3 (each a copy of counter_read_loop.c
built with -DCODE_KIB=512 at its own address: 512 KiB of straight-line code run once, then a loop
for a long time) and --rebo-server, runs the simulation, waits until every core has run its 512 KiB,
and ROUNDS times in turn makes WRITES 4-byte writes of one unit through core 0 and as many through
sdram0, to data apart from the code, timing each call from its frame sent to its answer.  Each write
follows a pause of PAUSE_S, as a debugger's writes that a user drives do: a client that asks again as
soon as each answer comes is held to the server's share of a running simulation's time, at a least
cost per call that its connection's history sets and not the target (a fresh connection's calls cost
more than those of one that has shown itself quiet), and would measure that share.  Prints each
round's median time of a write through each and their ratio, and the medians over the rounds.  Goal:
the memory's own target within 1.5 times the core.  Pin it (and so the executable) with taskset to
measure.

Usage: rebo_small_writes_bench.py EXECUTABLE PROGRAM0 PROGRAM1 PROGRAM2 PROGRAM3 [ROUNDS [WRITES]]
"""

import os
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "debug", "rebo_remote"))

import rebo_server_check as rebo  # noqa: E402
from rebo_hostile_clients_check import ended_by_broker  # noqa: E402
from rebo_memory_write_check import bound, write_frame, written  # noqa: E402
from tolvi_server_check import start  # noqa: E402

DATA = 0x50000000  # apart from every core's code
CODE_INSTRUCTIONS = 512 * 256
CONTINUE, INSTRUCTION_COUNT = 17, 113
WAIT_S = 120.0
PAUSE_S = 0.005  # within the share a quiet client has: no call waits for it


def timed_write(sock, address):
    frame = write_frame(address, struct.pack("<I", address & 0xFFFFFFFF), 4)
    began = time.monotonic()
    sock.sendall(frame)
    answer = written(sock)
    took = time.monotonic() - began
    if answer != (1, 0):
        raise ValueError("write at 0x%x answered %s" % (address, answer))
    return took


def paced_write(sock, address):
    time.sleep(PAUSE_S)
    return timed_write(sock, address)


def main():
    executable, programs = sys.argv[1], sys.argv[2:6]
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 5
    writes = int(sys.argv[7]) if len(sys.argv) > 7 else 200
    arguments = [executable, "-N", "4", "--rebo-server", "--print-port-number"]
    for core, program in enumerate(programs):
        arguments += ["-a", "Validation_Pexacore.cpu.cpu%d=%s" % (core, program)]
    process, lines, port = start(arguments, "REBO server started listening to port ")
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    cores = [bound(port, ("cpu.cpu%d" % n).encode()) for n in range(4)]
    memory = cores[0], bound(port, b"sdram0")
    rebo.rebo_call(cores[0], CONTINUE)
    deadline = time.monotonic() + WAIT_S
    while any(rebo.rebo_call(c, INSTRUCTION_COUNT)["count"] < 2 * CODE_INSTRUCTIONS for c in cores):
        if time.monotonic() > deadline:
            print("the cores did not run their code in time")
            return 1
        time.sleep(0.05)
    medians = {"core": [], "memory": []}
    ratios = []
    for n in range(rounds):
        for name, sock in zip(("core", "memory"), memory):
            medians[name].append(statistics.median(paced_write(sock, DATA + 4 * k) for k in range(writes)))
        ratios.append(medians["memory"][-1] / medians["core"][-1])
        print("round %d: through core 0 %.3f ms, through sdram0 %.3f ms, %.2fx" %
              (n + 1, 1e3 * medians["core"][-1], 1e3 * medians["memory"][-1], ratios[-1]))
    problems = []
    for sock in cores + [memory[1]]:
        sock.close()
    ended_by_broker(port, process, problems).close()
    print("median: through core 0 %.3f ms, through sdram0 %.3f ms, %.2fx" %
          (1e3 * statistics.median(medians["core"]), 1e3 * statistics.median(medians["memory"]),
           statistics.median(ratios)))
    if problems:
        print("\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
