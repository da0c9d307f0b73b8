#!/usr/bin/env python3
"""Prints the members of every checkpoint the simulator saves: scx/host/checkpoint_members.txt.

    scripts/checkpoint_members.py build/release/bin/Validation_Pexacore \\
        build/release/bin/default_program.elf > scx/host/checkpoint_members.txt

The simulator runs the default program on two cores for a moment and saves; each line names a
target (its instance names' numbers as *, so that the cores, or the memories, are one), a stream,
a member's path (an array's elements as []) and the JSON kind of its value.  The file's digest is
the checkpoint's format version: a build whose members differ writes another version, and a
restore of another version is refused.  A member of an array that this checkpoint holds empty is
not listed.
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


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: checkpoint_members.py EXECUTABLE DEFAULT_PROGRAM")
    executable, program = sys.argv[1:]
    with tempfile.TemporaryDirectory() as directory:
        saved = os.path.join(directory, "saved")
        os.mkdir(saved)
        run = subprocess.run([executable, "-N", "2", "-C", "elfloader.elf=" + program,
                              "-C", "globalcounter.non_arch_start_at_default=true", "--",
                              "--simlimit", "0.00002", "--save", saved],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        if run.returncode != 0:
            sys.exit("the save failed:\n" + run.stdout)
        lines = set()
        for name in sorted(os.listdir(saved)):
            target, stream = name.rsplit("-", 1)
            target = re.sub(r"[0-9]+(?=\.|$)", "*", target)
            with open(os.path.join(saved, name), "rb") as stream_file:
                content = stream_file.read()
            # Every JSON stream is an object, its header first; the others are bytes.
            if not content.startswith(b"{"):
                lines.add("%s %s - bytes" % (target, stream))
                continue
            root = json.loads(content.decode())
            found = set()
            members(root, "", found)
            for member, what in found:
                lines.add("%s %s %s %s" % (target, stream, member, what))
    print("# The members of every checkpoint the simulator saves (target, stream, member, kind), as")
    print("# scripts/checkpoint_members.py lists them; the file's digest is the checkpoints' format version.")
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
