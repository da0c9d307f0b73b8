#!/usr/bin/python3
"""A debugger's session with the platform executable over a TolviJson socket: run, stop, reset,
run again and shut down (give it a program that never ends by itself, or a run may end before the
stop arrives).  Checks that a reset starts core 0 afresh at its start address, that
simulation time never runs backwards, that a second shutdown request is answered as a success and
that a clean shutdown prints no error.  Prints "OK", or what went wrong.

Usage: debug_session_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import socket
import sys
import time

from plain_clients_check import parse_frame
from tolvi_server_check import finish, start

DEADLINE_S = 30


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
        self.sock.sendall(b"CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed during the handshake")
            data += chunk
        header, self.data = data.split(b"\r\n\r\n", 1)
        if not header.startswith(b"TolviRpc/1.0 200"):
            raise RuntimeError("handshake answered %r" % header)
        self.next_id = 0

    def call(self, method, inst_id, **params):
        """The answer object (with "result" or "error") to one request."""
        self.next_id += 1
        params["instId"] = inst_id
        body = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}).encode()
        self.sock.sendall(b"TolviJson:%d:%s\n" % (len(body), body))
        while True:
            frame = parse_frame(self.data)
            if frame:
                answer, self.data = frame
                if answer.get("id") == self.next_id:
                    return answer
                continue  # a notification or an event
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed while waiting for %s" % method)
            self.data += chunk

    def result(self, method, inst_id, **params):
        answer = self.call(method, inst_id, **params)
        if "result" not in answer:
            raise RuntimeError("%s answered %s" % (method, json.dumps(answer)))
        return answer["result"]

    def time(self):
        return self.result("simulationTime_get", 1)

    def wait_until(self, condition, what):
        deadline = time.monotonic() + DEADLINE_S
        while time.monotonic() < deadline:
            now = self.time()
            if condition(now):
                return now
            time.sleep(0.01)
        raise RuntimeError("timed out waiting for " + what)


def session(port):
    problems = []
    client = Client(port)
    # A debugger that registers an instance: it leaves with its connection at the shutdown.
    client.result("instanceRegistry_registerInstance", 0, instName="client.session")
    listing = client.result("instanceRegistry_getList", 0)
    cores = [entry["instId"] for entry in listing if entry["instName"].endswith(".cpu0")]
    if not cores:
        return ["no instance of core 0 in %r" % listing]
    core = cores[0]
    pcs = [r["rscId"] for r in client.result("resource_getList", core) if r.get("name") == "PC"]
    if not pcs:
        return ["core 0 has no PC"]

    def pc():
        return client.result("resource_read", core, rscIds=pcs)["data"][0]

    start_pc = pc()
    times = [client.time()["ticks"]]
    for round_ in range(2):
        client.result("simulationTime_run", 1)
        client.wait_until(lambda t: t["ticks"] > times[-1], "time to move")
        client.result("simulationTime_stop", 1)
        stopped = client.wait_until(lambda t: not t["running"], "the stop")
        times.append(stopped["ticks"])
        if round_ == 0:
            if pc() == start_pc:
                problems.append("core 0 did not run")
            client.result("simulation_reset", 1)
            if pc() != start_pc:
                problems.append("after the reset core 0 is at %#x, not at its start %#x" % (pc(), start_pc))
            times.append(client.time()["ticks"])
    if times != sorted(times):
        problems.append("simulation time ran backwards: %r" % times)
    for _ in range(2):
        answer = client.call("simulation_requestShutdown", 1)
        if answer.get("result", "missing") is not None:
            problems.append("shutdown answered %s" % json.dumps(answer))
    return problems


def main():
    arguments = sys.argv[1:] + ["--tolvi-server", "--print-port-number"]
    process, lines, port = start(arguments)
    if port is None:
        print("no port announced:", "".join(lines))
        return 0
    try:
        problems = session(port)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %s" % error]
        process.kill()
    status = finish(process, DEADLINE_S)
    if status != 0:
        problems.append("exit status %s" % status)
    errors = [line for line in lines if "Error" in line]
    if errors:
        problems.append("errors printed: " + "".join(errors))
    if problems:
        problems.append("output:\n" + "".join(lines))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
