#!/usr/bin/python3
"""Clients that never read their answers must not hold the simulation or the other clients.

Starts the platform executable with a small send limit, connects well-behaved TolviJson clients
that ask for a ping and the simulation time in turn, and clients that pipeline instance-list
requests without ever reading.  Every answer of the well-behaved clients must arrive with its own
id while the others flood; each flooding client must lose its connection with the server's
"does not read" warning; afterwards the well-behaved clients are still served and the shutdown
ends the run with status 0.  Prints "OK", or what went wrong.  With STATS=1 in the environment it
also prints the round-trip times of the well-behaved clients (on stderr).

Usage: slow_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import os
import socket
import sys
import threading
import time

from plain_clients_check import parse_frame, request, tolvi_json_connection
from tolvi_server_check import finish, start

GOOD_CLIENTS = 8
FLOODING_CLIENTS = 2
SEND_LIMIT = 65536
# Generous: only a server that holds a client for good runs into these.
WAIT_S = 60
DROPPED = "does not read"


def connect(port, receive_buffer=None):
    return tolvi_json_connection(port, receive_buffer, WAIT_S)


def frame(body):
    text = json.dumps(body).encode()
    return b"TolviJson:%d:%s\n" % (len(text), text)


class GoodClient:
    def __init__(self, port, number):
        self.sock, self.data = connect(port)
        self.next_id = (number + 1) * 1000000
        self.problems = []
        self.times = []

    def call(self, method, inst_id, **params):
        body = request(self.next_id, method, inst_id, **params)
        self.next_id += 1
        started = time.monotonic()
        self.sock.sendall(frame(body))
        while True:
            parsed = parse_frame(self.data)
            if parsed:
                answer, self.data = parsed
                break
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.data += chunk
        self.times.append(time.monotonic() - started)
        if answer.get("id") != body["id"] or "result" not in answer:
            raise RuntimeError("%s answered %s" % (json.dumps(body), json.dumps(answer)))
        return answer["result"]

    def round(self):
        """A ping, then the simulation time, which it answers."""
        payload = self.next_id
        if self.call("instance_ping", 0, payload=payload) != payload:
            raise RuntimeError("ping with payload %d answered wrongly" % payload)
        simtime = self.call("simulationTime_get", 1)
        if not isinstance(simtime, dict) or "ticks" not in simtime:
            raise RuntimeError("simulation time %r" % simtime)
        return simtime

    def run_until(self, stop):
        try:
            while not stop.is_set():
                self.round()
        except Exception as error:
            self.problems.append("good client: %s" % error)


def end_run(process, good, problems):
    """Each well-behaved client once more after the flood, then the shutdown: the run ends with 0."""
    try:
        for client in good:
            client.round()
        good[0].call("simulation_requestShutdown", 1)
    except Exception as error:
        problems.append("after the flood: %s" % error)
    status = finish(process, WAIT_S)
    if status != 0:
        problems.append("exit status %s" % status)


def flood(port, dropped, problems):
    """Pipelines instance-list requests and reads nothing until the server drops the connection."""
    try:
        s, _ = connect(port, receive_buffer=4096)
    except Exception as error:
        problems.append("flooding client: %s" % error)
        return
    batch = b"".join(frame(request(n + 1, "instanceRegistry_getList", 0)) for n in range(64))
    deadline = time.monotonic() + WAIT_S
    try:
        while not dropped.is_set() and time.monotonic() < deadline:
            try:
                s.sendall(batch)
            except socket.timeout:
                pass
            except OSError:
                break  # reset by the server
    finally:
        s.close()


def main():
    os.environ["TOLVI_TCP_SEND_BUFFER_LIMIT"] = str(SEND_LIMIT)
    process, lines, port = start(sys.argv[1:] + ["--tolvi-server", "--print-port-number"])
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    problems = []
    good = [GoodClient(port, n) for n in range(GOOD_CLIENTS)]
    for client in good:
        client.round()

    stop = threading.Event()
    dropped = threading.Event()
    askers = [threading.Thread(target=c.run_until, args=(stop,)) for c in good]
    flooders = [threading.Thread(target=flood, args=(port, dropped, problems)) for _ in range(FLOODING_CLIENTS)]
    for t in askers + flooders:
        t.start()
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if sum(DROPPED in line for line in list(lines)) >= FLOODING_CLIENTS:
            break
        time.sleep(0.05)
    dropped.set()
    for t in flooders:
        t.join()
    stop.set()
    for t in askers:
        t.join()

    drops = sum(DROPPED in line for line in list(lines))
    if drops != FLOODING_CLIENTS:
        problems.append("%d of %d flooding clients dropped" % (drops, FLOODING_CLIENTS))
    for client in good:
        problems += client.problems
        if len(client.times) < 4:
            problems.append("a good client made only %d calls" % len(client.times))
    end_run(process, good, problems)
    if os.environ.get("STATS"):
        times = sorted(t for c in good for t in c.times)
        sys.stderr.write("calls %d, median %.2f ms, p99 %.2f ms, max %.2f ms\n" % (
            len(times), 1000 * times[len(times) // 2], 1000 * times[int(len(times) * 0.99)], 1000 * times[-1]))
    if problems:
        problems.append("output:\n" + "".join(lines))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
