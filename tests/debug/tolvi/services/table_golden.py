#!/usr/bin/env python3
"""Writes the golden U64JSON words of a table_getList answer for two tables.

The member order is written out here independently of the code under test: a table is name,
description, tableId, columns, minIndex, maxIndex, then indexFormatHint, formatShort, formatLong
when not empty; a column is name, description, type, bitWidth, then rwMode, format, formatShort,
formatLong when not empty.  The words come from tolvi_oracle.py's encoder.

  python3 table_golden.py > table_getlist.golden
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from tolvi_oracle import encode_value  # noqa: E402

TABLES = [
    {'name': 'tlb', 'description': 'Translation entries', 'tableId': 0,
     'columns': [
         {'name': 'va', 'description': 'Virtual address', 'format': 'hex', 'type': 'uint',
          'bitWidth': 64, 'formatShort': '%x', 'formatLong': '0x%016x', 'rwMode': 'rw'},
         {'name': 'valid', 'description': '', 'format': '', 'type': 'bool', 'bitWidth': 1,
          'formatShort': '', 'formatLong': '', 'rwMode': ''},
         {'name': 'attributes', 'description': 'Memory attributes', 'format': '', 'type': 'uint',
          'bitWidth': 8, 'formatShort': '', 'formatLong': '', 'rwMode': 'r'},
     ],
     'minIndex': 0, 'maxIndex': 63, 'indexFormatHint': 'dec', 'formatShort': 'TLB',
     'formatLong': 'Translation lookaside buffer'},
    {'name': 'empty', 'description': '', 'tableId': 1, 'columns': [],
     'minIndex': 2**60, 'maxIndex': 2**64 - 1, 'indexFormatHint': '', 'formatShort': '',
     'formatLong': ''},
]


def column(c):
    out = {k: c[k] for k in ('name', 'description', 'type', 'bitWidth')}
    for k in ('rwMode', 'format', 'formatShort', 'formatLong'):
        if c[k]:
            out[k] = c[k]
    return out


def table(t):
    out = {k: t[k] for k in ('name', 'description', 'tableId')}
    out['columns'] = [column(c) for c in t['columns']]
    out['minIndex'] = t['minIndex']
    out['maxIndex'] = t['maxIndex']
    for k in ('indexFormatHint', 'formatShort', 'formatLong'):
        if t[k]:
            out[k] = t[k]
    return out


def main():
    for w in encode_value([table(t) for t in TABLES]):
        print('%016x' % w)


if __name__ == '__main__':
    main()
