#!/usr/bin/python3
"""A front end reading the cores' instruction events at Python's speed against the platform executable,
the simulation's speed meanwhile, and the cut of a peer that never reads.

Each run starts the executable on the program given (one that never ends) with the server's
defaults (send limit 10 MiB, stall time 5 s), sets the simulation running and measures its speed for
5 s (the baseline, simulated ps per host second).  Then a TolviJson client registers, makes an event
buffer of core 0's INST events and reads and parses (json.loads) every batch for SECONDS: it must
stay connected throughout.  Halfway through, a second client makes such a buffer and never reads:
the time from its buffer to the server's "does not read" line is reported (goal: within the stall
time plus the time the reader's pace takes to fill its send limit), and the reader and a pinging
client must go on.  Prints per run the baseline, the speed while the reader reads (and its ratio
to the baseline), the reader's events per second and longest gap between batches, the cut time and
the pinger's longest wait, then the medians over the runs.

Usage: tolvi_event_reader_bench.py EXECUTABLE PROGRAM [RUNS [SECONDS]]
"""

import json
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "platform"))

from debug_session_check import Client  # noqa: E402
from event_readers_check import CORE, Reader, instance_names, result, speed  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

BASELINE_S = 5
DOES_NOT_READ = "does not read"


def never_reading(port, core, lines, out):
    """Registers, makes an INST buffer, reads nothing; out gets the seconds until the server cut it."""
    client = Client(port)
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    me = result(client, "instanceRegistry_registerInstance", 0, instName="client.never")["instId"]
    client.next_id = me << 32
    body = {"jsonrpc": "2.0", "id": (me << 32) | 1, "method": "eventBuffer_create",
            "params": {"instId": core, "eventStreamInfos": [{"sInstId": core, "evSrcName": "INST"}]}}
    text = json.dumps(body).encode()
    started = time.monotonic()
    client.sock.sendall(b"TolviJson:%d:%s\n" % (len(text), text))
    while time.monotonic() - started < 120 and not any(DOES_NOT_READ in line for line in lines):
        time.sleep(0.01)
    out.append(time.monotonic() - started if any(DOES_NOT_READ in line for line in lines) else None)
    client.sock.close()


def pinging(port, stop, waits):
    client = Client(port)
    while not stop.is_set():
        at = time.monotonic()
        result(client, "simulationTime_get", 1)
        waits.append(time.monotonic() - at)
        stop.wait(0.2)


def one_run(executable, program, seconds):
    process, lines, port = start([executable, "-C", "elfloader.elf=" + program, "-C",
                                  "globalcounter.non_arch_start_at_default=true", "--tolvi-server",
                                  "--print-port-number"])
    if port is None:
        raise RuntimeError("no port announced: " + "".join(lines))
    try:
        control = Client(port)
        result(control, "simulationTime_run", 1)
        while result(control, "simulationTime_get", 1)["ticks"] == 0:
            time.sleep(0.05)
        core = instance_names(control)[CORE]
        baseline = speed(control, BASELINE_S)

        reader = Reader(port, core)
        stop, waits, cut = threading.Event(), [], []
        pinger = threading.Thread(target=pinging, args=(port, stop, waits))
        pinger.start()
        spoiler = threading.Timer(seconds / 2, never_reading, args=(port, core, lines, cut))
        spoiler.start()
        first, at = result(control, "simulationTime_get", 1)["ticks"], time.monotonic()
        batches, events, longest = reader.read_for(seconds)
        last, until = result(control, "simulationTime_get", 1)["ticks"], time.monotonic()
        spoiler.join()
        stop.set()
        pinger.join()
        connected = reader.inst_id in instance_names(control).values()
        reader.client.sock.close()
        control.call("simulation_requestShutdown", 1)
    except Exception:
        process.kill()
        raise
    finish(process, 60)
    during = (last - first) / (until - at)
    return {"baseline": baseline, "during": during, "ratio": during / baseline, "events": events / seconds,
            "batches": batches, "longest": longest, "cut": cut[0] if cut else None,
            "ping": max(waits) if waits else None, "connected": connected}


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    executable, program = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60
    rows = []
    for n in range(runs):
        r = one_run(executable, program, seconds)
        rows.append(r)
        print("run %d: baseline %.3g ps/s, while reading %.3g ps/s (%.3fx), reader %.0f events/s in %d batches, "
              "longest gap %.2f s, still registered %s; never-reader cut after %s s; longest ping %.2f s" %
              (n + 1, r["baseline"], r["during"], r["ratio"], r["events"], r["batches"], r["longest"],
               r["connected"], "%.2f" % r["cut"] if r["cut"] is not None else "never", r["ping"] or 0),
              flush=True)
    median = lambda key: statistics.median(r[key] for r in rows if r[key] is not None)  # noqa: E731
    print("median of %d runs of %.0f s: baseline %.3g ps/s, while reading %.3g ps/s (%.3fx), %.0f events/s, "
          "never-reader cut after %.2f s, longest ping %.2f s" %
          (runs, seconds, median("baseline"), median("during"), median("ratio"), median("events"), median("cut"),
           median("ping")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
