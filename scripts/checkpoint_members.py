#!/usr/bin/env python3
"""Prints the members of every checkpoint the simulator saves: scx/host/checkpoint_members.txt.

    scripts/checkpoint_members.py build/release/bin/Validation_Pexacore \\
        build/release/bin/default_program.elf > scx/host/checkpoint_members.txt

The simulator saves two runs on two cores: the default program's for a moment, and that of
tests/platform/reset_hold_program.c (built here with aarch64-linux-gnu-gcc) inside its hold, where
the test device holds a reset asserted and an unfinished line.  Each line names a target (its
instance names' numbers as *, so that the cores, or the memories, are one), a stream, a member's path
(an array's elements as []) and the JSON kind of its value.  The file's digest is the checkpoints'
format version: a build whose members differ writes another version, and a restore of another
version is refused.  A member of an array that both checkpoints hold empty is not listed.
"""

import json
import os
import re
import subprocess
import sys
import tempfile


def kind(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    if isinstance(value, dict):
        return "object"
    return "null"


def members(value, path, found):
    if path:
        found.add((path, kind(value)))
    if isinstance(value, dict):
        for key, member in value.items():
            members(member, path + "." + key if path else key, found)
    elif isinstance(value, list):
        for element in value:
            members(element, path + "[]", found)


SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def output_of(command):
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit(" ".join(command) + " failed:\n" + run.stdout)


def hold_program(directory):
    """tests/platform/reset_hold_program.c, built as the platform tests build their programs."""
    program = os.path.join(SOURCE, "standins", "coremodel", "program")
    elf = os.path.join(directory, "hold.elf")
    output_of(["aarch64-linux-gnu-gcc", "-O2", "-ffreestanding", "-mgeneral-regs-only", "-nostdlib", "-static",
               "-fno-pie", "-no-pie", "-mno-outline-atomics", "-fno-asynchronous-unwind-tables",
               "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments", "-T", os.path.join(program, "link.ld"),
               "-o", elf, os.path.join(program, "start.S"),
               os.path.join(SOURCE, "tests", "platform", "reset_hold_program.c"), "-lgcc"])
    return elf


def members_of(saved, lines):
    for name in sorted(os.listdir(saved)):
        target, stream = name.rsplit("-", 1)
        target = re.sub(r"[0-9]+(?=\.|$)", "*", target)
        with open(os.path.join(saved, name), "rb") as stream_file:
            content = stream_file.read()
        # Every JSON stream is an object, its header first; the others are bytes.
        if not content.startswith(b"{"):
            lines.add("%s %s - bytes" % (target, stream))
            continue
        found = set()
        members(json.loads(content.decode()), "", found)
        for member, what in found:
            lines.add("%s %s %s %s" % (target, stream, member, what))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: checkpoint_members.py EXECUTABLE DEFAULT_PROGRAM")
    executable, program = sys.argv[1:]
    lines = set()
    with tempfile.TemporaryDirectory() as directory:
        # The images and the simulated times the runs are saved at.
        runs = [(["-C", "elfloader.elf=" + program], "0.00002"), (["-a", hold_program(directory)], "0.0002")]
        for number, (image, at) in enumerate(runs):
            saved = os.path.join(directory, "saved%d" % number)
            os.mkdir(saved)
            output_of([executable, "-N", "2"] + image + ["-C", "globalcounter.non_arch_start_at_default=true",
                                                         "--", "--simlimit", at, "--save", saved])
            members_of(saved, lines)
    print("# The members of every checkpoint the simulator saves (target, stream, member, kind), as")
    print("# scripts/checkpoint_members.py lists them; the file's digest is the checkpoints' format version.")
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
