#!/usr/bin/env python3
"""Starts the platform executable with --rebo-server and the arguments given, reads the port its
REBO server announces and talks to it as a remote debugger with the protocol client of the remote
REBO tests, then reports, one line each: the port, whether ss shows it listening on 127.0.0.1, the
target list, a core's PC and the word there as the server reads it and as objdump shows it, the
worked memory read, the callback registration and continue, every callback and reply that follows
until the server goes, and the executable's exit status.

Usage: rebo_server_check.py EXECUTABLE PROGRAM [ARGUMENT]...
"""

import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "debug", "rebo_remote"))

import rebo_client as client  # noqa: E402
import rebo_layouts as layouts  # noqa: E402
import tolvi_server_check as runner  # noqa: E402

CORE = "cpu.cpu0"
VERSION = 0x70000


def call(sock, *values, raw=b""):
    client.send_frame(sock, client.words_of(0, *values) + raw)
    return client.recv_frame(sock)


def rebo_call(sock, call_id, **request):
    """One call at VERSION: the request's values by the call's layout; the response's values."""
    client.send_frame(sock, client.words_of(0, call_id) + layouts.encode_body(call_id, "request", request, VERSION))
    reply = client.recv_frame(sock)
    if reply[:8] != client.words_of(0, call_id):
        raise ValueError("reply to %d: %s" % (call_id, reply.hex()))
    return layouts.decode_body(call_id, "response", reply[8:], VERSION, request)


def address(addr):
    return {"overlay": 0, "location": {"space": 0, "addr": addr}}


def program_breakpoint(addr):
    request = {"address": address(addr), "sizeOfAddressRange": 0, "enabled": 1, "conditions": bytes(1024),
               "useFormalCondition": 0, "conditionOperator": 0, "comparisonValue": 0, "threadID": 0,
               "ignoreCount": 0, "bitwidth": 0, "type": 0, "regNumber": 0, "temporary": 0, "triggerType": 0,
               "continueExecution": 0}
    return {"request": request}


def symbol(program, name):
    table = subprocess.run(["aarch64-linux-gnu-nm", program], capture_output=True, text=True).stdout
    for line in table.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    raise ValueError("no symbol " + name)


def objdump_word(program, address):
    """The 4 bytes of the image at the address as objdump shows them, in hexadecimal."""
    dump = subprocess.run(["aarch64-linux-gnu-objdump", "-s", "-j", ".text", "--start-address=%d" % address,
                           "--stop-address=%d" % (address + 4), program], capture_output=True, text=True).stdout
    return dump.strip().splitlines()[-1].split()[1]


def shut_down(port):
    broker = client.connect(port)
    client.greeting(broker)
    client.send_frame(broker, client.words_of(7) + b"_BROKER_CHANNEL_\0")
    client.recv_frame(broker)
    selected = call(broker, 163, 0, 1, 2, raw=b"\1\1\1")
    print("selected", len(selected), selected[8:] != bytes(4))
    client.send_frame(broker, client.words_of(0, 161, 1))


def start_server():
    """Starts EXECUTABLE -a PROGRAM --rebo-server --print-port-number [ARGUMENT]... of this command line:
    the process, the lines it printed so far (growing) and the announced port, None when none was."""
    executable, program = sys.argv[1], sys.argv[2]
    process, lines, port = runner.start([executable, "-a", program, "--rebo-server", "--print-port-number"] +
                                        sys.argv[3:], "REBO server started listening to port ")
    if port is None:
        print("no port announced:", "".join(lines))
    return process, lines, port


def bind_session(port):
    """The session's connection, bound to CORE."""
    sock = client.connect(port)
    client.greeting(sock)
    client.session.append(sock)
    client.send_frame(sock, client.words_of(7) + CORE.encode() + b"\0")
    print("bound", client.recv_frame(sock).hex())
    return sock


def debug_session(debug, after=None):
    """Starts the server (start_server), binds a session announced at VERSION and runs debug(sock), then
    ends the simulation and prints its exit status and output; after(process) last.  The script's exit
    status."""
    process, lines, port = start_server()
    if port is None:
        return 1
    sock = bind_session(port)
    print(client.session_command("announce", ["announce", "%d.%d" % (VERSION >> 16, VERSION & 0xFFFF)]))
    try:
        debug(sock)
    finally:
        shut_down(port)
        print("status", runner.finish(process, runner.DEADLINE_S))
        sys.stdout.write("".join("output " + line for line in lines))
        if after:
            after(process)
    return 0


def main():
    program = sys.argv[2]
    process, lines, port = start_server()
    if port is None:
        return 1
    print("port", port)
    listening = subprocess.run(["ss", "-ltn"], capture_output=True, text=True).stdout
    print("listening", "127.0.0.1:%d" % port in listening)

    targets = client.connect(port)
    client.greeting(targets)
    client.send_frame(targets, client.words_of(0, 1))
    fields = client.decode_short_targets(client.recv_frame(targets))
    entries = fields[7:-1]
    names = [(entries[i], entries[i + 1]) for i in range(0, len(entries), 3)]
    print("targets", fields[6], " ".join(n for n, _ in names if n.startswith("cpu.")))

    sock = bind_session(port)
    # At 2.0: the PC's register number closes the features, just before the status.
    features = call(sock, 2)
    pc_register = struct.unpack_from("<I", features, len(features) - 8)[0]
    reply = call(sock, 31, 1, pc_register, raw=bytes(16) + b"\0")
    pc = struct.unpack_from("<Q", reply, 16)[0]
    print("pc 0x%x" % pc)
    reply = call(sock, 25, 0, 0, pc, 1, 4, 0)
    print("word", reply[12:16].hex())
    print("objdump", objdump_word(program, pc))
    print("objdump 0x1000", objdump_word(program, 0x1000))

    print(client.session_command("announce", ["announce", "7.0"]))
    worked = bytes.fromhex("00000000" "19000000" "00000000" "00000000" "0010000000000000" "04000000" "01000000"
                           "00")
    client.send_frame(sock, worked)
    print("worked", client.recv_frame(sock).hex())
    flags = bytearray(16)
    flags[4] = flags[5] = 1
    print("addcallback", call(sock, 4, raw=bytes(flags)).hex())
    # The run stops at main, so it is the debugger that ends it, never the program finishing first.
    print("bptset", rebo_call(sock, 8, **program_breakpoint(symbol(program, "main")))["status"])
    client.send_frame(sock, client.words_of(0, 17))
    ended = False
    while True:
        try:
            frame = client.recv_frame(sock)
        except (EOFError, OSError):
            break
        if frame[:4] == b"\1\0\0\0":
            text = client.decode_callback(frame).strip()
            print(text)
            # Stopped at main: the debugger ends the simulation through the broker.
            if text == "callback - 5 0 0" and not ended:
                shut_down(port)
                ended = True
        else:
            print("reply", frame.hex())
    print("status", runner.finish(process, runner.DEADLINE_S))
    sys.stdout.write("".join("output " + line for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
