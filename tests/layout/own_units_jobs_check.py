#!/usr/bin/env python3
"""own_units.py parses as many files at a time as there are CPUs it may run on, not as the machine has:
run on one CPU of its set, it says it took one at a time.

Usage: own_units_jobs_check.py <source root>"""
import json
import os
import subprocess
import sys
import tempfile

root = os.path.abspath(sys.argv[1])
with tempfile.TemporaryDirectory(prefix='own_units_jobs.') as tree:
    os.mkdir(os.path.join(tree, 'Unity'))
    unity = os.path.join(tree, 'Unity', 'unity_0_cxx.cxx')
    with open(unity, 'w') as f:
        f.write(''.join('#include "%s/%s.cpp"\n' % (tree, name) for name in ('a', 'b', 'c')))
    # `true` stands for the compiler: every file parses cleanly.
    entry = {'directory': tree, 'file': unity, 'arguments': ['true', '-c', unity, '-o', 'unity.o']}
    with open(os.path.join(tree, 'compile_commands.json'), 'w') as f:
        json.dump([entry], f)
    one = min(os.sched_getaffinity(0))
    done = subprocess.run([sys.executable, '-B', os.path.join(root, 'scripts', 'own_units.py'), tree],
                          preexec_fn=lambda: os.sched_setaffinity(0, {one}), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    expected = '2 files parsed as units of their own (the first of each batch left out), 1 at a time, 0 with ' \
               'diagnostics; 0 more as an earlier clean parse saw them\n'
    if done.returncode != 0 or done.stdout != expected:
        print('own_units.py on CPU %d gave status %d and:\n%s\nexpected:\n%s' % (one, done.returncode, done.stdout,
                                                                              expected))
        sys.exit(1)
print('one at a time on one CPU')
