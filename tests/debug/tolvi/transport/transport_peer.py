#!/usr/bin/env python3
"""Peers and oracles for the debug transport's tests.  Every socket is on 127.0.0.1.

  listen [BACKLOG]   listens on a port the system picks; prints it; never accepts; ends when
                     stdin closes
  hold PORT          tries to listen on PORT; prints "ok" or "busy"; ends when stdin closes
  send PORT N        connects, sends N bytes (byte i is i % 251), prints "sent", closes when stdin
                     closes
  close PORT         connects, prints "closed" after closing at once
  noread PORT        connects with a small receive buffer and reads nothing; prints "connected";
                     on the stdin line "read" it reads everything until the peer closes and prints
                     the count; ends when stdin closes
  tolvi PORT         connects, sends "CONNECT / TolviRpc/1.0" offering TolviJson, prints the
                     answer's first line; then each stdin line is hex of bytes to send, after
                     which it prints every complete frame received within the next second as
                     "u64 <hex>" or "json <text>" (a line "done" ends the batch)
  fdpeer FD          prints "ready", then the same handshake on the inherited socket FD, then sends one TolviJson
                     request (instance_ping to instance 3) and exits without waiting
  spec               each stdin line is hex of a value text; prints "<uint> <bool>" as glibc's
                     strtoull, strtol and strtod (through ctypes) read it under the connection
                     specification's rules: uint the number or "ERR", bool "1", "0" or "ERR"
"""
import ctypes
import socket
import sys

LOCAL = '127.0.0.1'


def wait_stdin():
    for _ in sys.stdin:
        pass


def say(text):
    print(text, flush=True)


def listen(backlog):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((LOCAL, 0))
    s.listen(backlog)
    say(s.getsockname()[1])
    wait_stdin()


def hold(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((LOCAL, port))
        s.listen(1)
        say('ok')
    except OSError:
        say('busy')
    wait_stdin()


def send(port, count):
    s = socket.create_connection((LOCAL, port))
    s.sendall(bytes(i % 251 for i in range(count)))
    say('sent')
    wait_stdin()
    s.close()


def close(port):
    s = socket.create_connection((LOCAL, port))
    s.close()
    say('closed')


def noread(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((LOCAL, port))
    say('connected')
    for line in sys.stdin:
        if line.strip() == 'read':
            total = 0
            while True:
                data = s.recv(65536)
                if not data:
                    break
                total += len(data)
            say(total)
    s.close()


def read_frames(s, buf):
    """Complete frames at the start of buf; the rest."""
    out = []
    while True:
        if buf.startswith(b'TolviU64Json:') and len(buf) >= 17:
            n = int.from_bytes(buf[13:17], 'little')
            if len(buf) < 18 + n:
                break
            out.append('u64 ' + buf[17:17 + n].hex())
            buf = buf[18 + n:]
        elif buf.startswith(b'TolviJson:') and b':' in buf[10:]:
            colon = buf.index(b':', 10)
            n = int(buf[10:colon])
            if len(buf) < colon + 2 + n:
                break
            out.append('json ' + buf[colon + 1:colon + 1 + n].decode())
            buf = buf[colon + 2 + n:]
        else:
            break
    return out, buf


def handshake(s):
    s.sendall(b'CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n')
    buf = b''
    while b'\r\n\r\n' not in buf:
        data = s.recv(4096)
        if not data:
            break
        buf += data
    head, _, rest = buf.partition(b'\r\n\r\n')
    say(head.split(b'\r\n')[0].decode())
    return rest


def tolvi(port):
    s = socket.create_connection((LOCAL, port))
    rest = handshake(s)
    s.settimeout(1.0)
    for line in sys.stdin:
        s.sendall(bytes.fromhex(line.strip()))
        frames, rest = read_frames(s, rest)
        while True:
            try:
                data = s.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            rest += data
            more, rest = read_frames(s, rest)
            frames += more
        for f in frames:
            say(f)
        say('done')
    s.close()


def fdpeer(fd):
    s = socket.socket(fileno=fd)
    say('ready')
    handshake(s)
    text = b'{"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":3,"payload":7}}'
    s.sendall(b'TolviJson:%d:%s\n' % (len(text), text))
    s.close()


libc = ctypes.CDLL('libc.so.6')
libc.strtoull.restype = ctypes.c_ulonglong
libc.strtoull.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtol.restype = ctypes.c_long
libc.strtol.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtod.restype = ctypes.c_double
libc.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]

WHITE = b' \t\n\r\v'


def consumed(buf, end):
    return ctypes.cast(end, ctypes.c_void_p).value - ctypes.cast(buf, ctypes.c_void_p).value


def read_uint(text):
    if len(text) == 1 and text in b'kMGTPE':
        return str(0)
    buf = ctypes.create_string_buffer(text)
    end = ctypes.c_char_p()
    value = libc.strtoull(buf, ctypes.byref(end), 0)
    n = consumed(buf, end)
    if n == 0:
        return 'ERR'
    rest = text[n:]
    if rest[:1] and rest[:1] in b'kMGTPE':
        value = (value << (10 * (b'kMGTPE'.index(rest[:1]) + 1))) & (2**64 - 1)
        rest = rest[1:]
    return 'ERR' if rest else str(value)


def read_bool(text):
    t = text.strip(WHITE).lower()
    if t in (b'true', b't', b'yes', b'y', b'enable', b'enabled'):
        return '1'
    if t in (b'false', b'f', b'no', b'n', b'disable', b'disabled'):
        return '0'
    if t:
        buf = ctypes.create_string_buffer(t)
        end = ctypes.c_char_p()
        i = libc.strtol(buf, ctypes.byref(end), 0)
        if consumed(buf, end) == len(t):
            return '1' if i != 0 else '0'
        d = libc.strtod(buf, ctypes.byref(end))
        if consumed(buf, end) == len(t):
            return '1' if d != 0 else '0'
    return 'ERR'


def spec():
    for line in sys.stdin:
        text = bytes.fromhex(line.strip())
        say('%s %s' % (read_uint(text), read_bool(text)))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'listen':
        listen(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    elif cmd == 'hold':
        hold(int(sys.argv[2]))
    elif cmd == 'send':
        send(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'close':
        close(int(sys.argv[2]))
    elif cmd == 'noread':
        noread(int(sys.argv[2]))
    elif cmd == 'tolvi':
        tolvi(int(sys.argv[2]))
    elif cmd == 'fdpeer':
        fdpeer(int(sys.argv[2]))
    elif cmd == 'spec':
        spec()
    else:
        sys.exit('unknown command ' + cmd)
