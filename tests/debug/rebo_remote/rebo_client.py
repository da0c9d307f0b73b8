#!/usr/bin/env python3
"""A client of the remote REBO protocol, written from the protocol's description alone.

Frames are a signed 32-bit little-endian length and the payload; a server's first frame is the
8-byte greeting (the greeting word, the channel id).  The test drives this program by lines on its
standard input and reads one answer line per command:

  word                   the greeting word this client expects, in hexadecimal
  hold P [P ...]         listens on 127.0.0.1 at each port: "held" or "clash P"
  release                closes every held port: "released"
  greet PORT             connects, keeps the connection, reads the greeting: "greeting WORD ID"
  frames PORT N [N ...]  connects, reads the greeting, sends frames of those lengths (byte i of a
                         frame is i*7+n mod 256) and expects each echoed back: "frames ok" or an error
  badlen PORT N          connects, reads the greeting, sends the length word N alone and waits for
                         the server to end the connection: "closed" or "open"
  nofile N               raises this process's soft descriptor limit to at least N: "nofile LIMIT"
  many PORT N            makes N connections, keeps them, reads each greeting: "many N FIRSTID LASTID"
  refused PORT           connects, reads a refusal and then waits for end of file:
                         "refused WORD ID eof" (or "open" in place of "eof")
  partial PORT N         connects, reads the greeting, sends the first N bytes of a 16-byte frame and
                         keeps the connection: "partial ID"
  drop                   closes every kept connection: "dropped N"

A session: one connection at a time that the commands below use.
  open PORT [HOST]       connects (to 127.0.0.1 unless HOST is given) and reads the greeting: "open ID"
  connect NAME           binds the channel to a target: sends the word 7 and NAME with its NUL: "sent"
  call ID [W ...]        a call, or a connection request on an unbound channel: the words 0, ID and
                         the further words: "sent"
  raw HEX                sends the bytes as one frame: "sent"
  recv                   the next frame: "frame HEX" (lower-case hexadecimal, "frame" alone when empty)
  callback               the next frame read as 32-bit words: "words W0 W1 ..."; a frame whose length
                         is no multiple of 4 is an error
  respond SEQ ID         answers a callback in the sequenced envelope: the words 3, SEQ, 2, ID, 0: "sent"
  announce MAJOR.MINOR   sends the version command "ZUPI_VERSION MAJOR.MINOR" (a bypass call) and reads its
                         reply: "announced HEX"; from then on words are 4 bytes at exactly 2.0 and 8 bytes
                         otherwise, and above 7.0 callbacks come in the sequenced envelope
  cb                     the next frame read as a callback: "callback SEQ ID FIELD ..." (SEQ "-" without the
                         envelope); numbers in decimal, texts as they are, byte blocks in hexadecimal
  answer ID HEX          answers the last callback: above 7.0 the envelope with that callback's sequence
                         number, then 2, ID and the results given in hexadecimal ("-" for none): "sent"
  targets                asks for the short target list (connection request 1) and decodes the reply:
                         "targets PID|HOST|CWD|USER|START|SIMTYPE|N|ID|TYPE|PORT|...|STATUS"
  close                  closes the session's connection: "closed"
"""
import resource
import socket
import struct
import sys

GREETING_WORD = 0x5245424F
DEADLINE_S = 20.0

held = []
kept = []
session = []
# The announced protocol version, and the sequence number of the last callback read.
state = {"version": 0x20000, "seq": 0}

# The arguments of each callback after its id: u a uint32, w a word, s a counted text, z a text
# with its NUL, b a uint32 count and that many bytes, h the 2064-byte hazard record, v a uint32
# carried from 6.0 on.
CALLBACK_LAYOUTS = {
    0: "ss", 1: "uu", 2: "ub", 3: "u", 4: "z", 5: "uu", 6: "u", 7: "", 8: "", 9: "bu", 10: "bu",
    13: "u", 150: "sv", 151: "h", 166: "wuuus", 167: "ws", 168: "w", 169: "w",
}


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def send_frame(sock, payload):
    sock.sendall(struct.pack("<i", len(payload)) + payload)


def recv_frame(sock):
    (n,) = struct.unpack("<i", recv_exact(sock, 4))
    return recv_exact(sock, n)


def connect(port, host="127.0.0.1"):
    sock = socket.create_connection((host, port), timeout=DEADLINE_S)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def greeting(sock):
    payload = recv_frame(sock)
    if len(payload) != 8:
        raise ValueError("greeting of %d bytes" % len(payload))
    return struct.unpack("<II", payload)


def pattern(n):
    return bytes((i * 7 + n) & 0xFF for i in range(n))


def words_of(*values):
    return struct.pack("<%dI" % len(values), *values)


def decode_short_targets(payload):
    pos = 0

    def u32():
        nonlocal pos
        (v,) = struct.unpack_from("<I", payload, pos)
        pos += 4
        return v

    def text():
        nonlocal pos
        end = payload.index(b"\0", pos)
        t = payload[pos:end].decode()
        pos = end + 1
        return t

    if (u32(), u32()) != (0, 1):
        raise ValueError("not a reply to request 1")
    fields = [str(u32())] + [text() for _ in range(5)]
    count = u32()
    fields.append(str(count))
    for _ in range(count):
        fields += [text(), text(), str(u32())]
    fields.append(str(u32()))
    if pos != len(payload):
        raise ValueError("%d bytes after the status" % (len(payload) - pos))
    return fields


def decode_callback(payload):
    version = state["version"]
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(payload):
            raise ValueError("callback ends at %d, wanted %d more bytes" % (len(payload), n))
        chunk = payload[pos:pos + n]
        pos += n
        return chunk

    def u32():
        return struct.unpack("<I", take(4))[0]

    seq = "-"
    kind = u32()
    if kind == 3 and version > 0x70000:
        seq = str(u32())
        state["seq"] = int(seq)
        kind = u32()
    if kind != 1:
        raise ValueError("message type %d, not a callback" % kind)
    cid = u32()
    fields = []
    for code in CALLBACK_LAYOUTS[cid]:
        if code == "u" or (code == "v" and version >= 0x60000):
            fields.append(str(u32()))
        elif code == "w":
            width = 4 if version == 0x20000 else 8
            fields.append(str(int.from_bytes(take(width), "little")))
        elif code == "s":
            n = u32()
            raw = take(n)
            if n == 0 or raw[-1] != 0:
                raise ValueError("counted text without its NUL")
            fields.append(raw[:-1].decode())
        elif code == "z":
            end = payload.index(b"\0", pos)
            fields.append(take(end - pos + 1)[:-1].decode())
        elif code == "b":
            fields.append(take(u32()).hex() or "-")
        elif code == "h":
            fields.append(take(2064).hex())
    if pos != len(payload):
        raise ValueError("%d bytes after the arguments" % (len(payload) - pos))
    return "callback %s %d %s" % (seq, cid, " ".join(fields))


def current():
    if not session:
        raise ValueError("no open session")
    return session[0]


def session_command(name, words):
    if name == "open":
        while session:
            session.pop().close()
        state["version"] = 0x20000
        sock = connect(int(words[1]), words[2] if len(words) > 2 else "127.0.0.1")
        _, channel = greeting(sock)
        session.append(sock)
        return "open %d" % channel
    if name == "connect":
        send_frame(current(), words_of(7) + words[1].encode() + b"\0")
        return "sent"
    if name == "call":
        send_frame(current(), words_of(0, *(int(w) for w in words[1:])))
        return "sent"
    if name == "raw":
        send_frame(current(), bytes.fromhex(words[1] if len(words) > 1 else ""))
        return "sent"
    if name == "recv":
        return ("frame " + recv_frame(current()).hex()).strip()
    if name == "callback":
        payload = recv_frame(current())
        if len(payload) % 4:
            raise ValueError("callback of %d bytes" % len(payload))
        values = struct.unpack("<%dI" % (len(payload) // 4), payload)
        return " ".join(["words"] + [str(v) for v in values])
    if name == "respond":
        send_frame(current(), words_of(3, int(words[1]), 2, int(words[2]), 0))
        return "sent"
    if name == "announce":
        major, _, minor = words[1].partition(".")
        command = ("ZUPI_VERSION " + words[1]).encode() + b"\0"
        send_frame(current(), words_of(0, 6, len(command)) + command + words_of(0))
        reply = recv_frame(current())
        if reply != words_of(0, 6, 0):
            raise ValueError("version reply " + reply.hex())
        state["version"] = (int(major) << 16) | int(minor or 0)
        return "announced %x" % state["version"]
    if name == "cb":
        return decode_callback(recv_frame(current())).strip()
    if name == "answer":
        head = words_of(3, state["seq"]) if state["version"] > 0x70000 else b""
        results = bytes.fromhex(words[2]) if words[2] != "-" else b""
        send_frame(current(), head + words_of(2, int(words[1])) + results)
        return "sent"
    if name == "targets":
        send_frame(current(), words_of(0, 1))
        return "targets " + "|".join(decode_short_targets(recv_frame(current())))
    if name == "close":
        while session:
            session.pop().close()
        return "closed"
    return None


def command(words):
    name = words[0]
    answer = session_command(name, words)
    if answer is not None:
        return answer
    if name == "word":
        return "%08x" % GREETING_WORD
    if name == "hold":
        for p in words[1:]:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind(("127.0.0.1", int(p)))
            except OSError:
                s.close()
                return "clash " + p
            s.listen(4)
            held.append(s)
        return "held"
    if name == "release":
        while held:
            held.pop().close()
        return "released"
    if name == "greet":
        sock = connect(int(words[1]))
        word, channel = greeting(sock)
        kept.append(sock)
        return "greeting %08x %d" % (word, channel)
    if name == "frames":
        with connect(int(words[1])) as sock:
            greeting(sock)
            for n in (int(w) for w in words[2:]):
                send_frame(sock, pattern(n))
                echo = recv_frame(sock)
                if echo != pattern(n):
                    return "frames differ at length %d (got %d bytes)" % (n, len(echo))
        return "frames ok"
    if name == "badlen":
        with connect(int(words[1])) as sock:
            greeting(sock)
            sock.sendall(struct.pack("<i", int(words[2])))
            try:
                return "closed" if sock.recv(1) == b"" else "open"
            except ConnectionResetError:
                return "closed"
            except socket.timeout:
                return "open"
    if name == "nofile":
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = int(words[1])
        if soft < want:
            soft = want if hard == resource.RLIM_INFINITY else min(want, hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        return "nofile %d" % soft
    if name == "many":
        ids = []
        for _ in range(int(words[2])):
            sock = connect(int(words[1]))
            kept.append(sock)
            word, channel = greeting(sock)
            if word != GREETING_WORD:
                return "many refused at %d with %08x" % (len(ids), word)
            ids.append(channel)
        return "many %d %d %d" % (len(ids), ids[0], ids[-1])
    if name == "refused":
        with connect(int(words[1])) as sock:
            word, channel = greeting(sock)
            try:
                end = "eof" if sock.recv(1) == b"" else "open"
            except ConnectionResetError:
                end = "eof"
            except socket.timeout:
                end = "open"
        return "refused %08x %d %s" % (word, channel, end)
    if name == "partial":
        sock = connect(int(words[1]))
        kept.append(sock)
        _, channel = greeting(sock)
        frame = struct.pack("<i", 12) + pattern(12)
        sock.sendall(frame[: int(words[2])])
        return "partial %d" % channel
    if name == "drop":
        n = len(kept)
        while kept:
            kept.pop().close()
        return "dropped %d" % n
    return "unknown command " + name


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            answer = command(words)
        except Exception as e:  # the test reads the failure as the answer
            answer = "error %s: %s" % (type(e).__name__, e)
        print(answer, flush=True)


if __name__ == "__main__":
    main()
