#!/usr/bin/env python3
"""A debugger rewrites the code core 0 runs through the RAM's own memory view (sdram0, not a core),
on the platform executable: once as a REBO client at 7.0, once as a Tolvi client over a TolviJson
socket.

Runs EXECUTABLE -a PROGRAM (busy_program.c: core 0 adds one to a counter in a loop of four
instructions for ever).  The debugger runs the simulation until the counter passes 1000, stops it,
writes over every word of the loop an instruction that stores zero into the counter (str xzr, [x1]),
and after them a branch back, through sdram0, and steps one instruction (REBO) or runs a millisecond
of simulated time and stops (Tolvi, which steps no core here): the counter, read through core 0, must
be 0: the new instruction ran, wherever in the loop the core stood.  Prints "OK" or what went wrong.

Usage: code_through_memory_view_check.py EXECUTABLE PROGRAM
"""

import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_server_check as rebo  # noqa: E402
from debug_session_check import Client, counter_of, instances_of, loop_of  # noqa: E402
from rebo_hostile_clients_check import ended_by_broker  # noqa: E402
from rebo_memory_write_check import bound, read, write  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

WAIT_S = 60.0
STORE_ZERO = 0xF900003F  # str xzr, [x1]: x1 holds the counter's address throughout the loop
CONTINUE, STOP, GET_MODE, SINGLE_STEP, INSTRUCTION_COUNT = 17, 18, 14, 15, 113
MODE_STOP = 0


def until(condition, what):
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)


class Rebo:
    name = "REBO"
    arguments = ["--rebo-server", "--print-port-number"]
    announcement = "REBO server started listening to port "

    def __init__(self, port, process):
        self.port, self.process = port, process
        self.core = bound(port, b"cpu.cpu0")
        self.memory = bound(port, b"sdram0")

    def call(self, call_id, **request):
        answer = rebo.rebo_call(self.core, call_id, **request)
        if answer["status"] != 0:
            raise RuntimeError("call %d answered status %d" % (call_id, answer["status"]))
        return answer

    def run(self):
        self.call(CONTINUE)

    def stop(self):
        self.call(STOP)
        until(lambda: self.call(GET_MODE)["mode"] == MODE_STOP, "the stop")

    def step(self):
        # Answered before the step has run: done when the core has retired one instruction more.
        count = self.call(INSTRUCTION_COUNT)["count"]
        self.call(SINGLE_STEP, count=1, cycles=0, over=0)
        until(lambda: self.call(INSTRUCTION_COUNT)["count"] == count + 1, "the step")
        until(lambda: self.call(GET_MODE)["mode"] == MODE_STOP, "the step's stop")

    def counter(self, address):
        data = read(self.core, address, 8)
        if data is None:
            raise RuntimeError("the counter's read failed")
        return struct.unpack("<Q", data)[0]

    def write_code(self, address, data):
        answer = write(self.memory, address, data, 4)
        return None if answer == (len(data) // 4, 0) else "units %d, status %d" % answer

    def end(self, problems):
        self.core.close()
        self.memory.close()
        ended_by_broker(self.port, self.process, problems).close()


class Tolvi:
    name = "Tolvi"
    arguments = ["--tolvi-server", "--print-port-number"]
    announcement = "Tolvi server started listening to port "

    def __init__(self, port, process):
        self.process = process
        self.client = Client(port)
        self.core, self.memory = instances_of(self.client, ".cpu.cpu0", ".sdram0")

    def run(self):
        self.client.result("simulationTime_run", 1)

    def stop(self):
        self.client.result("simulationTime_stop", 1)
        until(lambda: not self.client.result("simulationTime_get", 1)["running"], "the stop")

    def step(self):
        # The cores have no step of their own here: a run of a millisecond of simulated time.
        time_now = self.client.result("simulationTime_get", 1)
        self.run()
        until(lambda: self.client.result("simulationTime_get", 1)["ticks"] - time_now["ticks"] >=
              time_now["tickHz"] // 1000, "a millisecond to pass")
        self.stop()

    def counter(self, address):
        return self.client.result("memory_read", self.core, spaceId=0, address=address, byteWidth=8,
                                  count=1)["data"][0]

    def write_code(self, address, data):
        # The data in 8-byte words, whatever the unit.
        padded = data + bytes(-len(data) % 8)
        words = list(struct.unpack("<%dQ" % (len(padded) // 8), padded))
        answer = self.client.call("memory_write", self.memory, spaceId=0, address=address, byteWidth=4,
                                  count=len(data) // 4, data=words)
        return None if answer.get("result") == {} else str(answer)

    def end(self, problems):
        problems += self.client.shut_down()
        status = finish(self.process, WAIT_S)
        if status != 0:
            problems.append("exit status %s" % status)


def session(kind, executable, program):
    counter, words = counter_of(program)
    first = loop_of(program)[0]
    process, lines, port = start([executable, "-a", program] + kind.arguments, kind.announcement)
    if port is None:
        return ["%s: no port announced: %s" % (kind.name, "".join(lines))]
    problems = []
    try:
        debugger = kind(port, process)
        debugger.run()
        until(lambda: debugger.counter(counter) > 1000, "the loop to count")
        debugger.stop()
        # The loop's words, and one more that branches back: the new loop stores zero for ever.
        branch_back = 0x14000000 | (-words & 0x3FFFFFF)
        answer = debugger.write_code(first, struct.pack("<I", STORE_ZERO) * words + struct.pack("<I", branch_back))
        if answer:
            problems.append("%s: the write through sdram0: %s" % (kind.name, answer))
        debugger.step()
        value = debugger.counter(counter)
        if value != 0:
            problems.append("%s: after the step the counter is %d: the old code ran" % (kind.name, value))
        debugger.end(problems)
    except (OSError, ValueError, RuntimeError) as error:
        problems.append("%s: session: %r" % (kind.name, error))
        process.kill()
        finish(process, WAIT_S)
    return problems


def main():
    executable, program = sys.argv[1], sys.argv[2]
    problems = []
    for kind in (Rebo, Tolvi):
        problems += session(kind, executable, program)
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
