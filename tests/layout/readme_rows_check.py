#!/usr/bin/env python3
"""The README's tables stay a summary: each row is one line of at most 200 characters (the figure and what
to run for it); how it was measured, the runs and their load, go to bench/README.md or the docs.

Usage: readme_rows_check.py <source root>"""
import os
import sys

LIMIT = 200
root = sys.argv[1]
with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
    long_rows = ['README.md:%d: %d characters: %s...' % (number, len(line), line[:80])
                 for number, line in enumerate(f.read().split('\n'), 1)
                 if line.startswith('|') and len(line) > LIMIT]
if long_rows:
    print('rows longer than %d characters (move the runs to bench/README.md):\n%s' % (LIMIT, '\n'.join(long_rows)))
    sys.exit(1)
print('every row of the README is at most %d characters' % LIMIT)
