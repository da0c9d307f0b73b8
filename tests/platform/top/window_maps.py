#!/usr/bin/env python3
"""Writes window_maps.txt: the window-map documents of the platform init test as Python's json.dumps
writes them (decimal numbers), one "name<TAB>document" per line.  The test gives the same documents
in hexadecimal and expects the same windows from both.

    python3 window_maps.py            # the text on standard output
    python3 window_maps.py FILE       # the text into FILE
"""

import json
import sys

DEBUG_CORE0 = {"ed": 0x80010000, "cti": 0x80020000, "pmu": 0x80030000, "etm": 0x80040000}
DEBUG_CORE1 = {"ed": 0x80110000, "cti": 0x80120000, "pmu": 0x80130000, "etm": 0x80140000}

DOCUMENTS = [
    ("debug_two_cores", {"format": "v1", "cores": [DEBUG_CORE0, DEBUG_CORE1]}),
    ("debug_two_cores_reversed", {"cores": [DEBUG_CORE1, DEBUG_CORE0]}),
    ("debug_rom_trbu", {"cores": [dict(DEBUG_CORE0, rom=0x80000000, trbu=0x80050000),
                                  dict(DEBUG_CORE1, rom=0x80100000, trbu=None)]}),
    ("amu_two_cores", {"cores": [{"amu": 0x90000000}, {"amu": 0x90010000}]}),
    ("amu_first_unmapped", {"cores": [{"amu": 0}, {"amu": 0x90010000}]}),
]

def main():
    text = "".join("%s\t%s\n" % (name, json.dumps(document)) for name, document in DOCUMENTS)
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as out:
            out.write(text)
    else:
        sys.stdout.write(text)

if __name__ == "__main__":
    main()
