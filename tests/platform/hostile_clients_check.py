#!/usr/bin/python3
"""52 hostile debug clients must not hold a well-behaved one nor the simulation.

Starts the platform executable (give it a program that never ends) with a small send limit and a
short time for incomplete messages, and opens 16 clients of each hostile kind: clients that
pipeline instance-list requests and never read, clients that pipeline them and read 64 KiB every
50 ms, clients that announce a frame of 100 MiB and send only the start of it, and a quarter as
many clients that pipeline registrations of instances with long names and never read.  Meanwhile a well-behaved
client pings and reads the simulation time in turn.  Checks that every client that never reads is
cut with the server's "does not read" warning and every giant frame with its "incomplete" one,
naming the client's own port; that a slow reader is either cut so or keeps getting answers; that
every answer of the well-behaved client comes with its own id; that simulation time advances
during the flood; and that the shutdown ends the run with status 0.  Prints "OK", or what went
wrong.  With STATS=1 in the environment it also prints the well-behaved client's ping times (on
stderr).

Usage: [HOSTILE_PER_KIND=N] [HOSTILE_CUT_WAIT_S=S] hostile_clients_check.py EXECUTABLE [ARGUMENT]...
(16 clients of each kind but 4 registering ones, and 200 s for the server to cut them all, unless
given.)
"""

import functools
import os
import socket
import sys
import threading
import time

from plain_clients_check import request, tolvi_json_connection
from slow_clients_check import DROPPED as DOES_NOT_READ, SEND_LIMIT, WAIT_S, GoodClient, end_run, frame
from tolvi_server_check import finish, start

PER_KIND = int(os.environ.get("HOSTILE_PER_KIND", "16"))
# How long the server may take to cut every hostile client.  A registering client is cut only once
# the kernel's buffers are full of its short answers too, many megabytes of its requests later:
# between 8 and 20 s for all of them on an idle machine, several times that on a loaded one.
CUT_WAIT_S = float(os.environ.get("HOSTILE_CUT_WAIT_S", "200"))
# Each registering client is cut only after some 22,000 registrations, each a call the simulation
# thread carries out: on a loaded machine 16 of them took over 200 s.  A quarter as many still
# floods the registry from several connections at once.
REGISTERING_SHARE = 4
FRAME_TIMEOUT_MS = 3000
INCOMPLETE = "incomplete for"
# Bounded floods: a batch is sent again and again only until the server cuts the client or the
# flood ends.
BATCH = 64
GIANT_ANNOUNCED = 100 << 20


@functools.lru_cache(maxsize=None)
def getlist_batch():
    return b"".join(frame(request(n + 1, "instanceRegistry_getList", 0)) for n in range(BATCH))


@functools.lru_cache(maxsize=None)
def registration_batch():
    return b"".join(frame(request(n + 1, "instanceRegistry_registerInstance", 0, instName="r" * 4000,
                                  uniquify=True)) for n in range(BATCH))


class Hostile:
    """One hostile connection on its own thread; stop() ends it, however far it got."""

    def __init__(self, port, kind, giant_bytes):
        self.kind = kind
        self.giant_bytes = giant_bytes
        self.sock, _ = tolvi_json_connection(port, 4096 if kind != "giant" else None, WAIT_S)
        # Blocking from here on: stop() shuts the socket down, which ends any send or receive.
        self.sock.settimeout(None)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.cut = threading.Event()
        self.received = 0
        self.problems = []
        self.threads = [threading.Thread(target=self.run, daemon=True)]
        if kind == "slow":
            self.threads.append(threading.Thread(target=self.read_slowly, daemon=True))

    def start(self):
        for t in self.threads:
            t.start()

    def run(self):
        try:
            if self.kind == "giant":
                self.sock.sendall(b"TolviJson:%d:" % GIANT_ANNOUNCED + b" " * self.giant_bytes)
                while self.sock.recv(65536):
                    pass
            else:
                batch = registration_batch() if self.kind == "registering" else getlist_batch()
                while not self.stopping.is_set():
                    self.sock.sendall(batch)
        except OSError:
            pass  # reset by the server, or shut down by stop()
        if not self.stopping.is_set():
            self.cut.set()

    def read_slowly(self):
        while not self.stopping.is_set() and not self.cut.is_set():
            try:
                chunk = self.sock.recv(65536, socket.MSG_DONTWAIT)
                if chunk == b"":
                    break
                self.received += len(chunk)
            except BlockingIOError:
                pass
            except OSError:
                break
            self.stopping.wait(0.05)

    def stop(self):
        self.stopping.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        for t in self.threads:
            t.join(WAIT_S)
        self.sock.close()


KINDS = ("never-reading", "slow", "registering", "giant")


def open_hostile(port, per_kind, giant_bytes):
    def count(kind):
        return max(1, per_kind // REGISTERING_SHARE) if kind == "registering" else per_kind

    return [Hostile(port, kind, giant_bytes) for kind in KINDS for _ in range(count(kind))]


class Pinger(GoodClient):
    """The well-behaved client: pings and reads the simulation time in turn until stopped."""

    def __init__(self, port):
        super().__init__(port, 0)
        self.ticks = []  # (wall time, simulation ticks)
        self.pings = []  # round trips of the pings, seconds

    def round(self):
        simtime = super().round()
        self.pings.append(self.times[-2])
        self.ticks.append((time.monotonic(), simtime["ticks"]))
        self.tick_hz = simtime.get("tickHz", 0)


def cuts(lines):
    """The ports of the connections the server cut, by reason."""
    found = {DOES_NOT_READ: set(), INCOMPLETE: set()}
    for line in list(lines):
        for reason, ports in found.items():
            if reason in line and "peer 127.0.0.1:" in line:
                ports.add(int(line.split("peer 127.0.0.1:", 1)[1].split()[0]))
    return found


def missing_cuts(hostile, lines):
    """What is wrong with how the hostile clients were treated, as far as the server's log tells."""
    cut = cuts(lines)
    problems = []
    for h in hostile:
        if h.kind == "giant" and h.port not in cut[INCOMPLETE]:
            problems.append("giant frame from port %d not cut as incomplete" % h.port)
        elif h.kind in ("never-reading", "registering") and h.port not in cut[DOES_NOT_READ]:
            problems.append("%s client on port %d not cut as not reading" % (h.kind, h.port))
    return problems


def start_running(arguments):
    """The executable started with its debug server, the well-behaved client connected and the
    simulation running; or the process, the lines and what went wrong."""
    process, lines, port = start(arguments + ["--tolvi-server", "--print-port-number"])
    if port is None:
        return process, lines, None, "no port announced: " + "".join(lines)
    pinger = Pinger(port)
    pinger.call("simulationTime_run", 1)
    running_by = time.monotonic() + WAIT_S
    while not pinger.ticks or pinger.ticks[-1][1] == 0:
        if time.monotonic() > running_by:
            return process, lines, pinger, "simulation time does not move: %r" % (pinger.ticks[-1],)
        pinger.round()
    return process, lines, pinger, None


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    os.environ["TOLVI_TCP_SEND_BUFFER_LIMIT"] = str(SEND_LIMIT)
    os.environ["TOLVI_TCP_FRAME_TIMEOUT_MS"] = str(FRAME_TIMEOUT_MS)
    process, lines, pinger, failure = start_running(sys.argv[1:])
    if failure:
        if pinger:
            process.kill()
        finish(process, WAIT_S)
        print(failure)
        return 1
    hostile = open_hostile(pinger.sock.getpeername()[1], PER_KIND, 2 << 20)
    flood_start = time.monotonic()
    for h in hostile:
        h.start()
    stop = threading.Event()
    asker = threading.Thread(target=pinger.run_until, args=(stop,))
    asker.start()
    deadline = time.monotonic() + CUT_WAIT_S
    while time.monotonic() < deadline and asker.is_alive() and missing_cuts(hostile, lines):
        time.sleep(0.05)
    # The simulation must move on while the flood is on: slow readers may still flood now.
    while time.monotonic() < deadline and asker.is_alive() and \
            len([t for t in pinger.ticks if t[0] > flood_start]) < 4:
        time.sleep(0.05)
    stop.set()
    asker.join()
    for h in hostile:
        h.stop()

    problems = pinger.problems + missing_cuts(hostile, lines)
    for h in hostile:
        if h.kind == "slow" and h.port not in cuts(lines)[DOES_NOT_READ] and h.received == 0:
            problems.append("slow reader on port %d neither cut nor answered" % h.port)
    during = [ticks for at, ticks in pinger.ticks if at > flood_start]
    if len(during) < 2 or during[-1] <= during[0]:
        problems.append("simulation time during the flood: %s" % during[:20])
    end_run(process, [pinger], problems)
    if os.environ.get("STATS"):
        sys.stderr.write("pings %d, median %.2f ms, p99 %.2f ms, max %.2f ms\n" % (
            len(pinger.pings), 1000 * quantile(pinger.pings, 0.5), 1000 * quantile(pinger.pings, 0.99),
            1000 * max(pinger.pings)))
    if problems:
        problems.append("output:\n" + "".join(lines[-200:]))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
