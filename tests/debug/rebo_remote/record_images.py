#!/usr/bin/env python3
"""Writes record_images.txt: the wire bytes of every remote REBO record at each protocol version,
built with struct.pack from the record layouts (field order, widths and the versions in which each
field is present), independently of the C++ encoders.

One image a line:  RECORD VERSION BYTES   (version and bytes in hexadecimal, "-" for no bytes)
The sample records are listed in SAMPLES; the C++ test builds the same records.
Texts that the layouts leave unbounded are written within the string limit, like bounded ones.
Usage: record_images.py [output]   (standard output when no file is given)
"""
import struct
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no cache there
from marshaller_vectors import emit  # noqa: E402

VERSIONS = [0x20000, 0x30000, 0x30001, 0x50000, 0x60000, 0x70000, 0x70002]


def after20(v):
    return v > 0x20000


def from6(v):
    return v >= 0x60000


def from7(v):
    return v >= 0x70000


def limit(v):
    return 1024 if from7(v) else 64


def u8(x):
    return struct.pack("<B", x & 0xFF)


def u16(x):
    return struct.pack("<H", x & 0xFFFF)


def u32(x):
    return struct.pack("<I", x & 0xFFFFFFFF)


def u64(x):
    return struct.pack("<Q", x & 0xFFFFFFFFFFFFFFFF)


def flag(x):
    return b"\x01" if x else b"\x00"


def long_(v, x):
    return u32(x) if v == 0x20000 else u64(x)


def text_n(s, n):
    return s[: n - 1].encode() + b"\0"


def bounded(v, s):
    return text_n(s, limit(v))


def capped(s):
    return text_n(s, 1024)


def bounded_no_nul(v, s):
    n = limit(v)
    return s[:n].encode() if len(s) >= n else s.encode() + b"\0"


def conditions_bytes():
    raw = bytearray((i * 7 + 3) & 0xFF for i in range(1024))
    raw[4] = 0  # a terminator with bytes after it
    return bytes(raw)


ADDR = dict(space=3, addr=0x1122334455667788)
FORMAL = dict(op=2, value=0xCAFEBABEDEAD, thread=5, ignore=6, bitwidth=32)


def addr(v, a):
    return u32(a["space"]) + long_(v, a["addr"])


def addr_complete(v, overlay, a):
    return u32(overlay) + addr(v, a)


def bpt_request(v):
    if not from6(v):
        b = addr_complete(v, 7, ADDR) + u32(1) + conditions_bytes()[:256]
        if after20(v):
            b += u32(1) + u32(9) + u32(0)
        return b
    f = FORMAL
    formal = u32(f["op"]) + long_(v, f["value"]) + u32(f["thread"]) + u32(f["ignore"])
    if from7(v):
        formal += u32(f["bitwidth"])
    return (addr_complete(v, 7, ADDR) + long_(v, 0x40) + u32(1) + conditions_bytes() + flag(True) + formal
            + u32(1) + u32(9) + u32(0) + u8(3) + u32(1))


def bpt_condition(v):
    if not from6(v):
        return b""
    f = FORMAL
    b = u32(f["op"]) + long_(v, f["value"]) + u32(f["thread"]) + u32(f["ignore"])
    return b + (u32(f["bitwidth"]) if from7(v) else b"")


def target_features(v):
    b = bounded(v, "core0") + bounded(v, "r1p2") + u32(16) + flag(True) + flag(False)
    if v in (0x20000, 0x30000):
        b += b"\xff" * 32
    b += b"".join(u32(x) for x in (2, 3, 4, 5, 6, 7, 15))
    if from6(v):
        b += u16(0x3F) + u32(1)
    if from7(v):
        b += flag(True) + u32(0x99) + capped("schemeA") + capped("flat") + flag(True)
    return b


def target_info(v):
    b = (u32(4) + bounded(v, "cpu") + bounded(v, "top.cpu") + capped("1.0") + capped("a core")
         + bounded(v, "Core") + u32(3) + flag(True) + u32(0) + bounded(v, "sys") + u32(2) + capped("the system"))
    return b + (flag(True) if from7(v) else b"")


def pipe_stage(v):
    if not from6(v):
        return bounded(v, "EX") + u32(10)
    return u32(2) + bounded(v, "EX") + u32(10) + u32(33)


def mem_space(v):
    b = (bounded(v, "mem") + bounded(v, "memory") + u32(1) + u32(8) + long_(v, 0xFFFFFFFFFF) + u32(2) + u32(1))
    if after20(v):
        b += u64(0x100) + u32(0) + (u32(1) if v > 0x30000 else u8(1))
    if from6(v):
        b += u8(1) + u8(2)
    if from7(v):
        b += u32(5) + u32(6)
    return b


def mem_block(v):
    b = (bounded(v, "ram") + capped("main ram") + u16(1) + u16(0xFFFF) + long_(v, 0x1000) + long_(v, 0x1FFF)
         + u32(3) + u32(2))
    if from6(v):
        b += bytes((i * 3) & 0xFF for i in range(128)) + u8(0) + u8(1)
    return b


def cache_info(v):
    return u16(64) + u16(20) + u16(4) + flag(True) if after20(v) else b""


def reg_group(v):
    b = u32(1) + capped("Core registers") + u32(17)
    if after20(v):
        b += bounded_no_nul(v, "G" * 64) + flag(True)
    return b


def reg_info(v, display, details_type, fp_format, symbols):
    b = bounded(v, "R0") + capped("general") + u32(0) + u32(64) + u32(0) + u32(details_type)
    if details_type == 1:
        b += u32(2)
    if after20(v):
        b += u32(display)
        if display == 5:
            b += u32(len(symbols)) + b"".join(s.encode() + b"\0" for s in symbols)
        if display == 4:
            b += bounded(v, fp_format)
    if from6(v):
        b += u32(0) + u32(7) + flag(True) + flag(False) + u32(0) + u32(1)
    if from7(v):
        b += u32(0x20)
    return b


def reg(v):
    raw = bytes(i if i != 2 else 0 for i in range(16))
    b = u32(3) + raw
    if from6(v):
        b += u16(1)
    if after20(v):
        b += flag(True)
    if from6(v):
        b += u32(2)
    return b


def parameter_info(v):
    if not from6(v):
        return b""
    return (u32(9) + bounded(v, "clock") + u32(3) + capped("Hz") + u32(1) + long_(v, -1) + long_(v, 100)
            + long_(v, 50) + capped("50"))


def parameter_value(v):
    if not from6(v):
        return b""
    return u32(9) + u32(1) + long_(v, -3) + capped("fast")


SAMPLES = [
    ("addr", lambda v: addr(v, ADDR)),
    ("addrComplete", lambda v: addr_complete(v, 7, ADDR)),
    ("bptCondition", bpt_condition),
    ("bptRequest", bpt_request),
    ("bptDescription", lambda v: u32(12) + bpt_request(v)),
    ("targetFeatures", target_features),
    ("targetInfo", target_info),
    ("execMode", lambda v: u32(1) + bounded(v, "RUN")),
    ("resetLevel", lambda v: u32(0) + bounded(v, "hard")),
    ("exception", lambda v: u32(6) + bounded(v, "IRQ") + u32(0) + long_(v, 0x18)),
    ("pipeStage", pipe_stage),
    ("pipeStageField", lambda v: u32(2) + u32(33) if from6(v) else b""),
    ("memSpace", mem_space),
    ("memBlock", mem_block),
    ("cacheInfo", cache_info),
    ("regGroup", reg_group),
    ("regInfoSymbols", lambda v: reg_info(v, 5, 1, "", ["OFF", "ON"])),
    ("regInfoFloat", lambda v: reg_info(v, 4, 0, "ieee754", [])),
    ("reg", reg),
    ("parameterInfo", parameter_info),
    ("parameterValue", parameter_value),
    ("registerAccess", lambda v: u32(4) + long_(v, 0x1122334455667788) + long_(v, 9) if from6(v) else b""),
    ("memoryAccess",
     lambda v: u64(0x8000000000000010) + long_(v, 0x1122334455667788) + long_(v, 3) if from6(v) else b""),
    ("instructionResult",
     lambda v: u32(7) + capped("add r0, r1") + capped("alu") + long_(v, 0x123456789) if from6(v) else b""),
]


def main():
    lines = ["# Generated by record_images.py; do not edit."]
    for name, image in SAMPLES:
        for v in VERSIONS:
            b = image(v)
            lines.append("%s %x %s" % (name, v, b.hex() if b else "-"))
    emit(lines)


if __name__ == "__main__":
    main()
