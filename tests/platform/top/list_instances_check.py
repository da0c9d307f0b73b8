#!/usr/bin/env python3
"""Checks the platform executable's --list-instances output against the platform's child table
(platform_children.tsv, written apart from the code) and the listing's line format.

    python3 list_instances_check.py EXECUTABLE TABLE WORKDIR
Prints one line per mismatch and exits 1, or prints "OK" and exits 0.
"""
import re
import subprocess
import sys

SEPARATOR = "#" + "-" * 94
LINE = re.compile(r"^# Instance (?P<id>[ \d]{2}\d*): (?P<name>.{32}|\S{33,}) \(SW: (?P<sw>yes|no ),"
                  r"(?P<target>[^,]*),(?P<type>[^,]*),(?P<version>[^)]*)\) : (?P<description>.*)$")


def read_table(path):
    children = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                index, name, target = line.split("\t")
                children.append((int(index), name, target))
    return children


def main():
    exe, table, workdir = sys.argv[1:4]
    children = read_table(table)
    errors = []
    if [index for index, _, _ in children] != list(range(41)):
        errors.append("table: the children are not numbered 0 to 40")
    result = subprocess.run([exe, "--list-instances"], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    if result.returncode != 0:
        errors.append("--list-instances exited with %d: %s" % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    try:
        start = lines.index("# Instances:")
    except ValueError:
        start = None
        errors.append("no instance listing")
    rows = []
    if start is not None:
        head = lines[start:start + 3]
        if head[1:] != ["# Instance id: instance name (SW: y/n, component, type, version) : description", SEPARATOR]:
            errors.append("header is %r" % head)
        for line in lines[start + 3:]:
            if line == SEPARATOR:
                break
            match = LINE.match(line)
            if not match:
                errors.append("malformed line %r" % line)
                continue
            rows.append(match)
        else:
            errors.append("no closing separator")
    ids = [int(row.group("id")) for row in rows]
    if ids != list(range(len(rows))):
        errors.append("ids are %r" % ids)
    names = [row.group("name").rstrip() for row in rows]
    if rows:
        top = rows[0]
        got = (names[0], top.group("sw"), top.group("target"), top.group("version"), top.group("description"))
        want = ("Validation_Pexacore", "no ", "Validation_Pexacore", "1.0",
                "KOR INTERNAL Validation platform for A-Profile MP")
        if got != want:
            errors.append("top line is %r, expected %r" % (got, want))
    if len(set(names)) != len(names):
        errors.append("an instance is listed twice")
    known = {name: target for _, name, target in children}
    listed_children = set()
    for name in names[1:]:
        parts = name.split(".")
        if parts[0] != "Validation_Pexacore" or len(parts) < 2 or parts[1] not in known:
            errors.append("%s is no instance of a child of the platform" % name)
            continue
        if len(parts) == 2:
            listed_children.add(parts[1])
        if known[parts[1]] == "n":
            errors.append("%s is listed although the table says it is no target" % name)
    for _, name, target in children:
        if target != "y":
            continue
        if name not in listed_children:
            errors.append("%s is not listed" % name)

    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
