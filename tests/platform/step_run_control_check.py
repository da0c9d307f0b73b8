#!/usr/bin/python3
"""A REBO debugger's single steps beside Tolvi debuggers (give it busy_program.c, which counts for
ever on core 0).

The executable serves both protocols.  L, a Tolvi debugger, follows simulation time with a
synchronous event stream; B sends Tolvi run and stop; S, a REBO debugger bound to core 0, steps.

Held rounds (HELD_ROUNDS for each of L's answering delays, 0 and 10 ms): S steps one instruction;
while L holds the notice that the simulation runs, B's run is answered; L answers.  The run must take
effect after the step: L sees running, stopped, running, and the simulation runs on.

Cut rounds (CUT_ROUNDS): S steps and the step is cut off by a stop: S's own stop sent with the step,
B's stop while L holds the step's notice, or B's stop right after the step was answered.  Then S
lists the breakpoints and clears each one it finds, as a debugger that clears every breakpoint does
(every fifth round with the clear of all temporary breakpoints), steps again, which must be
answered REBO_STATUS_OK and run exactly one instruction, and B runs, which must keep running.

Uncleared rounds (UNCLEARED_ROUNDS): as cut rounds, but S clears nothing: the stop has ended the step,
so S lists no breakpoint, and the next step is answered and runs as above.

Prints "OK", or what went wrong.

Usage: step_run_control_check.py EXECUTABLE [ARGUMENT]...
"""

import os
import struct
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_server_check as rebo  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from closing_clients_check import json_frame as frame  # noqa: E402
from debug_session_check import Client  # noqa: E402
from plain_clients_check import parse_frame  # noqa: E402

DEADLINE_S = 20
HELD_ROUNDS = int(os.environ.get("HELD_ROUNDS", "50"))
CUT_ROUNDS = int(os.environ.get("CUT_ROUNDS", "100"))
UNCLEARED_ROUNDS = int(os.environ.get("UNCLEARED_ROUNDS", "30"))
# Rounds of a kind that may go wrong before the kind is given up (each may have waited its deadline).
MOST_FAILURES = 3
GET_LIST, CLEAR, SINGLE_STEP, STOP, INSTRUCTION_COUNT = 7, 9, 15, 18, 113
ALL_TEMPORARY = 0xFFFFFFFF


class Listener:
    """L's reader thread: records (running, reason) of every time notice and answers it, after
    `delay` seconds; while `hold` is set, it holds the next notice that says running until `release`."""

    def __init__(self, tolvi):
        self.tolvi = tolvi
        self.notices = []
        self.changed = threading.Condition()
        self.hold = threading.Event()
        self.held = threading.Event()
        self.release = threading.Event()
        self.delay = 0.0
        self.failure = None
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        tolvi = self.tolvi
        try:
            while True:
                parsed = parse_frame(tolvi.data)
                if not parsed:
                    chunk = tolvi.sock.recv(65536)
                    if not chunk:
                        return
                    tolvi.data += chunk
                    continue
                message, tolvi.data = parsed
                if message.get("method") != "ec_time":
                    continue
                fields = message["params"]["fields"]
                running = bool(fields.get("RUNNING"))
                with self.changed:
                    self.notices.append((running, fields.get("REASON")))
                    self.changed.notify_all()
                if running and self.hold.is_set():
                    self.hold.clear()
                    self.held.set()
                    if not self.release.wait(DEADLINE_S):
                        raise RuntimeError("never released")
                    self.release.clear()
                if "id" in message:
                    if self.delay:
                        time.sleep(self.delay)  # a listener that takes its time to answer
                    tolvi.sock.sendall(frame({"jsonrpc": "2.0", "id": message["id"], "result": None}))
        except Exception as error:  # reported by the waits of the main thread
            self.failure = "L's reader: %s" % error
            with self.changed:
                self.changed.notify_all()

    def states(self, start):
        with self.changed:
            return [running for running, _ in self.notices[start:]]

    def wait_balanced(self, start):
        """Waits until every notice since index start that said running has its stop notice; a
        problem, or None."""
        deadline = time.monotonic() + DEADLINE_S
        with self.changed:
            while self.failure is None:
                seen = [running for running, _ in self.notices[start:]]
                if seen.count(True) == seen.count(False) and (not seen or not seen[-1]):
                    return None
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(left)
            return "L saw %s%s" % (self.notices[start:], "" if self.failure is None else " (%s)" % self.failure)

    def wait_for(self, start, expected):
        """Waits until the states noticed since index start are expected; a problem, or None."""
        deadline = time.monotonic() + DEADLINE_S
        with self.changed:
            while self.failure is None:
                seen = [running for running, _ in self.notices[start:]]
                left = deadline - time.monotonic()
                if seen == expected or left <= 0 or len(seen) > len(expected):
                    break
                self.changed.wait(left)
            seen = [running for running, _ in self.notices[start:]]
            if seen == expected:
                return None
            return "L saw %s, not %s%s" % (self.notices[start:], expected,
                                          "" if self.failure is None else " (%s)" % self.failure)


def simulation_time(b):
    return b.result("simulationTime_get", 1)


def wait_until_stopped(b):
    deadline = time.monotonic() + DEADLINE_S
    while simulation_time(b)["running"]:
        if time.monotonic() > deadline:
            return "the simulation never stopped"
    return None


def runs_on(b):
    """A problem, or None when the simulation, set running, passes a millisecond of simulated time
    without stopping."""
    first = simulation_time(b)
    deadline = time.monotonic() + DEADLINE_S
    while True:
        now = simulation_time(b)
        if not now["running"]:
            return "the run stopped by itself after %d ticks" % (now["ticks"] - first["ticks"])
        if now["ticks"] - first["ticks"] >= now["tickHz"] // 1000:
            return None
        if time.monotonic() > deadline:
            return "the run never moved on"


def stop(b, listener):
    start = len(listener.notices)
    b.result("simulationTime_stop", 1)
    return listener.wait_for(start, [False])


def step_status(s):
    return rebo.rebo_call(s, SINGLE_STEP, count=1, cycles=0, over=0)["status"]


def instructions(s):
    return rebo.rebo_call(s, INSTRUCTION_COUNT)["count"]


def held_round(b, s, listener):
    start = len(listener.notices)
    listener.hold.set()
    status = step_status(s)
    if status != 0:
        listener.hold.clear()
        return "the step was answered %d" % status
    if not listener.held.wait(DEADLINE_S):
        return "L never held a notice that the simulation runs"
    listener.held.clear()
    b.result("simulationTime_run", 1)
    listener.release.set()
    problem = listener.wait_for(start, [True, False, True])
    if problem:
        return "the run answered while the step's notice waited: " + problem
    return runs_on(b) or stop(b, listener)


def cut_step(b, s, listener, way):
    """Steps and cuts the step off with a stop, the way given; a problem, or None."""
    if way == "REBO stop sent with the step":
        step, stop_call = client.words_of(0, SINGLE_STEP, 1) + b"\0\0", client.words_of(0, STOP)
        s.sendall(struct.pack("<i", len(step)) + step + struct.pack("<i", len(stop_call)) + stop_call)
        replies = [client.recv_frame(s), client.recv_frame(s)]
        for call, reply in zip((SINGLE_STEP, STOP), replies):
            if reply[:8] != client.words_of(0, call) or reply[8:12] != bytes(4):
                return "reply to %d: %s" % (call, reply.hex())
        return None
    if way == "Tolvi stop while the step's notice waits":
        listener.hold.set()
        status = step_status(s)
        if status != 0:
            listener.hold.clear()
            return "the step was answered %d" % status
        if not listener.held.wait(DEADLINE_S):
            return "L never held a notice that the simulation runs"
        listener.held.clear()
        b.result("simulationTime_stop", 1)
        listener.release.set()
        return None
    status = step_status(s)
    b.result("simulationTime_stop", 1)
    return None if status == 0 else "the step was answered %d" % status


def clear_breakpoints(s, number):
    if number % 5 == 0:
        rebo.rebo_call(s, CLEAR, id=ALL_TEMPORARY)
        return None
    listed = rebo.rebo_call(s, GET_LIST, start=0, desired=16)
    for item in listed["items"]:
        status = rebo.rebo_call(s, CLEAR, id=item["bptNumber"])["status"]
        if status != 0:
            return "clearing breakpoint %d answered %d" % (item["bptNumber"], status)
    return None


def nothing_listed(s):
    listed = rebo.rebo_call(s, GET_LIST, start=0, desired=16)["items"]
    kept = ["%d (type %d)" % (item["bptNumber"], item["request"]["type"]) for item in listed]
    return "the cut step left breakpoint %s listed" % ", ".join(kept) if kept else None


def cut_round(b, s, listener, number, clearing=True):
    way = ("REBO stop sent with the step", "Tolvi stop while the step's notice waits",
           "Tolvi stop after the step's answer")[number % 3]
    start = len(listener.notices)
    problem = (cut_step(b, s, listener, way) or wait_until_stopped(b) or listener.wait_balanced(start) or
               (clear_breakpoints(s, number) if clearing else nothing_listed(s)))
    if problem:
        return "%s: %s" % (way, problem)
    # The notices of the cut step have all come once the simulation is stopped; the next step's
    # follow.
    before = instructions(s)
    start = len(listener.notices)
    status = step_status(s)
    if status != 0:
        return "%s: the next step was answered %d" % (way, status)
    problem = listener.wait_for(start, [True, False])
    if problem:
        return "%s: the next step: %s" % (way, problem)
    ran = instructions(s) - before
    if ran != 1:
        return "%s: the next step ran %d instructions" % (way, ran)
    start = len(listener.notices)
    b.result("simulationTime_run", 1)
    problem = listener.wait_for(start, [True]) or runs_on(b) or stop(b, listener)
    return "%s: the run after it: %s" % (way, problem) if problem else None


def bind_channel(rebo_port, core):
    """A REBO channel bound to the core, at version 7.0."""
    s = client.connect(rebo_port)
    s.settimeout(DEADLINE_S)
    client.greeting(s)
    client.send_frame(s, client.words_of(7) + core.encode() + b"\0")
    client.recv_frame(s)
    client.session[:] = [s]
    client.session_command("announce", ["announce", "7.0"])
    return s


def session(tolvi_port, rebo_port):
    b = Client(tolvi_port)
    try:
        return rounds(b, tolvi_port, rebo_port)
    finally:
        b.call("simulation_requestShutdown", 1)


def rounds(b, tolvi_port, rebo_port):
    listener_client = Client(tolvi_port)
    follow_time(listener_client, "client.listener")
    listener = Listener(listener_client)
    b.result("simulationTime_stop", 1)
    problem = wait_until_stopped(b)
    if problem:
        return [problem]
    s = bind_channel(rebo_port, rebo.CORE)
    problems = []
    for delay in (0.0, 0.01):
        listener.delay = delay
        lost = 0
        for number in range(HELD_ROUNDS):
            problem = held_round(b, s, listener)
            if problem:
                lost += 1
                if lost == 1:
                    problems.append("held round %d, L answering after %d ms: %s" % (number, delay * 1000, problem))
                b.result("simulationTime_stop", 1)
                if wait_until_stopped(b):
                    return problems + ["the simulation never stopped"]
                if lost == MOST_FAILURES:
                    break
        if lost:
            problems.append("%d of %d held rounds went wrong, L answering after %d ms" %
                            (lost, number + 1, delay * 1000))
    listener.delay = 0.0
    for kind, count in (("cut", CUT_ROUNDS), ("uncleared", UNCLEARED_ROUNDS)):
        failed = 0
        for number in range(count):
            problem = cut_round(b, s, listener, number, clearing=kind == "cut")
            if problem:
                failed += 1
                if failed == 1:
                    problems.append("%s round %d: %s" % (kind, number, problem))
                b.result("simulationTime_stop", 1)
                if wait_until_stopped(b):
                    return problems + ["the simulation never stopped"]
                if failed == MOST_FAILURES:
                    break
        if failed:
            problems.append("%d of %d %s rounds went wrong" % (failed, number + 1, kind))
    return problems


def start_servers(arguments):
    """Starts the executable with both servers: the process, the lines it printed so far (growing) and
    the Tolvi and REBO ports, each None when it was not announced (the process is then killed)."""
    process, lines, tolvi_port = runner.start(arguments + ["--tolvi-server", "--rebo-server",
                                                           "--print-port-number"])
    if tolvi_port is None:
        return process, lines, None, None
    announcement = "REBO server started listening to port "
    deadline = time.monotonic() + DEADLINE_S
    rebo_port = None
    while rebo_port is None and time.monotonic() < deadline:
        found = [line for line in list(lines) if line.startswith(announcement)]
        if found:
            rebo_port = int(found[0].split()[-1])
        else:
            process.reader.join(0.05)
    if rebo_port is None:
        process.kill()
    return process, lines, tolvi_port, rebo_port


def served_both(arguments, session):
    """Starts the executable with both servers, runs session(tolvi_port, rebo_port) (which answers a
    list of problems) and waits for the end: the problems, the exit status among them when it is not
    0, and the lines printed."""
    process, lines, tolvi_port, rebo_port = start_servers(arguments)
    if rebo_port is None:
        return ["no %s port announced" % ("Tolvi" if tolvi_port is None else "REBO")], lines
    try:
        problems = session(tolvi_port, rebo_port)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %r\n%s" % (error, traceback.format_exc())]
        process.kill()
    status = runner.finish(process, DEADLINE_S)
    if status != 0:
        problems.append("exit status %s" % status)
    return problems, lines


def main():
    runner.report(*served_both(sys.argv[1:], session))
    return 0


if __name__ == "__main__":
    sys.exit(main())
