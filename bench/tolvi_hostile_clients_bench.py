#!/usr/bin/python3
"""A well-behaved debug client's pings against the platform executable while 64 hostile clients
flood its debug server, and the simulation's progress meanwhile.

Each run starts the executable on the program given (one that never ends), sets the simulation
running and measures for SECONDS without hostile clients (the baseline), then for SECONDS with 16
clients of each hostile kind of tests/platform/hostile_clients_check.py; a hostile client that
the server cuts connects again at once, so the flood lasts the whole time.  The server's limits
are its defaults.  Prints per run and phase the ping round trips (p50, p99, max in ms, count) and
the simulated seconds per second of host time, then the medians over the runs.  Goal: p99 under
50 ms with the 64 hostile clients, and simulated time moving on.

Usage: [SERVER_CORES=LIST] tolvi_hostile_clients_bench.py EXECUTABLE PROGRAM [RUNS [SECONDS]]
"""

import multiprocessing
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "platform"))

from hostile_clients_check import KINDS, Hostile, PER_KIND, finish, quantile, start_running  # noqa: E402


def keep_flooding(port, kind, stop, count):
    """One hostile slot: a client of the kind, again after every cut, until stop."""
    while not stop.is_set():
        try:
            h = Hostile(port, kind, 8 << 20)
        except Exception:
            stop.wait(0.01)
            continue
        h.start()
        while not stop.is_set() and not h.cut.is_set():
            stop.wait(0.01)
        h.stop()
        count[0] += 1


def flood(port, stop, connections):
    """The 64 hostile slots until stop; the connections they opened into connections."""
    halt = threading.Event()
    counts = [[0] for _ in range(len(KINDS) * PER_KIND)]
    slots = [threading.Thread(target=keep_flooding, args=(port, KINDS[n // PER_KIND], halt, counts[n]))
             for n in range(len(counts))]
    for t in slots:
        t.start()
    stop.wait()
    halt.set()
    for t in slots:
        t.join()
    connections.value = sum(c[0] for c in counts)


def phase(pinger, seconds, port=None):
    """Measures for seconds, with the hostile clients when a port is given.  They run in a process
    of their own, so that the measuring client shares no interpreter lock with them."""
    stop = multiprocessing.Event()
    connections = multiprocessing.Value("q", 0)
    flooder = multiprocessing.Process(target=flood, args=(port, stop, connections)) if port else None
    if flooder:
        flooder.start()
    first_ping, first_tick = len(pinger.pings), len(pinger.ticks)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pinger.round()
    pings = pinger.pings[first_ping:]
    (t0, k0), (t1, k1) = pinger.ticks[first_tick], pinger.ticks[-1]
    stop.set()
    if flooder:
        flooder.join()
    return {"p50": 1000 * quantile(pings, 0.5), "p99": 1000 * quantile(pings, 0.99), "max": 1000 * max(pings),
            "pings": len(pings), "sim_per_s": (k1 - k0) / (t1 - t0) / pinger.tick_hz,
            "connections": connections.value}


def main():
    exe, program = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    results = {"idle": [], "hostile": []}
    # SERVER_CORES=LIST: the executable on those cores, the clients on the ones this runs on.
    pinning = ["taskset", "-c", os.environ["SERVER_CORES"]] if os.environ.get("SERVER_CORES") else []
    for run in range(runs):
        process, lines, pinger, failure = start_running(
            pinning + [exe, "-C", "elfloader.elf=" + program, "-C", "globalcounter.non_arch_start_at_default=true"])
        if failure:
            process.kill()
            finish(process, 10)
            print(failure)
            return 1
        port = pinger.sock.getpeername()[1]
        for name, flood_port in (("idle", None), ("hostile", port)):
            r = phase(pinger, seconds, flood_port)
            results[name].append(r)
            print("run %d %-7s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  pings %6d  simulated s/s %6.3f  "
                  "hostile connections %d" % (run, name, r["p50"], r["p99"], r["max"], r["pings"],
                                              r["sim_per_s"], r["connections"]), flush=True)
        pinger.call("simulation_requestShutdown", 1)
        status = finish(process, 60)
        if status != 0:
            print("exit status", status, "".join(lines[-20:]))
    for name, rs in results.items():
        print("median %-7s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  simulated s/s %6.3f" % (
            name, statistics.median(r["p50"] for r in rs), statistics.median(r["p99"] for r in rs),
            statistics.median(r["max"] for r in rs), statistics.median(r["sim_per_s"] for r in rs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
