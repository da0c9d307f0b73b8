#!/usr/bin/env python3
"""A remote debugger's steps and runs from where a core stands, with a breakpoint there (give it
busy_program.c, which loops for ever in main on core 0).

Starts EXECUTABLE -a PROGRAM --rebo-server and the arguments given, twice, and drives core 0 with the
protocol client of the remote REBO tests: calls on one channel, mode-change notices on another.  A
single step answered REBO_STATUS_OK must run exactly one instruction, with the notices Run and Stop
and no breakpoint hit, and a continue must run the instruction where the core stands and go on to the
next breakpoint the core reaches (the notices Run, Bpt with its id, Stop), wherever the core stood:

  at the start (PC 0, nothing run yet): a step, and in the second run a continue;
  after a plain stop inside main's loop, a breakpoint set where the core stopped: a step, then a
  continue that comes round the loop to that breakpoint;
  after a stop at a breakpoint: a continue and a step;
  after a step, with a breakpoint where the step ended: a continue;
  after a reset (PC 0 again): a continue and a step.

The notices are read from where the simulation stands stopped at its start: the channel of notices
waits for that stop, and for its notice when the channel was there before it, before any step.

Prints "OK", or what went wrong.

Usage: rebo_resume_check.py EXECUTABLE PROGRAM [ARGUMENT]...
"""

import os
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_layouts as layouts  # noqa: E402
import rebo_server_check as rebo  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from rebo_step_after_breakpoint_check import loop_head  # noqa: E402

DEADLINE_S = 20
ADD_CALLBACK, GET_ERROR, SET, CLEAR, GET_LIST = 4, 3, 8, 9, 7
GET_MODE, SINGLE_STEP, RESET, CONTINUE, STOP, INSTRUCTION_COUNT, GET_PC = 14, 15, 16, 17, 18, 113, 115
MODE_CHANGE, STOPPED, RUNNING, AT_BREAKPOINT, RESET_DONE = 5, 0, 1, 2, 5


def bind(port, core=rebo.CORE):
    """A channel bound to the core, at protocol version 7.0."""
    sock = client.connect(port)
    sock.settimeout(DEADLINE_S)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + core.encode() + b"\0")
    client.recv_frame(sock)
    client.session[:] = [sock]
    client.session_command("announce", ["announce", "7.0"])
    return sock


class Notices:
    """The mode changes of a core, (mode, breakpoint id) in order, read from a channel of their own,
    from the state the checks start from: the simulation stopped, the start's stop notice (which goes
    to a channel registered before that stop) read and set aside in `start_notices`."""

    def __init__(self, port, core=rebo.CORE):
        self.sock = bind(port, core)
        flags = bytearray(16)
        flags[MODE_CHANGE] = 1
        if rebo.call(self.sock, ADD_CALLBACK, raw=bytes(flags)) != client.words_of(0, ADD_CALLBACK, 0):
            raise RuntimeError("callback registration refused")
        self.start_notices = self.until_stopped()
        self.sock.settimeout(None)
        self.seen = []
        self.changed = threading.Condition()
        self.failure = None
        threading.Thread(target=self.read, daemon=True).start()

    def mode_changes(self, deadline):
        """The frames of the channel until the deadline: (mode, breakpoint id) of a notice, or
        (None, reply) of an answer."""
        while True:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            frame = client.recv_frame(self.sock)
            if frame[:4] != b"\1\0\0\0":
                yield None, frame
                continue
            fields = [int(f) for f in client.decode_callback(frame).split()[2:]]
            if fields[0] == MODE_CHANGE:
                yield fields[1], fields[2]

    def until_stopped(self):
        """Waits for the simulation's stop at the start; the notices that came meanwhile.  A call's
        answer comes after the notices sent on its channel before the call was made, so the mode
        asked for here tells whether the start's stop (and any notice of it) is behind: when the
        answer says it runs still, the stop's notice is yet to come to this channel."""
        deadline = time.monotonic() + DEADLINE_S
        client.send_frame(self.sock, client.words_of(0, GET_MODE) + layouts.encode_body(GET_MODE, "request", {},
                                                                                       rebo.VERSION))
        seen, mode = [], None
        try:
            for notice, detail in self.mode_changes(deadline):
                if notice is None:
                    if detail[:8] != client.words_of(0, GET_MODE):
                        raise ValueError("reply to %d: %s" % (GET_MODE, detail.hex()))
                    mode = layouts.decode_body(GET_MODE, "response", detail[8:], rebo.VERSION, {})["mode"]
                else:
                    seen.append((notice, detail))
                if mode == STOPPED or (mode is not None and seen and seen[-1][0] == STOPPED):
                    return seen
        except OSError as error:
            raise RuntimeError("the simulation never stopped at its start: mode %s, notices %s (%r)" %
                               (mode, seen, error))

    def read(self):
        try:
            while True:
                frame = client.recv_frame(self.sock)
                fields = [int(f) for f in client.decode_callback(frame).split()[2:]]
                if fields[0] == MODE_CHANGE:
                    with self.changed:
                        self.seen.append((fields[1], fields[2]))
                        self.changed.notify_all()
        except Exception as error:  # reported by the waits
            with self.changed:
                self.failure = "notices: %r" % error
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.seen)

    def since(self, start):
        with self.changed:
            return self.seen[start:]

    def wait_stopped(self, start):
        """The notices since start once they end in Stop after a Run; a problem when they never do."""
        deadline = time.monotonic() + DEADLINE_S
        with self.changed:
            while True:
                seen = self.seen[start:]
                modes = [mode for mode, _ in seen]
                if RUNNING in modes and modes[-1] == STOPPED:
                    return seen, None
                left = deadline - time.monotonic()
                if self.failure or left <= 0:
                    return seen, "the simulation never stopped: notices %s%s" % (seen, self.failure or "")
                self.changed.wait(left)


def status_of(sock, call, **request):
    return rebo.rebo_call(sock, call, **request)["status"]


class Core:
    """Core 0 as a debugger drives it: calls on one channel, notices on another."""

    def __init__(self, port):
        self.sock = bind(port)
        self.notices = Notices(port)

    def pc(self):
        return rebo.rebo_call(self.sock, GET_PC)["pc"]

    def count(self):
        return rebo.rebo_call(self.sock, INSTRUCTION_COUNT)["count"]

    def breakpoint(self, address):
        answer = rebo.rebo_call(self.sock, SET, **rebo.program_breakpoint(address))
        if answer["status"] != 0:
            raise RuntimeError("breakpoint at 0x%x answered %d" % (address, answer["status"]))
        return answer["id"]

    def clear_all(self):
        listed = rebo.rebo_call(self.sock, GET_LIST, start=0, desired=16)
        for item in listed["items"]:
            status_of(self.sock, CLEAR, id=item["bptNumber"])

    def go(self, call):
        """Sends the step or continue and waits for its stop: (instructions run, notices), or a problem."""
        before = self.count()
        start = self.notices.mark()
        status = status_of(self.sock, call, **({"count": 1, "cycles": 0, "over": 0} if call == SINGLE_STEP else {}))
        if status != 0:
            return None, None, "answered %d" % status
        seen, problem = self.notices.wait_stopped(start)
        return self.count() - before, seen, problem

    def step(self, where):
        """A single step from where the core stands: one instruction, no breakpoint hit."""
        pc = self.pc()
        ran, seen, problem = self.go(SINGLE_STEP)
        if problem:
            return "%s: the step %s" % (where, problem)
        if ran != 1 or [mode for mode, _ in seen] != [RUNNING, STOPPED]:
            return "%s: the step from 0x%x ran %d instructions, notices %s" % (where, pc, ran, seen)
        return None

    def run_to(self, where, expected):
        """A continue from where the core stands: it moves on and stops at the breakpoint of an
        address of `expected` (address: id) the next time it gets there."""
        pc = self.pc()
        ran, seen, problem = self.go(CONTINUE)
        if problem:
            return "%s: the continue %s" % (where, problem)
        at = self.pc()
        hit = [number for mode, number in seen if mode == AT_BREAKPOINT]
        if ran == 0 or at not in expected or hit != [expected[at]]:
            return "%s: the continue from 0x%x ran %d instructions to 0x%x, notices %s" % (where, pc, ran, at, seen)
        return None

    def plain_stop(self, where):
        """A continue without breakpoints, stopped by the debugger once it runs."""
        self.clear_all()
        start = self.notices.mark()
        if status_of(self.sock, CONTINUE) != 0:
            return "%s: continue refused" % where
        with self.notices.changed:
            ok = self.notices.changed.wait_for(lambda: RUNNING in [m for m, _ in self.notices.seen[start:]],
                                               DEADLINE_S)
        if not ok:
            return "%s: the continue never ran" % where
        if status_of(self.sock, STOP) != 0:
            return "%s: stop refused" % where
        return self.notices.wait_stopped(start)[1]

    def reset(self, where):
        start = self.notices.mark()
        if status_of(self.sock, RESET, level=0) != 0:
            return "%s: reset refused" % where
        with self.notices.changed:
            done = self.notices.changed.wait_for(
                lambda: RESET_DONE in [mode for mode, _ in self.notices.seen[start:]], DEADLINE_S)
        if not done or self.pc() != 0:
            return "%s: the reset, notices %s, left the core at 0x%x" % (where, self.notices.since(start), self.pc())
        return None


def from_the_start_step(core, head):
    """First run: a step at the start, then the stops that follow."""
    if core.pc() != 0 or core.count() != 0:
        return ["not at the start: PC 0x%x, %d instructions" % (core.pc(), core.count())]
    problems = []

    def check(problem):
        if problem:
            problems.append(problem)
        return problem is None

    core.breakpoint(0)
    check(core.step("at the start, a breakpoint at 0"))
    core.clear_all()
    loop = {head: core.breakpoint(head)}
    if not check(core.run_to("from the start's step to main's loop", loop)):
        return problems
    check(core.run_to("after a stop at a breakpoint", loop))
    check(core.step("after a stop at a breakpoint"))
    if not check(core.plain_stop("a plain stop")):
        return problems
    core.breakpoint(core.pc())
    check(core.step("after a plain stop, a breakpoint where the core stopped"))
    if not check(core.plain_stop("a second plain stop")):
        return problems
    stopped = core.pc()
    check(core.run_to("after a plain stop, a breakpoint where the core stopped", {stopped: core.breakpoint(stopped)}))
    core.clear_all()
    check(core.step("a step"))
    stepped = core.pc()
    check(core.run_to("after a step, a breakpoint where it ended", {stepped: core.breakpoint(stepped)}))
    core.clear_all()
    if not check(core.reset("a reset")):
        return problems
    core.breakpoint(0)
    check(core.run_to("after a reset, breakpoints at 0 and main's loop", {head: core.breakpoint(head)}))
    if not check(core.reset("a second reset")):
        return problems
    check(core.step("after a reset, a breakpoint at 0"))
    return problems


def from_the_start_continue(core, head):
    """Second run: a continue at the start."""
    if core.pc() != 0 or core.count() != 0:
        return ["not at the start: PC 0x%x, %d instructions" % (core.pc(), core.count())]
    core.breakpoint(0)
    problem = core.run_to("at the start, breakpoints at 0 and main's loop", {head: core.breakpoint(head)})
    return [problem] if problem else []


def end_simulation(port):
    """Ends the simulation through the broker, as a debugger does."""
    broker = client.connect(port)
    broker.settimeout(DEADLINE_S)
    client.greeting(broker)
    client.send_frame(broker, client.words_of(7) + b"_BROKER_CHANNEL_\0")
    client.recv_frame(broker)
    rebo.call(broker, 163, 0, 1, 2, raw=b"\1\1\1")
    client.send_frame(broker, client.words_of(0, 161, 1))


def served(session, *arguments, exit_status=0):
    """Runs session(port, *arguments) on a started executable and ends it: the problems, among them
    an exit status other than the one expected."""
    process, lines, port = rebo.start_server()
    if port is None:
        return ["no REBO port announced"]
    try:
        problems = session(port, *arguments)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %r\n%s" % (error, traceback.format_exc())]
    try:
        end_simulation(port)
    except (OSError, EOFError) as error:
        problems.append("ending the simulation: %r" % error)
    status = runner.finish(process, DEADLINE_S)
    if status != exit_status:
        problems.append("exit status %s" % status)
    if problems:
        problems.append("output:\n" + "".join(lines[-20:]))
    return problems


def main():
    head = loop_head(sys.argv[2])
    problems = []
    for first in (from_the_start_step, from_the_start_continue):
        problems += served(lambda port: first(Core(port), head))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
