#!/usr/bin/python3
"""A debugger's pause and continue beside a slow reader of the cores' instruction events (give the
platform executable a program that never ends).

A registered TolviJson client makes an event buffer of core 0's INST events and reads and parses every
batch, first as fast as it can, then at a tenth of that pace.  Meanwhile a debugger stops and runs the
simulation CYCLES times (10 unless given), letting it run RUN_S seconds (0.5) each time, and another
client reads core 0's PC all along.  The server's resident memory must stay within RSS_MB (50) of what
it was when the cycles began, every read of the PC must be answered within ANSWER_S (1 s), and a stop
that the reader then sends on its own connection (the debugger, with STOP_BY=debugger) must take
effect (the debugger's simulationTime_get says the simulation is not running) within STOP_S (0.5 s).
With BUFFER_SIZE the buffer holds that many bytes of events.  Prints "OK", or what went wrong; with
STATS set, the figures on standard error.

Usage: [CYCLES=N] [BUFFER_SIZE=BYTES] [STOP_BY=debugger] [RUN_S=S] [ANSWER_S=S] [STOP_S=S] [RSS_MB=MB] paused_readers_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import os
import sys
import threading
import time

from debug_session_check import Client
from event_readers_check import CORE, instance_names, result
from plain_clients_check import parse_frame
from tolvi_server_check import served_check

CYCLES = int(os.environ.get("CYCLES", "10"))
RUN_S = float(os.environ.get("RUN_S", "0.5"))
ANSWER_S = float(os.environ.get("ANSWER_S", "1"))
STOP_S = float(os.environ.get("STOP_S", "0.5"))
# 0: not looked at (a sanitizer's allocator holds what was freed, whatever the backlog).
RSS_MB = float(os.environ.get("RSS_MB", "50"))
# The buffer's size in bytes (0: the server's default).
BUFFER_SIZE = int(os.environ.get("BUFFER_SIZE", "0"))
# The last stop is the debugger's, not the reader's on its own connection.
STOP_BY_DEBUGGER = os.environ.get("STOP_BY") == "debugger"
FULL_SPEED_S = 2
# Batches the slow reader takes before the cycles begin: its backlog has built up by then.
SLOW_BATCHES = int(os.environ.get("SLOW_BATCHES", "2"))
# Generous: only a server that holds a client for good runs into these.
WAIT_S = 60


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class PacedReader(threading.Thread):
    """A registered TolviJson client reading and parsing every batch of an INST event buffer, as fast
    as it can or at a given number of bytes per second."""

    def __init__(self, port, core):
        super().__init__(daemon=True)
        self.client = Client(port)
        me = result(self.client, "instanceRegistry_registerInstance", 0, instName="client.paced")["instId"]
        self.inst_id = me
        # Calls as its instance: the buffer's batches go to it.
        self.client.next_id = me << 32
        arguments = {"eventStreamInfos": [{"sInstId": core, "evSrcName": "INST"}]}
        if BUFFER_SIZE:
            arguments["bufferSize"] = BUFFER_SIZE
        result(self.client, "eventBuffer_create", core, **arguments)
        self.lock = threading.Condition()
        self.taken = 0  # bytes read since the pace was set
        self.paced_since = time.monotonic()
        self.rate = None  # bytes per second; None: as fast as it can
        self.batches = 0
        self.answers = {}  # id -> answer, of the requests it sends while it reads
        self.failure = None
        self.leaving = threading.Event()

    def pace(self, rate):
        with self.lock:
            self.rate, self.taken, self.paced_since = rate, 0, time.monotonic()
            self.batches = 0

    def send(self, ident, method, inst_id):
        self.client.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": {"instId": inst_id}})

    def run(self):
        sock = self.client.sock
        sock.settimeout(WAIT_S)
        data = self.client.data
        try:
            while not self.leaving.is_set():
                with self.lock:
                    ahead = self.taken / self.rate - (time.monotonic() - self.paced_since) if self.rate else 0
                if ahead > 0:
                    self.leaving.wait(min(ahead, 0.05))
                    continue
                chunk = sock.recv(1 << 16)
                if not chunk:
                    raise RuntimeError("reader cut")
                data += chunk
                with self.lock:
                    self.taken += len(chunk)
                while True:
                    frame = parse_frame(data)
                    if not frame:
                        break
                    message, data = frame
                    with self.lock:
                        if "method" in message and "evBufId" in message.get("params", {}):
                            self.batches += 1
                        elif "id" in message:
                            self.answers[message["id"]] = message
                        self.lock.notify_all()
        except Exception as error:  # reported by the check
            if not self.leaving.is_set():
                self.failure = "reader: %s" % error

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT_S
        with self.lock:
            while not condition() and self.failure is None and time.monotonic() < deadline:
                self.lock.wait(min(1.0, max(0.0, deadline - time.monotonic())))
            if not condition() and self.failure is None:
                raise RuntimeError("timed out waiting for the reader's %s" % what)
        if self.failure:
            raise RuntimeError(self.failure)


class PcReader(threading.Thread):
    """Reads core 0's PC over and over; keeps the longest wait for an answer."""

    def __init__(self, port, core):
        super().__init__(daemon=True)
        self.client = Client(port)
        self.core = core
        self.pc = [r["rscId"] for r in result(self.client, "resource_getList", core) if r.get("name") == "PC"]
        self.longest = 0.0
        self.reads = 0
        self.failure = None
        self.leaving = threading.Event()

    def run(self):
        try:
            while not self.leaving.is_set():
                at = time.monotonic()
                result(self.client, "resource_read", self.core, rscIds=self.pc)
                self.longest = max(self.longest, time.monotonic() - at)
                self.reads += 1
                self.leaving.wait(0.05)
        except Exception as error:  # reported by the check
            self.failure = "PC reader: %s" % error


def session(port, pid):
    problems = []
    control = Client(port)
    result(control, "simulationTime_run", 1)
    deadline = time.monotonic() + WAIT_S
    while result(control, "simulationTime_get", 1)["ticks"] == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    core = instance_names(control)[CORE]

    reader = PacedReader(port, core)
    reader.start()
    time.sleep(FULL_SPEED_S)
    with reader.lock:
        full = reader.taken / (time.monotonic() - reader.paced_since)
    reader.pace(full / 10)
    reader.wait_for(lambda: reader.batches >= SLOW_BATCHES, "first batches at a tenth of its pace")

    pc_reader = PcReader(port, core)
    pc_reader.start()
    start_mb = peak_mb = rss_mb(pid)
    for _ in range(CYCLES):
        result(control, "simulationTime_stop", 1)
        result(control, "simulationTime_run", 1)
        until = time.monotonic() + RUN_S
        while time.monotonic() < until:
            peak_mb = max(peak_mb, rss_mb(pid))
            time.sleep(0.05)
    if RSS_MB and peak_mb - start_mb > RSS_MB:
        problems.append("the server's RSS went from %.0f MB to %.0f MB over %d pauses and continues beside a slow "
                        "reader" % (start_mb, peak_mb, CYCLES))

    # The reader's own stop, on its connection, while it lags (or the debugger's).
    ident = (reader.inst_id << 32) | 0xFFFF
    sent = time.monotonic()
    if STOP_BY_DEBUGGER:
        result(control, "simulationTime_stop", 1)
    else:
        reader.send(ident, "simulationTime_stop", 1)
    try:
        while result(control, "simulationTime_get", 1)["running"] and time.monotonic() < sent + WAIT_S:
            pass
    except OSError as error:
        raise RuntimeError("the debugger's simulationTime_get after the reader's stop: %s" % error)
    took = time.monotonic() - sent
    if took > STOP_S:
        problems.append("the %s stop after %d pauses and continues took effect after %.2f s" %
                        ("debugger's" if STOP_BY_DEBUGGER else "reader's own", CYCLES, took))
    pc_reader.leaving.set()
    pc_reader.join(WAIT_S)
    if pc_reader.failure:
        problems.append(pc_reader.failure)
    if pc_reader.longest > ANSWER_S:
        problems.append("a read of the PC beside the slow reader waited %.2f s" % pc_reader.longest)
    # The answer to its stop comes behind what it had not read yet.
    if not STOP_BY_DEBUGGER:
        reader.pace(None)
        reader.wait_for(lambda: ident in reader.answers, "answer to its stop")
        if "result" not in reader.answers[ident]:
            problems.append("the reader's stop answered %s" % json.dumps(reader.answers[ident]))
    if os.environ.get("STATS"):
        sys.stderr.write("reader's full pace %.1f MB/s; RSS %.0f -> %.0f MB; longest PC read %.3f s of %d; reader's "
                         "stop took effect after %.3f s\n" %
                         (full / 1e6, start_mb, peak_mb, pc_reader.longest, pc_reader.reads, took))
    reader.leaving.set()
    reader.client.sock.close()
    control.call("simulation_requestShutdown", 1)
    return problems


def main():
    return served_check(lambda port, process: session(port, process.pid), WAIT_S)


if __name__ == "__main__":
    sys.exit(main())
