#!/usr/bin/env python3
"""Starts the platform executable with --rebo-server and the arguments given and, as a remote
debugger on one core with the protocol client and the call layouts of the remote REBO tests, sets a
breakpoint at the program's main (nm), reads the PC, the register map, two registers and a word of
memory, writes the word back, asks for the disassembler and its mode count, runs to the breakpoint,
reads the instruction and cycle counts and ends the simulation.  Reports one line per answer, the
executable's exit status and output, then, when the core's call log REBOlog-CORE-PID.xml was written
(--rebo-log), whether xmllint accepts it and what it shows of those calls (lines "log ...").

Usage: rebo_calls_check.py EXECUTABLE PROGRAM [ARGUMENT]...
"""

import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_server_check as server_check  # noqa: E402


def register(number):
    return {"regNumber": number, "bytes": bytes(16), "offset128": 0, "isUndefined": 0, "attribute": 0}


def debug(sock, program):
    main_address = server_check.symbol(program, "main")
    print("main 0x%x" % main_address)
    bpt = server_check.rebo_call(sock, 8, **server_check.program_breakpoint(main_address))
    print("bptset", bpt["id"], bpt["status"])
    print("pc 0x%x" % server_check.rebo_call(sock, 115)["pc"])

    registers = server_check.rebo_call(sock, 28, group=0, start=0, desired=3)
    print("regmap", registers["status"], " ".join(r["name"] for r in registers["items"]))
    read = server_check.rebo_call(sock, 31, n=2, items=[register(r["regNumber"]) for r in registers["items"][1:3]],
                                  sideEffects=0)
    print("regread", read["status"], read["n"])

    word = server_check.rebo_call(sock, 25, address=server_check.address(0x1000), units=4, unitSize=1,
                                  sideEffects=0)
    print("memread", word["status"], word["data"].hex())
    written = server_check.rebo_call(sock, 24, address=server_check.address(0x1000), units=4, unitSize=1,
                                     data=word["data"], sideEffects=0)
    print("memwrite", written["status"], written["written"])
    # The server answers 129 itself; its disassembler calls ask the target for the disassembler.
    print("disassembler", server_check.rebo_call(sock, 129)["status"], server_check.rebo_call(sock, 153)["count"])

    flags = bytearray(16)
    flags[5] = 1
    print("addcallback", server_check.call(sock, 4, raw=bytes(flags)).hex())
    # The mode changes may come before or after the reply to continue: a callback's first word is 1.
    client.send_frame(sock, client.words_of(0, 17))
    replied = stopped = False
    while not (replied and stopped):
        frame = client.recv_frame(sock)
        if frame[:4] != b"\1\0\0\0":
            print("continue", frame.hex())
            replied = True
            continue
        text = client.decode_callback(frame).strip()
        print(text)
        stopped = stopped or text == "callback - 5 0 0"
    print("stopped at 0x%x" % server_check.rebo_call(sock, 115)["pc"])
    instructions = server_check.rebo_call(sock, 113)
    print("instructions", instructions["status"], instructions["count"])
    cycles = server_check.rebo_call(sock, 114, system=0)
    print("cycles", cycles["status"], cycles["count"])


def report_log(pid):
    name = "REBOlog-%s-%d.xml" % (server_check.CORE, pid)
    if not os.path.exists(name):
        print("log none")
        return
    lint = subprocess.run(["xmllint", "--noout", name], capture_output=True, text=True)
    print(("log xmllint %d %s" % (lint.returncode, lint.stderr)).strip())
    # A call interrupted by a callback is written twice under its number: the later one is whole.
    calls = {}
    for element in ElementTree.parse(name).getroot():
        if "call_num" in element.attrib:
            calls[int(element.get("call_num"))] = element
    ordered = [calls[number] for number in sorted(calls)]
    print("log calls", " ".join(e.tag for e in ordered))

    def first(tag):
        return next(e for e in ordered if e.tag == tag)

    def values(element, path):
        return "".join(v.text[2:] for v in element.find(path))

    shown = [
        ("bptset", lambda: first("REBOBptSet").findtext("request_in_/address/location/addr") + " " +
         first("REBOBptSet").findtext("return")),
        ("getpc", lambda: first("REBOGetPC").findtext("return")),
        ("regmap", lambda: " ".join(r.tag for r in first("REBORegGetMap").find("reg_out__actualNumber_"))),
        ("regread", lambda: " ".join(r.tag for r in first("REBORegRead").find("reg_in_out__actualNumber_"))),
        ("memread", lambda: values(first("REBOMemRead"), "data_out__actualNumber_")),
        ("memwrite", lambda: values(first("REBOMemWrite"), "data_in_")),
        ("disassembler", lambda: first("REBOGetDisassembler").findtext("return")),
    ]
    for key, show in shown:
        try:
            print("log", key, show())
        except (StopIteration, TypeError, AttributeError) as e:
            print("log", key, "missing", type(e).__name__)

def main():
    return server_check.debug_session(lambda sock: debug(sock, sys.argv[2]), lambda process: report_log(process.pid))


if __name__ == "__main__":
    sys.exit(main())
