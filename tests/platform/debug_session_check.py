#!/usr/bin/python3
"""A debugger's session with the platform executable over a TolviJson socket: run, stop, reset,
run again and shut down (give it busy_program.c, which counts for ever on core 0, or a run may end
before the stop arrives).  Checks that at every stop the simulated time, the time the stop event
carries and the time of the instructions core 0 retired (read from the program's counter, whose
address and loop binutils give) agree within a quantum; that a stop answered right after a run holds
in round after round; that a reset starts core 0 afresh at its start address, that simulation time
never runs backwards, that a second shutdown request is answered as a success and that a clean
shutdown prints no error.  Prints "OK", or what went wrong.

Usage: debug_session_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import re
import socket
import subprocess
import sys
import time

from plain_clients_check import parse_frame
from tolvi_server_check import served_session

DEADLINE_S = 30
# The platform's defaults: cores clocked at 100 MHz, one instruction per cycle, quanta of 100
# instructions.
CORE_HZ = 100000000
QUANTUM_INSTRUCTIONS = 100
# Instructions core 0 runs before the program's loop starts, at most.
START_INSTRUCTIONS = 1000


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
        self.events = []  # the calls of event streams that reached this client

    def send(self, body):
        text = json.dumps(body).encode()
        self.sock.sendall(b"TolviJson:%d:%s\n" % (len(text), text))

    def call(self, method, inst_id, **params):
        """The answer object (with "result" or "error") to one request."""
        self.next_id += 1
        params["instId"] = inst_id
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            frame = parse_frame(self.data)
            if frame:
                answer, self.data = frame
                if "method" in answer:
                    # An event: kept, and answered when it is a request.
                    self.events.append(answer)
                    if "id" in answer:
                        self.send({"jsonrpc": "2.0", "id": answer["id"], "result": None})
                elif answer.get("id") == self.next_id:
                    return answer
                continue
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

    def shut_down(self):
        """Asks for the end of the simulation: [] when the answer is a null result, else what it was."""
        answer = self.call("simulation_requestShutdown", 1)
        if answer.get("result", "missing") is not None:
            return ["shutdown answered %s" % json.dumps(answer)]
        return []

    def wait_until(self, condition, what):
        deadline = time.monotonic() + DEADLINE_S
        while time.monotonic() < deadline:
            now = self.time()
            if condition(now):
                return now
            time.sleep(0.01)
        raise RuntimeError("timed out waiting for " + what)


def program_session(session, deadline):
    """served_session of this command line's EXECUTABLE [ARGUMENT]... with session(port, program), the
    program being the one of its "-C elfloader.elf=PROGRAM": the problems and the lines printed.  The
    problems are None, and that is said on standard output, when no port was announced."""
    arguments = sys.argv[1:]
    program = next(a.split("=", 1)[1] for a in arguments if a.startswith("elfloader.elf="))
    problems, lines = served_session(arguments, lambda port, _process: session(port, program), deadline)
    if problems is None:
        print("no port announced:", "".join(lines))
    return problems, lines


def instances_of(client, *suffixes, wait_s=60.0):
    """The id of the first instance whose name ends with each suffix, once the platform is built (the
    adapters' manager gone)."""
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        listing = client.result("instanceRegistry_getList", 0)
        if not any(e["instName"] == "framework.REBOTolviAdapterManager" for e in listing):
            found = [[e["instId"] for e in listing if e["instName"].endswith(suffix)] for suffix in suffixes]
            if all(found):
                return [ids[0] for ids in found]
        time.sleep(0.01)
    raise RuntimeError("no instance of " + " or of ".join(suffixes))


def loop_of(program):
    """The first and the last address of the loop in main of busy_program.c (its branch back)."""
    code = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", program],
                          capture_output=True, text=True, check=True).stdout
    main = code[code.index("<main>:"):].split("\n\n")[0]
    # The loop ends with a branch back to its first instruction.
    for line in main.splitlines():
        found = re.match(r"\s*([0-9a-f]+):\s+b\s+([0-9a-f]+)\b", line)
        if found and int(found.group(2), 16) < int(found.group(1), 16):
            return int(found.group(2), 16), int(found.group(1), 16)
    raise RuntimeError("no loop in main of %s" % program)


def counter_of(program):
    """The address of busy_program.c's counter and the instructions of one round of its loop."""
    symbols = subprocess.run(["aarch64-linux-gnu-nm", program], capture_output=True, text=True, check=True).stdout
    address = next(int(line.split()[0], 16) for line in symbols.splitlines() if line.split()[-1] == "count")
    first, last = loop_of(program)
    return address, (last - first) // 4 + 1


def stops_agree(client, core, program):
    """Runs and stops a few times: the time of each stop against core 0's retired instructions."""
    problems = []
    address, loop = counter_of(program)

    def count():
        return client.result("memory_read", core, spaceId=0, address=address, byteWidth=8, count=1)["data"][0]

    me = client.result("instanceRegistry_getInstanceInfoByName", 0, instName="client.session")["instId"]
    source = client.result("event_getEventSource", 0, name="TOLVI_SIMULATION_TIME_EVENT")
    client.result("eventStream_create", 0, evSrcId=source["evSrcId"], ecInstId=me, ecFunc="ec_time")
    tick_hz = client.time()["tickHz"]
    per_instruction = tick_hz // CORE_HZ
    quantum = QUANTUM_INSTRUCTIONS * per_instruction
    lags = []
    for round_ in range(4):
        before = count()
        client.result("simulationTime_run", 1)
        # Long enough for the core to get far ahead of the kernel if nothing held it back.
        deadline = time.monotonic() + DEADLINE_S
        while count() < before + 2000000 and time.monotonic() < deadline:
            pass
        client.result("simulationTime_stop", 1)
        stopped = client.wait_until(lambda t: not t["running"], "the stop")["ticks"]
        retired = count() * loop
        # Core 0's time runs ahead of the kernel's by at most a quantum; it also spent the
        # instructions before the loop and up to a round of it that the counter does not show.
        lags.append(retired * per_instruction - stopped)
        ends = [e["params"]["fields"] for e in client.events if e.get("method") == "ec_time"]
        stops = [f for f in ends if not f.get("RUNNING")]
        if not stops or stops[-1].get("TICKS") != stopped:
            problems.append("stop %d at %d ticks, its event says %s" % (round_, stopped, stops[-1:]))
        client.events = []
    if (max(lags) > quantum or min(lags) < -(START_INSTRUCTIONS + loop) * per_instruction
            or max(lags) - min(lags) > quantum + loop * per_instruction):
        problems.append("at the stops the time of core 0's instructions less the simulated time was %s ticks "
                        "(a quantum is %d)" % (lags, quantum))
    return problems


def stops_hold(client):
    """A stop answered right after a run (which may not have begun yet) holds."""
    problems = []
    for round_ in range(10):
        client.result("simulationTime_run", 1)
        client.time()
        client.result("simulationTime_stop", 1)
        first = client.wait_until(lambda t: not t["running"], "the stop")
        # Watched a while: the simulation stays stopped.
        until = time.monotonic() + 0.2
        while time.monotonic() < until:
            now = client.time()
            if now["running"] or now["ticks"] != first["ticks"]:
                problems.append("round %d: after the stop the simulation runs on: %s then %s" % (round_, first, now))
                client.result("simulationTime_stop", 1)
                client.wait_until(lambda t: not t["running"], "the stop")
                break
    return problems


def session(port, program):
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
    problems += stops_agree(client, core, program)
    problems += stops_hold(client)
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
        problems += client.shut_down()
    return problems


def main():
    problems, lines = program_session(session, DEADLINE_S)
    if problems is None:
        return 0
    errors = [line for line in lines if "Error" in line]
    if errors:
        problems.append("errors printed: " + "".join(errors))
    if problems:
        problems.append("output:\n" + "".join(lines))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
