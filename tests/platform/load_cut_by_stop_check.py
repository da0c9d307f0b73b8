#!/usr/bin/env python3
"""Starts the platform executable with --rebo-server and the arguments given; as a remote debugger on
one core (the protocol client of the remote REBO tests) asks it to load IMAGE while the simulation
stands at its start, sends Ctrl+C (SIGINT) to the executable once it holds IMAGE open, and reports
whether it did ("interrupted True"), the executable's exit status and its output.

Usage: load_cut_by_stop_check.py EXECUTABLE PROGRAM IMAGE [ARGUMENT]...
"""

import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_layouts as layouts  # noqa: E402
import rebo_server_check as server_check  # noqa: E402
import tolvi_server_check as runner  # noqa: E402

VERSION = server_check.VERSION
DEADLINE_S = 60


def holds_open(pid, path):
    target = os.path.realpath(path)
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                return True
        except OSError:
            pass
    return False


def main():
    executable, program, image = sys.argv[1:4]
    process, lines, port = runner.start([executable, "-a", program, "--rebo-server", "--print-port-number"] +
                                        sys.argv[4:], "REBO server started listening to port ")
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    sock = server_check.bind_session(port)
    print(client.session_command("announce", ["announce", "%d.%d" % (VERSION >> 16, VERSION & 0xFFFF)]))
    request = {"file": image, "loadData": 1, "verbose": 0, "parameters": ""}
    # The reply comes when the load ends; Ctrl+C comes while it runs.
    sender = threading.Thread(target=lambda: client.send_frame(
        sock, client.words_of(0, 140) + layouts.encode_body(140, "request", request, VERSION)), daemon=True)
    sender.start()
    deadline = time.monotonic() + DEADLINE_S
    while not holds_open(process.pid, image) and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    interrupted = process.poll() is None and holds_open(process.pid, image)
    if interrupted:
        process.send_signal(signal.SIGINT)
    print("interrupted", interrupted)
    print("status", runner.finish(process, DEADLINE_S))
    sys.stdout.write("".join("output " + line for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
