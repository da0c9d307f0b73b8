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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run_control_soak_check as soak  # noqa: E402
import step_run_control_check as steps  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from debug_session_check import Client  # noqa: E402

ROUNDS = int(os.environ.get("PAIRED_STEPS_ROUNDS", "20"))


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
            problem = soak.group_step(b, listener, channels, [1, 2])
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
    runner.report(*steps.served_both(sys.argv[1:], session))
    return 0


if __name__ == "__main__":
    sys.exit(main())
