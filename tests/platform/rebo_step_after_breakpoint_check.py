#!/usr/bin/env python3
"""A remote debugger that single-steps the moment the run stops at a breakpoint.

Starts EXECUTABLE with --rebo-server and the arguments given (a program that loops for ever on core 0)
and, with the protocol client of the remote REBO tests bound to core 0, sets a breakpoint at the head
of main's endless loop (objdump), then STEPS times: continues, and on the breakpoint's mode-change
notice sends a single step at once, without waiting for the stop notice.  Every step must be
answered REBO_STATUS_OK: a stopped target does not answer TargetBusy because the notice overtook the
stop.  Ends the simulation through the broker.  Prints "OK" or what went wrong.

Usage: rebo_step_after_breakpoint_check.py EXECUTABLE PROGRAM [ARGUMENT]...
"""

import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_server_check as server_check  # noqa: E402
import tolvi_server_check as runner  # noqa: E402

STEPS = int(os.environ.get("REBO_STEPS", "100"))
WAIT_S = 60.0
MODE_CHANGE, EXEC_STOP, EXEC_BPT = 5, 0, 2
SINGLE_STEP, CONTINUE = 15, 17
TARGET_BUSY = 8


def loop_head(program):
    """The target of the backward branch that closes main's loop (objdump)."""
    main = server_check.symbol(program, "main")
    dump = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--start-address=%d" % main,
                           "--stop-address=%d" % (main + 256), program], capture_output=True, text=True).stdout
    for line in dump.splitlines():
        found = re.match(r"\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+b\s+([0-9a-f]+)", line)
        if found and int(found.group(2), 16) < int(found.group(1), 16):
            return int(found.group(2), 16)
    raise ValueError("no backward branch in main:\n" + dump)


def frames(sock, deadline):
    """The frames that arrive until the deadline: ("callback", fields) or ("reply", call type, status)."""
    while True:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        frame = client.recv_frame(sock)
        if frame[:4] == b"\1\0\0\0":
            yield "callback", [int(f) for f in client.decode_callback(frame).split()[2:]]
        else:
            kind, call, status = struct.unpack_from("<III", frame)
            yield "reply", call, status


def session(sock, program):
    """Problems found (empty: every step answered OK)."""
    bpt = server_check.rebo_call(sock, 8, **server_check.program_breakpoint(loop_head(program)))
    if bpt["status"] != 0:
        return ["breakpoint refused: status %d" % bpt["status"]]
    flags = bytearray(16)
    flags[MODE_CHANGE] = 1
    if server_check.call(sock, 4, raw=bytes(flags)) != client.words_of(0, 4, 0):
        return ["callback registration refused"]
    statuses = []
    deadline = time.monotonic() + WAIT_S
    # Whenever the run has stopped and nothing is on its way, it is continued; a continue that
    # meets the end of a step is refused, and the step's stop notice brings the next one.
    client.send_frame(sock, client.words_of(0, CONTINUE))
    continuing, stepping = True, False
    stopped = False
    for item in frames(sock, deadline):
        if item[0] == "reply":
            if item[1] == CONTINUE:
                continuing = False
                if item[2] not in (0, TARGET_BUSY):
                    return ["continue answered %d" % item[2]]
            elif item[1] == SINGLE_STEP:
                stepping = False
                statuses.append(item[2])
                if len(statuses) == STEPS:
                    break
            else:
                return ["unexpected reply to %d" % item[1]]
        elif item[1][:2] == [MODE_CHANGE, EXEC_BPT]:
            if not stepping:
                # At once, as a debugger does that steps off the breakpoint it stopped at.
                client.send_frame(sock, client.words_of(0, SINGLE_STEP, 1) + b"\0\0")
                stepping = True
            continue
        elif item[1][0] == MODE_CHANGE:
            stopped = item[1][1] == EXEC_STOP
        if stopped and not (continuing or stepping):
            client.send_frame(sock, client.words_of(0, CONTINUE))
            continuing = True
    busy = statuses.count(TARGET_BUSY)
    other = [s for s in statuses if s not in (0, TARGET_BUSY)]
    problems = []
    if busy:
        problems.append("%d of %d steps answered TargetBusy" % (busy, len(statuses)))
    if other:
        problems.append("steps answered %s" % sorted(set(other)))
    return problems


def main():
    process, lines, port = server_check.start_server()
    if port is None:
        return 1
    problems = []
    sock = client.connect(port)
    try:
        client.greeting(sock)
        client.send_frame(sock, client.words_of(7) + server_check.CORE.encode() + b"\0")
        client.recv_frame(sock)
        client.session.append(sock)
        client.session_command("announce", ["announce", "7.0"])
        problems += session(sock, sys.argv[2])
    except (OSError, EOFError, ValueError) as e:
        problems.append("session failed: %r" % e)
    finally:
        try:
            broker = client.connect(port)
            broker.settimeout(WAIT_S)
            client.greeting(broker)
            client.send_frame(broker, client.words_of(7) + b"_BROKER_CHANNEL_\0")
            client.recv_frame(broker)
            server_check.call(broker, 163, 0, 1, 2, raw=b"\1\1\1")
            client.send_frame(broker, client.words_of(0, 161, 1))
        except (OSError, EOFError) as e:
            problems.append("shutdown failed: %r" % e)
        status = runner.finish(process, WAIT_S)
        if status != 0:
            problems.append("exit status %s" % status)
    if problems:
        problems.append("output:\n" + "".join(lines[-20:]))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
