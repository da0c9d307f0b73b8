#!/usr/bin/python3
"""Clients of the platform executable's debug server that send a request and end their side at once
(give it busy_program.c, which counts for ever on core 0):

- CLIENTS clients, over TolviJson and over HTTP, each write a word of memory and close the
  connection, or shut down their sending side and read on: every write is carried out (read back
  afterwards), and each client that reads on gets its answer, then the end of the stream;
- CLIENTS more in turn ask for a run or a stop the same ways: the simulation's state follows each;
- a request of FRAME_MB MiB (a text of "[0,0,...]" beside its arguments) is answered, over TolviJson
  and over HTTP;
- HTTP: requests sent back to back are answered in the order sent (a read the simulation thread
  makes, one whose id cannot be used, a notification, a ping answered where it arrives), 20 times;
  a request with two Content-Length headers or an empty one gets 400 and one in chunks 411, after
  the answer of the request before it, and the connection ends; a negative id comes back as sent, also over
  TolviJson and with an error.

Prints "OK", or what went wrong.

Usage: closing_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import os
import socket
import sys
import threading
import time

from debug_session_check import Client, counter_of, program_session
from plain_clients_check import parse_frame

DEADLINE_S = 60
CLIENTS = int(os.environ.get("CLOSING_CLIENTS", "50"))
FRAME_MB = int(os.environ.get("FRAME_MB", "63"))
# Where the clients write, well past busy_program.c's counter.
WRITE_OFFSET = 0x10000


def request(ident, method, inst_id, **params):
    params["instId"] = inst_id
    body = {"jsonrpc": "2.0", "method": method, "params": params}
    if ident is not None:
        body["id"] = ident
    return body


def json_frame(body):
    text = body if isinstance(body, bytes) else json.dumps(body).encode()
    return b"TolviJson:%d:%s\n" % (len(text), text)


def http_request(body, extra=b""):
    text = body if isinstance(body, bytes) else json.dumps(body).encode()
    return (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
            b"Content-Length: %d\r\n\r\n" % len(text) + text)


def read_to_end(sock):
    data = b""
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return data
        data += chunk


def tolvi_json_socket(port):
    """A socket past the TolviJson handshake (whose answer is read, so that a close leaves nothing
    unread: that would reset the connection)."""
    client = Client(port)
    return client.sock, client.data


def one_shot(port, kind, body, half):
    """Sends one request and ends: with half, shuts down the sending side and reads to the end of the
    stream, answering what came; else closes at once (None)."""
    if kind == "json":
        sock, data = tolvi_json_socket(port)
        sock.sendall(json_frame(body))
    else:
        sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
        data = b""
        sock.sendall(http_request(body))
    if not half:
        sock.close()
        return None
    sock.shutdown(socket.SHUT_WR)
    data += read_to_end(sock)
    sock.close()
    return data


def http_answers(data):
    """The HTTP answers in data: (status line, body) each."""
    found = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            raise RuntimeError("an HTTP answer cut short: %r" % data[:200])
        lines = head.split(b"\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if len(rest) < length:
            raise RuntimeError("an HTTP body cut short: %r" % data[:200])
        found.append((lines[0].decode(), rest[:length]))
        data = rest[length:]
    return found


def answer_of(kind, data):
    """The JSON-RPC answer a one-shot client read."""
    if kind == "json":
        frame = parse_frame(data)
        return frame[0] if frame else None
    answers = http_answers(data)
    return json.loads(answers[0][1]) if answers and answers[0][1] else None


def ways(i):
    """The transport and whether the client reads on, for client i."""
    return ("json", "http")[i % 2], (i // 2) % 2 == 1


def writes_before_the_end(port, checker, core, base):
    problems = []
    results = [None] * CLIENTS

    def client(i):
        kind, half = ways(i)
        body = request(100 + i, "memory_write", core, spaceId=0, address=base + 8 * i, byteWidth=8, count=1,
                       data=[0x5A0000 + i])
        try:
            results[i] = one_shot(port, kind, body, half)
        except OSError as error:
            results[i] = error

    threads = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE_S)
    for i, data in enumerate(results):
        kind, half = ways(i)
        if isinstance(data, OSError):
            problems.append("writing client %d (%s): %s" % (i, kind, data))
        elif half:
            answer = answer_of(kind, data)
            if not answer or answer.get("id") != 100 + i or "result" not in answer:
                problems.append("writing client %d (%s, reading on) got %r" % (i, kind, data[:300]))
    # Written by then or soon: the closed connections' requests wait their turn.
    expected = [0x5A0000 + i for i in range(CLIENTS)]
    deadline = time.monotonic() + DEADLINE_S
    while True:
        got = checker.result("memory_read", core, spaceId=0, address=base, byteWidth=8, count=CLIENTS)["data"]
        if got == expected or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    missing = [i for i in range(CLIENTS) if got[i] != expected[i]]
    if missing:
        problems.append("writes sent before the end of the connection not carried out: clients %s (%s)" %
                        (missing, ", ".join(ways(i)[0] + (" reading on" if ways(i)[1] else "") for i in missing)))
    return problems


def runs_and_stops_before_the_end(port, checker):
    problems = []
    checker.result("simulationTime_stop", 1)
    checker.wait_until(lambda t: not t["running"], "the first stop")
    for i in range(CLIENTS):
        kind, half = ways(i)
        method = "simulationTime_run" if i % 2 == 0 else "simulationTime_stop"
        data = one_shot(port, kind, request(7, method, 1), half)
        if half:
            answer = answer_of(kind, data)
            if not answer or answer.get("id") != 7 or "result" not in answer:
                problems.append("client %d (%s %s, reading on) got %r" % (i, method, kind, data[:300]))
        try:
            checker.wait_until(lambda t: t["running"] == (i % 2 == 0), "%s of client %d" % (method, i))
        except RuntimeError:
            problems.append("%s of client %d (%s%s) not carried out" %
                            (method, i, kind, ", reading on" if half else ""))
            checker.result("simulationTime_stop" if i % 2 == 0 else "simulationTime_run", 1)
    return problems


def large_frame_answered(port):
    """A simulationTime_get request of FRAME_MB MiB whose argument is an array of zeros."""
    problems = []
    head = b'{"jsonrpc":"2.0","id":%d,"method":"simulationTime_get","params":{"instId":1,"pad":['
    size = FRAME_MB << 20
    for kind in ("json", "http"):
        start = head % 9
        body = start + b"0," * ((size - len(start) - 4) // 2) + b"0]}}"
        if kind == "json":
            sock, data = tolvi_json_socket(port)
            sock.sendall(json_frame(body))
            while not parse_frame(data):
                chunk = sock.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
            answer = answer_of("json", data)
        else:
            sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
            sock.sendall(http_request(body))
            sock.shutdown(socket.SHUT_WR)
            answer = answer_of("http", read_to_end(sock))
        sock.close()
        if not answer or answer.get("id") != 9 or "ticks" not in answer.get("result", {}):
            problems.append("a request of %d MiB over %s answered %r" % (FRAME_MB, kind, answer))
    return problems


def http_exchange(port, raw, count=None):
    """Sends the bytes on a connection and answers the HTTP answers: count of them (the connection
    kept open meanwhile), or, without count, all until the server ends the connection after the
    client ended its sending side."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
    sock.sendall(raw)
    if count is None:
        sock.shutdown(socket.SHUT_WR)
        data = read_to_end(sock)
    else:
        data = b""
        while True:
            try:
                if len(http_answers(data)) >= count:
                    break
            except RuntimeError:
                pass  # an answer not yet whole
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    sock.close()
    return http_answers(data)


def http_rules(port, core, base):
    problems = []
    pipelined = (http_request(request(1, "memory_read", core, spaceId=0, address=base, byteWidth=8, count=1)) +
                 http_request(b'{"jsonrpc":"2.0","id":"x","method":"instance_ping","params":{"instId":0}}') +
                 http_request(request(None, "instance_ping", 0)) +
                 http_request(request(4, "instance_ping", 0, payload=4)))
    for round_ in range(20):
        got = http_exchange(port, pipelined, 4)
        ids = [json.loads(body).get("id", "?") if body else status for status, body in got]
        if ids != [1, "x", "HTTP/1.1 204 No Content", 4]:
            problems.append("round %d: pipelined requests answered as %r" % (round_, ids))
            break
    ping = http_request(request(3, "instance_ping", 0))
    pinged = json.dumps(request(5, "instance_ping", 0)).encode()
    cases = [
        ("two Content-Length headers", http_request(pinged, b"Content-Length: 2\r\n"), "HTTP/1.1 400"),
        ("a body in chunks", http_request(pinged, b"Transfer-Encoding: chunked\r\n"), "HTTP/1.1 411"),
        ("an empty Content-Length", b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:\r\n\r\n" + pinged,
         "HTTP/1.1 400"),
    ]
    for what, after, status in cases:
        got = http_exchange(port, ping + after + ping)
        statuses = [s for s, _ in got]
        if len(got) != 2 or json.loads(got[0][1]).get("id") != 3 or not statuses[1].startswith(status):
            problems.append("%s after a ping: %r" % (what, got))
    for ident in (-1, -9223372036854775808, -42):
        for method in ("instance_ping", "instance_noSuchFunction"):
            body = request(ident, method, 0)
            got = http_exchange(port, http_request(body))
            sock, data = tolvi_json_socket(port)
            sock.sendall(json_frame(body))
            sock.shutdown(socket.SHUT_WR)
            frame = parse_frame(data + read_to_end(sock))
            sock.close()
            for kind, answer in (("http", json.loads(got[0][1]) if got else None), ("json", frame and frame[0])):
                if not answer or answer.get("id") != ident or ("error" in answer) != (method != "instance_ping"):
                    problems.append("id %d of %s over %s came back as %r" % (ident, method, kind, answer))
    return problems


def session(port, program):
    checker = Client(port)
    # The components' instances are registered as the simulation starts.
    deadline = time.monotonic() + DEADLINE_S
    while True:
        listing = checker.result("instanceRegistry_getList", 0)
        cores = [entry["instId"] for entry in listing if entry["instName"].endswith(".cpu0")]
        if cores or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    if not cores:
        checker.call("simulation_requestShutdown", 1)
        return ["no instance of core 0 in %r" % listing]
    core = cores[0]
    base = counter_of(program)[0] + WRITE_OFFSET
    problems = writes_before_the_end(port, checker, core, base)
    problems += runs_and_stops_before_the_end(port, checker)
    problems += large_frame_answered(port)
    problems += http_rules(port, core, base)
    problems += checker.shut_down()
    return problems


def main():
    problems, lines = program_session(session, DEADLINE_S)
    if problems is None:
        return 1
    if problems:
        print("\n".join(problems))
        print("".join(lines[-40:]))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
