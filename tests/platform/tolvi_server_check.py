#!/usr/bin/env python3
"""Starts the platform executable with the arguments given, reads the port of its debug server
from the announcement, talks to the server with curl and reports what came back, one line per
answer, then the executable's exit status.

Usage: tolvi_server_check.py EXECUTABLE [ARGUMENT]...
"""

import json
import subprocess
import sys
import threading
import time

DEADLINE_S = 60


def answers(text):
    """The JSON objects curl printed one after the other."""
    decoder = json.JSONDecoder()
    found, at = [], 0
    while at < len(text):
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            break
        value, at = decoder.raw_decode(text, at)
        found.append(value)
    return found


def curl(port, bodies):
    """All bodies posted on one connection (curl --next keeps it)."""
    url = "http://127.0.0.1:%d/" % port
    command = ["curl"]
    for index, body in enumerate(bodies):
        if index:
            command.append("--next")
        command += ["-s", "-m", "20", "-X", "POST", "--data", json.dumps(body), url]
    result = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE_S)
    return answers(result.stdout)


def request(ident, method, inst_id, **params):
    params["instId"] = inst_id
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def register():
    return request(1, "instanceRegistry_registerInstance", 0, instName="client.curl")


def start(arguments, announcement="Tolvi server started listening to port "):
    """Starts the executable; returns the process, the lines it printed so far (growing) and its
    debug server's port, or None when none was announced in time (the process is then killed)."""
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    port_found = threading.Event()
    port = []

    def read():
        for line in process.stdout:
            lines.append(line)
            if line.startswith(announcement):
                port.append(int(line.split()[-1]))
                port_found.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    process.reader = reader
    if not port_found.wait(DEADLINE_S):
        process.kill()
        return process, lines, None
    return process, lines, port[0]


def served_session(arguments, session, timeout):
    """Starts the executable with its debug server, runs session(port, process) (which answers a list of
    problems) and waits for the end; returns the problems, the exit status among them when it is not
    0, and the lines printed, or None and the lines when no port was announced."""
    process, lines, port = start(arguments + ["--tolvi-server", "--print-port-number"])
    if port is None:
        return None, lines
    try:
        problems = session(port, process)
    except Exception as error:  # a failed session is reported, and the run is still ended
        problems = ["session: %s" % error]
        process.kill()
    status = finish(process, timeout)
    if status != 0:
        problems.append("exit status %s" % status)
    return problems, lines


def served_check(session, timeout):
    """The main of a check: session(port, process) with the executable and arguments of the command line;
    prints "OK", or the problems and the last lines printed (nothing when no port was announced)."""
    problems, lines = served_session(sys.argv[1:], session, timeout)
    if problems is None:
        print("no port announced:", "".join(lines))
        return 0
    report(problems, lines)
    return 0


def report(problems, lines):
    """Prints "OK", or the problems and the last lines the executable printed."""
    if problems:
        problems = problems + ["output:\n" + "".join(lines[-30:])]
    print("\n".join(problems) if problems else "OK")


def finish(process, timeout):
    """The exit status of a started process, or "timeout" after killing one that did not end."""
    try:
        status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        status = "timeout"
    process.reader.join(5)
    return status


def main():
    process, lines, port = start(sys.argv[1:])
    if port is None:
        print("no port announced:", "".join(lines))
        return 1
    port = [port]
    print("port", port[0])

    # The answer to a call that the global instance forwards goes to the instance the request id
    # names: curl registers on its connection and calls as that instance.  A freed id is handed out
    # again, so the id learnt on a first connection is the id of the next one.
    inst_id = curl(port[0], [register()])[0]["result"]["instId"]
    for _ in range(20):
        base = inst_id << 32
        got = curl(port[0], [
            register(),
            request(base + 1, "instance_ping", 0, payload=5),
            request(base + 2, "instanceRegistry_getList", 0),
            request(base + 3, "simulationTime_get", 1),
            request(base + 4, "simulation_requestShutdown", 1),
        ])
        if got and got[0].get("result", {}).get("instId") == inst_id:
            break
        inst_id = got[0]["result"]["instId"] if got and "result" in got[0] else inst_id
        time.sleep(0.1)
    for answer in got[1:]:
        print(json.dumps(answer.get("result", answer.get("error")), sort_keys=True))

    try:
        status = process.wait(DEADLINE_S)
    except subprocess.TimeoutExpired:
        process.kill()
        status = "timeout"
    process.reader.join(5)
    print("status", status)
    sys.stdout.write("".join("output " + line for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
