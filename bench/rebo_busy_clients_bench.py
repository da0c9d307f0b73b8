#!/usr/bin/python3
"""A well-behaved REBO client's calls, and the simulation's speed, while 200 busy clients read
memory from the platform executable's REBO server as fast as it answers them.

Each run starts the executable on the program given (one that never ends) with --rebo-server, sets
the cores running and connects BUSY clients in 4 processes of their own; then, ROUNDS times, it
measures for SECONDS with the busy clients resting (the baseline) and for SECONDS with them busy,
each asking for 4 KiB of memory again as soon as its answer is in.  The well-behaved client asks
for 4 KiB every 5 ms; the simulation's speed is core 0's instructions per host second, read every
100 ms, and each round's ratio is taken of its two phases, measured in turn.  Prints per run the
well-behaved client's round trips (p50, p99, max in ms, count) alone and with the busy clients and
the rounds' speed ratios, then the medians over the runs.  Goal: p99 at most 20 ms with the busy
clients, and the simulation at no less than 80 % of its speed without them.

Usage: [BUSY=N] [ROUNDS=N] [SERVER_CORES=LIST] rebo_busy_clients_bench.py EXECUTABLE PROGRAM [RUNS [SECONDS]]
"""

import multiprocessing
import os
import selectors
import socket
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from rebo_hostile_clients_check import bound_client, memory_read, said  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

BUSY = int(os.environ.get("BUSY", "200"))
WORKERS = 4
READ = 4096
PERIOD_S = 0.005
SPEED_PERIOD_S = 0.1


def busy_worker(port, count, ready, busy, done):
    """count busy clients on one selector: while busy is set, each asks again as soon as its answer
    is complete; while it is clear they rest."""
    request = memory_read(READ)
    sel = selectors.DefaultSelector()
    for _ in range(count):
        sock = bound_client(port, "7.0")
        sock.setblocking(False)
        sel.register(sock, selectors.EVENT_READ, bytearray())
    ready.set()
    idle = [key.fileobj for key in sel.get_map().values()]
    while not done.is_set():
        if busy.is_set():
            for sock in idle:
                sock.send(request)
            idle = []
        for key, _ in sel.select(0.05):
            buffer = key.data
            try:
                chunk = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                sel.unregister(key.fileobj)
                continue
            buffer += chunk
            while len(buffer) >= 4:
                (n,) = struct.unpack_from("<i", buffer)
                if len(buffer) < 4 + n:
                    break
                del buffer[:4 + n]
                if busy.is_set():
                    key.fileobj.send(request)
                else:
                    idle.append(key.fileobj)
    for key in list(sel.get_map().values()):
        key.fileobj.close()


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

    def measure(self, seconds):
        """Round trips of the reads (s) and instructions per second over the time."""
        times = []
        start_count, start_at = self.instructions(), time.monotonic()
        next_speed = start_at + SPEED_PERIOD_S
        end = start_at + seconds
        while time.monotonic() < end:
            at = time.monotonic()
            reply = self.call(self.request)
            times.append(time.monotonic() - at)
            if len(reply) != 8 + 4 + READ + 4:
                raise ValueError("read answered %d bytes" % len(reply))
            if time.monotonic() >= next_speed:
                self.instructions()
                next_speed += SPEED_PERIOD_S
            left = at + PERIOD_S - time.monotonic()
            if left > 0:
                time.sleep(left)
        count, at = self.instructions(), time.monotonic()
        return times, (count - start_count) / (at - start_at)


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def one_run(executable, program, rounds, seconds):
    """Per round, the phase alone and the phase with the busy clients in turn: the round trips of
    each and the speed ratio of the round."""
    arguments = [executable, "-C", "elfloader.elf=" + program, "-C", "globalcounter.non_arch_start_at_default=true",
                 "--rebo-server", "--print-port-number"]
    cores = os.environ.get("SERVER_CORES")
    if cores:
        arguments = ["taskset", "-c", cores] + arguments
    process, lines, port = start(arguments, "REBO server started listening to port ")
    if port is None or not said(lines, "REBO Debug Server started", time.monotonic() + 60):
        process.kill()
        raise RuntimeError("no start-up: " + "".join(lines))
    busy = multiprocessing.Event()
    done = multiprocessing.Event()
    workers = []
    try:
        good = GoodClient(port)
        good.measure(0.5)  # the run under way
        readies = [multiprocessing.Event() for _ in range(WORKERS)]
        workers = [multiprocessing.Process(target=busy_worker, args=(port, BUSY // WORKERS, readies[n], busy, done))
                   for n in range(WORKERS)]
        for w in workers:
            w.start()
        for r in readies:
            r.wait(120)
        alone, crowded, ratios = [], [], []
        for _ in range(rounds):
            times, base_speed = good.measure(seconds)
            alone += times
            busy.set()
            time.sleep(0.3)
            times, busy_speed = good.measure(seconds)
            crowded += times
            busy.clear()
            time.sleep(0.3)
            ratios.append(busy_speed / base_speed)
        return alone, crowded, ratios
    finally:
        done.set()
        for w in workers:
            w.join(60)
        process.kill()
        finish(process, 30)


def main():
    executable, program = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 5.0
    rounds = int(os.environ.get("ROUNDS", "4"))
    results = []
    for run in range(runs):
        alone, crowded, ratios = one_run(executable, program, rounds, seconds)
        row = {
            "alone_p50": 1000 * quantile(alone, 0.5), "alone_p99": 1000 * quantile(alone, 0.99),
            "busy_p50": 1000 * quantile(crowded, 0.5), "busy_p99": 1000 * quantile(crowded, 0.99),
            "busy_max": 1000 * max(crowded), "ratio": statistics.median(ratios),
        }
        results.append(row)
        print("run %d: alone p50 %.2f ms p99 %.2f ms (%d calls); with %d busy clients p50 %.2f ms p99 %.2f ms "
              "max %.2f ms (%d calls); speed with them per round %s, median %.2fx" % (
                  run + 1, row["alone_p50"], row["alone_p99"], len(alone), BUSY, row["busy_p50"], row["busy_p99"],
                  row["busy_max"], len(crowded), " ".join("%.2f" % r for r in ratios), row["ratio"]), flush=True)
    for key in ("alone_p50", "alone_p99", "busy_p50", "busy_p99", "ratio"):
        values = [r[key] for r in results]
        print("%s median %.2f (%.2f-%.2f)" % (key, statistics.median(values), min(values), max(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
