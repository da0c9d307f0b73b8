#!/usr/bin/env python3
"""Checks that every source file of a unity batch compiles as a unit of its own.

The libraries and test programs compile their files together, several to a translation unit
(VL_UNITY_LIBS, VL_UNITY_TESTS), where a file may use a header that only an earlier file of its batch
includes, and a build with one unit per file then fails.  Building such a tree costs about twice the
compile time; this check costs a small part of it: each file of each batch is only parsed
(-fsyntax-only, no code generated) with exactly the flags of its batch from the tree's
compile_commands.json (its optimisation and debug flags too: -O defines __OPTIMIZE__), as many at a
time as there are CPUs the process may run on.  Nothing is included that the file does not include
itself (no precompiled header: one holding GoogleTest would lend its headers, <sstream> among them,
to a test file that does not include them).  A file that gives any diagnostic fails the check; the
output names each with the compiler's messages.

A file whose parse would see exactly what an earlier clean parse saw is not parsed again.  Its key is a
hash of the compiler's version, the batch's flags (the source and build directories written as names),
the file and every file its batch's unit read as the build recorded it (Ninja's dependencies), each by
content, and, for each name those files include (or test with __has_include), every file of that name
in the places the compiler looks for it (the includer's folder for "...", then the batch's -iquote, -I,
-isystem and -idirafter folders, then the compiler's own): a new header that would shadow an included
one changes the key.  A parse that reads a file outside that set leaves no key.  Not seen: a name
computed by a macro (#include MACRO).  Keys of clean parses are kept in the tree (own_units.sums) and
read from tests/layout/own_units.sums, which `--store` rewrites with the keys of this run's files for a
fresh clone to start from.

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
# A name a file includes or tests for, with its kind ('<' or '"').
included = re.compile(rb'^[ \t]*#[ \t]*(?:include|include_next|import)[ \t]*([<"])([^>"\n]+)[>"]|'
                      rb'__has_include(?:_next)?[ \t]*\([ \t]*([<"])([^>"\n]+)[>"]', re.M)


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
        elif arg == entry['file'] or arg.startswith(('-MD', '-MF', '-MT', '-MQ')):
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
    """Hashes of files by content, and the names each includes, each file read once."""

    def __init__(self):
        self.known = {}
        self.names = {}

    def __call__(self, path):
        if path not in self.known:
            try:
                with open(path, 'rb') as f:
                    text = f.read()
                self.known[path] = hashlib.sha256(text).hexdigest()
                self.names[path] = {((m.group(1) or m.group(3)).decode(),
                                     (m.group(2) or m.group(4)).strip().decode('utf-8', 'surrogateescape'))
                                    for m in included.finditer(text)}
            except OSError:
                self.known[path] = None
                self.names[path] = set()
        return self.known[path]

    def includes(self, path):
        self(path)
        return self.names[path]


def own_folders(compiler, known={}):
    """The folders the compiler looks in for <...> after those its flags name."""
    if compiler not in known:
        try:
            done = subprocess.run([compiler, '-xc++', '-E', '-v', '-'], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            lines = done.stderr.splitlines()
        except OSError:
            lines = []
        folders, inside = [], False
        for line in lines:
            if line.startswith('#include <...> search starts here:'):
                inside = True
            elif line.startswith('End of search list.'):
                inside = False
            elif inside:
                folders.append(os.path.normpath(line.strip()))
        known[compiler] = folders
    return known[compiler]


def search_folders(command, directory):
    """The folders a command looks in: for "..." (after the includer's own) and for <...>."""
    named_flags = (('-iquote', 0), ('-isystem', 2), ('-idirafter', 3), ('-I', 1))
    found = ([], [], [], [])
    i = 1
    while i < len(command):
        arg = command[i]
        for flag, into in named_flags:
            if arg.startswith(flag):
                value = arg[len(flag):]
                if not value and i + 1 < len(command):
                    i += 1
                    value = command[i]
                found[into].append(os.path.normpath(os.path.join(directory, value)))
                break
        i += 1
    bracket = found[1] + found[2] + own_folders(command[0]) + found[3]
    return tuple(found[0] + bracket), tuple(bracket)


class Places:
    """Every file a name may stand for, in the order the compiler looks: a file added before the one
    found (a header that shadows it) or after it changes the list."""

    def __init__(self):
        self.exists = {}
        self.known = {}

    def __call__(self, kind, name, includer, quote, bracket):
        if os.path.isabs(name):
            folders = ('',)
        elif kind == '"':
            folders = (os.path.dirname(includer),) + quote
        else:
            folders = bracket
        look = (folders, name)
        if look not in self.known:
            paths = []
            for folder in folders:
                path = os.path.join(folder, name)
                if path not in self.exists:
                    self.exists[path] = os.path.isfile(path)
                if self.exists[path]:
                    paths.append(os.path.normpath(path))
            self.known[look] = paths
        return self.known[look]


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
    places = Places()
    units = []
    for entry in entries:
        if not unity_file.search(entry['file']):
            continue
        with open(entry['file']) as f:
            batch = f.read()
        seen = None
        command, directory, target = own_command(entry, '')
        version = compiler_version(command[0])
        if target in reads and version is not None:
            quote, bracket = search_folders(command, directory)
            # What the batch's unit read, by the name it has on any clone, and each one's hash; then
            # each name those files include, and every file it may stand for.
            paths = {named(path, directory): os.path.join(directory, path) for path in reads[target]}
            paths.pop(named(entry['file'], directory), None)
            seen = {name: content(path) for name, path in paths.items()}
            found = set()
            for name, path in paths.items():
                for kind, include in content.includes(path):
                    where = os.path.dirname(name) if kind == '"' else ''
                    found.add('%s %s%s: %s' % (where, kind, include, ' '.join(
                        named(place, directory) for place in places(kind, include, path, quote, bracket))))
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
                                     ['%s %s' % (name, sums[name]) for name in sorted(sums)] + sorted(found))
                    key = (hashlib.sha256(text.encode()).hexdigest(), set(sums))
            units.append({'command': command, 'directory': directory, 'key': key, 'source': source})
    if not units:
        print('no unity batches in %s/compile_commands.json' % tree)
        return 1
    clean = read_sums(kept_sums) | read_sums(stored_sums)
    known = [unit for unit in units if unit['key'] and unit['key'][0] in clean]
    todo = [unit for unit in units if not (unit['key'] and unit['key'][0] in clean)]
    scratch = tempfile.TemporaryDirectory(prefix='own_units.')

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
            elif unit['key'] and own is not None and own <= unit['key'][1]:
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
