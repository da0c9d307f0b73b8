#!/usr/bin/env python3
"""own_units.py parses again exactly the files whose parse could have changed: on a small unity-built
library (CMake and Ninja, the real compiler), a fault is found and found again, a clean file is taken as
clean on the next run, a changed header brings its batch's files back, and a file whose parse alone reads
a header its batch never read is parsed every time.  Each file is parsed with its batch's flags, -O
among them, and nothing else included (a file of a test program gets no GoogleTest it does not include
itself), and a header that would shadow an included one brings its batch's files back.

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
    os.mkdir(os.path.join(source, 'inc'))
    os.mkdir(os.path.join(source, 'tests'))
    write('inc/g.h', '#pragma once\n#define G 1\n')
    with open(os.path.join(source, 'CMakeLists.txt'), 'a') as f:
        f.write('target_include_directories(t PRIVATE inc)\n')
    subprocess.run([cmake, '-S', source, '-B', tree, '-G', 'Ninja', '-DCMAKE_MAKE_PROGRAM=' + ninja,
                    '-DCMAKE_BUILD_TYPE=Release'],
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
    write('c.cpp', '#include "h.h"\n#include "g.h"\nint c() { return H + G; }\n')
    run('c.cpp includes g.h from the include folder', 2, 0, 0)
    run('nothing changed', 0, 0, 2)
    # A g.h beside c.cpp comes before inc/g.h: c.cpp alone then lacks G.
    write('g.h', '#pragma once\n')
    run('a header beside c.cpp shadows inc/g.h', 2, 1, 0, build=False)
    os.remove(os.path.join(source, 'g.h'))
    run('the shadow gone', 2, 0, 0)
    # At -O3 (Release), b.cpp uses H, which only a.cpp's h.h defines.
    write('b.cpp', '#include <string>\nstd::string b() { return "b"; }\n'
          '#ifdef __OPTIMIZE__\nint b2() { return H; }\n#endif\n')
    run('b.cpp lacks h.h when optimised', 2, 1, 0)
    write('b.cpp', '#include <string>\nstd::string b() { return "b"; }\n')
    run('b.cpp mended again', 2, 0, 0)
    # A test program's second file uses std::ostringstream, whose <sstream> only GoogleTest's header
    # in the first file brings.
    write('tests/CMakeLists.txt', 'find_package(GTest REQUIRED)\nadd_library(u STATIC t1.cpp t2.cpp)\n'
          'target_link_libraries(u PRIVATE GTest::gtest)\n'
          'set_target_properties(u PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)\n')
    write('tests/t1.cpp', '#include <gtest/gtest.h>\nTEST(T, One) {}\n')
    write('tests/t2.cpp', '#include <string>\nstd::string t2() { std::ostringstream s; s << 2; return s.str(); }\n')
    with open(os.path.join(source, 'CMakeLists.txt'), 'a') as f:
        f.write('add_subdirectory(tests)\n')
    run('a test file lacks <sstream>', 1, 1, 2)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('own_units.py parsed again exactly what could have changed')
