#!/usr/bin/env python3
"""A remote debugger's steps and runs of a core that has stopped for good (give it
fatal_stop_program.c: core 0 stops by a refused load or by HLT, the other cores wait for interrupts).

Starts EXECUTABLE -a PROGRAM --rebo-server and the arguments given and, bound to core 0 with the
protocol client of the remote REBO tests, continues until the core's fatal stop has stopped the
simulation.  Then every way of setting the core going, a single step (twice), a step of cycles, the
bypass step of cycles and a continue, must be refused at once with REBO_STATUS_TargetNotResponding
and the reason in the last error: the core's own stop message (REASON, the second argument).  The
simulation must not run meanwhile: no mode-change notice for half a second after the last refusal,
the mode Stop, the core where it stopped.

Prints "OK", or what went wrong.

Usage: fatal_stop_check.py EXECUTABLE PROGRAM REASON [ARGUMENT]...
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_resume_check as resume  # noqa: E402
import rebo_server_check as rebo  # noqa: E402

TARGET_NOT_RESPONDING = 7
BYPASS, GET_MODE = 6, 14
# How long the simulation must stay stopped after the refusals.
QUIET_S = 0.5


def refusals(core, reason):
    start = core.notices.mark()
    status = resume.status_of(core.sock, resume.CONTINUE)
    if status != 0:
        return ["the first continue answered %d" % status]
    seen, problem = core.notices.wait_stopped(start)
    if problem:
        return ["the core's fatal stop: " + problem]
    pc, count = core.pc(), core.count()
    command = "Velora-Step64:1"
    calls = [("a single step", resume.SINGLE_STEP, {"count": 1, "cycles": 0, "over": 0}),
             ("a second single step", resume.SINGLE_STEP, {"count": 1, "cycles": 0, "over": 0}),
             ("a step of a cycle", resume.SINGLE_STEP, {"count": 1, "cycles": 1, "over": 0}),
             ("the bypass step of a cycle", BYPASS,
              {"commandLength": len(command) + 1, "command": command, "maxResponse": 0}),
             ("a continue", resume.CONTINUE, {})]
    problems = []
    start = core.notices.mark()
    for name, call, request in calls:
        status = resume.status_of(core.sock, call, **request)
        error = rebo.rebo_call(core.sock, resume.GET_ERROR, maxLength=1024)["message"]
        if status != TARGET_NOT_RESPONDING or reason not in error or "stopped for good" not in error:
            problems.append("%s answered %d, last error %r" % (name, status, error))
    time.sleep(QUIET_S)  # the observation: nothing runs
    seen = core.notices.since(start)
    mode = rebo.rebo_call(core.sock, GET_MODE)["mode"]
    if seen or mode != 0:
        # A running simulation may not answer what the core does.
        return problems + ["after the refusals: notices %s, mode %d" % (seen, mode)]
    if (core.pc(), core.count()) != (pc, count):
        problems.append("after the refusals the core is at 0x%x after %d instructions, not at 0x%x after %d" %
                        (core.pc(), core.count(), pc, count))
    return problems


def main():
    reason = sys.argv.pop(3)
    # The fatal stop ends the run with 1, as it would without a debugger.
    problems = resume.served(lambda port: refusals(resume.Core(port), reason), exit_status=1)
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
