#!/usr/bin/env python3
"""Checks the platform executable's --list-regs output against the registers of the platform and
its children (platform_registers.tsv, written by platform_registers.py from the documented
register tables) and the listing's line format.

    python3 list_regs_check.py EXECUTABLE TABLE WORKDIR [OPEN...]

OPEN names instances (relative, with their sub-instances) that may have groups beyond the table's:
their listed groups that the table holds are checked, the others are not.  Every other instance
must match the table group for group.  Prints one line per mismatch and exits 1, or "OK" and 0.
"""
import re
import subprocess
import sys

SEPARATOR = "#" + "-" * 94
TOP = "Validation_Pexacore"
INSTANCE = re.compile(r"^# Instance (?P<name>\S+) \((?P<target>[^)]*)\)$")
FEATURES = re.compile(r"^## targetFeatures\.nrRegisterGroups=(?P<count>\d+)$")
ALL = re.compile(r"^## All registers \(groupId=REBO_REG_ALLGROUPS, numRegs=(?P<count>\d+)\)$")
GROUP = re.compile(r"^## Register Group '(?P<name>[^']*)' \(groupID=(?P<id>\d+), numRegs=(?P<count>\d+), "
                   r"isPseudo=[01], description='[^']*'\)$")
REGISTER = re.compile(r"^## (?P<indent>(?:    )*)Register (?P<name>\S+)\s* \(\s*(?P<number>\d+)id,\s*(?P<bits>\d+)bit, "
                      r"(?P<access>RO|WO|RW),\s*\d+lsb, (?:Compound|  Simple)\) (?P<description>.*)$")


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            groups = table.setdefault(fields[0], {})
            if fields[1:] == ["-"]:
                continue
            _, group, name, bits, access, description = fields
            groups.setdefault(group, []).append((name, bits, access, description))
    return table


def parse(lines, errors):
    """Instance -> (group count, all-registers count, {group: (count, [register fields])})."""
    listed = {}
    current = group = None
    if not lines or lines[0] != SEPARATOR:
        errors.append("the listing does not start with the separator")
    for line in lines[1:]:
        if line == SEPARATOR:
            return listed
        match = INSTANCE.match(line)
        if match:
            current = [None, None, {}]
            group = None
            listed[match.group("name")] = current
            continue
        if current is None:
            errors.append("line outside an instance: %r" % line)
            continue
        match = FEATURES.match(line)
        if match:
            current[0] = int(match.group("count"))
            continue
        match = ALL.match(line)
        if match:
            current[1] = int(match.group("count"))
            group = "<all>"
            continue
        match = GROUP.match(line)
        if match:
            group = match.group("name")
            current[2][group] = (int(match.group("count")), [])
            continue
        match = REGISTER.match(line)
        if match and group is not None:
            if group != "<all>" and not match.group("indent"):
                current[2][group][1].append(
                    (match.group("name"), match.group("bits"), match.group("access"), match.group("description")))
            continue
        errors.append("malformed line %r" % line)
    errors.append("no closing separator")
    return listed


def main():
    exe, table_path, workdir = sys.argv[1:4]
    open_instances = sys.argv[4:]
    table = read_table(table_path)
    errors = []
    result = subprocess.run([exe, "--list-regs"], cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, timeout=120)
    if result.returncode != 0:
        errors.append("--list-regs exited with %d: %s" % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    start = lines.index(SEPARATOR) if SEPARATOR in lines else len(lines)
    listed = parse(lines[start:], errors)

    for name, (count, total, groups) in listed.items():
        if count != len(groups):
            errors.append("%s: %s register groups announced, %d listed" % (name, count, len(groups)))
        if groups and total != sum(c for c, _ in groups.values()):
            errors.append("%s: all registers %s, the groups hold %d" % (name, total, sum(c for c, _ in groups.values())))
        for group, (announced, registers) in groups.items():
            if announced != len(registers):
                errors.append("%s '%s': %d registers announced, %d listed" % (name, group, announced, len(registers)))

    def relative(name):
        return "" if name == TOP else name[len(TOP) + 1:] if name.startswith(TOP + ".") else None

    def is_open(rel):
        return any(rel == o or rel.startswith(o + ".") for o in open_instances)

    seen = set()
    for name, (_, _, groups) in listed.items():
        rel = relative(name)
        if rel is None:
            errors.append("%s is no instance of the platform" % name)
            continue
        seen.add(rel)
        if rel not in table:
            if groups and not is_open(rel):
                errors.append("%s has registers the table does not know" % name)
            continue
        expected = table[rel]
        for group, registers in expected.items():
            if group not in groups:
                errors.append("%s: no group '%s'" % (name, group))
                continue
            got = groups[group][1]
            if len(got) != len(registers):
                errors.append("%s '%s': %d registers, expected %d" % (name, group, len(got), len(registers)))
            for want, have in zip(registers, got):
                if any(w != "*" and w != h for w, h in zip(want, have)):
                    errors.append("%s '%s': register %r, expected %r" % (name, group, have, want))
        if not is_open(rel):
            for group in groups:
                if group not in expected:
                    errors.append("%s: group '%s' the table does not know" % (name, group))
    for rel in table:
        if rel not in seen:
            errors.append("%s is not listed" % (rel or TOP))

    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
