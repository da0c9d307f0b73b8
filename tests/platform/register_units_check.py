#!/usr/bin/env python3
"""A debugger's accesses of test device registers through core 0, in the units the registers take,
on the platform executable: once as a REBO client at 7.0, once as a Tolvi client over a TolviJson
socket.

Runs EXECUTABLE -a PROGRAM (register_units_program.c: run by the debugger, it stores a value in each register with a
store of the register's size, prints what its loads read back and spins) with the test device
tracing its accesses.  Through cpu.cpu0 the debugger writes 0 to each register as one unit of its
size and reads it back, then writes the program's value and reads it back: every write is answered
as one unit written, every read gives what was written, the value the program's own load read.  A
unit at an address not aligned to it, and (REBO) a unit size the core does not list, are refused
with the interface's error.  A read of a wait register is served by the debug-read rule (no wait).
The trace must show one access per unit, at the register's own address.  Prints "OK" or what went
wrong.

Usage: register_units_check.py EXECUTABLE PROGRAM
"""

import os
import re
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from debug_session_check import Client, instances_of  # noqa: E402
from rebo_hostile_clients_check import ended_by_broker, said  # noqa: E402
from rebo_memory_write_check import MEM_READ, bound, write  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

DEVICE = 0x13000000
WAIT_REGISTER = 0x020
# (offset, unit size) of the registers the program sets, in the order it prints them.
REGISTERS = [(0x540, 4), (0xD20, 8), (0xD40, 2)]
WAIT_S = 60.0
ARG_NOT_SUPPORTED = 5
CONTINUE = 17
E_UNALIGNED_ACCESS = 0xE11D


def read_units(sock, address, units, unit):
    """(the units' bytes, units read, status) of a REBO memory read."""
    payload = client.words_of(0, MEM_READ, 0, 0) + struct.pack("<Q", address) + client.words_of(units, unit) + b"\0"
    client.send_frame(sock, payload)
    reply = client.recv_frame(sock)
    done = struct.unpack_from("<I", reply, 8)[0]
    data = reply[12:12 + done * unit]
    return data, done, struct.unpack_from("<I", reply, 12 + done * unit)[0]


class Rebo:
    name = "REBO"
    arguments = ["--rebo-server", "--print-port-number"]
    announcement = "REBO server started listening to port "

    def __init__(self, port, process):
        self.port, self.process = port, process
        self.core = bound(port, b"cpu.cpu0")

    def run(self):
        client.send_frame(self.core, client.words_of(0, CONTINUE))
        if client.recv_frame(self.core) != client.words_of(0, CONTINUE, 0):
            raise ValueError("the run was refused")

    def write(self, address, value, unit):
        """None when one unit was written, else what the write answered."""
        answer = write(self.core, address, value.to_bytes(8, "little")[:unit], unit)
        return None if answer == (1, 0) else "units %d, status %d" % answer

    def read(self, address, unit):
        """(value, None) or (None, what the read answered)."""
        data, done, status = read_units(self.core, address, 1, unit)
        if (done, status) != (1, 0):
            return None, "units %d, status %d" % (done, status)
        return int.from_bytes(data, "little"), None

    def refusals(self):
        problems = []
        for address, unit in ((DEVICE + 0x542, 4), (DEVICE + 0xD24, 8), (DEVICE + 0x540, 3)):
            answer = write(self.core, address, bytes(unit), unit)
            if answer != (0, ARG_NOT_SUPPORTED):
                problems.append("REBO: a write of %d bytes at %#x answered %s" % (unit, address, answer))
            _, done, status = read_units(self.core, address, 1, unit)
            if (done, status) != (0, ARG_NOT_SUPPORTED):
                problems.append("REBO: a read of %d bytes at %#x answered %d units, status %d"
                                % (unit, address, done, status))
        return problems

    def end(self, problems):
        self.core.close()
        ended_by_broker(self.port, self.process, problems).close()


class Tolvi:
    name = "Tolvi"
    arguments = ["--tolvi-server", "--print-port-number"]
    announcement = "Tolvi server started listening to port "

    def __init__(self, port, process):
        self.process = process
        self.client = Client(port)
        self.core = instances_of(self.client, ".cpu.cpu0")[0]

    def run(self):
        self.client.result("simulationTime_run", 1)

    def access(self, method, address, unit, **params):
        return self.client.call(method, self.core, spaceId=0, address=address, byteWidth=unit, count=1, **params)

    def write(self, address, value, unit):
        answer = self.access("memory_write", address, unit, data=[value])
        return None if answer.get("result") == {} else str(answer)

    def read(self, address, unit):
        answer = self.access("memory_read", address, unit)
        result = answer.get("result", {})
        if "error" in result or "data" not in result:
            return None, str(answer)
        return result["data"][0], None

    def refusals(self):
        problems = []
        for method, params in (("memory_write", {"data": [0]}), ("memory_read", {})):
            answer = self.access(method, DEVICE + 0x542, 4, **params)
            if answer.get("error", {}).get("code") != E_UNALIGNED_ACCESS:
                problems.append("Tolvi: %s of 4 bytes at an address of 2 mod 4 answered %s" % (method, answer))
        return problems

    def end(self, problems):
        problems += self.client.shut_down()
        status = finish(self.process, WAIT_S)
        if status != 0:
            problems.append("exit status %s" % status)


def trace_lines(lines):
    """The test device's traced reads and writes of the registers looked at, in order."""
    watched = [(WAIT_REGISTER, 8)] + [(offset, 8) for offset, _ in REGISTERS]
    found = []
    for line in lines:
        match = re.search(r"Trickbox::(read|write)\(a:([0-9a-f]+)( D:[0-9a-f]+)?\)", line)
        if match and any(o <= int(match.group(2), 16) < o + n for o, n in watched):
            found.append(match.group(0))
    return found


def session(kind, executable, program):
    process, lines, port = start([executable, "-a", program, "-C", "trickbox.trace=4"] + kind.arguments,
                                 kind.announcement)
    if port is None:
        return ["%s: no port announced: %s" % (kind.name, "".join(lines))]
    problems = []
    expected = []  # trace lines
    try:
        debugger = kind(port, process)
        debugger.run()
        printed = said(lines, "TUBE CPU0: registers ", time.monotonic() + WAIT_S)
        if printed is None:
            raise ValueError("the program printed no registers")
        values = [int(v, 16) for v in printed.split("registers ")[1].split()]
        for (offset, _), value in zip(REGISTERS, values):
            expected += ["Trickbox::write(a:%08x D:%08x)" % (offset, value)]
        expected += ["Trickbox::read(a:%08x)" % offset for offset, _ in REGISTERS]
        for (offset, unit), value in zip(REGISTERS, values):
            for wanted in (0, value):
                answer = debugger.write(DEVICE + offset, wanted, unit)
                if answer:
                    problems.append("%s: a write of %#x as one %d-byte unit at %#x: %s"
                                    % (kind.name, wanted, unit, DEVICE + offset, answer))
                back, answer = debugger.read(DEVICE + offset, unit)
                if back != wanted:
                    problems.append("%s: one %d-byte unit at %#x read back %s after %#x was written"
                                    % (kind.name, unit, DEVICE + offset, answer or hex(back), wanted))
                expected += ["Trickbox::write(a:%08x D:%08x)" % (offset, wanted), "Trickbox::read(a:%08x)" % offset]
        _, answer = debugger.read(DEVICE + WAIT_REGISTER, 4)
        if answer:
            problems.append("%s: the wait register's read: %s" % (kind.name, answer))
        expected.append("Trickbox::read(a:%08x)" % WAIT_REGISTER)
        problems += debugger.refusals()
        debugger.end(problems)
    except (OSError, ValueError, RuntimeError) as error:
        problems.append("%s: session: %r" % (kind.name, error))
        process.kill()
        finish(process, WAIT_S)
    traced = trace_lines(lines)
    if not problems and traced != expected:
        problems.append("%s: the test device traced\n  %s\nnot\n  %s" % (kind.name, "\n  ".join(traced),
                                                                         "\n  ".join(expected)))
    if any("Wait Register" in line for line in lines):
        problems.append("%s: a debugger's read of the wait register waited" % kind.name)
    if problems:
        problems.append("output:\n" + "".join(lines[-40:]))
    return problems


def main():
    executable, program = sys.argv[1], sys.argv[2]
    problems = session(Rebo, executable, program) + session(Tolvi, executable, program)
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
