#!/usr/bin/python3
"""Runs answered OK take effect while a debugger's synchronous notice waits for its answer (give it
busy_program.c, which counts for ever, or the run may end by itself).

Two debuggers: A follows simulation time with a synchronous event stream; B sends run and, while A
holds its answer to the notice that the simulation runs, "stop, run" back to back, and A answers
once B has both answers.  One debugger: C, with a synchronous stream of its own, sends run and,
while its notice that the simulation runs waits, sends stop, answers the notice and sends run, in
one write.  Each
round must end running: A's stream says running, stopped (the stop is made and announced), running,
and simulationTime_get agrees; then the simulation is stopped for the next round.  Prints "OK", or
what went wrong.

Usage: answered_runs_check.py EXECUTABLE [ARGUMENT]...   (ANSWERED_RUNS_ROUNDS: rounds of each case,
default 10)
"""

import json
import os
import sys
import threading
import time

from closing_clients_check import json_frame as frame
from debug_session_check import Client
from plain_clients_check import parse_frame
from tolvi_server_check import served_check

DEADLINE_S = 20
ROUNDS = int(os.environ.get("ANSWERED_RUNS_ROUNDS", "10"))


def request(ident, method):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": {"instId": 1}}


def follow_time(client, name, synchronous=True):
    """Registers the client as an instance with a stream of simulation-time events."""
    client.result("instanceRegistry_registerInstance", 0, instName=name)
    me = client.result("instanceRegistry_getInstanceInfoByName", 0, instName=name)["instId"]
    source = client.result("event_getEventSource", 0, name="TOLVI_SIMULATION_TIME_EVENT")
    client.result("eventStream_create", 0, evSrcId=source["evSrcId"], ecInstId=me, ecFunc="ec_time",
                  syncEc=synchronous)


class Follower:
    """A's reader thread: records the RUNNING of every time notice and answers it, holding the answer
    to the next notice that says running while `hold` is set, until `release` is set."""

    def __init__(self, client):
        self.client = client
        self.states = []
        self.changed = threading.Condition()
        self.hold = threading.Event()
        self.release = threading.Event()
        self.held = threading.Event()
        self.failure = None
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        client = self.client
        try:
            while True:
                parsed = parse_frame(client.data)
                if not parsed:
                    chunk = client.sock.recv(65536)
                    if not chunk:
                        return
                    client.data += chunk
                    continue
                message, client.data = parsed
                if message.get("method") != "ec_time":
                    continue
                running = bool(message["params"]["fields"].get("RUNNING"))
                with self.changed:
                    self.states.append(running)
                    self.changed.notify_all()
                if running and self.hold.is_set():
                    self.hold.clear()
                    self.held.set()
                    if not self.release.wait(DEADLINE_S):
                        raise RuntimeError("never released")
                    self.release.clear()
                if "id" in message:
                    client.sock.sendall(frame({"jsonrpc": "2.0", "id": message["id"], "result": None}))
        except Exception as error:  # reported by the waits of the main thread
            self.failure = "A's reader: %s" % error
            with self.changed:
                self.changed.notify_all()

    def wait_for(self, start, expected, what):
        """Waits until the notices since index start are expected; a problem, or None."""
        deadline = time.monotonic() + DEADLINE_S
        with self.changed:
            while self.states[start:] != expected and self.failure is None:
                left = deadline - time.monotonic()
                if left <= 0 or len(self.states) - start > len(expected):
                    break
                self.changed.wait(left)
            if self.states[start:] == expected:
                return None
            return "%s: A saw %s, not %s%s" % (what, self.states[start:], expected,
                                              "" if self.failure is None else " (%s)" % self.failure)


def answers(client, idents, what, notices_wanted=()):
    """Reads the client's frames, answering its notices at once, until every id has its answer and
    its notices end with notices_wanted; the answers and the RUNNING of every time notice."""
    got, notices = {}, []
    deadline = time.monotonic() + DEADLINE_S
    while set(idents) - set(got) or tuple(notices[len(notices) - len(notices_wanted):]) != tuple(notices_wanted):
        parsed = parse_frame(client.data)
        if parsed:
            message, client.data = parsed
            if message.get("method") == "ec_time":
                notices.append(bool(message["params"]["fields"].get("RUNNING")))
                if "id" in message:
                    client.sock.sendall(frame({"jsonrpc": "2.0", "id": message["id"], "result": None}))
            elif "method" not in message:
                got[message.get("id")] = message
            continue
        if time.monotonic() > deadline or len(notices) > len(notices_wanted) + 2:
            raise RuntimeError("%s: answers to %s of %s, notices %s" % (what, sorted(got), idents, notices))
        try:
            chunk = client.sock.recv(65536)
        except OSError as error:
            raise RuntimeError("%s: %s, answers to %s of %s, notices %s" % (what, error, sorted(got), idents,
                                                                           notices))
        if not chunk:
            raise RuntimeError("connection closed waiting for %s" % what)
        client.data += chunk
    errors = [m for m in got.values() if "result" not in m]
    if errors:
        raise RuntimeError("%s answered %s" % (what, json.dumps(errors)))
    return got, notices


def running_now(client):
    return client.result("simulationTime_get", 1)["running"]


def stop_between_rounds(b, a, ident):
    start = len(a.states)
    b.sock.sendall(frame(request(ident, "simulationTime_stop")))
    answers(b, [ident], "the stop between rounds", (False,))
    return a.wait_for(start, [False], "the stop between rounds")


def two_debuggers(a, b, rounds):
    problems = []
    ident = 100
    for number in range(rounds):
        start = len(a.states)
        a.hold.set()
        b.sock.sendall(frame(request(ident, "simulationTime_run")))
        answers(b, [ident], "the run")
        if not a.held.wait(DEADLINE_S):
            problems.append("round %d: A never held a notice that the simulation runs" % number)
            break
        b.sock.sendall(frame(request(ident + 1, "simulationTime_stop")) +
                       frame(request(ident + 2, "simulationTime_run")))
        answers(b, [ident + 1, ident + 2], "stop, run")
        ident += 3
        a.held.clear()
        a.release.set()
        problem = a.wait_for(start, [True, False, True], "round %d" % number)
        if problem is None and not running_now(b):
            problem = "round %d: A saw it run again, simulationTime_get says stopped" % number
        if problem:
            problems.append(problem)
            break
        problem = stop_between_rounds(b, a, ident)
        ident += 1
        if problem:
            problems.append(problem)
            break
    return problems


def one_debugger(a, c, rounds):
    problems = []
    ident = 100
    for number in range(rounds):
        start = len(a.states)
        c.sock.sendall(frame(request(ident, "simulationTime_run")))
        # Up to the notice that the simulation runs, which waits for C's answer.
        deadline = time.monotonic() + DEADLINE_S
        notice = None
        run_answered = False
        while notice is None:
            parsed = parse_frame(c.data)
            if parsed:
                message, c.data = parsed
                if message.get("method") == "ec_time" and message["params"]["fields"].get("RUNNING"):
                    notice = message
                run_answered = run_answered or ("method" not in message and message.get("id") == ident)
                continue
            if time.monotonic() > deadline:
                raise RuntimeError("round %d: C saw no notice that the simulation runs" % number)
            chunk = c.sock.recv(65536)
            if not chunk:
                raise RuntimeError("C's connection closed")
            c.data += chunk
        c.sock.sendall(frame(request(ident + 1, "simulationTime_stop")) +
                       frame({"jsonrpc": "2.0", "id": notice["id"], "result": None}) +
                       frame(request(ident + 2, "simulationTime_run")))
        try:
            answers(c, [ident + 1, ident + 2] if run_answered else [ident, ident + 1, ident + 2],
                    "C's run, stop, run", (False, True))
        except RuntimeError as error:
            problems.append("C's round %d: %s" % (number, error))
            break
        ident += 3
        problem = a.wait_for(start, [True, False, True], "C's round %d" % number)
        if problem is None and not running_now(c):
            problem = "C's round %d: A saw it run again, simulationTime_get says stopped" % number
        if problem:
            problems.append(problem)
            break
        start = len(a.states)
        c.sock.sendall(frame(request(ident, "simulationTime_stop")))
        answers(c, [ident], "C's stop between rounds", (False,))
        ident += 1
        problem = a.wait_for(start, [False], "C's stop between rounds")
        if problem:
            problems.append(problem)
            break
    return problems


def session(port):
    a_client, b, c = Client(port), Client(port), Client(port)
    follow_time(a_client, "client.follower")
    a = Follower(a_client)
    # B is told of a change after A has answered: once B hears of a stop, the simulation is stopped
    # and no notice waits.
    follow_time(b, "client.runner", synchronous=False)
    problems = two_debuggers(a, b, ROUNDS)
    if not problems:
        follow_time(c, "client.self")
        problems = one_debugger(a, c, ROUNDS)
    b.call("simulation_requestShutdown", 1)
    return problems


def main():
    return served_check(lambda port, _process: session(port), DEADLINE_S)


if __name__ == "__main__":
    sys.exit(main())
