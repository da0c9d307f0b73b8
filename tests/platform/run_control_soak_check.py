#!/usr/bin/python3
"""Run control stays sound after a long session of many debuggers (give it busy_program.c built with
-DEVERY_CORE, which counts for ever on every core of the four).

For each seed, the executable serves both protocols and, for RUN_CONTROL_SOAK_S seconds, six REBO
debuggers (one bound to each core and two more on cores the seed picks) and four Tolvi debuggers
call at random, back to back: REBO single steps, steps of 1, 2 or 5 cycles, program breakpoints at
three addresses of the loop, clears of every breakpoint (each by its id, or every temporary one),
memory reads and writes, continues, stops, PC reads and breakpoint lists; one Tolvi debugger runs,
one stops, one reads the time and one reads and writes memory.  L follows simulation time with a synchronous event stream and
answers each notice after 200 ms.  Any answer is accepted then; a call left unanswered is not.

At a few points between and at the end every debugger pauses, every breakpoint is cleared and the
simulation stopped, and then: a single step of each core is answered REBO_STATUS_OK, runs exactly
one instruction of that core and moves simulated time to that instruction's end, with every other
core there or at most a quantum past it; steps of every core, each sent as soon as the one before
is answered, step each core (group_step);
a breakpoint at the loop's head on every core stops each of five continues once;
steps of cpu1-cpu3 sent at once from threads of their own are answered REBO_STATUS_OK (each core
then runs its instruction) or REBO_STATUS_TargetBusy; then, with nothing set, a run keeps running;
a stop stops and the simulation stays stopped.

Prints "OK", or what went wrong.

Usage: run_control_soak_check.py EXECUTABLE [ARGUMENT]...   (RUN_CONTROL_SOAK_S: seconds of each
seed's session, default 10; RUN_CONTROL_SOAK_SEEDS: the seeds, default 1,2,3)
"""

import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_server_check as rebo  # noqa: E402
import step_run_control_check as steps  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from debug_session_check import Client, counter_of, loop_of  # noqa: E402

SECONDS = float(os.environ.get("RUN_CONTROL_SOAK_S", "10"))
SEEDS = [int(seed) for seed in os.environ.get("RUN_CONTROL_SOAK_SEEDS", "1,2,3").split(",")]
# Pauses for the checks within a session; a last one at its end.
CHECKS_BETWEEN = 2
DEADLINE_S = steps.DEADLINE_S
CORES = 4
from debug_session_check import CORE_HZ, QUANTUM_INSTRUCTIONS  # noqa: E402
LISTENER_DELAY_S = 0.2
BPT_SET, MEM_WRITE, MEM_READ, GET_MODE, CONTINUE, GET_PC = 8, 24, 25, 14, 17, 115
WRITE_OFFSET = 0x10000
TARGET_BUSY = 8
# Continues from a breakpoint set at one address on every core, at each check.
SMP_CONTINUES = 5


class Gate:
    """Lets the debuggers' threads call while open; closed, each parks before its next call."""

    def __init__(self, workers):
        self.workers = workers
        self.parked = 0
        self.open = True
        self.ended = False
        self.changed = threading.Condition()

    def enter(self):
        """Waits while closed; False once the session is over."""
        with self.changed:
            if self.open:
                return not self.ended
            self.parked += 1
            self.changed.notify_all()
            while not self.open:
                self.changed.wait()
            self.parked -= 1
            return not self.ended

    def close(self, alive):
        """Closes the gate and waits until every live debugger has parked; a problem, or None."""
        deadline = time.monotonic() + DEADLINE_S
        with self.changed:
            self.open = False
            while self.parked < alive():
                left = deadline - time.monotonic()
                if left <= 0:
                    return "%d of %d debuggers never paused: a call is left unanswered" % (
                        alive() - self.parked, alive())
                self.changed.wait(min(left, 0.1))
        return None

    def reopen(self, ended=False):
        with self.changed:
            self.ended = ended
            self.open = True
            self.changed.notify_all()


def rebo_caller(s, rng, loop, slot):
    """One random REBO call on the channel."""
    kind = rng.choice(["step", "step", "cycles", "breakpoint", "clear", "clear temporary", "read", "write",
                       "continue", "stop", "pc", "list"])
    if kind == "step":
        steps.step_status(s)
    elif kind == "cycles":
        rebo.rebo_call(s, steps.SINGLE_STEP, count=rng.choice([1, 2, 5]), cycles=1, over=0)
    elif kind == "breakpoint":
        rebo.rebo_call(s, BPT_SET, **rebo.program_breakpoint(loop[rng.randrange(3)]))
    elif kind == "clear":
        clear_all(s)
    elif kind == "clear temporary":
        rebo.rebo_call(s, steps.CLEAR, id=steps.ALL_TEMPORARY)
    elif kind == "read":
        rebo.rebo_call(s, MEM_READ, address=rebo.address(slot), units=1, unitSize=8, sideEffects=0)
    elif kind == "write":
        rebo.rebo_call(s, MEM_WRITE, address=rebo.address(slot), units=1, unitSize=8,
                       data=rng.getrandbits(64).to_bytes(8, "little"), sideEffects=0)
    elif kind == "continue":
        rebo.rebo_call(s, CONTINUE)
    elif kind == "stop":
        rebo.rebo_call(s, steps.STOP)
    elif kind == "pc":
        rebo.rebo_call(s, GET_PC)
    else:
        rebo.rebo_call(s, steps.GET_LIST, start=0, desired=16)


def tolvi_caller(b, rng, kind, core, slot):
    """One Tolvi call of the kind: run, stop, time, or memory (a read or a write)."""
    if kind == "memory":
        kind = rng.choice(["read", "write"])
    if kind == "run":
        b.result("simulationTime_run", 1)
    elif kind == "stop":
        b.result("simulationTime_stop", 1)
    elif kind == "time":
        b.result("simulationTime_get", 1)
    elif kind == "read":
        b.result("memory_read", core, spaceId=0, address=slot, byteWidth=8, count=1)
    else:
        b.result("memory_write", core, spaceId=0, address=slot, byteWidth=8, count=1,
                 data=[rng.getrandbits(32)])


def clear_all(s):
    """Clears every breakpoint of the channel's core, each by its id; a problem, or None."""
    listed = rebo.rebo_call(s, steps.GET_LIST, start=0, desired=64)
    for item in listed["items"]:
        # Another debugger may have cleared it meanwhile (1): that is no problem.
        status = rebo.rebo_call(s, steps.CLEAR, id=item["bptNumber"])["status"]
        if status not in (0, 1):
            return "clearing breakpoint %d answered %d" % (item["bptNumber"], status)
    return None


def counts(channels):
    return [steps.instructions(s) for s in channels]


def wait_quiet(b, listener):
    """Waits until the simulation is stopped and L's last notice says so; a problem, or None."""
    deadline = time.monotonic() + DEADLINE_S
    while True:
        with listener.changed:
            last = listener.notices[-1][0] if listener.notices else False
        if not last and not steps.simulation_time(b)["running"]:
            return None
        if time.monotonic() > deadline:
            return "the simulation never came to rest: L saw %s last" % listener.notices[-4:]
        with listener.changed:
            listener.changed.wait(0.05)


def stop_holds(b):
    """A problem, or None when the stopped simulation stays where it is for a while."""
    first = steps.simulation_time(b)
    until = time.monotonic() + 0.3
    while time.monotonic() < until:
        now = steps.simulation_time(b)
        if now["running"] or now["ticks"] != first["ticks"]:
            return "after the stop the simulation went on: %s, then %s" % (first, now)
    return None


def out_of_step(channels, stopped, per_instruction, core):
    """What is wrong with where each core stands at a step's stop at `stopped` ticks, or None: the
    stepped core's instruction ended there, every other core stands there or at most a quantum past
    it (every core of the program runs from the start, one instruction a clock cycle)."""
    offsets = [count * per_instruction - stopped for count in counts(channels)]
    quantum = QUANTUM_INSTRUCTIONS * per_instruction
    if offsets[core] != 0 or any(not 0 <= offset <= quantum for offset in offsets):
        return "the cores stand %s ticks from the stop (a quantum is %d)" % (offsets, quantum)
    return None


def step_moves_its_core(b, listener, channels, core):
    """A single step of the core: a problem, or None."""
    before, first = counts(channels), steps.simulation_time(b)
    per_instruction = first["tickHz"] // CORE_HZ
    start = len(listener.notices)
    status = steps.step_status(channels[core])
    if status != 0:
        return "the step of cpu%d was answered %d" % (core, status)
    problem = listener.wait_for(start, [True, False])
    if problem:
        return "the step of cpu%d: %s" % (core, problem)
    ran = [after - then for after, then in zip(counts(channels), before)]
    stopped = steps.simulation_time(b)["ticks"]
    if ran[core] != 1 or stopped <= first["ticks"]:
        return "the step of cpu%d ran %s instructions of cpu0-cpu%d and moved time by %d ticks" % (
            core, ran, CORES - 1, stopped - first["ticks"])
    problem = out_of_step(channels, stopped, per_instruction, core)
    return "the step of cpu%d ran %s instructions: %s" % (core, ran, problem) if problem else None


def noticed(listener, start):
    """Waits for a notice after index start; a problem, or None."""
    deadline = time.monotonic() + DEADLINE_S
    with listener.changed:
        while len(listener.notices) <= start and listener.failure is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return "no notice that the simulation runs"
            listener.changed.wait(left)
    return listener.failure


def group_step(b, listener, channels, group):
    """Steps the cores of the group one right after the other, each as soon as the one before is
    answered, with the simulation stopped and every notice answered: the first must be answered
    REBO_STATUS_OK, the others too or REBO_STATUS_TargetBusy while the simulation runs, and those are
    sent again, one by one, once it has stopped.  Then each stepped core has run its instruction and
    the cores stand as after any step: where the last step's instruction ended, or at most a quantum
    past it.  A problem, or None."""
    before, first = counts(channels), steps.simulation_time(b)
    per_instruction = first["tickHz"] // CORE_HZ
    start = len(listener.notices)
    answers = [steps.step_status(channels[core]) for core in group]
    if answers[0] != 0:
        return "the step of cpu%d was answered %d with the simulation stopped" % (group[0], answers[0])
    if any(status not in (0, TARGET_BUSY) for status in answers):
        return "the steps of %s were answered %s" % (group, answers)
    # The first step runs the simulation at least once.
    problem = noticed(listener, start) or listener.wait_balanced(start) or wait_quiet(b, listener)
    if problem:
        return problem
    for core, status in zip(group, answers):
        if status != TARGET_BUSY:
            continue
        # Refused while the simulation ran: taken once it has stopped.
        again = len(listener.notices)
        status = steps.step_status(channels[core])
        if status != 0:
            return "the step of cpu%d sent again with the simulation stopped was answered %d" % (core, status)
        problem = listener.wait_for(again, [True, False]) or wait_quiet(b, listener)
        if problem:
            return "the step of cpu%d sent again: %s" % (core, problem)
    ran = [after - then for after, then in zip(counts(channels), before)]
    stopped = steps.simulation_time(b)["ticks"]
    offsets = [count * per_instruction - stopped for count in counts(channels)]
    quantum = QUANTUM_INSTRUCTIONS * per_instruction
    if (min(ran[core] for core in group) < 1 or all(offsets[core] for core in group) or
            any(not 0 <= offset <= quantum for offset in offsets)):
        return ("the steps of %s (answered %s) ran %s instructions of cpu0-cpu%d, which stand %s ticks from "
                "the stop (a quantum is %d)" % (group, answers, ran, CORES - 1, offsets, quantum))
    return None


def smp_breakpoint(b, listener, channels, address):
    """A breakpoint at one address on every core, continues and a clear: each continue stops the
    simulation once (a core that stood ahead of the others may run nothing in it; the run below
    finds what a stop left over).  A problem, or None; the breakpoints are cleared either way."""
    try:
        for s in channels:
            if rebo.rebo_call(s, BPT_SET, **rebo.program_breakpoint(address))["status"] != 0:
                return "a breakpoint at 0x%x was refused" % address
        for number in range(SMP_CONTINUES):
            start = len(listener.notices)
            status = rebo.rebo_call(channels[0], CONTINUE)["status"]
            if status != 0:
                return "continue %d from the breakpoint on every core answered %d" % (number, status)
            problem = listener.wait_for(start, [True, False]) or wait_quiet(b, listener)
            if problem:
                return "continue %d from the breakpoint on every core: %s" % (number, problem)
        return None
    finally:
        for s in channels:
            clear_all(s)


def steps_at_once(b, listener, channels, group):
    """Steps of the cores of the group sent at once, from threads of their own: each answered
    REBO_STATUS_OK or REBO_STATUS_TargetBusy, and every core answered OK has run its instruction once
    the simulation is at rest.  A problem, or None."""
    before = counts(channels)
    start = len(listener.notices)
    answers = {}
    threads = [threading.Thread(target=lambda core=core: answers.__setitem__(core, steps.step_status(channels[core])))
               for core in group]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE_S)
    if sorted(answers) != sorted(group) or any(status not in (0, TARGET_BUSY) for status in answers.values()):
        return "steps of %s sent at once were answered %s" % (group, answers)
    problem = (noticed(listener, start) or listener.wait_balanced(start) or wait_quiet(b, listener)
               if 0 in answers.values() else wait_quiet(b, listener))
    if problem:
        return "steps of %s sent at once: %s" % (group, problem)
    ran = [after - then for after, then in zip(counts(channels), before)]
    if any(ran[core] < 1 for core, status in answers.items() if status == 0):
        return "steps of %s sent at once (answered %s) ran %s instructions" % (group, answers, ran)
    return None


def sound(b, listener, channels, loop=None):
    """With no breakpoints and the simulation stopped: steps, a run and a stop; the problems."""
    for s in channels:
        problem = clear_all(s)
        if problem:
            return [problem]
        if rebo.rebo_call(s, steps.GET_LIST, start=0, desired=64)["items"]:
            return ["a breakpoint is left after clearing them all"]
    b.result("simulationTime_stop", 1)
    problem = wait_quiet(b, listener)
    if problem:
        return [problem]
    problems = []
    checks = [lambda core=core: step_moves_its_core(b, listener, channels, core) for core in range(CORES)]
    # A debugger that steps every core of the group, one as soon as the one before is answered.
    checks.append(lambda: group_step(b, listener, channels, list(range(CORES))))
    # Several cores at one breakpoint in one quantum, and steps of several cores at once: nothing of
    # their stops is left for the run below.
    if loop is not None:
        checks.append(lambda: smp_breakpoint(b, listener, channels, loop[0]))
    checks.append(lambda: steps_at_once(b, listener, channels, [1, 2, 3]))
    for check in checks:
        problem = check()
        if problem:
            problems.append(problem)
            b.result("simulationTime_stop", 1)
            problem = wait_quiet(b, listener)
            if problem:
                return problems + [problem]
    start = len(listener.notices)
    b.result("simulationTime_run", 1)
    problem = listener.wait_for(start, [True]) or steps.runs_on(b)
    if problem:
        problems.append("a run: " + problem)
    problem = steps.stop(b, listener) or wait_quiet(b, listener) or stop_holds(b)
    if problem:
        problems.append("a stop: " + problem)
    return problems


def soak(seed, tolvi_port, rebo_port, program):
    rng = random.Random(seed)
    b = Client(tolvi_port)
    listener_client = Client(tolvi_port)
    follow_time(listener_client, "client.listener")
    listener = steps.Listener(listener_client)
    listener.delay = LISTENER_DELAY_S
    listing = b.result("instanceRegistry_getList", 0)
    cores = [next(e["instId"] for e in listing if e["instName"].endswith(".cpu%d" % i)) for i in range(CORES)]
    loop = loop_of(program)
    # The loop's first three instructions.
    loop = [loop[0], loop[0] + 4, loop[0] + 8]
    base = counter_of(program)[0] + WRITE_OFFSET
    names = ["cpu.cpu%d" % i for i in range(CORES)] + ["cpu.cpu%d" % rng.randrange(CORES) for _ in range(2)]
    channels = [steps.bind_channel(rebo_port, name) for name in names]
    tolvis = [Client(tolvi_port) for _ in range(4)]
    gate = Gate(len(channels) + len(tolvis))
    failures = []
    running = []

    def work(number, call):
        worker_rng = random.Random(seed * 1000 + number)
        try:
            while gate.enter():
                call(worker_rng)
        except Exception as error:  # a call left unanswered or a connection lost
            failures.append("debugger %d: %r" % (number, error))
        finally:
            running.remove(number)
            with gate.changed:
                gate.changed.notify_all()

    threads = []
    for number, s in enumerate(channels):
        slot = base + 8 * number
        threads.append(threading.Thread(target=work, args=(number, lambda r, s=s, slot=slot: rebo_caller(
            s, r, loop, slot)), daemon=True))
    for number, (t, kind) in enumerate(zip(tolvis, ["run", "stop", "time", "memory"]), len(channels)):
        slot = base + 8 * number
        threads.append(threading.Thread(target=work, args=(number, lambda r, t=t, kind=kind, slot=slot: tolvi_caller(
            t, r, kind, cores[r.randrange(CORES)], slot)), daemon=True))
    running.extend(range(len(threads)))
    for t in threads:
        t.start()
    problems = []
    core_channels = channels[:CORES]
    for check in range(CHECKS_BETWEEN + 1):
        until = time.monotonic() + SECONDS / (CHECKS_BETWEEN + 1)
        while time.monotonic() < until and not failures:
            with gate.changed:
                gate.changed.wait(0.1)
        problem = gate.close(lambda: len(running))
        if problem or failures:
            problems += failures + ([problem] if problem else [])
            break
        found = sound(b, listener, core_channels, loop)
        if found:
            problems += ["check %d of %d, after %.0f s:" % (check + 1, CHECKS_BETWEEN + 1,
                                                           SECONDS * (check + 1) / (CHECKS_BETWEEN + 1))]
            problems += ["  " + p for p in found]
            break
        gate.reopen(ended=check == CHECKS_BETWEEN)
    gate.reopen(ended=True)
    for t in threads:
        t.join(DEADLINE_S)
    b.call("simulation_requestShutdown", 1)
    return problems


def main():
    arguments = sys.argv[1:]
    program = next(a.split("=", 1)[1] for a in arguments if a.startswith("elfloader.elf="))
    for seed in SEEDS:
        problems, lines = steps.served_both(
            arguments, lambda tolvi_port, rebo_port, seed=seed: soak(seed, tolvi_port, rebo_port, program))
        if problems:
            runner.report(["seed %d: %s" % (seed, problem) for problem in problems], lines)
            return 0
    runner.report([], [])
    return 0


if __name__ == "__main__":
    sys.exit(main())
