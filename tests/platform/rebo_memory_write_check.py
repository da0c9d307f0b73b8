#!/usr/bin/env python3
"""A remote debugger's memory writes through a core, on the platform executable.

Starts EXECUTABLE -a PROGRAM (a program that waits) with --rebo-server and, as a client at protocol
7.0 bound to core 0, writes 4 MiB of a pattern in one call of 4-byte units from an address between
two doublewords, reads them back through the core and through the memory's own target, writes "ok" and a line end to the
test device's console register one byte per call (the run's output must show the line), then
writes 16 bytes from 8 bytes below the end of the memory: the write fails, telling the 8 units
written, which the memory holds.  A broker client ends the simulation, which must end with status
0.  Prints "OK" or what went wrong.

Usage: rebo_memory_write_check.py EXECUTABLE PROGRAM
"""

import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from rebo_hostile_clients_check import ended_by_broker, said  # noqa: E402
from tolvi_server_check import start  # noqa: E402

MEM_WRITE = 24
MEM_READ = 25
AT = 0x40000004
SIZE = 4 << 20
DEVICE = 0x13000000
TOP = 1 << 52  # the end of the memory
WAIT_S = 60.0


def bound(port, target):
    """A client at 7.0 bound to the target."""
    sock = client.connect(port)
    sock.settimeout(WAIT_S)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + target + b"\0")
    if client.recv_frame(sock) != client.words_of(7, 0):
        raise ValueError("binding to %s refused" % target.decode())
    command = b"ZUPI_VERSION 7.0\0"
    client.send_frame(sock, client.words_of(0, 6, len(command)) + command + client.words_of(0))
    if client.recv_frame(sock) != client.words_of(0, 6, 0):
        raise ValueError("version refused")
    return sock


def write_frame(address, data, unit):
    """The frame of a memory write at 7.0 of data at the address, in units of that many bytes."""
    payload = (client.words_of(0, MEM_WRITE, 0, 0) + struct.pack("<Q", address) +
               client.words_of(len(data) // unit, unit) + data + b"\0")
    return struct.pack("<i", len(payload)) + payload


def written(sock):
    """(units written, status) of a memory write's answer."""
    reply = client.recv_frame(sock)
    if reply[:8] != client.words_of(0, MEM_WRITE) or len(reply) != 16:
        raise ValueError("memory write answered %s" % reply[:32].hex())
    return struct.unpack_from("<II", reply, 8)


def write(sock, address, data, unit=1):
    sock.sendall(write_frame(address, data, unit))
    return written(sock)


def read(sock, address, size):
    """The bytes read, or None when the read failed."""
    payload = client.words_of(0, MEM_READ, 0, 0) + struct.pack("<Q", address) + client.words_of(size, 1) + b"\0"
    client.send_frame(sock, payload)
    reply = client.recv_frame(sock)
    if len(reply) != 8 + 4 + size + 4 or struct.unpack_from("<I", reply, len(reply) - 4)[0] != 0:
        return None
    return reply[12:12 + size]


def pattern(size):
    block = bytes((i * 131 + (i >> 9) + 7) & 0xFF for i in range(1 << 16))
    return (block * (size // len(block) + 1))[:size]


def main():
    executable, program = sys.argv[1], sys.argv[2]
    process, lines, port = start([executable, "-a", program, "--rebo-server", "--print-port-number"],
                                 "REBO server started listening to port ")
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    problems = []
    try:
        core = bound(port, b"cpu.cpu0")
        data = pattern(SIZE)
        units, status = write(core, AT, data, 4)
        if (units, status) != (SIZE // 4, 0):
            problems.append("write through the core: %d units, status %d" % (units, status))
        if read(core, AT, SIZE) != data:
            problems.append("the core reads other bytes back")
        memory = bound(port, b"sdram0")
        if read(memory, AT, SIZE) != data:
            problems.append("the memory holds other bytes")
        for byte in b"ok\n":
            if write(core, DEVICE, bytes([byte])) != (1, 0):
                problems.append("the console register refused %r" % byte)
        if said(lines, "TUBE CPU0: ok", time.monotonic() + WAIT_S) is None:
            problems.append("no console line: %s" % "".join(lines))
        edge = pattern(16)
        units, status = write(core, TOP - 8, edge)
        if units != 8 or status == 0:
            problems.append("a write past the memory's end: %d units, status %d" % (units, status))
        if read(memory, TOP - 8, 8) != edge[:8]:
            problems.append("the memory's last bytes differ")
        ended_by_broker(port, process, problems).close()
    except (OSError, ValueError) as error:
        problems.append("session: %r" % error)
        process.kill()
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
