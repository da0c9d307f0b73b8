#!/usr/bin/env python3
"""Checks the memory-space listing of the platform executable against the children's memory
spaces (platform_memory_spaces.tsv, written apart from the code) and the listing's line format.
The listing is asked for with the host's option, which the platform's own command line hands on
after "--".

    python3 list_memory_check.py EXECUTABLE TABLE WORKDIR [FREE...]

FREE names instances (relative, with their sub-instances) whose spaces are not in the table and are
not checked: the core-model library's targets.  Every other instance with spaces must be in the
table.  Prints one line per mismatch and exits 1, or prints "OK" and exits 0.
"""
import re
import subprocess
import sys

SEPARATOR = "#" + "-" * 94
HEADER = ("## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
          "endianness : description")
SPACE = re.compile(r"^## Memory space '(?P<name>[^']*)' \(id=(?P<id>\d+)(?: DWARF=\d+)?(?: canonical\([^)]*\)=\d+)?\) "
                   r"\[(?P<min>0x[0-9A-F]+)\.\.(?P<max>0x[0-9A-F]+)\], (?P<mau>\d+) bit MAU, (?P<flags>[a-z ]*) , "
                   r"(?P<endianness>arch defined|little|big|) endian, (?P<invariance>fixed|\d+ byte) invariance: "
                   r"(?P<description>.*)$")
PREFIX = "Validation_Pexacore."


def read_table(path):
    spaces = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                instance, name, ident, low, high, mau, flags, endianness, invariance, description = line.split("\t")
                spaces.setdefault(instance, []).append(
                    dict(name=name, id=ident, min=low, max=high, mau=mau, flags="" if flags == "-" else flags,
                         endianness=endianness, invariance=invariance, description=description))
    return spaces


def main():
    exe, table, workdir = sys.argv[1:4]
    free = sys.argv[4:]
    expected = read_table(table)
    errors = []
    result = subprocess.run([exe, "--", "--list-memory"], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    if result.returncode != 0:
        errors.append("--list-memory exited with %d: %s" % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    listed = {}
    try:
        start = lines.index(HEADER)
    except ValueError:
        start = None
        errors.append("no memory listing")
    if start is not None:
        if lines[start + 1:start + 2] != [SEPARATOR]:
            errors.append("no separator after the header")
        instance = None
        for line in lines[start + 2:]:
            if line == SEPARATOR:
                break
            if line.startswith("# Instance "):
                instance = line[len("# Instance "):]
                if instance in listed:
                    errors.append("%s is listed twice" % instance)
                listed[instance] = []
                continue
            match = SPACE.match(line)
            if not match or instance is None:
                errors.append("malformed line %r" % line)
                continue
            listed[instance].append(match.groupdict())
        else:
            errors.append("no closing separator")
    for instance, spaces in listed.items():
        if not spaces:
            errors.append("%s is listed without spaces" % instance)
    for relative, spaces in expected.items():
        got = listed.pop(PREFIX + relative, None)
        if got is None:
            errors.append("%s: no memory spaces listed" % relative)
            continue
        if len(got) != len(spaces):
            errors.append("%s: %d spaces, expected %d" % (relative, len(got), len(spaces)))
        for want, have in zip(spaces, got):
            for key, value in want.items():
                if value != "*" and have[key] != value:
                    errors.append("%s '%s': %s is %r, expected %r" % (relative, want["name"], key, have[key], value))
    for instance in listed:
        relative = instance[len(PREFIX):] if instance.startswith(PREFIX) else instance
        if not any(relative == f or relative.startswith(f + ".") for f in free):
            errors.append("%s has memory spaces the table does not know" % instance)

    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
