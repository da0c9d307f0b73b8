#!/usr/bin/env python3
"""Prints the DW_* constants of a dwarf.h (default: libdw-dev's /usr/include/dwarf.h), one
"NAME 0xVALUE" line each, enumerators and #defines alike, aliases resolved.  The DWARF name tests
compare the reader's fixed names with this list."""
import re
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/include/dwarf.h"
text = open(path, encoding="utf-8").read()
text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)  # a commented-out constant is no constant

values = {}
aliases = []
pattern = r"\b(DW_\w+)\s*(?:=\s*|\s+)(0[xX][0-9a-fA-F]+|\d+|DW_\w+)\b"
for match in re.finditer(r"^\s*#\s*define\s+" + pattern[2:] + r"|^\s*" + pattern[2:] + r"\s*,?", text, re.M):
    name, value = (match.group(1), match.group(2)) if match.group(1) else (match.group(3), match.group(4))
    if value.startswith("DW_"):
        aliases.append((name, value))
    else:
        values[name] = int(value, 0)
for name, target in aliases:
    if target in values:
        values[name] = values[target]

for name, value in sorted(values.items(), key=lambda item: (item[1], item[0])):
    print("%s 0x%x" % (name, value))
