#!/usr/bin/env python3
"""Reads the platform executable's --dump-params document with Python's json, writes a
configuration file of "name = value" lines from it, and checks that the executable reads the file
back into the same dump; a second file with a few values changed must change exactly those.

    python3 dump_params_config_check.py EXECUTABLE WORKDIR

Prints one line per mismatch and exits 1, or prints "OK" and exits 0.
"""
import json
import os
import subprocess
import sys


def dump(exe, workdir, arguments):
    path = os.path.join(workdir, "parameter_list.json")
    if os.path.exists(path):
        os.remove(path)
    result = subprocess.run([exe] + arguments + ["--dump-params"], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("%r exited with %d: %s" % (arguments, result.returncode, result.stderr))
    with open(path, encoding="utf-8") as stream:
        document = json.load(stream)
    return {entry["parameter_name"]: entry for entry in document["parameter_list"]}


def config_line(entry, value=None):
    value = entry["value"] if value is None else value
    # A value in double quotes loses them: text values keep their blanks, the empty text stays empty.
    if entry["data_type"] == "string":
        value = '"%s"' % value
    return "  %s = %s   # %s\n" % (entry["parameter_name"], value, entry["data_type"])


def main():
    exe, workdir = sys.argv[1:3]
    errors = []
    original = dump(exe, workdir, [])
    if not original:
        errors.append("the dump holds no parameters")
    for entry in original.values():
        if "#" in entry["value"] or '"' in entry["value"]:
            errors.append("%s: value %r cannot be written to a configuration file" %
                          (entry["parameter_name"], entry["value"]))

    same = os.path.join(workdir, "same.cfg")
    with open(same, "w", encoding="utf-8") as stream:
        stream.write("# every parameter as dumped\n\n")
        for entry in original.values():
            stream.write(config_line(entry))
    again = dump(exe, workdir, ["-f", same])
    if again != original:
        for name in sorted(set(original) | set(again)):
            if original.get(name) != again.get(name):
                errors.append("read back: %s is %r, was %r" % (name, again.get(name), original.get(name)))

    # A few changed values: a bool, an integer written in decimal, a text with blanks.
    changes = {}
    for entry in original.values():
        kind = entry["data_type"]
        own = "." not in entry["parameter_name"]
        if kind not in changes and entry["mode"].strip() == "init-time":
            if kind == "bool" and own and entry["value"] == "0":
                changes[kind] = (entry["parameter_name"], "1", "1")
            elif kind == "int" and own and entry["value"] == "0x0":
                changes[kind] = (entry["parameter_name"], "4096", "0x1000")
            elif kind == "string" and entry["value"] == "":
                changes[kind] = (entry["parameter_name"], "a b", "a b")
    if len(changes) != 3:
        errors.append("no parameters to change among %r" % sorted(changes))
    changed = os.path.join(workdir, "changed.cfg")
    with open(changed, "w", encoding="utf-8") as stream:
        for entry in original.values():
            change = [c for c in changes.values() if c[0] == entry["parameter_name"]]
            stream.write(config_line(entry, change[0][1] if change else None))
    modified = dump(exe, workdir, ["-f", changed])
    expected = {name: dict(entry) for name, entry in original.items()}
    for name, _, shown in changes.values():
        expected[name]["value"] = shown
    for name in sorted(set(expected) | set(modified)):
        if expected.get(name) != modified.get(name):
            errors.append("changed: %s is %r, expected %r" % (name, modified.get(name), expected.get(name)))

    for error in errors:
        print(error)
    if errors:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, ValueError, KeyError) as error:
        print(error)
        sys.exit(1)
