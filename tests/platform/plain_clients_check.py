#!/usr/bin/python3
"""Talks to the debug server of the platform executable the way clients that never register an
instance do: curl posting JSON-RPC, a socket speaking the TolviJson handshake and frames, and a
WebSocket client (Debian's python3-websockets).  Each client, on a run of its own, asks for a ping,
the instance list and the simulation time, then for the shutdown, with ids as such clients number
them; every answer must carry its own request's id, also ids at both ends of the 64-bit range and
in the range of the server's own callers.  The TolviJson client first sends requests back to back,
those the simulation runs mixed with those answered where they arrive (pings, registry lookups): they
must be answered in the order sent, each seeing the effects of those before it.  Requests that
cannot be routed (an id that is a string, 1.5, null, an array, an object or beyond 64 bits; a batch;
bodies that are no request; garbage) get their JSON-RPC error over HTTP, TolviJson and WebSocket
alike, echoing a string or number id and null otherwise, and a wrongly typed instId is named in its
error; notifications and a plain GET each get an HTTP answer.  An instance id freed while an answer to one
of its requests is on its way never brings that answer to the next instance.
Prints "OK", or what went wrong.

Usage: plain_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import asyncio
import json
import socket
import subprocess
import sys

from tolvi_server_check import curl, finish, start


def request(ident, method, inst_id, **params):
    params["instId"] = inst_id
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def requests(ids):
    return [
        request(ids[0], "instance_ping", 0, payload=5),
        request(ids[1], "instanceRegistry_getList", 0),
        request(ids[2], "simulationTime_get", 1),
        request(ids[3], "simulation_requestShutdown", 1),
    ]


# Ids at both ends of the 64-bit range and at both ends of the range the server numbers its own
# callers in (0x80000000 to 0x80FFFFFF in the upper half).
EDGE_IDS = [0x8000000000000000, 0x80FFFFFFFFFFFFFF, 0, 0xFFFFFFFFFFFFFFFF]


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


def text_of(body):
    """The JSON text of a request, or a text given as it is (which may be no JSON)."""
    return body if isinstance(body, str) else json.dumps(body)


def exchange(s, data, bodies):
    """Sends the bodies back to back; their answers in arrival order (fewer when the server closed)."""
    s.sendall(b"".join(b"TolviJson:%d:%s\n" % (len(text), text) for text in
                       (text_of(body).encode() for body in bodies)))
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
                await ws.send(text_of(body))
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


def run_with(arguments, name, client, ids):
    process, lines, port = start(arguments)
    if port is None:
        return ["%s: no port announced: %s" % (name, "".join(lines))]
    sent = requests(ids)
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


def http_answer(port, body, method="POST"):
    """curl's (status, body) for one request on a connection of its own; status 0: no answer."""
    command = ["curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}", "-X", method]
    if body is not None:
        command += ["--data", body]
    result = subprocess.run(command + ["http://127.0.0.1:%d/" % port], capture_output=True, text=True,
                            timeout=30)
    text, _, status = result.stdout.rpartition("\n")
    return int(status or 0), text


# Texts the server cannot route, the codes their answers carry and the ids they echo: a string or a
# number the messages cannot carry is echoed, anything else is answered with a null id.
PING = '"method":"instance_ping","params":{"instId":0,"payload":3}'
UNROUTABLE = [
    ('{"jsonrpc":"2.0","id":"seven",%s}' % PING, (-32600,), "seven"),
    ('{"jsonrpc":"2.0","id":1.5,%s}' % PING, (-32600,), 1.5),
    ('{"jsonrpc":"2.0","id":null,%s}' % PING, (-32600,), None),
    ('{"jsonrpc":"2.0","id":[7],%s}' % PING, (-32600,), None),
    ('{"jsonrpc":"2.0","id":{"n":7},%s}' % PING, (-32600,), None),
    # The parser takes no number beyond 64 bits: the text counts as no JSON it can read.
    ('{"jsonrpc":"2.0","id":18446744073709551616,%s}' % PING, (-32600, -32700), 18446744073709551616),
    ('[{"jsonrpc":"2.0","id":3,%s}]' % PING, (-32600,), None),
    ("[1,2]", (-32600,), None),
    ("42", (-32600,), None),
    ("garbage", (-32700,), None),
    ('{"jsonrpc":"2.0","id":', (-32700,), None),
]
# A request whose target is of the wrong type: its error names the member, as every argument's does.
WRONG_INST_ID = ('{"jsonrpc":"2.0","id":11,"method":"instance_ping","params":{"instId":"zero","payload":3}}',
                 0xE12C, {"name": "instId"})


def refusal_problems(how, body, answer, codes, ident):
    if (not isinstance(answer, dict) or "id" not in answer or answer["id"] != ident
            or type(answer["id"]) is not type(ident)
            or answer.get("error", {}).get("code") not in codes):
        return ["%s %s answered %r" % (how, body, answer)]
    return []


def json_refusals(port, how, exchange):
    """exchange(bodies) answers the texts sent one after the other on one connection, one answer each."""
    problems = []
    bodies = [body for body, _, _ in UNROUTABLE] + [WRONG_INST_ID[0], json.dumps(request(9, "instance_ping", 0,
                                                                                          payload=9))]
    answers = exchange(bodies)
    for (body, codes, ident), answer in zip(UNROUTABLE, answers):
        problems += refusal_problems(how, body, answer, codes, ident)
    wrong = answers[len(UNROUTABLE)] if len(answers) > len(UNROUTABLE) else None
    if not isinstance(wrong, dict) or wrong.get("id") != 11 or wrong.get("error", {}).get("code") != WRONG_INST_ID[1] \
            or wrong["error"].get("data") != WRONG_INST_ID[2]:
        problems.append("%s %s answered %r" % (how, WRONG_INST_ID[0], wrong))
    if len(answers) != len(bodies) or not isinstance(answers[-1], dict) or answers[-1].get("result") != 9:
        problems.append("%s: %d answers to %d texts, the last %r" % (how, len(answers), len(bodies),
                                                                    answers[-1] if answers else None))
    return problems


def http_texts(port, bodies):
    got = []
    for body in bodies:
        status, text = http_answer(port, body)
        try:
            got.append(json.loads(text) if status == 200 else None)
        except ValueError:
            got.append(None)
    return got


def http_refusals(port):
    """Texts that cannot be routed get their JSON-RPC error on every transport, each with the id it
    echoes; other HTTP requests without an id to answer with each get an HTTP answer."""
    problems = []
    for how, talk in [("HTTP", http_texts), ("TolviJson", via_tolvi_json), ("WebSocket", via_websocket)]:
        problems += json_refusals(port, how, lambda bodies: talk(port, bodies))
    for what, body in [("notification", '{"jsonrpc":"2.0",%s}' % PING),
                       ("answer", '{"jsonrpc":"2.0","id":77,"result":1}')]:
        status, text = http_answer(port, body)
        if status != 204:
            problems.append("HTTP %s answered %s %r" % (what, status, text))
    status, text = http_answer(port, None, "GET")
    if status not in (400, 405) or not text.strip():
        problems.append("plain GET answered %s %r" % (status, text))
    # The server still serves requests as before.
    status, text = http_answer(port, json.dumps(request(9, "instance_ping", 0, payload=9)))
    if status != 200 or json.loads(text or "{}").get("result") != 9:
        problems.append("HTTP ping after the refusals answered %s %r" % (status, text))
    status, text = http_answer(port, json.dumps(request(10, "simulation_requestShutdown", 1)))
    if status != 200:
        problems.append("HTTP shutdown answered %s %r" % (status, text))
    return problems


class Peer:
    """A TolviJson connection that registers an instance and sees every frame that reaches it."""

    def __init__(self, port, name):
        self.sock, self.data = tolvi_json_connection(port)
        self.send(request(1, "instanceRegistry_registerInstance", 0, instName=name))
        self.inst_id = self.receive(lambda m: m.get("id") == 1)["result"]["instId"]
        self.seen = []

    def send(self, body):
        text = json.dumps(body).encode()
        self.sock.sendall(b"TolviJson:%d:%s\n" % (len(text), text))

    def receive(self, wanted):
        """The first frame for which wanted is true; every frame read is kept in seen."""
        while True:
            frame = parse_frame(self.data)
            if frame:
                message, self.data = frame
                getattr(self, "seen", []).append(message)
                if wanted(message):
                    return message
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.data += chunk


def recycled_ids(port):
    """B asks A, which has not answered yet, then B's instance goes; C registers next and asks A
    under the same request number.  A answers B, then C: C gets only its own answer, and B's id is
    handed out again once B's answer has passed."""
    answerer = Peer(port, "client.answerer")
    asker = Peer(port, "client.asker")
    freed = asker.inst_id
    asker.send(request((freed << 32) | 1, "instance_ping", answerer.inst_id, payload=1))
    to_b = answerer.receive(lambda m: m.get("method") == "instance_ping")
    asker.send(request(2, "instanceRegistry_unregisterInstance", 0, aInstId=freed))
    asker.receive(lambda m: m.get("id") == 2)
    late = Peer(port, "client.late")
    late.send(request((late.inst_id << 32) | 1, "instance_ping", answerer.inst_id, payload=2))
    to_c = answerer.receive(lambda m: m.get("method") == "instance_ping" and m is not to_b)
    answerer.send({"jsonrpc": "2.0", "id": to_b["id"], "result": "answer meant for B"})
    answerer.send({"jsonrpc": "2.0", "id": to_c["id"], "result": "answer meant for C"})
    got = late.receive(lambda m: m.get("id") == (late.inst_id << 32) | 1)
    problems = []
    if got.get("result") != "answer meant for C" or any("meant for B" in json.dumps(m) for m in late.seen):
        problems.append("a recycled id received %s" % late.seen)
    # B's answer has passed (A sent it before C's): the freed id is handed out again.
    again = Peer(port, "client.again")
    if again.inst_id != freed:
        problems.append("the freed id %d was not handed out again (got %d)" % (freed, again.inst_id))
    again.send(request(3, "simulation_requestShutdown", 1))
    again.receive(lambda m: m.get("id") == 3)
    return problems


def run_session(arguments, name, session):
    process, lines, port = start(arguments)
    if port is None:
        return ["%s: no port announced: %s" % (name, "".join(lines))]
    try:
        problems = ["%s: %s" % (name, text) for text in session(port)]
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["%s: %s" % (name, error)]
        process.kill()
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
        problems += run_with(arguments, name, client, list(range(first_id, first_id + 4)))
    for name, client in [("curl", curl), ("TolviJson", via_tolvi_json), ("WebSocket", via_websocket)]:
        problems += run_with(arguments, name + " with edge ids", client, EDGE_IDS)
    problems += run_session(arguments, "requests that cannot be routed", http_refusals)
    problems += run_session(arguments, "recycled instance ids", recycled_ids)
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
