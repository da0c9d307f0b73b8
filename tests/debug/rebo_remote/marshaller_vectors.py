#!/usr/bin/env python3
"""Writes marshaller_vectors.txt: the expected bytes of every primitive of the remote REBO message
encoding at the versions around its thresholds, built with struct.pack from the encoding rules.

One vector a line:  KIND VERSION OP LIMIT ARG BYTES DECODED
  KIND     E: the encoder writes BYTES from ARG and the decoder reads DECODED back from them;
           W: the encoder alone writes BYTES from ARG; D: the decoder alone reads DECODED from BYTES
  VERSION  the peer's interface version in hexadecimal
  LIMIT    the limit of a bounded string (0 when the op has none)
  ARG, DECODED  integers in decimal; texts and byte blocks in hexadecimal; lists of them joined by
           ","; "-" for the empty text, block or list; "keep" when the decoder reads nothing
  BYTES    the wire bytes in hexadecimal, "-" for none
Usage: marshaller_vectors.py [output]   (standard output when no file is given)
"""
import struct
import sys

VERSIONS = [0x20000, 0x20001, 0x6FFFF, 0x70000, 0x70001]


def eff(v):
    return 0x20000 if v == 0 else v


def native_long_size(v):
    return 4 if eff(v) == 0x20000 else 8


def string_limit(v):
    return 1024 if eff(v) >= 0x70000 else 64


def after20(v):
    return eff(v) > 0x20000


def from6(v):
    return eff(v) >= 0x60000


def from7(v):
    return eff(v) >= 0x70000


def envelope(v):
    return eff(v) > 0x70000


def hx(b):
    return b.hex() if b else "-"


def txt(s):
    return hx(s.encode("latin-1"))


def bounded(s, limit):
    # at most limit-1 characters and a NUL; only the NUL for a limit of 1 or less
    keep = s[: limit - 1] if limit > 1 else ""
    return keep.encode("latin-1") + b"\0", keep


def word(v, value, signed):
    if native_long_size(v) == 4:
        low = value & 0xFFFFFFFF
        data = struct.pack("<I", low)
        back = struct.unpack("<i" if signed else "<I", data)[0]
        return data, back
    return struct.pack("<q" if signed else "<Q", value), value


def vectors(v):
    out = []

    def e(op, arg, data, decoded, limit=0):
        out.append(("E", v, op, limit, arg, hx(data), decoded))

    def w(op, arg, data, limit):
        out.append(("W", v, op, limit, arg, hx(data), "-"))

    def d(op, data, decoded, limit=0):
        out.append(("D", v, op, limit, "-", hx(data), decoded))

    for val in (0, 255):
        e("u8", val, struct.pack("<B", val), val)
    e("s8", -128, struct.pack("<b", -128), -128)
    e("char", 65, struct.pack("<B", 65), 65)
    for val in (0, 1):
        e("bool", val, struct.pack("<?", bool(val)), val)
    d("bool", b"\x02", 1)
    e("u16", 0x1234, struct.pack("<H", 0x1234), 0x1234)
    d("u16", b"\x34\x12", 0x1234)
    e("s16", -2, struct.pack("<h", -2), -2)
    e("u32", 0xDEADBEEF, struct.pack("<I", 0xDEADBEEF), 0xDEADBEEF)
    e("s32", -5, struct.pack("<i", -5), -5)
    e("status", 2, struct.pack("<i", 2), 2)
    e("u64", 0x0123456789ABCDEF, struct.pack("<Q", 0x0123456789ABCDEF), 0x0123456789ABCDEF)
    for val in (0x100000005, 0xFFFFFFFF, 0x8000000000000000):
        data, back = word(v, val, False)
        e("word", val, data, back)
    for val in (-2, -0x80000000, 0x80000000, 0x7FFFFFFF00000001):
        data, back = word(v, val, True)
        e("sword", val, data, back)
    e("u32from6", 7, struct.pack("<I", 7) if from6(v) else b"", 7 if from6(v) else "keep")
    e("u32from7", 9, struct.pack("<I", 9) if from7(v) else b"", 9 if from7(v) else "keep")

    n = string_limit(v)
    for text in ("", "x" * (n - 1), "y" * n, "z" * (n + 40)):
        data, keep = bounded(text, n)
        e("bounded", txt(text), data, txt(keep))
    for limit in (1, 5):
        data, keep = bounded("hello world", limit)
        e("stringn", txt("hello world"), data, txt(keep), limit)
    # A limit of 0 or less: the writer still writes the NUL, the reader reads nothing.
    for limit in (0, -3):
        w("stringn", txt("hello world"), b"\0", limit)
        d("stringn", b"", "-", limit)
    # No NUL within the limit: the reader takes the limit's bytes and goes on ...
    d("stringn", b"abcd", txt("abcd"), 4)
    # ... or skips one further byte (record fields and capped texts).
    d("bounded", b"q" * n + b"!", txt("q" * n))
    d("capped", b"c" * 1024 + b"!", txt("c" * 1024))
    for text in ("", "cap", "w" * 1100):
        data, keep = bounded(text, 1024)
        e("capped", txt(text), data, txt(keep))
    for text in ("", "abc"):
        e("cstring", txt(text), text.encode() + b"\0", txt(text))
    d("cstring", b"d" * 1000, txt("d" * 999))  # no NUL within 1000 bytes: 999 characters kept
    for text in ("", "hi"):
        e("counted", txt(text), struct.pack("<I", len(text) + 1) + text.encode() + b"\0", txt(text))
    d("counted", struct.pack("<I", 0), "-")
    d("counted", struct.pack("<I", 4) + b"a\0bc", txt("a"))
    e("bytes", "010203", bytes([1, 2, 3]), "010203")
    e("bytes", "-", b"", "-")
    items = ["ab", "", "cde"]
    arr = struct.pack("<I", len(items)) + b"".join(s.encode() + b"\0" for s in items) if after20(v) else b""
    e("strarray", ",".join(txt(s) for s in items), arr, ",".join(txt(s) for s in items) if after20(v) else "-")
    # A call header: type 0, id 145, sequence number 17; the envelope only where the version uses it.
    start = (struct.pack("<II", 3, 17) if envelope(v) else b"") + struct.pack("<II", 0, 145)
    e("start", "0,145,17", start, "%d,0,145,%d" % (1 if envelope(v) else 0, 17 if envelope(v) else 0))
    # The answer to an unknown call id 40: plain, or echoing the request's sequence number.
    e("unknown", "0,0,40", struct.pack("<IIi", 0, 40, 2), "0,0,40")
    if envelope(v):
        e("unknown", "1,23,40", struct.pack("<IIIIi", 3, 23, 0, 40, 2), "1,23,40")
    return out


def main():
    lines = ["# Generated by marshaller_vectors.py; do not edit."]
    for v in VERSIONS:
        for kind, ver, op, limit, arg, data, decoded in vectors(v):
            lines.append("%s %x %s %d %s %s %s" % (kind, ver, op, limit, arg, data, decoded))
    emit(lines)


def emit(lines):
    """The lines to the file named by the first argument, or to standard output."""
    text = "\n".join(lines) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
