#!/usr/bin/python3
"""A REBO debugger's single step whose temporary breakpoint another channel clears while the step
is on its way (give it busy_program.c, which counts for ever on core 0).

The executable serves both protocols.  L, a Tolvi debugger, follows simulation time with a
synchronous event stream; B, another, reads simulation time and stops; S, a REBO debugger bound to
core 0, steps; C, a second REBO channel of the same core, lists and clears breakpoints.

Each of CLEARED_ROUNDS rounds (20 unless the environment says otherwise): S steps one instruction; while L
holds the step's notice that the simulation runs, C lists the core's breakpoints, finds the step's
(type REBO_BPT_INST_STEP, the only one) and clears it, by its id or, every other round, with the
clear of all temporary breakpoints.  Clearing it ends the step: within half a second of the clear the
simulation has stopped, having run at most the step's one instruction of core 0, its notices are
balanced and no breakpoint is listed.  The next step is answered REBO_STATUS_OK and runs exactly one
instruction; a continue of S is answered REBO_STATUS_OK and keeps running until B stops it.

Prints "OK", or what went wrong.

Usage: cleared_step_check.py EXECUTABLE [ARGUMENT]...
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_resume_check as resume  # noqa: E402
import rebo_server_check as rebo  # noqa: E402
import step_run_control_check as control  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from debug_session_check import Client  # noqa: E402

CLEARED_ROUNDS = int(os.environ.get("CLEARED_ROUNDS", "20"))
# The time a cleared step's run may take to stop.
STOPPED_WITHIN_S = 0.5
INST_STEP = 3


def listed(channel):
    return rebo.rebo_call(channel, resume.GET_LIST, start=0, desired=16)["items"]


def stopped_within(b, seconds):
    """A problem, or None when simulation time has stopped within the seconds given."""
    deadline = time.monotonic() + seconds
    while control.simulation_time(b)["running"]:
        if time.monotonic() > deadline:
            return "the simulation still ran %.1f s after the clear" % seconds
    return None


def cleared_round(b, s, c, listener, number):
    start = len(listener.notices)
    before = control.instructions(s)
    listener.hold.set()
    status = control.step_status(s)
    if status != 0:
        listener.hold.clear()
        return "the step was answered %d" % status
    if not listener.held.wait(control.DEADLINE_S):
        return "L never held a notice that the simulation runs"
    listener.held.clear()
    try:
        found = listed(c)
        if len(found) != 1 or found[0]["request"]["type"] != INST_STEP:
            return "while the step was on its way, C listed %s" % found
        by = control.ALL_TEMPORARY if number % 2 else found[0]["bptNumber"]
        status = resume.status_of(c, control.CLEAR, id=by)
        cleared = time.monotonic()
    finally:
        listener.release.set()
    if status != 0:
        return "clearing %#x answered %d" % (by, status)
    problem = stopped_within(b, STOPPED_WITHIN_S - (time.monotonic() - cleared))
    if problem:
        return problem
    problem = listener.wait_balanced(start)
    if problem:
        return "the cleared step: " + problem
    ran = control.instructions(s) - before
    if ran > 1 or listed(c):
        return "the cleared step ran %d instructions and left %s listed" % (ran, listed(c))
    before = control.instructions(s)
    start = len(listener.notices)
    status = control.step_status(s)
    if status != 0:
        return "the next step was answered %d" % status
    problem = listener.wait_for(start, [True, False])
    if problem:
        return "the next step: " + problem
    ran = control.instructions(s) - before
    if ran != 1 or listed(c):
        return "the next step ran %d instructions and left %s listed" % (ran, listed(c))
    start = len(listener.notices)
    status = resume.status_of(s, resume.CONTINUE)
    if status != 0:
        return "the continue after it was answered %d" % status
    problem = listener.wait_for(start, [True]) or control.runs_on(b) or control.stop(b, listener)
    return "the continue after it: " + problem if problem else None


def rounds(tolvi_port, rebo_port):
    b = Client(tolvi_port)
    try:
        listener_client = Client(tolvi_port)
        follow_time(listener_client, "client.listener")
        listener = control.Listener(listener_client)
        b.result("simulationTime_stop", 1)
        problem = control.wait_until_stopped(b)
        if problem:
            return [problem]
        s, c = resume.bind(rebo_port), resume.bind(rebo_port)
        problems = []
        failed = 0
        for number in range(CLEARED_ROUNDS):
            problem = cleared_round(b, s, c, listener, number)
            if problem:
                failed += 1
                if failed == 1:
                    problems.append("round %d: %s" % (number, problem))
                b.result("simulationTime_stop", 1)
                if control.wait_until_stopped(b):
                    return problems + ["the simulation never stopped"]
                if failed == control.MOST_FAILURES:
                    break
        if failed:
            problems.append("%d of %d rounds went wrong" % (failed, number + 1))
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


def main():
    runner.report(*control.served_both(sys.argv[1:], rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
