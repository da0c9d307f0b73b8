#!/usr/bin/env python3
"""Checks that every built-in plug-in entry point linked into the executable is a defined dynamic
symbol of it, where the plug-in host finds it by name.

Usage: builtin_entry_points_check.py EXECUTABLE

The entry points are those the host looks up by name and those of its built-in table.  One that is
not linked at all is fine (the host leaves that plug-in out); one that is linked but not exported
is not.  binutils' nm is the judge."""
import subprocess
import sys

ENTRY_POINTS = [
    # Found by symbol lookup in the executable.
    'ArchMsgTrace_GetCAInterface', 'BervixTrace_GetCAInterface', 'DAPValPlugin_GetCAInterface',
    # Reached through the host's built-in table.
    'REBOIPCRemoteConnection_GetCAInterface', 'CPIPerClass_GetCAInterface', 'InstPrefetch_GetCAInterface',
    'DataPrefetch_GetCAInterface',
]


def symbols(executable, dynamic):
    """Name -> type letter of every symbol nm lists."""
    out = subprocess.run(['nm'] + (['-D'] if dynamic else []) + [executable], check=True,
                         capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            table[parts[-1]] = parts[-2]
    return table


def main():
    executable = sys.argv[1]
    static = symbols(executable, False)
    dynamic = symbols(executable, True)
    linked = [name for name in ENTRY_POINTS if static.get(name, 'U') not in ('U', 'w', 'v')]
    failures = [name for name in linked if dynamic.get(name) != 'T']
    for name in failures:
        print(f'{name}: linked but not a defined dynamic symbol (nm -D: {dynamic.get(name, "absent")})')
    print(f'{len(linked)} built-in entry points linked ({", ".join(linked) or "none"}), {len(failures)} not exported')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
