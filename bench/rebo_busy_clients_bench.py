#!/usr/bin/python3
"""A well-behaved REBO client's calls, and the simulation's speed, while busy clients read memory
from the platform executable's REBO server as fast as it answers them.

Each run starts the executable on the program given (one that never ends) with --rebo-server, sets
the cores running, and then, for each number of busy clients (BUSY, default 1,4,8,200) and each
start (START, default before,after), ROUNDS times in turn: SECONDS with the well-behaved client
alone (the baseline), then SECONDS with the busy clients.  The busy clients are new: they connect
(in up to 4 processes of their own) and at once ask for 4 KiB of memory, again as soon as each
answer is in.  "before": the well-behaved client is already asking when they come (they come
FLOOD_AT seconds into its measurement); "after": it starts asking once they are all busy.  The
well-behaved client asks for 4 KiB every 5 ms; the simulation's speed is core 0's instructions per
host second, read every 100 ms (with the busy clients: from their coming on), and each round's
ratio is taken of its two phases, measured in turn.  Prints per run and case the well-behaved
client's round trips (p50, p99, max in ms: the longest is its longest stall, count) alone and with
the busy clients, the busy clients' answers per second and the rounds' speed ratios, then the
medians over the runs.  Goal: p99 at most 20 ms and no stall over 100 ms with the busy clients, and
the simulation at no less than 80 % of its speed without them.

Then (CHURN, default 300 a second; 0: not) ROUNDS times: SECONDS alone, then READER_S (default 5)
while another client reads 16 MiB of memory again and again, then SECONDS while clients come at
CHURN a second (from 2 processes), each connecting, asking for 4 KiB once and leaving without its
answer: the well-behaved client's round trips during the reads and during the coming and going
(goal: no stall over 100 ms), and the simulation's speed then against alone.  Last, with the cores
stopped, STOPPED (default 8) busy clients for SECONDS: their answers per second (goal: as many as
the server gives, not the share).

Usage: [BUSY=N,...] [START=before,after] [ROUNDS=N] [FLOOD_AT=S] [SERVER_CORES=LIST] [CHURN=N]
       [READER_S=S] [STOPPED=N] rebo_busy_clients_bench.py EXECUTABLE PROGRAM [RUNS [SECONDS]]
"""

import multiprocessing
import os
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from rebo_hostile_clients_check import (bound_client, come_ask_once_and_leave, keep_busy, memory_read,  # noqa: E402
                                        read_again_and_again, said)
from tolvi_server_check import finish, start  # noqa: E402

BUSY = [int(n) for n in os.environ.get("BUSY", "1,4,8,200").split(",")]
STARTS = os.environ.get("START", "before,after").split(",")
FLOOD_AT_S = float(os.environ.get("FLOOD_AT", "0.5"))
CHURN = float(os.environ.get("CHURN", "300"))
READER_S = float(os.environ.get("READER_S", "5"))
STOPPED = int(os.environ.get("STOPPED", "8"))
LARGE = (16 << 20) - 256
CHURNERS = 2
WORKERS = 4
READ = 4096
PERIOD_S = 0.005
SPEED_PERIOD_S = 0.1


def busy_worker(port, count, go, ready, done, served):
    """count busy clients on one selector: once go is set they connect, and each asks again as soon
    as its answer is complete, until done is set; served counts the answers."""
    go.wait()

    def answered():
        with served.get_lock():
            served.value += 1

    keep_busy(port, count, lambda: not done.is_set(), connected=ready.set, answered=answered)


class Flood:
    """The busy clients of one phase, in processes that wait to be let go."""

    def __init__(self, port, busy):
        self.go = multiprocessing.Event()
        self.done = multiprocessing.Event()
        self.served = multiprocessing.Value("l", 0)
        processes = min(WORKERS, busy)
        counts = [busy // processes + (1 if n < busy % processes else 0) for n in range(processes)]
        self.readies = [multiprocessing.Event() for _ in counts]
        self.workers = [multiprocessing.Process(target=busy_worker,
                                                args=(port, c, self.go, r, self.done, self.served))
                        for c, r in zip(counts, self.readies)]
        for w in self.workers:
            w.start()

    def let_go(self):
        self.go.set()

    def wait_busy(self):
        for r in self.readies:
            r.wait(120)

    def end(self):
        self.go.set()
        self.done.set()
        for w in self.workers:
            w.join(60)


class GoodClient:
    def __init__(self, port):
        self.sock = bound_client(port, "7.0")
        self.sock.settimeout(60)
        client.send_frame(self.sock, client.words_of(0, 17))
        client.recv_frame(self.sock)
        self.request = memory_read(READ)[4:]

    def call(self, payload):
        client.send_frame(self.sock, payload)
        return client.recv_frame(self.sock)

    def instructions(self):
        reply = self.call(client.words_of(0, 113))
        return struct.unpack_from("<Q", reply, 8)[0]

    def measure(self, seconds, flood_at=None):
        """Round trips of the reads (s) and instructions per second over the time (from flood_at s
        on, when given)."""
        times = []
        start_at = time.monotonic()
        samples = [(start_at, self.instructions())]
        next_speed = start_at + SPEED_PERIOD_S
        end = start_at + seconds
        while time.monotonic() < end:
            at = time.monotonic()
            reply = self.call(self.request)
            times.append(time.monotonic() - at)
            if len(reply) != 8 + 4 + READ + 4:
                raise ValueError("read answered %d bytes" % len(reply))
            if time.monotonic() >= next_speed:
                samples.append((time.monotonic(), self.instructions()))
                next_speed += SPEED_PERIOD_S
            left = at + PERIOD_S - time.monotonic()
            if left > 0:
                time.sleep(left)
        samples.append((time.monotonic(), self.instructions()))
        if flood_at is not None:
            later = [s for s in samples if s[0] >= start_at + flood_at]
            samples = later if len(later) >= 2 else samples
        (t0, n0), (t1, n1) = samples[0], samples[-1]
        return times, (n1 - n0) / (t1 - t0)


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def one_case(port, good, busy, when, rounds, seconds):
    """Per round, the phase alone and the phase with the busy clients in turn: the round trips of
    each, the speed ratio of the round and the busy clients' answers per second."""
    alone, crowded, ratios, rates = [], [], [], []
    for _ in range(rounds):
        times, base_speed = good.measure(seconds)
        alone += times
        flood = Flood(port, busy)
        try:
            if when == "before":
                timer = threading.Timer(FLOOD_AT_S, flood.let_go)
                timer.start()
                began, counted = time.monotonic(), 0
                times, busy_speed = good.measure(seconds + FLOOD_AT_S, FLOOD_AT_S)
                timer.join()
            else:
                flood.let_go()
                flood.wait_busy()
                time.sleep(0.3)
                began, counted = time.monotonic(), flood.served.value
                times, busy_speed = good.measure(seconds)
        finally:
            flood.end()
        rates.append((flood.served.value - counted) / (time.monotonic() - began))
        crowded += times
        ratios.append(busy_speed / base_speed)
        time.sleep(0.3)
    return alone, crowded, ratios, rates


def churn_case(port, good, rounds, seconds):
    """Per round, the phase alone, the large reads and the clients coming and going: the round
    trips of each, the speed ratio of the last against the first and the clients that came a
    second."""
    alone, reads, churned, ratios, rates = [], [], [], [], []
    for _ in range(rounds):
        times, base_speed = good.measure(seconds)
        alone += times
        reader = multiprocessing.Process(target=read_again_and_again,
                                         args=(port, LARGE, time.monotonic() + READER_S))
        reader.start()
        times, _ = good.measure(READER_S)
        reads += times
        reader.join(120)
        came = multiprocessing.Value("l", 0)
        until = time.monotonic() + seconds
        churners = [multiprocessing.Process(target=come_ask_once_and_leave,
                                            args=(port, CHURN / CHURNERS, until, came)) for _ in range(CHURNERS)]
        for c in churners:
            c.start()
        times, churn_speed = good.measure(seconds)
        for c in churners:
            c.join(60)
        churned += times
        ratios.append(churn_speed / base_speed)
        rates.append(came.value / seconds)
        time.sleep(0.3)
    return alone, reads, churned, ratios, rates


def stopped_case(port, good, seconds):
    """The busy clients' answers a second with the cores stopped."""
    good.call(client.words_of(0, 18))
    flood = Flood(port, STOPPED)
    try:
        flood.let_go()
        flood.wait_busy()
        began, counted = time.monotonic(), flood.served.value
        time.sleep(seconds)
    finally:
        flood.end()
    rate = (flood.served.value - counted) / (time.monotonic() - began)
    good.call(client.words_of(0, 17))
    return rate


def one_run(executable, program, rounds, seconds):
    arguments = [executable, "-C", "elfloader.elf=" + program, "-C", "globalcounter.non_arch_start_at_default=true",
                 "--rebo-server", "--print-port-number"]
    cores = os.environ.get("SERVER_CORES")
    if cores:
        arguments = ["taskset", "-c", cores] + arguments
    process, lines, port = start(arguments, "REBO server started listening to port ")
    if port is None or not said(lines, "REBO Debug Server started", time.monotonic() + 60):
        process.kill()
        raise RuntimeError("no start-up: " + "".join(lines))
    try:
        good = GoodClient(port)
        good.measure(0.5)  # the run under way
        cases = {(busy, when): one_case(port, good, busy, when, rounds, seconds)
                 for busy in BUSY for when in STARTS}
        churn = churn_case(port, good, rounds, seconds) if CHURN > 0 else None
        stopped = stopped_case(port, good, seconds) if STOPPED > 0 else None
        return cases, churn, stopped
    finally:
        process.kill()
        finish(process, 30)


def main():
    executable, program = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 5.0
    rounds = int(os.environ.get("ROUNDS", "2"))
    results = {}
    for run in range(runs):
        cases, churn, stopped = one_run(executable, program, rounds, seconds)
        for (busy, when), (alone, crowded, ratios, rates) in cases.items():
            row = {
                "alone_p50": 1000 * quantile(alone, 0.5), "alone_p99": 1000 * quantile(alone, 0.99),
                "busy_p50": 1000 * quantile(crowded, 0.5), "busy_p99": 1000 * quantile(crowded, 0.99),
                "busy_max": 1000 * max(crowded), "ratio": statistics.median(ratios),
                "busy_answers": statistics.median(rates),
            }
            results.setdefault("%d busy, %s" % (busy, when), []).append(row)
            print("run %d, %d busy, good client %s them: alone p50 %.2f ms p99 %.2f ms (%d calls); with them "
                  "p50 %.2f ms p99 %.2f ms max %.2f ms (%d calls); speed with them per round %s, median %.2fx; "
                  "busy clients' answers %.0f/s" % (
                      run + 1, busy, when, row["alone_p50"], row["alone_p99"], len(alone), row["busy_p50"],
                      row["busy_p99"], row["busy_max"], len(crowded), " ".join("%.2f" % r for r in ratios),
                      row["ratio"], row["busy_answers"]), flush=True)
        if churn:
            alone, reads, churned, ratios, rates = churn
            row = {
                "alone_p99": 1000 * quantile(alone, 0.99), "reads_max": 1000 * max(reads),
                "churn_p50": 1000 * quantile(churned, 0.5), "churn_p99": 1000 * quantile(churned, 0.99),
                "churn_max": 1000 * max(churned), "ratio": statistics.median(ratios),
                "came": statistics.median(rates),
            }
            results.setdefault("coming and going after 16 MiB reads", []).append(row)
            print("run %d, clients coming and going after 16 MiB reads: alone p99 %.2f ms; during the reads max "
                  "%.2f ms; while they come p50 %.2f ms p99 %.2f ms max %.2f ms (%d calls); %.0f came a second; "
                  "speed per round %s" % (
                      run + 1, row["alone_p99"], row["reads_max"], row["churn_p50"], row["churn_p99"],
                      row["churn_max"], len(churned), row["came"], " ".join("%.2f" % r for r in ratios)),
                  flush=True)
        if stopped is not None:
            results.setdefault("%d busy, cores stopped" % STOPPED, []).append({"busy_answers": stopped})
            print("run %d, %d busy with the cores stopped: %.0f answers/s" % (run + 1, STOPPED, stopped), flush=True)
    for name, rows in results.items():
        text = []
        for key in rows[0]:
            values = [r[key] for r in rows]
            text.append("%s %.2f (%.2f-%.2f)" % (key, statistics.median(values), min(values), max(values)))
        print("%s: %s" % (name, ", ".join(text)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
