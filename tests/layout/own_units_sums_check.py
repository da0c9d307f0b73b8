#!/usr/bin/env python3
"""own_units.py parses again exactly the files whose parse could have changed: on a small unity-built
library (CMake and Ninja, the real compiler), a fault is found and found again, a clean file is taken as
clean on the next run, a changed header brings its batch's files back, and a file whose parse alone reads
a header its batch never read is parsed every time.

Usage: own_units_sums_check.py <source root> <cmake> <ninja>"""
import os
import re
import subprocess
import sys
import tempfile

root, cmake, ninja = sys.argv[1:4]
summary = re.compile(r'^(\d+) files parsed .*, (\d+) with diagnostics; (\d+) more as an earlier clean parse', re.M)

with tempfile.TemporaryDirectory(prefix='own_units_sums.') as scratch:
    source, tree = os.path.join(scratch, 'src'), os.path.join(scratch, 'tree')
    os.mkdir(source)

    def write(name, text):
        with open(os.path.join(source, name), 'w') as f:
            f.write(text)

    write('CMakeLists.txt', 'cmake_minimum_required(VERSION 3.16)\nproject(t CXX)\n'
          'set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\nadd_library(t STATIC a.cpp b.cpp c.cpp)\n'
          'set_target_properties(t PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)\n')
    # a.cpp is first of the batch: b.cpp gets <string> from it, c.cpp gets SKIP_X.
    write('a.cpp', '#define SKIP_X 1\n#include <string>\n#include "h.h"\nint a() { return H; }\n')
    write('b.cpp', 'std::string b() { return "b"; }\n')
    write('c.cpp', '#include "h.h"\nint c() { return H + 1; }\n')
    write('h.h', '#pragma once\n#define H 1\n')
    write('x.h', '#pragma once\n')
    subprocess.run([cmake, '-S', source, '-B', tree, '-G', 'Ninja', '-DCMAKE_MAKE_PROGRAM=' + ninja],
                   stdout=subprocess.DEVNULL, check=True)

    failures = []

    def run(step, parsed, faulty, known, build=True):
        if build:
            subprocess.run([ninja, '-C', tree], stdout=subprocess.DEVNULL, check=True)
        done = subprocess.run([sys.executable, '-B', os.path.join(root, 'scripts', 'own_units.py'), tree],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = summary.search(done.stdout)
        got = tuple(int(n) for n in found.groups()) if found else None
        if got != (parsed, faulty, known) or (done.returncode != 0) != (faulty > 0):
            failures.append('%s: expected %d parsed, %d faulty, %d known; got status %d and:\n%s' % (
                step, parsed, faulty, known, done.returncode, done.stdout))

    run('b.cpp lacks <string>', 2, 1, 0)
    run('the same again', 1, 1, 1)
    write('b.cpp', '#include <string>\nstd::string b() { return "b"; }\n')
    run('b.cpp mended: its batch changed', 2, 0, 0)
    run('nothing changed', 0, 0, 2)
    write('h.h', '#pragma once\n#define H 2\n')
    run('a header of the batch changed', 2, 0, 0)
    write('h.h', '#pragma once\n#define H 3\n')
    run('the same before a build', 2, 0, 0, build=False)
    # Alone, c.cpp reads x.h, which the batch (SKIP_X defined by a.cpp) never reads.
    write('c.cpp', '#include "h.h"\n#ifndef SKIP_X\n#include "x.h"\n#endif\nint c() { return H + 1; }\n')
    run('c.cpp reads a header its batch does not', 2, 0, 0)
    run('the same again', 1, 0, 1)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('own_units.py parsed again exactly what could have changed')
