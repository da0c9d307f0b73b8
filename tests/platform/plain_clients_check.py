#!/usr/bin/python3
"""Talks to the debug server of the platform executable the way clients that never register an
instance do: curl posting JSON-RPC, a socket speaking the TolviJson handshake and frames, and a
WebSocket client (Debian's python3-websockets).  Each client, on a run of its own, asks for a ping,
the instance list and the simulation time, then for the shutdown, with ids as such clients number
them; every answer must carry its own request's id.  The TolviJson client first sends requests
back to back, those the simulation runs mixed with those answered where they arrive (pings, registry
lookups): they must be answered in the order sent, each seeing the effects of those before it.
Prints "OK", or what went wrong.

Usage: plain_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import asyncio
import json
import socket
import sys

from tolvi_server_check import curl, finish, start


def request(ident, method, inst_id, **params):
    params["instId"] = inst_id
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def requests(first_id):
    return [
        request(first_id, "instance_ping", 0, payload=5),
        request(first_id + 1, "instanceRegistry_getList", 0),
        request(first_id + 2, "simulationTime_get", 1),
        request(first_id + 3, "simulation_requestShutdown", 1),
    ]


def tolvi_json_connection(port, receive_buffer=None, timeout=10):
    """A connection past the TolviJson handshake, and what arrived after it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    s.sendall(b"CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed during the handshake")
        data += chunk
    header, data = data.split(b"\r\n\r\n", 1)
    if not header.startswith(b"TolviRpc/1.0 200"):
        raise RuntimeError("handshake answered %r" % header)
    return s, data


def exchange(s, data, bodies):
    """Sends the bodies back to back; their answers in arrival order (fewer when the server closed)."""
    s.sendall(b"".join(b"TolviJson:%d:%s\n" % (len(text), text) for text in
                       (json.dumps(body).encode() for body in bodies)))
    answers = []
    while len(answers) < len(bodies):
        frame = parse_frame(data)
        if frame:
            answer, data = frame
            answers.append(answer)
            continue
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return answers, data


def via_tolvi_json(port, sent):
    answers = []
    s, data = tolvi_json_connection(port)
    with s:
        for body in sent:
            got, data = exchange(s, data, [body])
            answers += got
            if not got:
                break
    return answers


def pipelines(port):
    """Requests sent back to back, answered in order with the effects of those before them."""
    name = "client.pipelined"
    s, data = tolvi_json_connection(port)
    with s:
        first = [request(101, "simulationTime_get", 1), request(102, "instance_ping", 0, payload=102),
                 request(103, "instanceRegistry_registerInstance", 0, instName=name),
                 request(104, "instanceRegistry_getInstanceInfoByName", 0, instName=name),
                 request(105, "instance_ping", 0, payload=105), request(106, "instanceRegistry_getList", 0)]
        got, data = exchange(s, data, first)
        if [answer.get("id") for answer in got] != [body["id"] for body in first]:
            raise RuntimeError("back to back requests answered out of order: %s" % got)
        registered = got[2].get("result", {})
        listed = [entry.get("instName") for entry in got[5].get("result", [])]
        if (got[1].get("result") != 102 or got[4].get("result") != 105 or registered.get("instName") != name
                or got[3].get("result") != registered or name not in listed):
            raise RuntimeError("back to back requests did not see the registration before them: %s" % got)
        second = [request(107, "instanceRegistry_unregisterInstance", 0, aInstId=registered["instId"]),
                  request(108, "instanceRegistry_getInstanceInfoByName", 0, instName=name),
                  request(109, "instance_ping", 0, payload=109)]
        got, data = exchange(s, data, second)
        if ([answer.get("id") for answer in got] != [107, 108, 109] or "result" not in got[0]
                or "error" not in got[1] or got[2].get("result") != 109):
            raise RuntimeError("back to back requests did not see the unregistration before them: %s" % got)


def via_tolvi_json_after_pipelines(port, sent):
    pipelines(port)
    return via_tolvi_json(port, sent)


def parse_frame(data):
    """One "TolviJson:LENGTH:TEXT\\n" frame off the front of data, or None while it is incomplete."""
    prefix = b"TolviJson:"
    if len(data) < len(prefix) or not data.startswith(prefix):
        if data and not prefix.startswith(data[:len(prefix)]):
            raise RuntimeError("unexpected bytes %r" % data[:40])
        return None
    colon = data.find(b":", len(prefix))
    if colon < 0:
        return None
    length = int(data[len(prefix):colon])
    end = colon + 1 + length
    if len(data) < end + 1:
        return None
    return json.loads(data[colon + 1:end]), data[end + 1:]


def via_websocket(port, sent):
    import websockets

    async def talk():
        answers = []
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["TolviJson"],
                                      max_size=None) as ws:
            for body in sent:
                await ws.send(json.dumps(body))
                answers.append(json.loads(await asyncio.wait_for(ws.recv(), 10)))
        return answers

    return asyncio.run(talk())


def problems_of(name, sent, got):
    if len(got) != len(sent):
        return ["%s: %d answers to %d requests: %s" % (name, len(got), len(sent), got)]
    found = []
    for body, answer in zip(sent, got):
        if answer.get("id") != body["id"] or "result" not in answer:
            found.append("%s: %s answered %s" % (name, json.dumps(body), json.dumps(answer)))
    if found:
        return found
    ping, listing, simtime, shutdown = (answer["result"] for answer in got)
    names = [entry.get("instName") for entry in listing] if isinstance(listing, list) else []
    checks = [
        (ping == 5, "ping answered %r" % ping),
        ("framework.GlobalInstance" in names and "framework.SimulationEngine" in names,
         "instance list %r" % listing),
        (isinstance(simtime, dict) and simtime.get("tickHz") == 1000000000000 and "ticks" in simtime,
         "simulation time %r" % simtime),
        (shutdown is None, "shutdown answered %r" % shutdown),
    ]
    return ["%s: %s" % (name, text) for ok, text in checks if not ok]


def run_with(arguments, name, client, first_id):
    process, lines, port = start(arguments)
    if port is None:
        return ["%s: no port announced: %s" % (name, "".join(lines))]
    sent = requests(first_id)
    try:
        got = client(port, sent)
    except Exception as error:  # a client that fails is reported, and the run is still ended
        got = []
        problems = ["%s: %s" % (name, error)]
    else:
        problems = problems_of(name, sent, got)
    status = finish(process, 30)
    if status != 0:
        problems.append("%s: exit status %s" % (name, status))
    if problems:
        problems.append("output:\n" + "".join(lines))
    return problems


def main():
    arguments = sys.argv[1:] + ["--tolvi-server", "--print-port-number"]
    problems = []
    # Ids as such clients number them; the WebSocket client's start above 32 bits.
    for name, client, first_id in [("curl", curl, 1), ("TolviJson", via_tolvi_json_after_pipelines, 7),
                                   ("WebSocket", via_websocket, (5 << 32) + 1)]:
        problems += run_with(arguments, name, client, first_id)
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
