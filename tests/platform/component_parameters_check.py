#!/usr/bin/python3
"""Asks every component instance of the platform executable's debug server for its resources over a
TolviJson socket and compares the parameters among them with what --list-params prints for the same
command line: each listed parameter is served under its full name by its own component's instance
(the instance with the longest path the name starts with; the top's for a name without a dot), also
one the platform keeps for a component; nothing is served that is not listed, and every served value
reads as listed (values are set on the command line, one of them a core's that the platform keeps,
to see that the configured value, not the default, is served).  A parameter fixed at creation
refuses a write and keeps its value, the test device's among them (with the cores' error); a
run-time one takes the value written.  Prints "OK", or what went wrong.

Usage: component_parameters_check.py EXECUTABLE [ARGUMENT]...
"""

import re
import subprocess
import sys
import time

from debug_session_check import Client
from tolvi_server_check import served_session

DEADLINE_S = 30
TOP = "component.Validation_Pexacore"
# Set on the command line: an integer parameter of a bus-library component.
CONFIGURED = ("sdram0_metadata", "init_value", 5)
# A parameter that may change while the simulation runs.
RUN_TIME = ("trickbox", "tube_len", 100)
# Set on the command line: a core's parameter that the platform keeps for it, served by the core's
# instance as well.
INHERITED = ("cpu.cpu1", "CFGEND", 1)
# The test device's parameters read when it is made ("may not be changed while the simulation runs"):
# a write is refused and the value stays.
TEST_DEVICE_FIXED = [("trickbox", "full_shutdown", 0), ("trickbox", "tube_filename", "written.tube")]
LISTED = re.compile(r"^(\S+?)=(.*?)\s+# \((\w+)\s*,")


def listed_parameters(arguments):
    """{full name: (type, value text)} of what --list-params prints."""
    result = subprocess.run(arguments + ["--list-params"], capture_output=True, text=True, timeout=DEADLINE_S)
    parameters = {}
    for line in result.stdout.splitlines():
        match = LISTED.match(line)
        if match:
            parameters[match.group(1)] = (match.group(3), match.group(2))
    return parameters


def complete_instance_list(client):
    """The instances once the adapters are made: a core's instance exists and the maker's is gone."""
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        names = {entry["instName"]: entry["instId"] for entry in client.result("instanceRegistry_getList", 0)}
        if TOP + ".cpu.cpu0" in names and "framework.REBOTolviAdapterManager" not in names:
            return names
        time.sleep(0.01)
    raise RuntimeError("timed out waiting for the component instances")


def owner_of(name, instances):
    """The instance whose parameter a full name is: the longest instance path the name starts with, the
    top's ("") for a name without a dot, else None (a component without an instance)."""
    owner = None
    for path in instances:
        if path and name.startswith(path + ".") and (owner is None or len(path) > len(owner)):
            owner = path
    if owner is None and "." not in name and "" in instances:
        owner = ""
    return owner


def expected_word(kind, text, bit_width):
    if kind == "bool":
        return 0 if text.lower() in ("0", "false", "") else 1
    return int(text, 0) & ((1 << bit_width) - 1)


def check(client, listed):
    problems = []
    instances = {name[len(TOP):].lstrip("."): inst for name, inst in complete_instance_list(client).items()
                 if name == TOP or name.startswith(TOP + ".")}
    served = {}  # full name -> (instance path, resource) of the instance that owns it, else of another
    served_by = {}  # full name -> [(instance path, resource)]
    for path, inst in sorted(instances.items()):
        answer = client.call("resource_getList", inst)
        if "error" in answer:
            continue
        for resource in answer["result"]:
            if "parameterInfo" in resource:
                name = (path + "." if path else "") + resource["name"]
                served_by.setdefault(name, []).append((path, resource))
                if name not in served or path == owner_of(name, instances):
                    served[name] = (path, resource)
    for name in sorted(listed):
        owner = owner_of(name, instances)
        if owner is None:
            continue
        if name not in served:
            problems.append("listed but served by no instance: " + name)
        elif not any(path == owner for path, _ in served_by[name]):
            problems.append("%s is not served by its instance %s but by %s" %
                            (name, owner or "(top)", [path or "(top)" for path, _ in served_by[name]]))
    for name in sorted(set(served) - set(listed)):
        problems.append("served but not listed: " + name)

    for name, (path, resource) in sorted(served.items()):
        if name not in listed:
            continue
        kind, text = listed[name]
        answer = client.result("resource_read", instances[path], rscIds=[resource["rscId"]])
        if kind == "string":
            got, want = answer.get("strings"), [text]
        else:
            got, want = answer.get("data"), [expected_word(kind, text, resource["bitWidth"])]
        if got != want or answer.get("error"):
            problems.append("%s reads %r, listed as %r" % (name, answer, text))
    for setting in (CONFIGURED, INHERITED):
        configured = "%s.%s" % setting[:2]
        if listed.get(configured, ("", ""))[1] != str(setting[2]):
            problems.append("%s is listed as %r, not as configured" % (configured, listed.get(configured)))

    for path, parameter, value, fixed in (CONFIGURED + (True,), RUN_TIME + (False,), INHERITED + (True,)):
        full = path + "." + parameter
        if full not in served:
            problems.append("%s is not served" % full)
            continue
        if served[full][0] != path:
            problems.append("%s is served by %r, not by its instance" % (full, served[full][0]))
            continue
        resource = served[full][1]
        if resource.get("rwMode", "") != ("r" if fixed else ""):
            problems.append("%s has rwMode %r" % (full, resource.get("rwMode")))
        inst, rsc = instances[path], resource["rscId"]
        before = client.result("resource_read", inst, rscIds=[rsc])["data"]
        written = client.result("resource_write", inst, rscIds=[rsc], data=[value + 1])
        after = client.result("resource_read", inst, rscIds=[rsc])["data"]
        if fixed and (not written.get("error") or after != before):
            problems.append("%s fixed at creation: write answered %r, reads %r then %r" % (full, written, before,
                                                                                          after))
        if not fixed and (written.get("error") or after != [value + 1]):
            problems.append("%s run-time: write answered %r, reads %r" % (full, written, after))
    for path, parameter, value in TEST_DEVICE_FIXED:
        full = path + "." + parameter
        if full not in served:
            problems.append("%s is not served" % full)
            continue
        resource = served[full][1]
        inst, rsc = instances[path], resource["rscId"]
        before = client.result("resource_read", inst, rscIds=[rsc])
        if isinstance(value, str):
            written = client.result("resource_write", inst, rscIds=[rsc], data=[], strings=[value])
        else:
            written = client.result("resource_write", inst, rscIds=[rsc], data=[1 - before["data"][0]])
        after = client.result("resource_read", inst, rscIds=[rsc])
        # The cores' refusal: the resource's id and E_error_writing_resource.
        if resource.get("rwMode") != "r" or written.get("error") != [rsc, 0xE13A] or after != before:
            problems.append("%s (rwMode %r) written while the simulation runs: answered %r, reads %r then %r" %
                            (full, resource.get("rwMode"), written, before, after))
    return problems


def main():
    arguments = sys.argv[1:] + ["-C", "%s.%s=%d" % CONFIGURED, "-C", "%s.%s=%d" % INHERITED]
    listed = listed_parameters(arguments)

    def session(port, _process):
        client = Client(port)
        found = check(client, listed)
        client.call("simulation_requestShutdown", 1)
        return found

    problems, lines = served_session(arguments, session, DEADLINE_S)
    if problems is None:
        print("no port announced:", "".join(lines))
        return 0
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
