#!/usr/bin/env python3
"""Starts the platform executable with --rebo-server and, as remote debuggers at versions 2.0, 6.0, 7.0
and 7.1, sends every call of the protocol's layouts (rebo_layouts.py) that has a reply, its request
cut short: a channel bound to a core takes them all, the broker's channel the calls on the
simulation (160 on).  Each must be answered under its own call id; the cuts are every length below
the sample request's, up to 40 bytes, and the sample less its last byte.  Then it ends the
simulation through the broker.  Prints "OK", or the first calls left unanswered and the output.

Usage: rebo_short_requests_check.py EXECUTABLE PROGRAM [ARGUMENT]...   (give it busy_program.c: the
run must not end first)
"""

import contextlib
import io
import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_layouts as layouts  # noqa: E402
import rebo_server_check as server_check  # noqa: E402
import tolvi_server_check as runner  # noqa: E402

VERSIONS = [0x20000, 0x60000, 0x70000, 0x70001]
FIRST_SIMULATION_CALL = 160
WHOLE_CUTS = 40
ANSWER_S = 20


def channel(port, name, version):
    sock = client.connect(port)
    sock.settimeout(ANSWER_S)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + name + b"\0")
    client.recv_frame(sock)
    if version != 0x20000:
        command = ("ZUPI_VERSION %d.%d" % (version >> 16, version & 0xFFFF)).encode() + b"\0"
        client.send_frame(sock, client.words_of(0, 6, len(command)) + command + client.words_of(0))
        if client.recv_frame(sock) != client.words_of(0, 6, 0):
            raise RuntimeError("version %x refused" % version)
    return sock


def short_requests(version):
    """(call id, request cut short) of every call with a reply, at the version."""
    for call_id, _name, request, response in layouts.CALLS:
        if response is None:
            continue
        ctx = {"lineLength": 8}
        body = layouts.encode_body(call_id, "request", layouts.sample(request, version, ctx, [call_id]), version, ctx)
        cuts = sorted(set(range(min(len(body), WHOLE_CUTS))) | ({len(body) - 1} if body else set()))
        for cut in cuts:
            yield call_id, client.words_of(0, call_id) + body[:cut]


def unanswered(port):
    problems = []
    asked = 0
    for version in VERSIONS:
        core = channel(port, server_check.CORE.encode(), version)
        broker = channel(port, b"_BROKER_CHANNEL_", version)
        for call_id, request in short_requests(version):
            for sock in [core] + ([broker] if call_id >= FIRST_SIMULATION_CALL else []):
                asked += 1
                client.send_frame(sock, request)
                try:
                    reply = client.recv_frame(sock)
                except (socket.timeout, EOFError) as error:
                    problems.append("call %d at %x, %d bytes of request on the %s channel: no answer (%s)" %
                                    (call_id, version, len(request) - 8, "core" if sock is core else "broker",
                                     error))
                    break
                if reply[:8] != client.words_of(0, call_id):
                    problems.append("call %d at %x: answered %s" % (call_id, version, reply[:16].hex()))
            if problems:
                break
        core.close()
        broker.close()
        if problems:
            break
    if not problems and asked < 1000:
        problems.append("only %d requests asked" % asked)
    return problems


def main():
    process, lines, port = server_check.start_server()
    if port is None:
        return 1
    try:
        problems = unanswered(port)
    except Exception as error:  # reported, and the run still ended
        problems = ["session: %s" % error]
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            server_check.shut_down(port)
    except Exception as error:
        problems.append("shut down: %s" % error)
        process.kill()
    status = runner.finish(process, runner.DEADLINE_S)
    if status != 0:
        problems.append("exit status %s" % status)
    runner.report(problems, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
