#!/usr/bin/python3
"""A debugger that pipelines its run control over a TolviJson socket: it follows the simulation-time
events, sets the simulation running (give it busy_program.c, which counts for ever, or the run may
end by itself), then sends "stop, run" a hundred times back to back and a last stop, without waiting
for any answer.  Each stop must be made and announced: between the answer to a stop and the answer
to the run behind it, the event stream says the simulation stopped, and the events alternate, a
stop after each run, with time that never runs backwards; at the end the simulation is stopped.
Prints "OK", or what went wrong.

Usage: stop_run_pipelining_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import sys
import time

from debug_session_check import Client
from plain_clients_check import parse_frame
from tolvi_server_check import served_check

DEADLINE_S = 30
ROUNDS = 100
FIRST_ID = 1000


def frames(client, until, what):
    """Frames as they arrive (events answered when they ask to be) until until(frame) holds."""
    received = []
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        frame = parse_frame(client.data)
        if frame:
            message, client.data = frame
            received.append(message)
            if "method" in message and "id" in message:
                client.send({"jsonrpc": "2.0", "id": message["id"], "result": None})
            if until(message):
                return received
            continue
        chunk = client.sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed while waiting for " + what)
        client.data += chunk
    raise RuntimeError("timed out waiting for %s after %d frames" % (what, len(received)))


def is_time_event(message):
    return message.get("method") == "ec_time"


def running(message):
    return message["params"]["fields"].get("RUNNING")


def session(port):
    problems = []
    client = Client(port)
    client.result("instanceRegistry_registerInstance", 0, instName="client.pipelining")
    me = client.result("instanceRegistry_getInstanceInfoByName", 0, instName="client.pipelining")["instId"]
    source = client.result("event_getEventSource", 0, name="TOLVI_SIMULATION_TIME_EVENT")
    client.result("eventStream_create", 0, evSrcId=source["evSrcId"], ecInstId=me, ecFunc="ec_time")
    client.result("simulationTime_run", 1)
    if not any(is_time_event(m) and running(m) for m in client.events):
        frames(client, lambda m: is_time_event(m) and running(m), "the simulation to run")

    stops = [FIRST_ID + 2 * k for k in range(ROUNDS + 1)]
    batch = b""
    for ident in range(FIRST_ID, stops[-1] + 1):
        method = "simulationTime_stop" if ident in stops else "simulationTime_run"
        text = json.dumps({"jsonrpc": "2.0", "id": ident, "method": method, "params": {"instId": 1}}).encode()
        batch += b"TolviJson:%d:%s\n" % (len(text), text)
    client.sock.sendall(batch)
    # Every answer, then the stop event of the last stop.
    seen = set()

    def last_stopped(message):
        if "id" in message and "method" not in message:
            seen.add(message["id"])
        return stops[-1] in seen and is_time_event(message) and not running(message)

    received = frames(client, last_stopped, "the answers and the last stop event")

    errors = [m for m in received if "error" in m and "method" not in m]
    if errors:
        problems.append("errors answered: %s" % json.dumps(errors[:3]))
    # Each stop's event comes after its answer and before the answer to the run behind it.
    order = [("answer", m["id"]) if "method" not in m else ("stopped" if not running(m) else "running", None)
             for m in received if "method" not in m or is_time_event(m)]
    answered = [ident for kind, ident in order if kind == "answer"]
    if answered != list(range(FIRST_ID, stops[-1] + 1)):
        problems.append("answers out of order: %s" % answered[:20])
    unannounced = []
    for ident in stops:
        at = order.index(("answer", ident))
        behind = order.index(("answer", ident + 1)) if ident != stops[-1] else len(order)
        if ("stopped", None) not in order[at + 1:behind]:
            unannounced.append(ident)
    if unannounced:
        problems.append("%d of %d stops had no stop event before the next request's answer (ids %s)" %
                        (len(unannounced), len(stops), unannounced[:10]))
    events = [m["params"]["fields"] for m in received if is_time_event(m)]
    kinds = [bool(fields.get("RUNNING")) for fields in events]
    twice = [i for i in range(1, len(kinds)) if kinds[i] == kinds[i - 1]]
    if twice:
        problems.append("events in a row with the same RUNNING at %s: %s" %
                        (twice[:5], [events[i - 1:i + 1] for i in twice[:3]]))
    if kinds.count(False) != len(stops):
        problems.append("%d stop events for %d stops" % (kinds.count(False), len(stops)))
    ticks = [fields.get("TICKS") for fields in events]
    if ticks != sorted(ticks):
        problems.append("event times ran backwards: %s" % ticks)
    now = client.result("simulationTime_get", 1)
    if now["running"] or (ticks and now["ticks"] != ticks[-1]):
        problems.append("after the last stop the simulation is %s, its last event at %s" % (now, ticks[-1:]))
    client.call("simulation_requestShutdown", 1)
    return problems


def main():
    return served_check(lambda port, _process: session(port), DEADLINE_S)


if __name__ == "__main__":
    sys.exit(main())
