#!/usr/bin/python3
"""Debugger run control of the four cores as debuggers meet it: breakpoints on every core, resets of
a core stopped for good, interrupts, WFI and an idle system.  The executable serves both protocols;
REBO debuggers are bound to the cores (calls on one channel, mode-change notices on another) and
Tolvi debuggers follow simulation time.  One check per MODE:

  breakpoints (busy_program.c -DEVERY_CORE: every core counts for ever in one loop)
      A breakpoint at the loop's head on every core (cpu0's numbered apart from the others');
      BREAKPOINT_CONTINUES (40) REBO continues: each stops the simulation once, moves every core, and
      every core standing at its breakpoint was told of its own hit, with its own number, and of no
      other, a core elsewhere of none.  Then, the breakpoints cleared, TOLVI_RUNS (5) Tolvi runs each keep
      running until stopped, a step of each core runs one instruction of it, and a step of one
      cycle of cpu1 runs one instruction of cpu1.
  own (busy_program.c -DEVERY_CORE)
      cpu3 waits in the WFI of the start-up (it stands still).  A breakpoint on cpu0 alone, then one
      on every core (cpu3's never reached): OWN_CONTINUES (10) REBO continues of each; every channel
      hears of one run and one stop, of a hit only when its core stands at its own breakpoint, with
      that breakpoint's number; cpu1-cpu3 of none while only cpu0 has one, cpu3 of none at all.
  reset (fatal_stop_program.c: core 0 stops for good, HLT or a refused load; the others wait)
      After the fatal stop a REBO hard reset (level 0) puts core 0 at 0; its step is answered
      REBO_STATUS_OK and runs one instruction; a continue runs it to its fatal stop again.  Then a
      Tolvi simulation_reset and run do the same.  The run ends with 1, as every fatal stop's.
  restored (fatal_stop_program.c -DFATAL_HLT)
      A run without debuggers saves a checkpoint (-- --save) after core 0 stopped on HLT (it ends
      with 1).  A run restored from it: core 0's first step is refused with
      REBO_STATUS_TargetNotResponding (7), its last error saying it stopped for good on HLT, and
      nothing runs; a REBO hard reset revives it as in "reset".  The run ends with 1.
  interrupts (interrupt_program.c: core 0 raises interrupts through the test device)
      A breakpoint at the IRQ vector is hit, with the core at the vector, INTERRUPT_HITS (3) times,
      the handler run once between two hits.  Then from the instruction that unmasks an interrupt
      already raised, single steps run at most one instruction each, and the first that leaves
      main ends at the vector.
  wfi (busy_program.c -DEVERY_CORE)
      cpu2's PC written to the WFI of the start-up and a continue: cpu2 waits there.  Its single step
      of an instruction, of a cycle and its "Velora-Step64:1" are each refused with
      REBO_STATUS_TargetBusy and a last error that says the core waits, and nothing runs.  Its PC written to the loop's head ends the wait: its step then runs one instruction,
      and a continue moves it.
  cleared (busy_program.c -DEVERY_CORE)
      CLEARED_ROUNDS (20) rounds: a single step of cpu0 (its stop made by cpu0 itself), then a second
      one whose breakpoint another channel of cpu0 clears while a synchronous Tolvi listener holds
      the notice that the simulation runs: the simulation stops within half a second of the clear,
      cpu0 having run at most the step's one instruction, and nothing is left listed.
  idle (busy_program.c -DEVERY_CORE; the system counter running or not)
      Every core's PC written to the WFI of the start-up, with a REBO and a Tolvi debugger
      connected, and a REBO continue: with nothing left to happen (nothing but the counter's count)
      the run stops by itself, every channel told of the run and of the stop, at the simulated time
      the cores began to wait (under a millisecond), and a continue stops again so.  IDLE_S (5)
      seconds later the process is still there and answers both; a step of 3 cycles that
      reaches the WFI after 2 ends with that stop, and the steps of a waiting core are refused.  Connections that are no debuggers (a bare connection to each server, a REBO one
      greeted but bound to no target), each with TCP keep-alive set on the server's side, do not
      keep it: once both debuggers have left, the idle process ends by itself with 1 and the line
      "every core waits: cpu0 WFI at 0x..., ...", naming each core's WFI.

Prints "OK", or what went wrong.

Usage: smp_run_control_check.py MODE EXECUTABLE [ARGUMENT]...   (the arguments name the program as
-C elfloader.elf=PROGRAM)
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_resume_check as resume  # noqa: E402
import rebo_server_check as rebo  # noqa: E402
import run_control_soak_check as soak  # noqa: E402
import step_run_control_check as steps  # noqa: E402
import tolvi_server_check as runner  # noqa: E402
from answered_runs_check import follow_time  # noqa: E402
from debug_session_check import Client, loop_of  # noqa: E402

CORES = 4
DEADLINE_S = steps.DEADLINE_S
BREAKPOINT_CONTINUES = int(os.environ.get("BREAKPOINT_CONTINUES", "40"))
OWN_CONTINUES = 10
TOLVI_RUNS = 5
INTERRUPT_HITS = 3
IDLE_S = float(os.environ.get("IDLE_S", "5"))
# How long a simulation that must not run is watched.
QUIET_S = 0.3
PC_REGISTER = 32
REG_WRITE, MEM_READ = 30, 25
BYPASS = 6
TARGET_NOT_RESPONDING, TARGET_BUSY = 7, 8
STEP64 = "Velora-Step64:1"
# The IRQ vector of the current level with SP_ELx.
IRQ_OFFSET = 0x280


class Core:
    """A core as a REBO debugger drives it: calls on one channel, notices on another."""

    def __init__(self, port, number):
        self.name = "cpu.cpu%d" % number
        self.sock = resume.bind(port, self.name)
        self.notices = resume.Notices(port, self.name)

    def pc(self):
        return rebo.rebo_call(self.sock, resume.GET_PC)["pc"]

    def count(self):
        return rebo.rebo_call(self.sock, resume.INSTRUCTION_COUNT)["count"]

    def set_pc(self, pc):
        item = {"regNumber": PC_REGISTER, "bytes": pc.to_bytes(8, "little") + bytes(8), "offset128": 0,
                "isUndefined": 0, "attribute": 0}
        answer = rebo.rebo_call(self.sock, REG_WRITE, n=1, items=[item], sideEffects=0)
        if answer["status"] != 0:
            raise RuntimeError("writing the PC of %s answered %d" % (self.name, answer["status"]))

    def breakpoint(self, address):
        answer = rebo.rebo_call(self.sock, resume.SET, **rebo.program_breakpoint(address))
        if answer["status"] != 0:
            raise RuntimeError("a breakpoint at 0x%x on %s answered %d" % (address, self.name, answer["status"]))
        return answer["id"]

    def clear_all(self):
        problem = soak.clear_all(self.sock)
        if problem:
            raise RuntimeError(problem)

    def status(self, call, **request):
        return resume.status_of(self.sock, call, **request)

    def step(self):
        return self.status(resume.SINGLE_STEP, count=1, cycles=0, over=0)

    def steps(self):
        """The three steps of one instruction or cycle: (name, status, last error) of each."""
        calls = [("step", resume.SINGLE_STEP, {"count": 1, "cycles": 0, "over": 0}),
                 ("1-cycle step", resume.SINGLE_STEP, {"count": 1, "cycles": 1, "over": 0}),
                 (STEP64, BYPASS, {"commandLength": len(STEP64) + 1, "command": STEP64, "maxResponse": 0})]
        return [(name, self.status(call, **request), self.last_error()) for name, call, request in calls]

    def last_error(self):
        return rebo.rebo_call(self.sock, resume.GET_ERROR, maxLength=1024)["message"]

    def read64(self, address):
        answer = rebo.rebo_call(self.sock, MEM_READ, address=rebo.address(address), units=1, unitSize=8,
                                sideEffects=0)
        return int.from_bytes(bytes(answer["data"])[:8], "little")

    def go(self, call, **request):
        """Sends the call and waits for the stop that follows: (instructions run, notices), or a problem."""
        before = self.count()
        start = self.notices.mark()
        status = self.status(call, **request)
        if status != 0:
            return None, None, "%s answered %d" % (self.name, status)
        seen, problem = self.notices.wait_stopped(start)
        return self.count() - before, seen, problem


def program_of(arguments):
    return next(a.split("=", 1)[1] for a in arguments if a.startswith("elfloader.elf="))


def wfi_site(program):
    """The address of the WFI the start-up waits in after main."""
    code = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", program],
                          capture_output=True, text=True, check=True).stdout
    start = code[code.index("<_start>:"):].split("\n\n")[0]
    for line in start.splitlines():
        found = re.match(r"\s*([0-9a-f]+):\s+wfi\b", line)
        if found:
            return int(found.group(1), 16)
    raise RuntimeError("no WFI in the start-up of %s" % program)


def stopped_quietly(b, cores, start_marks):
    """A problem, or None when nothing runs for a while: no notices on the cores, time standing still."""
    first = steps.simulation_time(b)
    until = time.monotonic() + QUIET_S
    while time.monotonic() < until:
        now = steps.simulation_time(b)
        if now["running"] or now["ticks"] != first["ticks"]:
            return "the simulation ran: %s, then %s" % (first, now)
    for core, start in zip(cores, start_marks):
        if core.notices.since(start):
            return "%s was told %s" % (core.name, core.notices.since(start))
    return None


def stop_everything(b):
    b.result("simulationTime_stop", 1)
    return steps.wait_until_stopped(b)


def hits(notices):
    """The breakpoint numbers of the hits among the notices."""
    return [ident for mode, ident in notices if mode == resume.AT_BREAKPOINT]


def own_hits_only(cores, marks, ids, head):
    """The problems with what each channel was told of hits since its mark: its own breakpoint's
    number once when its core stands at that breakpoint (ids[n] None: it has none), else nothing."""
    problems = []
    for core, mark, ident in zip(cores, marks, ids):
        told = hits(core.notices.since(mark))
        expected = [ident] if ident is not None and core.pc() == head else []
        if told != expected:
            problems.append("%s at 0x%x (its breakpoint %s at 0x%x) was told of hits %s" % (
                core.name, core.pc(), ident, head, told))
    return problems


# ---- breakpoints ------------------------------------------------------------------------------------


def breakpoints(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        problem = stop_everything(b)
        if problem:
            return [problem]
        cores = [Core(rebo_port, n) for n in range(CORES)]
        head = loop_of(program)[0]
        # A breakpoint never reached first: cpu0's breakpoint at the head is numbered apart.
        cores[0].breakpoint(wfi_site(program))
        ids = [core.breakpoint(head) for core in cores]
        problems = []
        for number in range(BREAKPOINT_CONTINUES):
            before = [core.count() for core in cores]
            marks = [core.notices.mark() for core in cores]
            ran, seen, problem = cores[0].go(resume.CONTINUE)
            if problem:
                return problems + ["continue %d: %s" % (number, problem)]
            # One stop, announced once on every core.
            for core, mark in zip(cores, marks):
                seen, problem = core.notices.wait_stopped(mark)
                modes = [mode for mode, _ in seen]
                if problem or modes.count(resume.RUNNING) != 1 or modes.count(resume.STOPPED) != 1:
                    problems.append("continue %d: %s was told %s" % (number, core.name, seen))
            moved = [core.count() - then for core, then in zip(cores, before)]
            if min(moved) < 1:
                problems.append("continue %d moved cpu0-cpu%d by %s instructions" % (number, CORES - 1, moved))
            problems += ["continue %d: %s" % (number, problem) for problem in own_hits_only(cores, marks, ids, head)]
            if len(problems) >= 3:
                return problems
        for core in cores:
            core.clear_all()
        listener_client = Client(tolvi_port)
        follow_time(listener_client, "client.listener")
        listener = steps.Listener(listener_client)
        for number in range(TOLVI_RUNS):
            start = len(listener.notices)
            b.result("simulationTime_run", 1)
            problem = listener.wait_for(start, [True]) or steps.runs_on(b) or steps.stop(b, listener)
            if problem:
                problems.append("Tolvi run %d after the breakpoints: %s" % (number, problem))
                problem = stop_everything(b) or soak.wait_quiet(b, listener)
                if problem:
                    return problems + [problem]
        channels = [core.sock for core in cores]
        for number in range(CORES):
            problem = soak.step_moves_its_core(b, listener, channels, number)
            if problem:
                problems.append(problem)
                problem = stop_everything(b) or soak.wait_quiet(b, listener)
                if problem:
                    return problems + [problem]
        before = [core.count() for core in cores]
        start = len(listener.notices)
        status = cores[1].status(resume.SINGLE_STEP, count=1, cycles=1, over=0)
        problem = "answered %d" % status if status else listener.wait_for(start, [True, False])
        moved = [core.count() - then for core, then in zip(cores, before)]
        if problem or moved[1] != 1:
            problems.append("a step of a cycle of cpu1: %s, cpu0-cpu3 ran %s" % (problem, moved))
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- own -----------------------------------------------------------------------------------------------


def own(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        cores, site, head, problem = with_one_waiting(b, rebo_port, program, 3)
        if problem:
            return [problem]
        still = cores[3]
        problems = []
        ids = [cores[0].breakpoint(head), None, None, None]
        for case in ("cpu0's breakpoint alone", "a breakpoint on every core"):
            if case == "a breakpoint on every core":
                ids[1:] = [core.breakpoint(head) for core in cores[1:]]
            for number in range(OWN_CONTINUES):
                marks = [core.notices.mark() for core in cores]
                ran, seen, problem = cores[0].go(resume.CONTINUE)
                problem = problem or all_stopped(cores, marks)
                if problem:
                    return problems + ["%s, continue %d: %s" % (case, number, problem)]
                for core, mark in zip(cores, marks):
                    modes = [mode for mode, _ in core.notices.since(mark)]
                    if modes.count(resume.RUNNING) != 1 or modes.count(resume.STOPPED) != 1:
                        problems.append("%s, continue %d: %s was told %s" % (
                            case, number, core.name, core.notices.since(mark)))
                problems += ["%s, continue %d: %s" % (case, number, problem)
                             for problem in own_hits_only(cores, marks, ids, head)]
                if still.pc() != site + 4:
                    problems.append("%s, continue %d: %s left its WFI for 0x%x" % (case, number, still.name, still.pc()))
                if len(problems) >= 3:
                    return problems
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- reset --------------------------------------------------------------------------------------------


def revived(core, b, how):
    """After a hard reset: the core at 0, its step and a run to its fatal stop again; the problems."""
    if core.pc() != 0:
        return ["after the %s the core is at 0x%x" % (how, core.pc())]
    pc = core.pc()
    ran, seen, problem = core.go(resume.SINGLE_STEP, count=1, cycles=0, over=0)
    if problem or ran != 1 or core.pc() == pc:
        return ["after the %s the step %s ran %s instructions to 0x%x (error %r)" % (
            how, problem or "", ran, core.pc(), core.last_error())]
    before = core.count()
    ran, seen, problem = core.go(resume.CONTINUE)
    if problem or core.count() - before < 1000:
        return ["after the %s the continue %s ran %s instructions (notices %s)" % (how, problem or "", ran, seen)]
    return []


def hard_reset(core):
    """A REBO hard reset (level 0), waited for until its ResetDone: a problem, or None."""
    start = core.notices.mark()
    if core.status(resume.RESET, level=0) != 0:
        return "the hard reset was refused"
    with core.notices.changed:
        done = core.notices.changed.wait_for(
            lambda: resume.RESET_DONE in [mode for mode, _ in core.notices.seen[start:]], DEADLINE_S)
    return None if done else "no ResetDone after the hard reset"


def reset(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        problem = stop_everything(b)
        if problem:
            return [problem]
        core = Core(rebo_port, 0)
        ran, seen, problem = core.go(resume.CONTINUE)
        if problem:
            return ["the run to the fatal stop: " + problem]
        stopped_at = core.pc()
        if core.step() != TARGET_NOT_RESPONDING:
            return ["after the fatal stop the core steps: the stop for good did not happen"]
        problem = hard_reset(core)
        if problem:
            return [problem]
        problems = revived(core, b, "REBO reset")
        if core.pc() != stopped_at:
            problems.append("the core stopped for good at 0x%x, after the reset at 0x%x" % (stopped_at, core.pc()))
        b.result("simulation_reset", 1)
        deadline = time.monotonic() + DEADLINE_S
        while core.pc() != 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        before = core.count()
        start = core.notices.mark()
        b.result("simulationTime_run", 1)
        seen, problem = core.notices.wait_stopped(start)
        if problem or core.count() - before < 1000 or core.pc() != stopped_at:
            problems.append("after the Tolvi reset the run %s ran %d instructions of cpu0 to 0x%x" % (
                problem or "", core.count() - before, core.pc()))
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- restored -----------------------------------------------------------------------------------------


def restored_stop(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        problem = stop_everything(b)
        if problem:
            return [problem]
        core = Core(rebo_port, 0)
        marks = [core.notices.mark()]
        pc, count = core.pc(), core.count()
        status, error = core.step(), core.last_error()
        problems = []
        if status != TARGET_NOT_RESPONDING or "stopped for good" not in error or "HLT" not in error:
            problems.append("the first step of the restored core answered %d, last error %r" % (status, error))
        problem = stopped_quietly(b, [core], marks)
        if problem or (core.pc(), core.count()) != (pc, count):
            problems.append("after the refused step: %s, the core at 0x%x after %d instructions, not at 0x%x after %d" %
                            (problem, core.pc(), core.count(), pc, count))
        problem = hard_reset(core)
        return problems + ([problem] if problem else revived(core, b, "REBO reset of the restored core"))
    finally:
        b.call("simulation_requestShutdown", 1)


def restored(arguments):
    """Saves a checkpoint after core 0's HLT in a run without debuggers, then serves a run restored
    from it: the problems and the lines printed."""
    checkpoint = tempfile.mkdtemp(prefix="checkpoint", dir=os.getcwd())
    try:
        saved = subprocess.run(arguments + ["--", "--save", checkpoint], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=DEADLINE_S)
        if saved.returncode != 1 or "HLT" not in saved.stdout or not os.listdir(checkpoint):
            return ["the run that saves ended with %d: %s" % (saved.returncode, saved.stdout)], []
        return served(arguments + ["--", "--restore", checkpoint], restored_stop, exit_status=1)
    finally:
        shutil.rmtree(checkpoint, ignore_errors=True)


# ---- interrupts ---------------------------------------------------------------------------------------


def interrupts(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        problem = stop_everything(b)
        if problem:
            return [problem]
        core = Core(rebo_port, 0)
        vector = rebo.symbol(program, "vectors") + IRQ_OFFSET
        counter = rebo.symbol(program, "interrupts")
        main = rebo.symbol(program, "main")
        unmask = rebo.symbol(program, "irq_unmask")
        problems = []
        ident = core.breakpoint(vector)
        taken = None
        for number in range(INTERRUPT_HITS):
            ran, seen, problem = core.go(resume.CONTINUE)
            if problem:
                return problems + ["continue %d to the IRQ vector: %s" % (number, problem)]
            now = core.read64(counter)
            if core.pc() != vector or (resume.AT_BREAKPOINT, ident) not in seen or (
                    taken is not None and now != taken + 1):
                problems.append("continue %d stopped at 0x%x (the vector is 0x%x), notices %s, %s interrupts "
                                "handled after %s" % (number, core.pc(), vector, seen, now, taken))
            taken = now
        core.clear_all()
        core.breakpoint(unmask)
        ran, seen, problem = core.go(resume.CONTINUE)
        if problem or core.pc() != unmask:
            return problems + ["the continue to the unmasking stopped at 0x%x: %s" % (core.pc(), problem)]
        core.clear_all()
        trail = []
        for number in range(20):
            ran, seen, problem = core.go(resume.SINGLE_STEP, count=1, cycles=0, over=0)
            trail.append(core.pc())
            if problem or ran > 1:
                return problems + ["step %d from the unmasking: %s, %s instructions, at %s" % (
                    number, problem, ran, ["0x%x" % pc for pc in trail])]
            if not main <= core.pc() < main + 0x100:
                if core.pc() != vector:
                    problems.append("the steps from the unmasking went %s, not to the vector 0x%x" % (
                        ["0x%x" % pc for pc in trail], vector))
                return problems
        return problems + ["20 steps from the unmasking took no interrupt: %s" % ["0x%x" % pc for pc in trail]]
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- wfi ---------------------------------------------------------------------------------------------


def all_stopped(cores, marks):
    """Waits until every channel has its notices of the run begun after its mark, ending in Stop (each
    channel gets them in its own time); the first problem."""
    for c, mark in zip(cores, marks):
        problem = c.notices.wait_stopped(mark)[1]
        if problem:
            return "%s: %s" % (c.name, problem)
    return None


def waits_refused(b, cores, core):
    """The steps of an instruction and of a cycle of a waiting core (every channel's notices of the
    run before read): each refused, saying why, nothing run; the problems."""
    marks = [c.notices.mark() for c in cores]
    pc, count = core.pc(), core.count()
    problems = []
    for name, status, error in core.steps():
        if status != TARGET_BUSY or "waits" not in error:
            problems.append("the %s of waiting %s answered %d, last error %r" % (name, core.name, status, error))
    problem = stopped_quietly(b, cores, marks)
    if problem:
        problems.append("after the refused steps of %s: %s" % (core.name, problem))
    if (core.pc(), core.count()) != (pc, count):
        problems.append("the refused steps moved %s" % core.name)
    return problems


def wait_in_wfi(b, cores, waiting, site):
    """Writes the PC of the core `waiting` to the WFI at `site` and runs until it has executed it (its
    PC past it), stopped again: a run stopped soon after it began may have given the core no quantum
    yet (a slow machine, the sanitizers).  A problem, or None."""
    waiting.set_pc(site)
    deadline = time.monotonic() + DEADLINE_S
    while waiting.pc() != site + 4:
        if waiting.pc() != site or time.monotonic() > deadline:
            return "%s did not wait at 0x%x: it is at 0x%x" % (waiting.name, site, waiting.pc())
        marks = [c.notices.mark() for c in cores]
        start = marks[0]
        if cores[0].status(resume.CONTINUE) != 0:
            return "the continue was refused"
        with cores[0].notices.changed:
            cores[0].notices.changed.wait_for(
                lambda: resume.RUNNING in [m for m, _ in cores[0].notices.seen[start:]], DEADLINE_S)
        problem = stop_everything(b) or all_stopped(cores, marks)
        if problem:
            return problem
    return None


def with_one_waiting(b, rebo_port, program, index):
    """Stops the simulation, binds a debugger to every core and has core `index` wait in the WFI of
    the start-up: (the cores, the WFI's address, the loop's head, a problem or None)."""
    problem = stop_everything(b)
    if problem:
        return None, None, None, problem
    cores = [Core(rebo_port, n) for n in range(CORES)]
    site, head = wfi_site(program), loop_of(program)[0]
    return cores, site, head, wait_in_wfi(b, cores, cores[index], site)


def wfi(tolvi_port, rebo_port, program):
    b = Client(tolvi_port)
    try:
        cores, site, head, problem = with_one_waiting(b, rebo_port, program, 2)
        if problem:
            return [problem]
        waiting = cores[2]
        problems = waits_refused(b, cores, waiting)
        waiting.set_pc(head)
        pc = waiting.pc()
        ran, seen, problem = waiting.go(resume.SINGLE_STEP, count=1, cycles=0, over=0)
        if problem or ran != 1 or waiting.pc() == pc:
            problems.append("after its PC was written the step of cpu2 %s ran %s instructions (error %r)" % (
                problem or "", ran, waiting.last_error()))
        before = waiting.count()
        start = cores[0].notices.mark()
        if cores[0].status(resume.CONTINUE) != 0:
            return problems + ["the last continue was refused"]
        problem = steps.runs_on(b) or stop_everything(b) or cores[0].notices.wait_stopped(start)[1]
        if problem or waiting.count() - before < 100:
            problems.append("after its PC was written a continue %s moved cpu2 by %d" % (
                problem or "", waiting.count() - before))
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- cleared -------------------------------------------------------------------------------------------


def cleared(tolvi_port, rebo_port, program):
    import cleared_step_check as clearing
    b = Client(tolvi_port)
    try:
        listener_client = Client(tolvi_port)
        follow_time(listener_client, "client.listener")
        listener = steps.Listener(listener_client)
        problem = stop_everything(b) or soak.wait_quiet(b, listener)
        if problem:
            return [problem]
        s, c = resume.bind(rebo_port), resume.bind(rebo_port)
        problems = []
        for number in range(int(os.environ.get("CLEARED_ROUNDS", "20"))):
            start = len(listener.notices)
            if steps.step_status(s) != 0:
                return problems + ["round %d: the plain step was refused" % number]
            problem = listener.wait_for(start, [True, False])
            if problem:
                return problems + ["round %d: the plain step: %s" % (number, problem)]
            start, before = len(listener.notices), steps.instructions(s)
            listener.hold.set()
            if steps.step_status(s) != 0:
                listener.hold.clear()
                return problems + ["round %d: the held step was refused" % number]
            if not listener.held.wait(DEADLINE_S):
                return problems + ["round %d: L never held a notice that the simulation runs" % number]
            listener.held.clear()
            try:
                found = clearing.listed(c)
                status = resume.status_of(c, steps.CLEAR, id=steps.ALL_TEMPORARY if number % 2 else
                                          (found[0]["bptNumber"] if found else 0))
                cleared_at = time.monotonic()
            finally:
                listener.release.set()
            if status != 0:
                return problems + ["round %d: clearing the step's breakpoint answered %d" % (number, status)]
            problem = (clearing.stopped_within(b, clearing.STOPPED_WITHIN_S - (time.monotonic() - cleared_at)) or
                       listener.wait_balanced(start))
            ran = steps.instructions(s) - before
            if problem or ran > 1 or clearing.listed(c):
                problems.append("round %d: the cleared step ran %d instructions of cpu0 (%s), %s listed" % (
                    number, ran, problem, clearing.listed(c)))
                problem = stop_everything(b) or soak.wait_quiet(b, listener)
                if problem or len(problems) >= 3:
                    return problems + ([problem] if problem else [])
        return problems
    finally:
        b.call("simulation_requestShutdown", 1)


# ---- idle ---------------------------------------------------------------------------------------------

# The kernel's TCP timer of a socket, in /proc/net/tcp: 2 when keep-alive probes are timed.
KEEPALIVE_TIMER = 2


def server_end_timer(server_port, probe):
    """The timer of the server's end of the probe's connection in the kernel's table of this
    machine's IPv4 TCP sockets (an idle established socket without keep-alive times nothing), or
    None when there is none."""
    local = probe.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for row in table.read().splitlines()[1:]:
            fields = row.split()
            ours, theirs = (int(fields[n].split(":")[1], 16) for n in (1, 2))
            if (ours, theirs) == (server_port, local):
                return int(fields[5].split(":")[0], 16)
    return None


def keepalive_problem(server_port, probe):
    """A problem, or None once the server's end of the probe's connection has keep-alive timed (set
    when the server accepts it, which may come a little after the connection)."""
    deadline = time.monotonic() + DEADLINE_S
    while True:
        timer = server_end_timer(server_port, probe)
        if timer == KEEPALIVE_TIMER:
            return None
        if time.monotonic() > deadline:
            return "the server's end of a connection to %d times %s, not keep-alive" % (server_port, timer)
        time.sleep(0.01)


def probes(tolvi_port, rebo_port):
    """Connections that are no debuggers: a bare one to each server and a REBO one greeted but bound
    to no target; with the problems of their keep-alive."""
    made = [socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S) for port in (rebo_port, tolvi_port)]
    greeted = client.connect(rebo_port)
    greeted.settimeout(DEADLINE_S)
    client.greeting(greeted)
    made.append(greeted)
    problems = [problem for port, sock in zip((rebo_port, tolvi_port, rebo_port), made)
                for problem in [keepalive_problem(port, sock)] if problem]
    return made, problems


def idle(arguments):
    program = program_of(arguments)
    process, lines, tolvi_port, rebo_port = steps.start_servers(arguments)
    if rebo_port is None:
        return ["no %s port announced" % ("Tolvi" if tolvi_port is None else "REBO")], lines
    problems, bystanders = [], []
    site = wfi_site(program)
    try:
        b = Client(tolvi_port)
        problem = stop_everything(b)
        if problem:
            raise RuntimeError(problem)
        cores = [Core(rebo_port, n) for n in range(CORES)]
        for core in cores:
            core.set_pc(site)
        # They stay connected to the end, and the end does not wait for them.
        bystanders, problems = probes(tolvi_port, rebo_port)
        # Each continue runs the simulation until every core waits, and the run stops by itself.
        for number in range(2):
            marks = [c.notices.mark() for c in cores]
            if cores[0].status(resume.CONTINUE) != 0:
                raise RuntimeError("continue %d was refused" % number)
            problem = all_stopped(cores, marks)
            if problem:
                problems.append("continue %d: the idle simulation never stopped by itself: %s" % (number, problem))
                problem = stop_everything(b) or all_stopped(cores, marks)
                if problem:
                    raise RuntimeError("the idle simulation never stopped: " + problem)
        now = steps.simulation_time(b)
        if now["running"] or now["ticks"] >= now["tickHz"] // 1000:
            problems.append("after the stops the simulation is at %s" % now)
        deadline = time.monotonic() + IDLE_S
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("the idle process ended with %s while debuggers were connected" % process.poll())
            time.sleep(0.05)
        if [core.pc() for core in cores] != [site + 4] * CORES:
            problems.append("the cores are at %s, not waiting at 0x%x" % (
                ["0x%x" % core.pc() for core in cores], site))
        # A step that the core's WFI leaves unfinished ends with the stop, the wait's two instructions
        # run (the branch back to the WFI, which the PC's write ended the wait at).
        cores[0].set_pc(site + 4)
        marks, before = [c.notices.mark() for c in cores], cores[0].count()
        status = cores[0].status(resume.SINGLE_STEP, count=3, cycles=1, over=0)
        problem = "answered %d" % status if status else all_stopped(cores, marks)
        ran = cores[0].count() - before
        if problem or ran != 2 or cores[0].pc() != site + 4:
            problems.append("a step of 3 cycles into the WFI ran %d instructions, to 0x%x: %s" % (
                ran, cores[0].pc(), problem))
        problems += waits_refused(b, cores, cores[1])
        # Running again, idle, and left by every debugger: it ends as it would have without them,
        # failed, with the line that says why.
        if cores[0].status(resume.CONTINUE) != 0:
            problems.append("the last continue was refused")
        for sock in [core.sock for core in cores] + [core.notices.sock for core in cores] + [b.sock]:
            # Shut down first: a socket a reader thread waits on is not closed by close() alone.
            sock.shutdown(socket.SHUT_RDWR)
            sock.close()
    except Exception as error:  # a failed session is reported, and the run is ended
        problems.append("session: %r\n%s" % (error, traceback.format_exc()))
        process.kill()
    status = runner.finish(process, DEADLINE_S)
    for sock in bystanders:
        sock.close()
    if status != 1:
        problems.append("exit status %s after the debuggers left" % status)
    waiting = ", ".join("cpu%d WFI at 0x%x" % (n, site) for n in range(CORES))
    if not any(re.fullmatch("every core waits: %s\n" % waiting, line) for line in lines):
        problems.append("no line that every core waits")
    return problems, lines


def served(arguments, session, exit_status=0):
    """Starts the executable with both servers, runs session(tolvi_port, rebo_port, program) and
    waits for the end: the problems (an exit status other than the one expected among them) and the
    lines printed."""
    program = program_of(arguments)
    process, lines, tolvi_port, rebo_port = steps.start_servers(arguments)
    if rebo_port is None:
        return ["no %s port announced" % ("Tolvi" if tolvi_port is None else "REBO")], lines
    try:
        problems = session(tolvi_port, rebo_port, program)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %r\n%s" % (error, traceback.format_exc())]
        process.kill()
    status = runner.finish(process, DEADLINE_S)
    if status != exit_status:
        problems.append("exit status %s" % status)
    return problems, lines


def main():
    mode, arguments = sys.argv[1], sys.argv[2:]
    if mode == "idle":
        runner.report(*idle(arguments))
    elif mode == "restored":
        runner.report(*restored(arguments))
    elif mode == "reset":
        runner.report(*served(arguments, reset, exit_status=1))
    else:
        session = {"breakpoints": breakpoints, "own": own, "interrupts": interrupts, "wfi": wfi,
                   "cleared": cleared}[mode]
        runner.report(*served(arguments, session))
    return 0


if __name__ == "__main__":
    sys.exit(main())
