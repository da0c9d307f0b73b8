#!/usr/bin/env python3
"""Checks that the platform executable's --list-params shows the parameters of every child built from
the bus library (library_children.tsv), with their types and defaults, and leaves out the ones the
child's parent keeps to itself.

    python3 library_children_check.py EXECUTABLE TABLE WORKDIR

Prints one line per mismatch and exits 1, or prints "OK" and exits 0.
"""
import re
import subprocess
import sys

# Each kind's parameters: name -> (type, default as listed).
KINDS = {
    "slave": {"size": ("int", "0x0"), "max_access_width": ("int", "0x8")},
    "mapper": {name: ("string", "forward") for name in (
        "handling_of_dvm_messages_from_upstream", "handling_of_dvm_messages_from_downstream",
        "handling_of_upstream_snoop_requests", "handling_of_upstream_busmapchanged")},
}
LINE = re.compile(r"^(?P<name>[^=#\s]+)=(?P<value>.*?)\s+# \((?P<type>\w+)\s*, (?P<mode>[\w-]+)\s*\) "
                  r"default = '(?P<default>.*?)'")


def main():
    exe, table, workdir = sys.argv[1:4]
    listing = subprocess.run([exe, "--list-params"], cwd=workdir, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    listed = {}
    for line in listing.stdout.splitlines():
        match = LINE.match(line)
        if match:
            listed[match.group("name")] = (match.group("type"), match.group("default"))
    errors = []
    if listing.returncode != 0:
        errors.append("--list-params exited with %d" % listing.returncode)
    rows = 0
    with open(table, encoding="utf-8") as stream:
        for line in stream:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            path, kind, hidden = (line.split("\t") + [""])[:3]
            hidden = set(filter(None, hidden.split(",")))
            rows += 1
            for name, expected in KINDS[kind].items():
                full = path + "." + name
                if name in hidden:
                    if full in listed:
                        errors.append("hidden %s is listed" % full)
                elif listed.get(full) != expected:
                    errors.append("%s is %r, expected %r" % (full, listed.get(full), expected))
    if rows == 0:
        errors.append("no children in %s" % table)
    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
