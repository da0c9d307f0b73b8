#!/usr/bin/env python3
"""Prints the init-values document of each Python literal given on the command line, one per line,
as Python's json writes it (decimal numbers)."""
import ast
import json
import sys

for literal in sys.argv[1:]:
    print(json.dumps(ast.literal_eval(literal)))
