#!/usr/bin/env python3
"""Clients of the REBO server that never read or stop mid-frame must not hold a well-behaved one,
and each client keeps the protocol version it announced.

Starts EXECUTABLE [ARGUMENT]... with --rebo-server, a send limit of 2 MiB (a client that takes
nothing for 1 s past it is cut) and 2 s for an incomplete frame.  A good client at 7.1 sets the cores running and reads the PC again and again while: a client
at 2.0 reads the PC on the same core (a 4-byte word; the good client's stays 8 bytes); a client asks
for 1 MiB memory reads and never reads (cut with a message naming it, "does not read"); a client
sends all but the last byte of a 1 MiB frame (cut with "held an incomplete frame", its connection
closed); a new client is greeted.  Every answer of the good client must come within BOUND_S; then a
broker client ends the simulation and the executable must end with status 0.  Prints "OK" or what
went wrong (STATS=1: the good client's round trips on standard error).

Usage: [REBO_GOOD_BOUND_S=S] rebo_hostile_clients_check.py EXECUTABLE [ARGUMENT]...
"""

import os
import selectors
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
from tolvi_server_check import finish, start  # noqa: E402

CORE = b"cpu.cpu0"
SEND_LIMIT = 2 << 20
FRAME_TIMEOUT_MS = 2000
SEND_STALL_MS = 1000
# A loaded two-core machine: a well-behaved client's call takes milliseconds, never this long (it
# may wait for one 1 MiB read of the client that does not read); more under the sanitizers.
BOUND_S = float(os.environ.get("REBO_GOOD_BOUND_S", "2"))
WAIT_S = 60.0
MEM_READ = 25
GET_PC = 115


def bound_client(port, version):
    """A client bound to CORE that announced the version ("7.1", "2.0", or None for none)."""
    sock = client.connect(port)
    client.greeting(sock)
    client.send_frame(sock, client.words_of(7) + CORE + b"\0")
    if client.recv_frame(sock) != client.words_of(7, 0):
        raise ValueError("binding refused")
    if version:
        command = ("ZUPI_VERSION " + version).encode() + b"\0"
        client.send_frame(sock, client.words_of(0, 6, len(command)) + command + client.words_of(0))
        if client.recv_frame(sock) != client.words_of(0, 6, 0):
            raise ValueError("version refused")
    return sock


def memory_read(size):
    """The frame of a memory read at 7.0 of size bytes from address 0."""
    payload = client.words_of(0, MEM_READ, 0, 0) + struct.pack("<Q", 0) + client.words_of(size, 1) + b"\0"
    return struct.pack("<i", len(payload)) + payload


class GoodClient:
    def __init__(self, port):
        self.sock = bound_client(port, "7.1")
        self.sock.settimeout(WAIT_S)
        self.times = []
        self.problems = []
        client.send_frame(self.sock, client.words_of(0, 17))
        if client.recv_frame(self.sock)[:8] != client.words_of(0, 17):
            self.problems.append("continue not answered")

    def pc_reply(self):
        start_at = time.monotonic()
        client.send_frame(self.sock, client.words_of(0, GET_PC))
        reply = client.recv_frame(self.sock)
        self.times.append(time.monotonic() - start_at)
        return reply

    def run_until(self, stop):
        while not stop.is_set():
            reply = self.pc_reply()
            if len(reply) != 16 or reply[:8] != client.words_of(0, GET_PC):
                self.problems.append("the 7.1 client's PC reply: %s" % reply.hex())
                return


def keep_busy(port, count, running, connected=lambda: None, answered=lambda: None):
    """count new clients at 7.0 on one selector, each asking for 4 KiB of memory at once and again as
    soon as its answer is complete, while running() holds; connected() once they all are,
    answered() for each answer.  The clients are closed on return."""
    request = memory_read(4096)
    sel = selectors.DefaultSelector()
    socks = []
    for _ in range(count):
        sock = bound_client(port, "7.0")
        sock.setblocking(False)
        sock.send(request)
        sel.register(sock, selectors.EVENT_READ, bytearray())
        socks.append(sock)
    connected()
    while running():
        for key, _ in sel.select(0.05):
            try:
                chunk = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                sel.unregister(key.fileobj)
                continue
            buffer = key.data
            buffer += chunk
            while len(buffer) >= 4:
                (n,) = struct.unpack_from("<i", buffer)
                if len(buffer) < 4 + n:
                    break
                del buffer[:4 + n]
                answered()
                key.fileobj.send(request)
    for sock in socks:
        sock.close()


def read_again_and_again(port, size, until):
    """One client reading size bytes of memory again and again until the time."""
    sock = bound_client(port, "7.0")
    sock.settimeout(WAIT_S)
    request = memory_read(size)
    while time.monotonic() < until:
        sock.sendall(request)
        if len(client.recv_frame(sock)) != 8 + 4 + size + 4:
            raise ValueError("a read of %d bytes was not answered whole" % size)
    sock.close()


def come_ask_once_and_leave(port, rate, until, came):
    """Clients at the rate until the time, each connecting, asking for 4 KiB of memory once and
    leaving without its answer, as scripts do; came (a shared value) counts them."""
    request = memory_read(4096)
    start_at = time.monotonic()
    n = done = 0
    while start_at + n / rate < until:
        time.sleep(max(0.0, start_at + n / rate - time.monotonic()))
        n += 1
        try:
            sock = bound_client(port, "7.0")
            sock.sendall(request)
            sock.close()
            done += 1
        except (OSError, ValueError):
            pass
    with came.get_lock():
        came.value += done


def send_quietly(sock, data):
    try:
        sock.sendall(data)
    except OSError:
        pass


def closed_by_server(sock, within):
    """Whether the server ends the connection within the time (what it still sends is skipped)."""
    sock.settimeout(0.2)
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            if sock.recv(1 << 20) == b"":
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def said(lines, text, deadline):
    while time.monotonic() < deadline:
        found = [line for line in list(lines) if text in line]
        if found:
            return found[0]
        time.sleep(0.05)
    return None


def ended_by_broker(port, process, problems):
    """A broker client selects the cores and ends the simulation; the executable must end by itself,
    with status 0.  The broker's socket, open until then, is the caller's to close."""
    broker = client.connect(port)
    client.greeting(broker)
    client.send_frame(broker, client.words_of(7) + b"_BROKER_CHANNEL_\0")
    client.recv_frame(broker)
    client.send_frame(broker, client.words_of(0, 163, 0, 1, 2) + b"\1\1\1")
    client.recv_frame(broker)
    client.send_frame(broker, client.words_of(0, 161, 1))
    status = finish(process, WAIT_S)
    if status != 0:
        problems.append("exit status %s" % status)
    return broker


def main():
    os.environ["SERVER_REBO_SEND_LIMIT"] = str(SEND_LIMIT)
    os.environ["SERVER_REBO_FRAME_TIMEOUT_MS"] = str(FRAME_TIMEOUT_MS)
    os.environ["SERVER_REBO_SEND_STALL_MS"] = str(SEND_STALL_MS)
    process, lines, port = start(sys.argv[1:] + ["--rebo-server", "--print-port-number"],
                                 "REBO server started listening to port ")
    if port is None or not said(lines, "REBO Debug Server started", time.monotonic() + WAIT_S):
        process.kill()
        print("no start-up:", "".join(lines))
        return 1
    problems = []
    good = GoodClient(port)
    problems += good.problems
    stop = threading.Event()
    asker = threading.Thread(target=good.run_until, args=(stop,))
    asker.start()

    # A client at 2.0 on the same core gets a 4-byte word; the good client's stays 8 bytes.
    old = bound_client(port, "2.0")
    client.send_frame(old, client.words_of(0, GET_PC))
    reply = client.recv_frame(old)
    if len(reply) != 12 or reply[:8] != client.words_of(0, GET_PC):
        problems.append("the 2.0 client's PC reply: %s" % reply.hex())

    # A client that never reads: its answers pile up until the server cuts it.
    never = bound_client(port, "7.0")
    never_port = never.getsockname()[1]
    flood = threading.Thread(target=send_quietly, args=(never, memory_read(1 << 20) * 64), daemon=True)
    flood.start()
    # A client that stops one byte short of a 1 MiB frame.
    partial = bound_client(port, "7.0")
    partial.sendall(struct.pack("<i", 1 << 20) + bytes((1 << 20) - 1))

    deadline = time.monotonic() + WAIT_S
    if not said(lines, "does not read", deadline):
        problems.append("the client that never reads was not cut")
    if not said(lines, "held an incomplete frame", deadline):
        problems.append("the incomplete frame was not cut")
    if not closed_by_server(partial, WAIT_S):
        problems.append("the connection with the incomplete frame stays open")
    if not closed_by_server(never, WAIT_S):
        problems.append("the connection of the client that never reads (port %d) stays open" % never_port)
    newcomer = client.connect(port)
    newcomer.settimeout(BOUND_S)
    try:
        word, _ = client.greeting(newcomer)
        if word != client.GREETING_WORD:
            problems.append("a new client was refused")
    except OSError as e:
        problems.append("a new client got no greeting: %r" % e)
    # The 2.0 client's announcement did not change the good client's layout.
    time.sleep(0.2)
    stop.set()
    asker.join()
    problems += good.problems
    if len(good.times) < 10:
        problems.append("the good client was answered %d times" % len(good.times))
    slowest = max(good.times) if good.times else 0
    if slowest > BOUND_S:
        problems.append("the good client waited %.3f s for an answer" % slowest)
    if os.environ.get("STATS") and good.times:
        ordered = sorted(good.times)
        sys.stderr.write("answers %d, median %.2f ms, p99 %.2f ms, max %.2f ms\n" % (
            len(ordered), 1000 * ordered[len(ordered) // 2], 1000 * ordered[int(0.99 * (len(ordered) - 1))],
            1000 * ordered[-1]))

    broker = ended_by_broker(port, process, problems)
    for sock in (good.sock, old, never, partial, newcomer, broker):
        sock.close()
    if problems:
        problems.append("output:\n" + "".join(lines[-60:]))
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
