#!/usr/bin/python3
"""Clients of the cores' instruction events, as front ends read them (give the platform executable a
program that never ends).

A client that lists the instances as soon as the port is announced sees every instance that a later
list shows.  A buffer made without ebcInstId by a client whose requests name no instance of its own
is refused (E_unknown_callback_instance_id, saying to register an instance and pass ebcInstId), and the
simulation's speed stays within half of what it was.  A TolviJson client registers an instance, makes an event buffer of core 0's INST
events and reads and parses every batch for READ_S seconds (10 unless given): it must stay
connected, get batches all along and keep its instance, while the simulation follows it; a stop
asked for while the simulation waits for it takes effect.  When it leaves, its buffer goes with it: the simulation's speed comes back to within half of what it was
before the buffer (looked at for a while, as a condition) and no error line is printed.  A WebSocket
client (python3-websockets) that makes such a buffer and never reads is cut once it took nothing for
the send stall time, with one "does not read" line, and the simulation goes on; reading again 2 s
later it gets the close frame (status 1008).  Prints "OK", or what went wrong.

Usage: [READ_S=S] event_readers_check.py EXECUTABLE [ARGUMENT]...
"""

import asyncio
import json
import os
import sys
import time

from debug_session_check import Client
from plain_clients_check import parse_frame
from tolvi_server_check import finish, start

READ_S = float(os.environ.get("READ_S", "10"))
STALL_MS = 1000
# The never-reading client reads again this long after its cut (the server gives it 10 s).
READ_AGAIN_S = 2
# Generous: only a server that holds a client for good, or a simulation that stays slow, runs into these.
WAIT_S = 60
CORE = "component.Validation_Pexacore.cpu.cpu0"
E_UNKNOWN_CALLBACK_INSTANCE_ID = 0xE108


def instance_names(client):
    return {entry["instName"]: entry["instId"] for entry in client.result("instanceRegistry_getList", 0)}


def result(client, method, inst_id, **params):
    answer = client.call(method, inst_id, **params)
    if "result" not in answer:
        raise RuntimeError("%s answered %s" % (method, json.dumps(answer)))
    return answer["result"]


def speed_again(client, before):
    """The speed once it is within half of before, looked at for up to WAIT_S; or the last one seen."""
    deadline = time.monotonic() + WAIT_S
    now = speed(client)
    while now < before / 2 and time.monotonic() < deadline:
        now = speed(client)
    return now


def speed(client, window_s=1.0):
    """Simulated picoseconds per wall second over about window_s."""
    first, at = result(client, "simulationTime_get", 1)["ticks"], time.monotonic()
    time.sleep(window_s)
    last, until = result(client, "simulationTime_get", 1)["ticks"], time.monotonic()
    return (last - first) / (until - at)


class Reader:
    """A registered TolviJson client that reads and parses the batches of an INST event buffer."""

    def __init__(self, port, core):
        self.client = Client(port)
        self.inst_id = result(self.client, "instanceRegistry_registerInstance", 0, instName="client.reader")
        self.inst_id = self.inst_id["instId"]
        # Calls as its instance: the buffer's callbacks go to it.
        self.client.next_id = self.inst_id << 32
        result(self.client, "eventBuffer_create", core, eventStreamInfos=[{"sInstId": core, "evSrcName": "INST"}])

    def read_for(self, seconds):
        """(batches, events, seconds of the longest gap between two batches) read in seconds."""
        batches = events = 0
        longest, last = 0.0, time.monotonic()
        until = last + seconds
        self.client.sock.settimeout(WAIT_S)
        while time.monotonic() < until:
            frame = parse_frame(self.client.data)
            if not frame:
                chunk = self.client.sock.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("reader cut after %d batches" % batches)
                self.client.data += chunk
                continue
            message, self.client.data = frame
            if "method" in message and "evBufId" in message.get("params", {}):
                batches += 1
                events += len(message.get("params", {}).get("events", []))
                now = time.monotonic()
                longest, last = max(longest, now - last), now
        return batches, events, longest


def never_reading_websocket(port, core, cut_said):
    """A WebSocket client that makes an INST buffer and reads nothing until cut_said(): the close
    status it then reads (1008 expected)."""
    import websockets

    async def talk():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["TolviJson"], max_size=None,
                                      max_queue=1, read_limit=4096) as ws:
            await ws.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                                      "params": {"instId": 0, "instName": "client.stalled"}}))
            me = json.loads(await asyncio.wait_for(ws.recv(), WAIT_S))["result"]["instId"]
            await ws.send(json.dumps({"jsonrpc": "2.0", "id": (me << 32) | 2, "method": "eventBuffer_create",
                                      "params": {"instId": core, "eventStreamInfos": [{"sInstId": core,
                                                                                       "evSrcName": "INST"}]}}))
            # Not a byte more is taken until the server has said it cuts, and then only after a
            # while, as a busy client reads again: it still learns why it was cut.
            deadline = time.monotonic() + WAIT_S
            while time.monotonic() < deadline and not cut_said():
                await asyncio.sleep(0.05)
            await asyncio.sleep(READ_AGAIN_S)
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), WAIT_S)
            except websockets.ConnectionClosed as closed:
                return closed.rcvd.code if closed.rcvd else None

    return asyncio.run(talk())


def main():
    os.environ["TOLVI_TCP_SEND_STALL_MS"] = str(STALL_MS)
    process, lines, port = start(sys.argv[1:] + ["--tolvi-server", "--print-port-number"])
    if port is None:
        print("no port announced:", "".join(lines))
        return 0
    problems = []
    try:
        control = Client(port)
        announced = instance_names(control)
        result(control, "simulationTime_run", 1)
        deadline = time.monotonic() + WAIT_S
        while result(control, "simulationTime_get", 1)["ticks"] == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        later = instance_names(control)
        missing = sorted(set(later) - set(announced))
        if missing:
            problems.append("listed at the announcement: %d instances, later %d; missing %s" %
                            (len(announced), len(later), missing[:5]))
        core = later[CORE]
        before = speed(control)

        # A buffer without ebcInstId from a caller that has no instance (a plain client, or a registered one
        # that numbers its requests 1, 2, ...) has nobody to send to: it is refused, and costs nothing after.
        for register in (False, True):
            plain = Client(port)
            if register:
                result(plain, "instanceRegistry_registerInstance", 0, instName="client.plain")
            answer = plain.call("eventBuffer_create", core, eventStreamInfos=[{"sInstId": core, "evSrcName": "INST"}])
            error = answer.get("error", {})
            if error.get("code") != E_UNKNOWN_CALLBACK_INSTANCE_ID or "register an instance" not in error.get(
                    "message", "") or "ebcInstId" not in error.get("message", ""):
                problems.append("a buffer without ebcInstId%s answered %s" %
                                (" from a registered client" if register else "", json.dumps(answer)))
            plain.sock.close()
        refused = speed_again(control, before)
        if refused < before / 2:
            problems.append("after the refused buffers: %.3g ps/s, before them %.3g" % (refused, before))

        reader = Reader(port, core)
        batches, events, longest = reader.read_for(READ_S)
        if batches < 2:
            problems.append("reader got %d batches in %.0f s" % (batches, READ_S))
        if reader.inst_id not in instance_names(control).values():
            problems.append("reader's instance %d gone while it reads" % reader.inst_id)
        # A stop while the simulation waits for the reader (which reads nothing now) takes effect.
        stopped = control.call("simulationTime_stop", 1)
        deadline = time.monotonic() + WAIT_S
        while result(control, "simulationTime_get", 1)["running"] and time.monotonic() < deadline:
            time.sleep(0.05)
        if "result" not in stopped or result(control, "simulationTime_get", 1)["running"]:
            problems.append("a stop while the reader lags: %s" % json.dumps(stopped))
        reader.client.sock.close()
        result(control, "simulationTime_run", 1)
        errors_before = len([line for line in lines if ":Error:" in line])

        # The speed comes back once the reader has left: looked at until the deadline.
        after = speed_again(control, before)
        if after < before / 2:
            problems.append("after the reader left: %.3g ps/s, before its buffer %.3g" % (after, before))
        errors = [line for line in lines if ":Error:" in line][errors_before:]
        if errors:
            problems.append("error lines after the reader left: %s" % "".join(errors[:3]))
        if os.environ.get("STATS"):
            sys.stderr.write("before %.3g ps/s, reader %d batches %d events longest gap %.2f s, after %.3g ps/s\n" %
                             (before, batches, events, longest, after))

        # The reader may have been cut while it read nothing after the stop: only later lines count.
        def cuts():
            return [line for line in lines if "does not read" in line]

        earlier = len(cuts())
        code = never_reading_websocket(port, core, lambda: len(cuts()) > earlier)
        cut = cuts()[earlier:]
        if code != 1008 or len(cut) != 1:
            problems.append("never-reading WebSocket client: close code %r, lines %s" % (code, cut))
        ticks = result(control, "simulationTime_get", 1)["ticks"]
        deadline = time.monotonic() + WAIT_S
        while result(control, "simulationTime_get", 1)["ticks"] == ticks and time.monotonic() < deadline:
            time.sleep(0.05)
        if result(control, "simulationTime_get", 1)["ticks"] == ticks:
            problems.append("the simulation stands after the cut")
        control.call("simulation_requestShutdown", 1)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems.append("session: %s" % error)
        process.kill()
    status = finish(process, WAIT_S)
    if status != 0:
        problems.append("exit status %s" % status)
    if problems:
        problems.append("output:\n" + "".join(lines[-30:]))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
