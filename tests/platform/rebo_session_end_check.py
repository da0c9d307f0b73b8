#!/usr/bin/env python3
"""Sessions of the REBO server that end without REBO_SHUTDOWN, and a server out of descriptors.

Three runs of EXECUTABLE [ARGUMENT]... (a program that ends by itself) with --rebo-server: in each a
broker client selects the simulation and a target client sets the cores running; then the broker
client leaves at once ("early"), after the run's end notice ("late"), or gives the simulation back
with REBOSimulation_Release and stays ("release").  In every run the executable must end by itself
with status 0 and the target client's connection must end.  While the broker client holds the
simulation past the end notice, the executable waits idle (a fifth of a processor at most).  A fourth run on the same program is
started with few descriptors: of the clients that connect beyond them the server says so once, and
greets them when descriptors are free again.  Prints "OK" or what went wrong.

Usage: rebo_session_end_check.py EXECUTABLE [ARGUMENT]...
"""

import os
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from tolvi_server_check import finish  # noqa: E402

WAIT_S = 60.0
ANNOUNCEMENT = "REBO server started listening to port "
SIM_SHUTDOWN = 168
STARTED = "REBO Debug Server started"
# How long the broker client holds the ended simulation, and the processor time the executable may
# take meanwhile.
HELD_S = 1.0
HELD_CPU_S = 0.2


def processor_seconds(pid):
    """User and system time the process has used."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start(arguments, descriptors=None):
    """The executable started, the lines it printed (growing) and its port (None: none in time)."""
    limit = None
    if descriptors:
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               preexec_fn=limit)
    lines = []
    found = threading.Event()
    port = []

    def read():
        for line in process.stdout:
            lines.append(line)
            if line.startswith(ANNOUNCEMENT):
                port.append(int(line.split()[-1]))
                found.set()

    process.reader = threading.Thread(target=read, daemon=True)
    process.reader.start()
    if not found.wait(WAIT_S):
        process.kill()
        return process, lines, None
    return process, lines, port[0]


def broker_selecting(port):
    sock = client.connect(port)
    sock.settimeout(WAIT_S)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + b"_BROKER_CHANNEL_\0")
    client.recv_frame(sock)
    client.send_frame(sock, client.words_of(0, 163, 0, 1, 2) + b"\1\1\1")
    reply = client.recv_frame(sock)
    if len(reply) != 12 or reply[8:] == bytes(4):
        raise ValueError("selection answered %s" % reply.hex())
    return sock


def running_target(port):
    sock = client.connect(port)
    sock.settimeout(WAIT_S)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + b"cpu.cpu0\0")
    client.recv_frame(sock)
    client.send_frame(sock, client.words_of(0, 17))
    if client.recv_frame(sock) != client.words_of(0, 17, 0):
        raise ValueError("continue refused")
    return sock


def ends(sock):
    """Whether the server ends the connection in time (frames before the end are skipped)."""
    try:
        while True:
            client.recv_frame(sock)
    except EOFError:
        return True
    except OSError:
        return False


def session(arguments, how):
    process, lines, port = start(arguments + ["--rebo-server", "--print-port-number"])
    # The cores run once the start-up has ended.
    if port is None or not started(lines):
        process.kill()
        return ["%s: no start-up: %s" % (how, "".join(lines))]
    problems = []
    broker = broker_selecting(port)
    target = running_target(port)
    if how == "late":
        # The program's end reaches the broker client as the simulation's shutdown notice.
        notices = []
        while not notices or notices[-1][:8] != client.words_of(1, SIM_SHUTDOWN):
            try:
                notices.append(client.recv_frame(broker))
            except (EOFError, OSError):
                problems.append("late: no shutdown notice among %s" % [n.hex() for n in notices])
                break
        before = processor_seconds(process.pid)
        time.sleep(HELD_S)
        used = processor_seconds(process.pid) - before
        if used > HELD_CPU_S:
            problems.append("late: held past the end notice the executable used %.2f s of processor in %.1f s" %
                            (used, HELD_S))
        broker.close()
    elif how == "early":
        broker.close()
    else:
        client.send_frame(broker, client.words_of(0, 165, 1) + struct.pack("<I", 0) + b"\0")
    if not ends(target):
        problems.append("%s: the target client's connection did not end" % how)
    status = finish(process, WAIT_S)
    if status != 0:
        problems.append("%s: exit status %s" % (how, status))
    broker.close()
    target.close()
    if problems:
        problems.append("output:\n" + "".join(lines[-30:]))
    return problems


def started(lines):
    """Whether the executable's start-up has ended (it opens files until then) within the time."""
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if any(STARTED in line for line in list(lines)):
            return True
        time.sleep(0.05)
    return False


def out_of_descriptors(arguments):
    """Clients beyond the descriptors wait, with one line said, and are greeted once some are free."""
    probe, lines, port = start(arguments + ["--rebo-server", "--print-port-number"])
    if port is None or not started(lines):
        probe.kill()
        return ["no start-up: " + "".join(lines)]
    used = len(os.listdir("/proc/%d/fd" % probe.pid))
    probe.kill()
    finish(probe, WAIT_S)
    process, lines, port = start(arguments + ["--rebo-server", "--print-port-number"], used + 8)
    if port is None or not started(lines):
        process.kill()
        return ["few descriptors: no start-up: " + "".join(lines)]
    problems = []
    socks = []
    for _ in range(24):
        sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
        socks.append(sock)
    greeted = []
    for n, sock in enumerate(socks):
        # The first is greeted whatever the load; those beyond the descriptors wait.
        sock.settimeout(WAIT_S if n == 0 else 0.5)
        try:
            client.greeting(sock)
            greeted.append(sock)
        except socket.timeout:
            pass
    waiting = [s for s in socks if s not in greeted]
    if not greeted or not waiting:
        problems.append("greeted %d of %d clients with few descriptors" % (len(greeted), len(socks)))
    time.sleep(0.5)
    said = [line for line in lines if "out of descriptors" in line]
    if len(said) != 1:
        problems.append("%d lines about the descriptors: %s" % (len(said), said[:3]))
    for sock in greeted:
        sock.close()
    # Each client that leaves frees a descriptor for the next one waiting.
    for sock in waiting:
        sock.settimeout(WAIT_S)
        try:
            client.greeting(sock)
        except OSError as e:
            problems.append("a waiting client was not greeted: %r" % e)
            break
        sock.close()
    said = [line for line in lines if "out of descriptors" in line]
    if len(said) != 1:
        problems.append("%d lines about the descriptors after they ran out again" % len(said))
    broker = broker_selecting(port)
    client.send_frame(broker, client.words_of(0, 161, 1))
    status = finish(process, WAIT_S)
    broker.close()
    if status != 0:
        problems.append("few descriptors: exit status %s" % status)
    if problems:
        problems.append("output:\n" + "".join(lines[-30:]))
    return problems


def main():
    arguments = sys.argv[1:]
    problems = []
    for how in ("early", "late", "release"):
        problems += session(arguments, how)
    problems += out_of_descriptors(arguments)
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
