#!/usr/bin/env python3
"""Checks the platform executable's --list-params and --dump-params output against the platform's
own parameter table (platform_parameters.tsv, written apart from the code).

    python3 list_params_check.py EXECUTABLE TABLE WORKDIR

Prints one line per mismatch and exits 1, or prints "OK" and exits 0.
"""
import json
import os
import re
import subprocess
import sys

TYPES = {"1": "string", "2": "bool", "3": "int"}
LINE = re.compile(r"^(?P<name>[^=#\s]+)=(?P<value>.*?)\s+# \((?P<type>\w+)\s*, (?P<mode>[\w-]+)\s*\) "
                  r"default = '(?P<default>.*?)'\s* : (?P<description>.*)$")


def expected_rows(path):
    rows = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            ident, name, dtype, runtime, _mn, _mx, value, text, description = fields
            if dtype == "2":
                default = "1" if value != "0" else "0"
            elif dtype == "3":
                default = hex(int(value) & 0xFFFFFFFFFFFFFFFF)
            else:
                default = text
            rows[name] = (TYPES[dtype], "run-time" if runtime == "1" else "init-time", default, description)
    return rows


def main():
    exe, table, workdir = sys.argv[1:4]
    expected = expected_rows(table)
    errors = []
    listing = subprocess.run([exe, "--list-params"], cwd=workdir, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    if listing.returncode != 0:
        errors.append("--list-params exited with %d" % listing.returncode)
    listed = {}
    for line in listing.stdout.splitlines():
        match = LINE.match(line)
        if match:
            listed[match.group("name")] = (match.group("type"), match.group("mode"), match.group("default"),
                                           match.group("description").rstrip())
    for name, row in expected.items():
        if name not in listed:
            errors.append("--list-params: %s missing" % name)
        elif listed[name] != row:
            errors.append("--list-params: %s is %r, expected %r" % (name, listed[name], row))
    # The child parameters the platform sets itself are left out; the shown ones keep their names.
    for name in ("cpu.CLUSTER_ID", "cpu.GICDISABLE", "cpu.gicv3.gicv2-only", "gic_distributor.CPU-affinities",
                 "gic_distributor.non-ARE-core-count", "divider.mul"):
        if name in listed:
            errors.append("--list-params: hidden %s is listed" % name)
    for core in range(8):
        name = "cpu.cpu%d.semihosting-enable" % core
        if listed.get(name, (None, None, None))[:3] != ("bool", "init-time", "0"):
            errors.append("--list-params: %s is %r" % (name, listed.get(name)))

    dump = subprocess.run([exe, "--dump-params"], cwd=workdir, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    if dump.returncode != 0:
        errors.append("--dump-params exited with %d" % dump.returncode)
    try:
        with open(os.path.join(workdir, "parameter_list.json"), encoding="utf-8") as stream:
            document = json.load(stream)
        dumped = {entry["parameter_name"]: entry for entry in document["parameter_list"]}
    except (OSError, ValueError, KeyError) as error:
        errors.append("--dump-params: %s" % error)
        dumped = {}
    for name, (dtype, mode, default, description) in expected.items():
        entry = dumped.get(name)
        if entry is None:
            errors.append("--dump-params: %s missing" % name)
            continue
        got = (entry["data_type"], entry["mode"].strip(), entry["default_value"], entry["description"])
        if got != (dtype, mode, default, description):
            errors.append("--dump-params: %s is %r, expected %r" % (name, got, (dtype, mode, default, description)))
    if len(listed) != len(dumped):
        errors.append("--list-params lists %d parameters, --dump-params %d" % (len(listed), len(dumped)))

    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
