#!/usr/bin/env python3
"""Checks that every source file of a unity batch compiles as a unit of its own.

The libraries and test programs compile their files together, several to a translation unit
(VL_UNITY_LIBS, VL_UNITY_TESTS), where a file may use a header that only an earlier file of its batch
includes, and a build with one unit per file then fails.  Building such a tree costs about twice the
compile time; this check costs a small part of it: each file of each batch is only parsed
(-fsyntax-only, no code generated) with the flags of its batch from the tree's compile_commands.json,
as many at a time as there are CPUs the process may run on.  A file that gives any diagnostic fails the
check; the output names each with the compiler's messages.  The files of the test programs, whose
parse is mostly GoogleTest's headers, are given those headers precompiled (all of them include
GoogleTest anyway): that takes a third off their time.

Usage: own_units.py <build tree> [<jobs>]"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

tree = os.path.abspath(sys.argv[1])
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else len(os.sched_getaffinity(0))
unity_file = re.compile(r'/Unity/unity_\d+_cxx\.cxx$')
member = re.compile(r'^#include "([^"]+)"$', re.M)


def own_command(entry, source):
    """The batch's command for one of its files, parsed only."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ('-o', '-c'):
            skip = True
        elif arg == entry['file'] or arg.startswith(('-g', '-O', '-MD', '-MF', '-MT', '-MQ')):
            continue
        else:
            out.append(arg)
    # A compiler launcher (ccache) caches no parse: the compiler itself is called.
    if os.path.basename(out[0]) == 'ccache':
        out = out[1:]
    return out + ['-fsyntax-only', source], entry['directory']


def main():
    with open(os.path.join(tree, 'compile_commands.json')) as f:
        entries = json.load(f)
    units = []
    for entry in entries:
        if not unity_file.search(entry['file']):
            continue
        with open(entry['file']) as f:
            batch = f.read()
        # Test programs are built below tests/ of the tree.
        test = os.path.relpath(entry['file'], tree).startswith('tests' + os.sep)
        # The first file of a batch has nothing before it: the build itself compiled it as alone.
        for source in member.findall(batch)[1:]:
            units.append(own_command(entry, source) + (test,))
    if not units:
        print('no unity batches in %s/compile_commands.json' % tree)
        return 1
    scratch = tempfile.TemporaryDirectory(prefix='own_units.')
    tests = [i for i, unit in enumerate(units) if unit[2]]
    if tests:
        header = os.path.join(scratch.name, 'vl_gtest.h')
        with open(header, 'w') as f:
            f.write('#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n')
        command, directory, _ = units[tests[0]]
        made = subprocess.run(command[:-2] + ['-x', 'c++-header', header, '-o', header + '.gch'], cwd=directory,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # Without it (or where the compiler finds it does not fit) the header is simply parsed.
        if made.returncode == 0:
            for i in tests:
                command, directory, _ = units[i]
                units[i] = (command[:-1] + ['-include', header, command[-1]], directory, True)

    def parse(unit):
        command, directory, _ = unit
        done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        return command[-1], done.returncode, done.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, status, output in pool.map(parse, units):
            if status != 0 or output:
                failed += 1
                print('%s does not compile alone cleanly:\n%s' % (source, output))
    print('%d files parsed as units of their own (the first of each batch left out), %d at a time, %d with '
          'diagnostics' % (len(units), jobs, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
