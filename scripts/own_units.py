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

A file whose parse would see exactly what an earlier clean parse saw is not parsed again.  Its key is a
hash of the compiler's version, the batch's flags (the source and build directories written as names),
the file and every file its batch's unit read as the build recorded it (Ninja's dependencies), each by
content; a parse that reads a file outside that set leaves no key.  Keys of clean parses are kept in
the tree (own_units.sums) and read from tests/layout/own_units.sums, which `--store` rewrites with the
keys of this run's files for a fresh clone to start from.

Usage: own_units.py <build tree> [<jobs>] [--store]"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

args = [a for a in sys.argv[1:] if a != '--store']
store = '--store' in sys.argv[1:]
tree = os.path.abspath(args[0])
jobs = int(args[1]) if len(args) > 1 else len(os.sched_getaffinity(0))
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
kept_sums = os.path.join(tree, 'own_units.sums')
stored_sums = os.path.join(root, 'tests', 'layout', 'own_units.sums')
unity_file = re.compile(r'/Unity/unity_\d+_cxx\.cxx$')
member = re.compile(r'^#include "([^"]+)"$', re.M)


def own_command(entry, source):
    """The batch's command for one of its files, parsed only, and the batch's object."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip, target = [], None, None
    for arg in args:
        if skip:
            if skip == '-o':
                target = arg
            skip = None
        elif arg in ('-o', '-c'):
            skip = arg
        elif arg == entry['file'] or arg.startswith(('-g', '-O', '-MD', '-MF', '-MT', '-MQ')):
            continue
        else:
            out.append(arg)
    # A compiler launcher (ccache) caches no parse: the compiler itself is called.
    if os.path.basename(out[0]) == 'ccache':
        out = out[1:]
    return out + ['-fsyntax-only', source], entry['directory'], target


def named(path, directory):
    """A path as it reads on any clone: the source and build directories by name."""
    path = os.path.normpath(os.path.join(directory, path))
    for prefix, name in ((tree, '<build>'), (root, '<source>')):
        if path == prefix or path.startswith(prefix + os.sep):
            return name + path[len(prefix):]
    return path


class Contents:
    """Hashes of files by content, each read once."""

    def __init__(self):
        self.known = {}

    def __call__(self, path):
        if path not in self.known:
            try:
                with open(path, 'rb') as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = None
        return self.known[path]


def recorded_reads():
    """The files each object of the tree read when it was built, by Ninja's record; objects whose
    record is stale or missing are left out."""
    reads, current = {}, None
    program = None
    try:
        with open(os.path.join(tree, 'CMakeCache.txt')) as f:
            for line in f:
                if line.startswith('CMAKE_MAKE_PROGRAM:'):
                    program = line.partition('=')[2].strip()
    except OSError:
        pass
    if not program or 'ninja' not in os.path.basename(program):
        return reads
    done = subprocess.run([program, '-C', tree, '-t', 'deps'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True)
    if done.returncode != 0:
        return reads
    for line in done.stdout.splitlines():
        if line.startswith('    '):
            if current is not None:
                reads[current].append(line.strip())
        elif line.strip():
            target, _, state = line.partition(': #deps')
            current = target if state.rstrip().endswith('(VALID)') else None
            if current is not None:
                reads[current] = []
    return reads


def compiler_version(compiler, known={}):
    if compiler not in known:
        done = subprocess.run([compiler, '--version'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        known[compiler] = done.stdout.split('\n')[0] if done.returncode == 0 else None
    return known[compiler]


def read_sums(path):
    try:
        with open(path) as f:
            return {line.split()[0] for line in f if line.strip()}
    except OSError:
        return set()


def main():
    with open(os.path.join(tree, 'compile_commands.json')) as f:
        entries = json.load(f)
    reads = recorded_reads()
    content = Contents()
    units = []
    for entry in entries:
        if not unity_file.search(entry['file']):
            continue
        with open(entry['file']) as f:
            batch = f.read()
        # Test programs are built below tests/ of the tree.
        test = os.path.relpath(entry['file'], tree).startswith('tests' + os.sep)
        seen = None
        command, directory, target = own_command(entry, '')
        version = compiler_version(command[0])
        if target in reads and version is not None:
            # What the batch's unit read, by the name it has on any clone, and each one's hash.
            seen = {named(path, directory): content(os.path.join(directory, path)) for path in reads[target]}
            seen.pop(named(entry['file'], directory), None)
        # The first file of a batch has nothing before it: the build itself compiled it as alone.
        for source in member.findall(batch)[1:]:
            command, directory, _ = own_command(entry, source)
            key = None
            if seen is not None:
                sums = dict(seen)
                sums.setdefault(named(source, directory), content(os.path.join(directory, source)))
                if None not in sums.values():
                    text = '\n'.join([version] + [arg.replace(tree, '<build>').replace(root, '<source>')
                                                  for arg in command[1:]] +
                                     ['%s %s' % (name, sums[name]) for name in sorted(sums)])
                    key = (hashlib.sha256(text.encode()).hexdigest(), set(sums))
            units.append({'command': command, 'directory': directory, 'test': test, 'key': key,
                          'source': source})
    if not units:
        print('no unity batches in %s/compile_commands.json' % tree)
        return 1
    clean = read_sums(kept_sums) | read_sums(stored_sums)
    known = [unit for unit in units if unit['key'] and unit['key'][0] in clean]
    todo = [unit for unit in units if not (unit['key'] and unit['key'][0] in clean)]
    scratch = tempfile.TemporaryDirectory(prefix='own_units.')
    tests = [unit for unit in todo if unit['test']]
    if tests:
        header = os.path.join(scratch.name, 'vl_gtest.h')
        with open(header, 'w') as f:
            f.write('#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n')
        command, directory = tests[0]['command'], tests[0]['directory']
        made = subprocess.run(command[:-2] + ['-x', 'c++-header', header, '-o', header + '.gch'], cwd=directory,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # Without it (or where the compiler finds it does not fit) the header is simply parsed.
        if made.returncode == 0:
            for unit in tests:
                unit['command'] = unit['command'][:-1] + ['-include', header, unit['command'][-1]]

    def parse(numbered):
        number, unit = numbered
        depfile = os.path.join(scratch.name, '%d.d' % number)
        command = unit['command'][:-1] + ['-MD', '-MF', depfile, unit['command'][-1]]
        done = subprocess.run(command, cwd=unit['directory'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        own = None
        if done.returncode == 0 and os.path.exists(depfile):
            with open(depfile) as f:
                own = {named(path, unit['directory']) for path in shlex.split(
                    f.read().replace('\\\n', ' ').partition(':')[2])}
        return unit, done.returncode, done.stdout, own

    failed = 0
    passed = [unit['key'][0] for unit in known]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for unit, status, output, own in pool.map(parse, enumerate(todo)):
            if status != 0 or output:
                failed += 1
                print('%s does not compile alone cleanly:\n%s' % (unit['source'], output))
            elif unit['key'] and own is not None and all(path in unit['key'][1] or path.startswith(scratch.name) for path in own):
                # Only a parse that read nothing outside its key's files may stand for the next.
                passed.append(unit['key'][0])
    text = ''.join('%s\n' % key for key in sorted(set(passed)))
    with open(kept_sums, 'w') as f:
        f.write(text)
    if store:
        with open(stored_sums, 'w') as f:
            f.write(text)
    print('%d files parsed as units of their own (the first of each batch left out), %d at a time, %d with '
          'diagnostics; %d more as an earlier clean parse saw them' % (len(todo), jobs, failed, len(known)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
