#!/usr/bin/env python3
"""Round trips of a Python debug client in TolviJson frames, one call at a time.

  tolvi_round_trip.py client PORT CALLS   connects, handshakes, makes CALLS instance_ping calls and
                                          prints "p50_us p99_us max_us" of their round trips
  tolvi_round_trip.py echo                serves one connection that gets every byte back, after
                                          printing its port; the baseline of the same client

Against the echo the handshake comes back as its own answer and every request as its own
response: the client does the same work on both, so the difference is the server's.
"""
import socket
import sys
import time


def serve_echo():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        data = conn.recv(65536)
        if not data:
            break
        conn.sendall(data)
    conn.close()


def frame(text):
    return b"TolviJson:%d:%s\n" % (len(text), text)


def run_client(port, calls):
    conn = socket.create_connection(("127.0.0.1", port))
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    conn.sendall(b"CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n")
    pending = b""
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            sys.exit("the server closed the connection during the handshake")
        pending += data
    pending = pending[pending.index(b"\r\n\r\n") + 4:]
    times = []
    for call in range(1, calls + 1):
        request = frame(b'{"jsonrpc":"2.0","id":%d,"method":"instance_ping","params":{"instId":0,"payload":%d}}'
                        % (call, call))
        start = time.perf_counter_ns()
        conn.sendall(request)
        # One whole frame: "TolviJson:" length ":" text "\n".
        while True:
            head = pending.find(b":", 10)
            if head > 0:
                end = head + 1 + int(pending[10:head]) + 1
                if len(pending) >= end:
                    answer = pending[head + 1:end - 1]
                    pending = pending[end:]
                    break
            data = conn.recv(65536)
            if not data:
                sys.exit("the server closed the connection")
            pending += data
        times.append(time.perf_counter_ns() - start)
        if b'"id":%d,' % call not in answer and b'"id":%d}' % call not in answer:
            sys.exit("answer to another call: %r" % answer[:200])
        if b'"error"' in answer:
            sys.exit("error answer: %r" % answer[:200])
    conn.close()
    times.sort()
    at = lambda q: times[min(len(times) - 1, int(q * len(times)))] / 1000.0
    print("%.1f %.1f %.1f" % (at(0.50), at(0.99), times[-1] / 1000.0), flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "echo":
        serve_echo()
    elif len(sys.argv) == 4 and sys.argv[1] == "client":
        run_client(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(__doc__)
