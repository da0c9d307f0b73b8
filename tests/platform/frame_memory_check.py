#!/usr/bin/python3
"""Sends large requests to the platform executable's debug server and reads what each cost the
server at its peak, from the high-water mark of its resident memory (VmHWM in /proc/PID/status,
reset through /proc/PID/clear_refs before each request): one frame of FRAME_MB MiB at a time over a
TolviJson socket, over HTTP with curl and over WebSocket (Debian's python3-websockets), then four
frames of a quarter of that at once on four sockets.  The requests carry one large text beside
their arguments and go to the simulation's instance, whose answers are made on the simulation
thread.  A frame may cost at most twice its size (plus SLACK_MB MiB for what else the process
does meanwhile).  Prints "OK", or what went wrong with the figures; FRAME_MEMORY_REPORT set prints
every figure on standard error.

Usage: frame_memory_check.py EXECUTABLE [ARGUMENT]...
"""

import asyncio
import json
import os
import subprocess
import sys
import threading
import time

from debug_session_check import Client
from plain_clients_check import parse_frame
from tolvi_server_check import answers, served_session

DEADLINE_S = 60
FRAME_MB = int(os.environ.get("FRAME_MB", "64"))
SLACK_MB = int(os.environ.get("SLACK_MB", "16"))
TOP = "component.Validation_Pexacore"


def request_text(ident, size):
    """A simulationTime_get request of exactly size bytes, padded by a text argument."""
    head = '{"jsonrpc":"2.0","id":%d,"method":"simulationTime_get","params":{"instId":1,"pad":"' % ident
    tail = '"}}'
    return head + "p" * (size - len(head) - len(tail)) + tail


class Peak:
    """The server's resident memory from a reset of its high-water mark to a reading of it."""

    def __init__(self, pid):
        self.pid = pid

    def field(self, name):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no %s for process %d" % (name, self.pid))

    def reset(self):
        with open("/proc/%d/clear_refs" % self.pid, "w") as clear:
            clear.write("5")
        self.base = self.field("VmHWM")

    def cost(self):
        return self.field("VmHWM") - self.base


def over_json_socket(port, texts):
    """Each text on a socket of its own, all at once; the answers."""
    clients = [Client(port) for _ in texts]
    got = [None] * len(texts)

    def talk(i):
        body = texts[i].encode()
        clients[i].sock.sendall(b"TolviJson:%d:%s\n" % (len(body), body))
        while True:
            frame = parse_frame(clients[i].data)
            if frame:
                got[i] = frame[0]
                return
            chunk = clients[i].sock.recv(1 << 20)
            if not chunk:
                return
            clients[i].data += chunk

    threads = [threading.Thread(target=talk, args=(i,)) for i in range(len(texts))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(DEADLINE_S)
    for client in clients:
        client.sock.close()
    return got


def over_http(port, text):
    with open("body.json", "w") as body:
        body.write(text)
    result = subprocess.run(["curl", "-s", "-m", str(DEADLINE_S), "-H", "Expect:", "-X", "POST",
                             "--data-binary", "@body.json", "http://127.0.0.1:%d/" % port],
                            capture_output=True, text=True, timeout=DEADLINE_S)
    os.remove("body.json")
    found = answers(result.stdout)
    return found[0] if found else None


def over_websocket(port, text):
    import websockets

    async def talk():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["TolviJson"],
                                      max_size=None) as ws:
            await ws.send(text)
            return json.loads(await asyncio.wait_for(ws.recv(), DEADLINE_S))

    return asyncio.run(talk())


def wait_for_components(client):
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        names = [entry["instName"] for entry in client.result("instanceRegistry_getList", 0)]
        if TOP + ".cpu.cpu0" in names and "framework.REBOTolviAdapterManager" not in names:
            return
        time.sleep(0.01)
    raise RuntimeError("timed out waiting for the component instances")


def check(pid, port):
    problems = []
    wait_for_components(Client(port))
    peak = Peak(pid)
    frame = FRAME_MB << 20
    single = request_text(1, frame)
    rounds = [
        ("one TolviJson frame", frame, lambda: over_json_socket(port, [single])),
        ("one HTTP request", frame, lambda: [over_http(port, single)]),
        ("one WebSocket message", frame, lambda: [over_websocket(port, single)]),
        ("four TolviJson frames at once", frame,
         lambda: over_json_socket(port, [request_text(i + 1, frame // 4) for i in range(4)])),
    ]
    for what, size, send in rounds:
        peak.reset()
        got = send()
        cost = peak.cost()
        if os.environ.get("FRAME_MEMORY_REPORT"):
            sys.stderr.write("%s of %d MiB: %.1f MiB at the peak, %.2f times its size\n" %
                             (what, size >> 20, cost / 2.0 ** 20, cost / size))
        if any(not answer or "result" not in answer for answer in got):
            problems.append("%s: answered %s" % (what, [str(answer)[:200] for answer in got]))
        if cost > 2 * size + (SLACK_MB << 20):
            problems.append("%s of %d MiB cost %.1f MiB at the peak (%.2f times its size)" %
                            (what, size >> 20, cost / 2.0 ** 20, cost / size))
    return problems


def main():
    def session(port, process):
        found = check(process.pid, port)
        Client(port).call("simulation_requestShutdown", 1)
        return found

    problems, lines = served_session(sys.argv[1:], session, DEADLINE_S)
    if problems is None:
        print("no port announced:", "".join(lines))
        return 0
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
