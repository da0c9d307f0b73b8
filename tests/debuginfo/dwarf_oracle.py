#!/usr/bin/env python3
"""Summarises the .debug_info of an ELF file as llvm-dwarfdump reads it, for the DWARF database tests.

Output, one item a line:
  units N
  producer TEXT                         (one per unit, in section order)
  subprogram NAME LO-HI[,LO-HI...]      (sorted; hexadecimal, end exclusive)

A subprogram is listed when it is not a declaration and has a non-empty address range.  Its name is its
own DW_AT_name, else the DW_AT_name of its DW_AT_abstract_origin entry (one step, as the debugger's
queries take it); its declaration flag follows the same rule.  Ranges are listed as absolute addresses.
"""

import re
import subprocess
import sys

DIE = re.compile(r"^0x([0-9a-f]+):(\s+)(DW_TAG_\w+|NULL)")
ATTR = re.compile(r"^\s+(DW_AT_\w+)\s*\((.*)$")
RANGE = re.compile(r"\[0x([0-9a-f]+), 0x([0-9a-f]+)\)")


def parse(text):
    units = 0
    dies = []  # dicts in section order
    current = None
    attribute = None
    for line in text.splitlines():
        if " Compile Unit: " in line or line.startswith("0x") and ": Compile Unit:" in line:
            units += 1
            current = None
            continue
        m = DIE.match(line)
        if m:
            current = None
            if m.group(3) != "NULL":
                current = {"offset": int(m.group(1), 16), "tag": m.group(3), "attrs": {}, "ranges": []}
                dies.append(current)
            attribute = None
            continue
        if current is None:
            continue
        m = ATTR.match(line)
        if m:
            attribute, value = m.group(1), m.group(2)
            current["attrs"][attribute] = value
            if attribute == "DW_AT_ranges":
                current["ranges"] += RANGE.findall(value)
            continue
        if attribute == "DW_AT_ranges":
            current["ranges"] += RANGE.findall(line)
    return units, dies


def string_value(value):
    m = re.match(r'^"(.*)"\)$', value)
    return m.group(1) if m else None


def summarise(path):
    text = subprocess.run(["llvm-dwarfdump", "--debug-info", path], check=True, capture_output=True,
                          text=True).stdout
    units, dies = parse(text)
    by_offset = {die["offset"]: die for die in dies}
    lines = ["units %d" % units]
    for die in dies:
        if die["tag"] in ("DW_TAG_compile_unit", "DW_TAG_partial_unit"):
            lines.append("producer %s" % (string_value(die["attrs"].get("DW_AT_producer", "")) or ""))
    subprograms = []
    for die in dies:
        if die["tag"] != "DW_TAG_subprogram":
            continue
        attrs = die["attrs"]
        origin = None
        if "DW_AT_abstract_origin" in attrs:
            origin = by_offset.get(int(attrs["DW_AT_abstract_origin"].split()[0], 16))

        def own_or_origin(name):
            if name in attrs:
                return attrs[name]
            if origin is not None:
                return origin["attrs"].get(name)
            return None

        if (own_or_origin("DW_AT_declaration") or "").startswith("true"):
            continue
        ranges = []
        if "DW_AT_low_pc" in attrs and "DW_AT_high_pc" in attrs:
            low = int(attrs["DW_AT_low_pc"].strip("()"), 16)
            high = int(attrs["DW_AT_high_pc"].strip("()"), 16)
            ranges.append((low, high))
        ranges += [(int(lo, 16), int(hi, 16)) for lo, hi in die["ranges"]]
        ranges = [r for r in ranges if r[0] != r[1]]
        if not ranges:
            continue
        name = string_value(own_or_origin("DW_AT_name") or "") or ""
        subprograms.append("subprogram %s %s" % (name, ",".join("%x-%x" % r for r in ranges)))
    return lines + sorted(subprograms)


if __name__ == "__main__":
    print("\n".join(summarise(sys.argv[1])))
