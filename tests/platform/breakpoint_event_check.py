#!/usr/bin/env python3
"""A debugger over a TolviJson socket follows simulation time while a breakpoint given with -b stops
the run: it streams instance 0's TOLVI_SIMULATION_TIME_EVENT, runs simulation time and prints the
fields of the first stop event ("stop <fields>"), then shuts the simulation down and prints the
executable's exit status ("status <n>").

Usage: breakpoint_event_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "tolvi", "global"))

import tolvi_json_client as tolvi  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

DEADLINE_S = 30


def follow(port):
    c = tolvi.Client(port)
    me = c.register("client.breakpoint")
    source = c.call("event_getEventSource", {"instId": 0, "name": "TOLVI_SIMULATION_TIME_EVENT"})
    c.call("eventStream_create", {"instId": 0, "evSrcId": source["evSrcId"], "ecInstId": me, "ecFunc": "ec_time"})
    c.call("simulationTime_run", {"instId": 0})
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        for event in c.events(1):
            fields = event["params"]["fields"]
            if not fields.get("RUNNING", True):
                print("stop", json.dumps(fields, sort_keys=True), flush=True)
                c.call("simulation_requestShutdown", {"instId": 0})
                return
    print("no stop event")


def main():
    process, lines, port = start(sys.argv[1:] + ["--tolvi-server", "--print-port-number"])
    if port is None:
        print("no port announced:", "".join(lines))
        return 0
    try:
        follow(port)
    except (Exception, SystemExit) as error:  # reported; the run is still ended
        print("session:", error)
        process.kill()
    print("status", finish(process, DEADLINE_S))
    return 0


if __name__ == "__main__":
    sys.exit(main())
