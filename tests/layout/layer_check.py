#!/usr/bin/env python3
"""Checks that no folder includes from a folder above it.

The layers are the areas of VL_AREAS in the top CMakeLists.txt, lowest first.  The areas of one top-level
folder stand together there, so the folders form layers too.  Every quoted #include of a library source
must name a header of its own area or of an area listed before it.  Prints each offending include and
exits 1 when there is one."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
root = os.path.abspath(root)
cmake = open(os.path.join(root, 'CMakeLists.txt')).read()
areas = re.search(r'set\(VL_AREAS(.*?)\)', cmake, re.S).group(1).split()
rank = {a: i for i, a in enumerate(areas)}

failures = []
# The areas of a top-level folder are contiguous, so that folders are layers as well.
tops = [a.split('/')[0] for a in areas]
for i, t in enumerate(tops):
    if t in tops[:i] and tops[i - 1] != t:
        failures.append(f'VL_AREAS: {areas[i]} stands apart from the other areas of {t}/')


def area_of(path):
    best = None
    for a in areas:
        if path.startswith(a + '/') and (best is None or len(a) > len(best)):
            best = a
    return best


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
for area in areas:
    top = os.path.join(root, area)
    for dirpath, _, files in os.walk(top):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp', '.c')):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            if area_of(path) != area:
                continue  # a nested area checks its own files
            text = open(os.path.join(root, path), errors='replace').read()
            for m in include.finditer(text):
                target = area_of(m.group(1))
                if target is not None and rank[target] > rank[area]:
                    failures.append(f'{path} ({area}) includes {m.group(1)} ({target}, a layer above)')

for f in failures:
    print(f)
print(f'{len(areas)} areas, {len(failures)} includes from a layer above')
sys.exit(1 if failures else 0)
