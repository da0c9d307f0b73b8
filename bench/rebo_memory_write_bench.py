#!/usr/bin/python3
"""A remote debugger's 16 MiB memory write (the largest a frame carries: 16 MiB - 256 bytes), through
a core and through the memory's own target, against the platform executable.

Starts EXECUTABLE -a PROGRAM (a program that waits) with --rebo-server, binds one client at 7.0 to
core 0 and one to the memory (sdram0), and ROUNDS times in turn writes the bytes through each in one
call of byte units, each time to fresh memory (the next 16 MiB), timing the call from its first byte
sent to its answer.  Each write is checked (all units written, status 0) and the last one read
back.  Prints each round's two times and their medians in ms.  Goal: at most 200 ms through the
core.  Pin it (and so the executable) with taskset to measure.

Usage: rebo_memory_write_bench.py EXECUTABLE PROGRAM [ROUNDS]
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "debug", "rebo_remote"))

from rebo_hostile_clients_check import ended_by_broker  # noqa: E402
from rebo_memory_write_check import bound, pattern, read, write_frame, written  # noqa: E402
from tolvi_server_check import start  # noqa: E402

SIZE = (16 << 20) - 256
BASE = 0x40000000


def timed_write(sock, address, data):
    frame = write_frame(address, data, 1)
    began = time.monotonic()
    sock.sendall(frame)
    answer = written(sock)
    took = time.monotonic() - began
    if answer != (len(data), 0):
        raise ValueError("write at 0x%x answered %s" % (address, answer))
    return took


def main():
    executable, program = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    process, lines, port = start([executable, "-a", program, "--rebo-server", "--print-port-number"],
                                 "REBO server started listening to port ")
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    data = pattern(SIZE)
    core, memory = bound(port, b"cpu.cpu0"), bound(port, b"sdram0")
    times = {"core": [], "memory": []}
    at = BASE
    for n in range(rounds):
        for name, sock in (("core", core), ("memory", memory)):
            times[name].append(timed_write(sock, at, data))
            at += 16 << 20
        print("round %d: through the core %.1f ms, the memory's own target %.1f ms" %
              (n + 1, 1e3 * times["core"][-1], 1e3 * times["memory"][-1]))
    if read(memory, at - 2 * (16 << 20), 1 << 20) != data[:1 << 20]:
        print("the core's last write is not in the memory")
        return 1
    problems = []
    ended_by_broker(port, process, problems).close()
    print("median: through the core %.1f ms, the memory's own target %.1f ms" %
          (1e3 * statistics.median(times["core"]), 1e3 * statistics.median(times["memory"])))
    if problems:
        print("\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
