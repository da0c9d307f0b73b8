#!/usr/bin/env python3
"""A REBO client written from docs/rebo-server.md alone, as a user writes one (sockets and struct, none of
the project's own client code): it starts the executable with --rebo-server on the program given, binds a
channel to core 0, announces version 7.0, writes memory and X5 and SP and reads them back, writes the PC,
then ends the session through the broker (call 163, then 161 with the word 1).  The process must then
exit with status 0.  Prints "OK" or what went wrong.

Usage: rebo_documented_calls_check.py EXECUTABLE PROGRAM
"""
import socket
import struct
import subprocess
import sys
import threading

WAIT_S = 60  # every wait, for a loaded two-core machine


def main():
    executable, program = sys.argv[1], sys.argv[2]
    sim = subprocess.Popen([executable, "-a", program, "-C", "globalcounter.non_arch_start_at_default=true",
                            "--rebo-server", "--print-port-number"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    lines, port = [], []
    announced = threading.Event()

    def read_output():
        for line in sim.stdout:
            lines.append(line)
            if line.startswith("REBO server started listening to port "):
                port.append(int(line.split()[-1]))
                announced.set()
        announced.set()

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    problems = []
    try:
        if not announced.wait(WAIT_S) or not port:
            raise RuntimeError("no port announced")
        problems = session(port[0])
        status = sim.wait(WAIT_S)
        if status != 0:
            problems.append("exit status %d after REBO_SHUTDOWN" % status)
    except Exception as error:  # noqa: BLE001 - any failure is the check's report
        problems.append("%s: %s" % (type(error).__name__, error))
    finally:
        if sim.poll() is None:
            problems.append("still running after REBO_SHUTDOWN")
            sim.kill()
            sim.wait()
        reader.join(WAIT_S)
    if problems:
        problems.append("output:\n" + "".join(lines[-30:]))
    print("\n".join(problems) if problems else "OK")
    return 0


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def send(s, payload):
    s.sendall(struct.pack("<i", len(payload)) + payload)


def recv(s):
    (n,) = struct.unpack("<i", recv_exact(s, 4))
    return recv_exact(s, n)


def words(*values):
    return struct.pack("<%dI" % len(values), *values)


def connect(port, name):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
    word, _ = struct.unpack("<II", recv(s))
    if word != 0x5245424F:
        raise RuntimeError("greeting 0x%08x" % word)
    send(s, words(7) + name.encode() + b"\0")
    bound = recv(s)
    if bound != bytes.fromhex("0700000000000000"):
        raise RuntimeError("bind of %s answered %s" % (name, bound.hex()))
    return s


def call(s, number, body=b""):
    send(s, words(0, number) + body)
    reply = recv(s)
    kind, answered = struct.unpack_from("<II", reply)
    if (kind, answered) != (0, number):
        raise RuntimeError("call %d answered %s" % (number, reply.hex()))
    return reply[8:]


def status(body):
    return struct.unpack_from("<I", body, len(body) - 4)[0]


def register(number, value=0):
    return struct.pack("<I", number) + value.to_bytes(16, "little") + struct.pack("<HBI", 0, 0, 0)


def read_registers(s, numbers):
    body = call(s, 31, struct.pack("<I", len(numbers)) + b"".join(register(n) for n in numbers) + b"\0")
    (n,) = struct.unpack_from("<I", body)
    values = {}
    for k in range(n):
        at = 4 + k * 27
        (number,) = struct.unpack_from("<I", body, at)
        values[number] = int.from_bytes(body[at + 4:at + 20], "little")
    return values, status(body)


def session(port):
    problems = []
    s = connect(port, "cpu.cpu0")
    version = b"ZUPI_VERSION 7.0\0"
    if status(call(s, 6, words(len(version)) + version + words(0))) != 0:
        problems.append("version 7.0 refused")

    # Memory: four 4-byte units in RAM nothing uses, written and read back.
    address = 0x80000000
    data = struct.pack("<4I", 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00)
    body = call(s, 24, struct.pack("<IIQII", 0, 0, address, 4, 4) + data + b"\0")
    written, st = struct.unpack("<II", body)
    if (written, st) != (4, 0):
        problems.append("memory write: %d units, status %d" % (written, st))
    body = call(s, 25, struct.pack("<IIQIIB", 0, 0, address, 4, 4, 0))
    (units,) = struct.unpack_from("<I", body)
    if units != 4 or body[4:20] != data or status(body) != 0:
        problems.append("memory read back: %s" % body.hex())

    # Registers: X5 is 5, SP 31, the PC 32.
    x5, sp = 0x0123456789ABCDEF, 0x80010000
    body = call(s, 30, struct.pack("<I", 2) + register(5, x5) + register(31, sp) + words(0))
    written, st = struct.unpack("<II", body)
    if (written, st) != (2, 0):
        problems.append("register write: %d registers, status %d" % (written, st))
    values, st = read_registers(s, [5, 31, 32])
    if st != 0 or values.get(5) != x5 or values.get(31) != sp:
        problems.append("registers read back: %s, status %d" % ({k: hex(v) for k, v in values.items()}, st))
    pc = values.get(32, 0)
    body = call(s, 30, struct.pack("<I", 1) + register(32, pc + 4) + words(0))
    if struct.unpack("<II", body) != (1, 0):
        problems.append("PC write answered %s" % body.hex())
    values, st = read_registers(s, [32])
    if values.get(32) != pc + 4:
        problems.append("PC read back 0x%x, not 0x%x" % (values.get(32, 0), pc + 4))

    # The end of the session: the broker selects the simulation, then REBO_SHUTDOWN with the word 1.
    broker = connect(port, "_BROKER_CHANNEL_")
    body = call(broker, 163, words(0, 0, 0) + bytes(3))
    if len(body) != 4 or struct.unpack("<I", body)[0] == 0:
        problems.append("selection answered %s" % body.hex())
    send(broker, words(0, 161, 1))
    s.close()
    broker.close()
    return problems


if __name__ == "__main__":
    sys.exit(main())
