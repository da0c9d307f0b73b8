#!/usr/bin/python3
"""Two cores stepped one right after the other (give it busy_program.c built with -DEVERY_CORE, which
counts for ever on every core of the four).

L follows simulation time with a synchronous event stream and answers each notice after 200 ms.  In
each of PAIRED_STEPS_ROUNDS rounds, with the simulation stopped and every notice answered, a REBO
debugger steps cpu1 and, as soon as that is answered, cpu2.  The step of cpu1 must be answered
REBO_STATUS_OK; the step of cpu2 REBO_STATUS_OK too, or REBO_STATUS_TargetBusy while the simulation
runs, in which case it is sent again once the simulation has stopped and must then be answered
REBO_STATUS_OK.  When every run has stopped, each stepped core has run its instruction, and the cores
stand as after any step: the simulation stopped where the last step's instruction ended, at the time
of cpu1 or cpu2, and every core there or at most a quantum past it.

Prints "OK", or what went wrong.

Usage: paired_steps_check.py EXECUTABLE [ARGUMENT]...   (PAIRED_STEPS_ROUNDS: default 20)
"""

import os
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run_control_soak_check as soak  # noqa: E402
import step_run_control_check as steps  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from debug_session_check import CORE_HZ, QUANTUM_INSTRUCTIONS, Client  # noqa: E402

ROUNDS = int(os.environ.get("PAIRED_STEPS_ROUNDS", "20"))
TARGET_BUSY = 8


def noticed(listener, start):
    """Waits for a notice after index start; a problem, or None."""
    deadline = time.monotonic() + steps.DEADLINE_S
    with listener.changed:
        while len(listener.notices) <= start and listener.failure is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return "no notice that the simulation runs"
            listener.changed.wait(left)
    return listener.failure


def paired_round(b, listener, channels):
    """One round; a problem, or None."""
    before, first = soak.counts(channels), steps.simulation_time(b)
    per_instruction = first["tickHz"] // CORE_HZ
    start = len(listener.notices)
    first_status = steps.step_status(channels[1])
    second_status = steps.step_status(channels[2])
    if first_status != 0:
        return "the step of cpu1 was answered %d with the simulation stopped" % first_status
    if second_status not in (0, TARGET_BUSY):
        return "the step of cpu2 was answered %d" % second_status
    # The step of cpu1 runs the simulation at least once.
    problem = noticed(listener, start) or listener.wait_balanced(start) or soak.wait_quiet(b, listener)
    if problem:
        return problem
    if second_status == TARGET_BUSY:
        # Refused while the step of cpu1 ran: taken once the simulation has stopped.
        again = len(listener.notices)
        second_status = steps.step_status(channels[2])
        if second_status != 0:
            return "the step of cpu2 sent again with the simulation stopped was answered %d" % second_status
        problem = listener.wait_for(again, [True, False]) or soak.wait_quiet(b, listener)
        if problem:
            return "the step of cpu2 sent again: " + problem
    ran = [after - then for after, then in zip(soak.counts(channels), before)]
    stopped = steps.simulation_time(b)["ticks"]
    offsets = [count * per_instruction - stopped for count in soak.counts(channels)]
    quantum = QUANTUM_INSTRUCTIONS * per_instruction
    if (min(ran[1], ran[2]) < 1 or 0 not in (offsets[1], offsets[2]) or
            any(not 0 <= offset <= quantum for offset in offsets)):
        return ("the steps (answered %d and %d) ran %s instructions of cpu0-cpu3, which stand %s ticks from "
                "the stop (a quantum is %d)" % (first_status, second_status, ran, offsets, quantum))
    return None


def session(tolvi_port, rebo_port):
    b = Client(tolvi_port)
    try:
        listener_client = Client(tolvi_port)
        follow_time(listener_client, "client.listener")
        listener = steps.Listener(listener_client)
        listener.delay = soak.LISTENER_DELAY_S
        channels = [steps.bind_channel(rebo_port, "cpu.cpu%d" % i) for i in range(soak.CORES)]
        b.result("simulationTime_stop", 1)
        problem = soak.wait_quiet(b, listener)
        if problem:
            return [problem]
        problems = []
        for number in range(ROUNDS):
            problem = paired_round(b, listener, channels)
            if problem:
                problems.append("round %d: %s" % (number, problem))
                b.result("simulationTime_stop", 1)
                problem = soak.wait_quiet(b, listener)
                if problem:
                    return problems + [problem]
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


def main():
    process, lines, tolvi_port, rebo_port = steps.start_servers(sys.argv[1:])
    if rebo_port is None:
        runner.report(["no port announced"], lines)
        return 0
    try:
        problems = session(tolvi_port, rebo_port)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %r\n%s" % (error, traceback.format_exc())]
        process.kill()
    status = runner.finish(process, steps.DEADLINE_S)
    if status != 0:
        problems.append("exit status %s" % status)
    runner.report(problems, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
