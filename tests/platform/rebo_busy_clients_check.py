#!/usr/bin/env python3
"""Busy REBO clients must not stall a well-behaved one, whether it was asking before they came or
came after them; a client that reads a large answer steadily is never cut; clients that never read
are held to a total; a setting that is no number is refused by name.

Starts EXECUTABLE [ARGUMENT]... (a program that runs on) with --rebo-server twice.  First with a send
limit of 1 MiB (below what the sockets take): a client reads 16 MiB - 256 bytes of memory with a PC
read pipelined behind it, reading the answer slowly (it stays above the send limit for a while)
while another client stops and runs the cores (notices to it): it gets both answers whole and is
not cut.  In the same server, a good client sets the cores running and reads 4 KiB every 5 ms while
another client reads 16 MiB again and again for READS_S, then while clients come at CHURN_RATE a
second for CHURN_S, each asking for 4 KiB once and leaving without its answer: every answer of the
good client to a request made while they come must come within BOUND_S.  Then with a total of
16 MiB unsent for all clients: a good client sets the cores running and reads 4 KiB of memory every
5 ms; FLOOD_S into that, BUSY new clients connect and each reads 4 KiB again as soon as it is
answered, for 2 FLOOD_S; FLOOD_S into the flood another good client starts.  Every answer of both
good clients must come within BOUND_S, and each must be answered many times during the flood.  Then
12 clients that pipeline 1 MiB reads and never read are cut with a line naming the total, and a
broker client ends the simulation: the executable must end
with status 0.  Last, the executable started with SERVER_REBO_SEND_LIMIT=10M must name the variable
and start no server.  Prints "OK" or what went wrong (STATS=1: the good clients' round trips on
standard error).

Usage: [REBO_GOOD_BOUND_S=S] [BUSY=N] [REBO_TIMED_PARTS=0] rebo_busy_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import multiprocessing
import os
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
from rebo_hostile_clients_check import (MEM_READ, GET_PC, bound_client, come_ask_once_and_leave,  # noqa: E402
                                        ended_by_broker, keep_busy, memory_read, read_again_and_again, said,
                                        send_quietly)
from tolvi_server_check import finish, start  # noqa: E402

# A loaded two-core machine: a good client's read takes milliseconds, but this script's own turns
# may wait a second there; a stall of the kind that starved it before (2 s to the flood's end) must
# not come back.
BOUND_S = float(os.environ.get("REBO_GOOD_BOUND_S", "1.5"))
BUSY = int(os.environ.get("BUSY", "60"))
# The fairness and the total depend on the server's speed, which the sanitizers take away: there
# (REBO_TIMED_PARTS=0) only the large reader, the broker's end and the refused setting are checked.
TIMED_PARTS = os.environ.get("REBO_TIMED_PARTS", "1") != "0"
FLOOD_S = 2.0
WAIT_S = 60.0
READ = 4096
SEND_TOTAL = 16 << 20
# Below what the sockets take: the 16 MiB answer waits above it for a while.
SEND_LIMIT = 1 << 20
LARGE = (16 << 20) - 256
NON_READERS = 12
READS_S = 2.0
CHURN_RATE = 300
CHURN_S = 3.0
MODE_CHANGE = 5


class GoodClient:
    """Reads 4 KiB every 5 ms on a thread of its own, noting when each answer came and how long it
    took."""

    def __init__(self, port, run_cores):
        self.sock = bound_client(port, "7.0")
        self.sock.settimeout(WAIT_S)
        self.answers = []
        self.problems = []
        self.stop = threading.Event()
        if run_cores:
            client.send_frame(self.sock, client.words_of(0, 17))
            client.recv_frame(self.sock)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        request = memory_read(READ)
        while not self.stop.is_set():
            at = time.monotonic()
            try:
                self.sock.sendall(request)
                reply = client.recv_frame(self.sock)
            except OSError as e:
                self.problems.append("good client: %r" % e)
                return
            done = time.monotonic()
            self.answers.append((done, done - at))
            if len(reply) != 8 + 4 + READ + 4:
                self.problems.append("good client's read answered %d bytes" % len(reply))
                return
            time.sleep(max(0.0, at + 0.005 - time.monotonic()))

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.problems


def flood(port, count, until, served):
    """count new clients, each asking for 4 KiB again as soon as it is answered, until the time.
    Runs in a process of its own: beside the good clients' threads it would hold their
    interpreter lock, and their waits would be this script's, not the server's."""
    def answered():
        with served.get_lock():
            served.value += 1
    keep_busy(port, count, lambda: time.monotonic() < until, answered=answered)


def fairness(port, problems, stats):
    first = GoodClient(port, True)
    time.sleep(FLOOD_S)
    served = multiprocessing.Value("l", 0)
    flooded_at = time.monotonic()
    flooder = multiprocessing.Process(target=flood, args=(port, BUSY, flooded_at + 2 * FLOOD_S, served))
    flooder.start()
    time.sleep(FLOOD_S)
    second = GoodClient(port, False)
    flooder.join()
    ended_at = time.monotonic()
    problems += first.end() + second.end()
    if flooder.exitcode != 0:
        problems.append("the busy clients' process ended with %s" % flooder.exitcode)
    if not served.value:
        problems.append("the busy clients were never answered")
    for name, good, since in (("first", first, flooded_at), ("second", second, flooded_at + FLOOD_S)):
        during = [took for at, took in good.answers if since <= at <= ended_at]
        if len(during) < 20:
            problems.append("the %s good client was answered %d times while the busy clients flooded" % (
                name, len(during)))
        slowest_at, slowest = max(good.answers, key=lambda answer: answer[1], default=(0, 0))
        if slowest > BOUND_S:
            problems.append("the %s good client waited %.3f s for an answer that came %.3f s after the flood "
                            "began" % (name, slowest, slowest_at - flooded_at))
        if stats and during:
            ordered = sorted(during)
            sys.stderr.write("%s good client with %d busy (%d answers to them): %d answers, median %.2f ms, "
                             "p99 %.2f ms, max %.2f ms\n" % (
                                 name, BUSY, served.value, len(ordered), 1000 * ordered[len(ordered) // 2],
                                 1000 * ordered[int(0.99 * (len(ordered) - 1))], 1000 * ordered[-1]))
    for good in (first, second):
        good.sock.close()


def large_reader(port, problems):
    """Reads a 16 MiB answer slowly with a PC read pipelined behind it, while another client stops and
    runs the cores."""
    reader = bound_client(port, "7.0")
    reader.settimeout(WAIT_S)
    flags = bytearray(16)
    flags[MODE_CHANGE] = 1
    client.send_frame(reader, client.words_of(0, 4) + bytes(flags))
    if client.recv_frame(reader) != client.words_of(0, 4, 0):
        problems.append("callback registration refused")
    payload = client.words_of(0, MEM_READ, 0, 0) + struct.pack("<Q", 0) + client.words_of(LARGE, 1) + b"\0"
    reader.sendall(struct.pack("<i", len(payload)) + payload + struct.pack("<i", 8) + client.words_of(0, GET_PC))
    stopper = bound_client(port, "7.0")
    stopper.settimeout(WAIT_S)
    stop = threading.Event()

    def stop_and_run():
        while not stop.is_set():
            for call in (18, 17):  # stop, run: each a notice to the clients that asked for them
                client.send_frame(stopper, client.words_of(0, call))
                client.recv_frame(stopper)
            time.sleep(0.05)

    toggler = threading.Thread(target=stop_and_run)
    toggler.start()
    data = bytearray()
    deadline = time.monotonic() + WAIT_S
    frames = []
    try:
        while len(frames) < 2 and time.monotonic() < deadline:
            chunk = reader.recv(256 * 1024)
            if not chunk:
                problems.append("the client reading 16 MiB was cut after %d bytes" % len(data))
                break
            data += chunk
            while len(data) >= 4:
                (n,) = struct.unpack_from("<i", data)
                if len(data) < 4 + n:
                    break
                frame = bytes(data[4:4 + n])
                del data[:4 + n]
                # Notices of the stops and runs come on the same connection: only the answers count.
                if frame[:8] in (client.words_of(0, MEM_READ), client.words_of(0, GET_PC)):
                    frames.append(frame)
            time.sleep(0.01)  # about 25 MiB/s: the answer waits above the send limit for a while
    except OSError as e:
        problems.append("the client reading 16 MiB: %r" % e)
    stop.set()
    toggler.join()
    if len(frames) < 2:
        problems.append("the client reading 16 MiB got %d of its 2 answers" % len(frames))
    elif len(frames[0]) != 8 + 4 + LARGE + 4 or frames[1][:8] != client.words_of(0, GET_PC):
        problems.append("the answers to the 16 MiB read and the PC read: %d bytes, %s" % (
            len(frames[0]), frames[1][:16].hex()))
    reader.close()
    stopper.close()


def coming_and_going_after_large_reads(port, problems, stats):
    """A good client that had to wait behind another client's 16 MiB reads is not held back by
    clients that come, ask once and leave."""
    good = GoodClient(port, True)
    time.sleep(0.5)  # its gaps show it quiet
    reader = multiprocessing.Process(target=read_again_and_again, args=(port, LARGE, time.monotonic() + READS_S))
    reader.start()
    reader.join(WAIT_S)
    came = multiprocessing.Value("l", 0)
    began = time.monotonic()
    churners = [multiprocessing.Process(target=come_ask_once_and_leave, args=(port, CHURN_RATE / 2, began + CHURN_S,
                                                                              came)) for _ in range(2)]
    for c in churners:
        c.start()
    for c in churners:
        c.join(WAIT_S)
    ended_at = time.monotonic()
    problems += good.end()
    good.sock.close()
    if reader.exitcode != 0 or any(c.exitcode != 0 for c in churners):
        problems.append("the large reader or the clients coming and going ended with %s" % (
            [reader.exitcode] + [c.exitcode for c in churners]))
    during = [took for at, took in good.answers if began <= at - took <= ended_at]
    if len(during) < 20:
        problems.append("the good client was answered %d times while %d clients came and went" % (
            len(during), came.value))
    if during and max(during) > BOUND_S:
        problems.append("the good client waited %.3f s for an answer while clients came and went after 16 MiB "
                        "reads" % max(during))
    if stats and during:
        ordered = sorted(during)
        sys.stderr.write("good client while %d clients came and went: %d answers, median %.2f ms, p99 %.2f ms, "
                         "max %.2f ms\n" % (came.value, len(ordered), 1000 * ordered[len(ordered) // 2],
                                            1000 * ordered[int(0.99 * (len(ordered) - 1))], 1000 * ordered[-1]))


def non_readers(port, lines, problems):
    socks = [bound_client(port, "7.0") for _ in range(NON_READERS)]
    threads = [threading.Thread(target=send_quietly, args=(s, memory_read(1 << 20) * 12), daemon=True)
               for s in socks]
    for t in threads:
        t.start()
    if not said(lines, "above the limit of %d bytes for all" % SEND_TOTAL, time.monotonic() + WAIT_S):
        problems.append("clients that never read were not held to the total")
    for s in socks:
        s.close()


def refused_setting(arguments, problems):
    """The line naming the variable comes at start-up (the run then goes on without the server)."""
    environment = dict(os.environ, SERVER_REBO_SEND_LIMIT="10M")
    process = subprocess.Popen(arguments + ["--rebo-server"], env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(process.stdout), daemon=True)
    reader.start()
    expected = 'server:REBOComm: SERVER_REBO_SEND_LIMIT="10M" is refused: not a whole number from 1 to '
    found = said(lines, expected, time.monotonic() + WAIT_S)
    if not found:
        problems.append("SERVER_REBO_SEND_LIMIT=10M was not refused by name:\n" + "".join(lines[-20:]))
    if not said(lines, "the server does not start", time.monotonic() + WAIT_S):
        problems.append("with SERVER_REBO_SEND_LIMIT=10M the server's start was not refused")
    process.kill()
    process.wait()


def served(settings):
    """The executable started with the settings and its server: the process, its lines and the port
    (None when it did not start)."""
    environment = dict(os.environ, SERVER_REBO_SEND_STALL_MS="1000", **settings)
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(environment)
    try:
        process, lines, port = start(sys.argv[1:] + ["--rebo-server", "--print-port-number"],
                                     "REBO server started listening to port ")
    finally:
        os.environ.clear()
        os.environ.update(saved)
    if port is None or not said(lines, "REBO Debug Server started", time.monotonic() + WAIT_S):
        process.kill()
        print("no start-up:", "".join(lines))
        return process, lines, None
    return process, lines, port


def main():
    problems = []
    # The large answer in a server of its own, with a send limit below what the sockets take.
    process, lines, port = served({"SERVER_REBO_SEND_LIMIT": str(SEND_LIMIT)})
    if port is None:
        return 1
    large_reader(port, problems)
    if TIMED_PARTS:
        coming_and_going_after_large_reads(port, problems, os.environ.get("STATS"))
    if any("does not read" in line for line in lines):
        problems.append("a client that reads was cut:\n" + "".join(lines[-20:]))
    process.kill()
    finish(process, WAIT_S)

    process, lines, port = served({"SERVER_REBO_MAX_SEND_TOTAL": str(SEND_TOTAL)})
    if port is None:
        return 1
    if TIMED_PARTS:
        fairness(port, problems, os.environ.get("STATS"))
        non_readers(port, lines, problems)
    ended_by_broker(port, process, problems).close()
    refused_setting(sys.argv[1:], problems)
    if problems:
        problems.append("output:\n" + "".join(lines[-60:]))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
