#!/usr/bin/python3
"""Asks every component instance of the platform executable's debug server for its resources over a
TolviJson socket and compares the parameters among them with what --list-params prints for the same
command line: each listed parameter of a component that has an instance is served by an instance
under its full name, nothing is served that is not listed, and every served value reads as listed
(one value is set on the command line to see that the configured value, not the default, is
served).  A parameter fixed at creation refuses a write and keeps its value; a run-time one takes
the value written.  Prints "OK", or what went wrong.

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


def expected_word(kind, text, bit_width):
    if kind == "bool":
        return 0 if text.lower() in ("0", "false", "") else 1
    return int(text, 0) & ((1 << bit_width) - 1)


def check(client, listed):
    problems = []
    instances = {name[len(TOP):].lstrip("."): inst for name, inst in complete_instance_list(client).items()
                 if name == TOP or name.startswith(TOP + ".")}
    served = {}  # full name -> (instance path, resource)
    for path, inst in sorted(instances.items()):
        answer = client.call("resource_getList", inst)
        if "error" in answer:
            continue
        for resource in answer["result"]:
            if "parameterInfo" in resource:
                served[(path + "." if path else "") + resource["name"]] = (path, resource)
    for name in sorted(set(listed) - set(served)):
        if name.rpartition(".")[0] in instances:
            problems.append("listed but served by no instance: " + name)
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
    configured = "%s.%s" % CONFIGURED[:2]
    if listed.get(configured, ("", ""))[1] != str(CONFIGURED[2]):
        problems.append("%s is listed as %r, not as configured" % (configured, listed.get(configured)))

    for path, parameter, value, fixed in (CONFIGURED + (True,), RUN_TIME + (False,)):
        full = path + "." + parameter
        if full not in served:
            problems.append("%s is not served" % full)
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
    return problems


def main():
    arguments = sys.argv[1:] + ["-C", "%s.%s=%d" % CONFIGURED]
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
