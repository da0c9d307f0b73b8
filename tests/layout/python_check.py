#!/usr/bin/env python3
"""Checks that the tests, benchmarks and scripts start Python only as the interpreter the build found.

A bare python3 goes through whatever is first on PATH (a version manager's shim costs a second per start,
and may lack the modules the checks use).  The ways that pass: in C++, vltest::python() in a command line
and vltest::pythonPath() in an argument vector (tests/support/temp_dir.h; VL_PYTHON in a benchmark); in
CMake, ${VL_PYTHON}; in Python, sys.executable.  Prints each offending line and exits 1 when there is one.

Usage: python_check.py <source root>"""
import os
import re
import sys

# python3 (or python) as the program a command line, an argument vector or an exec starts; not
# python3-websockets, not a word inside a sentence.
WORD = r'python3?(?![\w.-])'
CPP_LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')
CPP_COMMAND = re.compile(r'(?:^|[\s;&|(=`]|^/usr/bin/|\s/usr/bin/|/usr/bin/env\s+)' + WORD)
CPP_START = re.compile(r'^(?:/usr/bin/|/usr/bin/env\s+)?' + WORD)
CMAKE_COMMAND = re.compile(r'(?:^|[\s(])(?:/usr/bin/)?' + WORD)
SHELL_COMMAND = re.compile(r'(?:^|[;&|(`]|\bexec\s|\benv\s(?:\s*-\S+\s+\S+|\s*\w+=\S*)*|\btime\s|\bnice\s)\s*'
                           r'(?:/usr/bin/)?' + WORD)
PY_LITERAL = re.compile(r'''['"](?:/usr/bin/)?''' + WORD + r'''(?:['"]|\s)''')


def cpp_code(text):
    """The text with its comments blanked, string literals kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif text[i] == '"':
            m = CPP_LITERAL.match(text, i)
            j = m.end() if m else i + 1
            out.append(text[i:j])
            i = j
        elif text[i] == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def cpp_offences(text):
    code = cpp_code(text)
    lines = []
    for m in CPP_LITERAL.finditer(code):
        literal = m.group(0)[1:-1]
        if CPP_START.search(literal) or CPP_COMMAND.search(literal):
            lines.append(code.count('\n', 0, m.start()) + 1)
    return lines


def line_offences(text, pattern, comment='#'):
    lines = []
    for number, line in enumerate(text.split('\n'), 1):
        code = line.split(comment, 1)[0] if comment else line
        if pattern.search(code):
            lines.append(number)
    return lines


def offences(path, text):
    name = os.path.basename(path)
    if name.endswith(('.cpp', '.h', '.cc', '.hpp')):
        return cpp_offences(text)
    if name == 'CMakeLists.txt' or name.endswith('.cmake'):
        return line_offences(text, CMAKE_COMMAND)
    if name.endswith('.sh') or name == 'run':
        return line_offences(text, SHELL_COMMAND)
    if name.endswith('.py'):
        return line_offences(text, PY_LITERAL)
    return []


# What the check must tell apart, checked before the tree: a check that finds nothing proves nothing.
SAMPLES = [
    ('a.cpp', 'runCommand("python3 -c " + q);', True),
    ('a.cpp', 'runCommand("cd " + d + " && python3 " + s);', True),
    ('a.cpp', 'Child({"python3", script});', True),
    ('a.cpp', 'run("TZ=x /usr/bin/python3 -B " + s);', True),
    ('a.cpp', '::execlp("python3", "python3", s, nullptr);', True),
    ('a.cpp', 'runCommand(vltest::python() + " -c " + q);', False),
    ('a.cpp', '// checked by python3, a comment\nint x;', False),
    ('a.cpp', 'const char* m = "needs python3-websockets";', False),
    ('CMakeLists.txt', 'add_test(NAME A COMMAND python3 -B a.py)', True),
    ('CMakeLists.txt', 'add_test(NAME A COMMAND ${VL_PYTHON} -B a.py)', False),
    ('x.sh', 'cd build && python3 check.py', True),
    ('x.sh', 'packages=(cmake python3 python3-websockets)', False),
    ('x.py', 'subprocess.run(["python3", "-c", code])', True),
    ('x.py', 'subprocess.run([sys.executable, "-c", code])', False),
    ('x.py', '"""Usage:\n    python3 x.py FILE"""', False),
]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
    wrong = [(p, t) for p, t, bad in SAMPLES if bool(offences(p, t)) != bad]
    for path, text in wrong:
        print('python_check.py misjudges %s: %r' % (path, text))
    if wrong:
        return 1
    me = os.path.abspath(__file__)
    found = []
    places = ['tests', 'bench', 'scripts', '.ci', 'cmake', 'fuzz', 'CMakeLists.txt']
    for place in places:
        top = os.path.join(root, place)
        paths = [top] if os.path.isfile(top) else [os.path.join(d, f) for d, _, files in os.walk(top) for f in files]
        for path in sorted(paths):
            if os.path.abspath(path) == me:
                continue
            try:
                with open(path, encoding='utf-8') as f:
                    text = f.read()
            except (UnicodeDecodeError, OSError):
                continue
            for number in offences(path, text):
                found.append('%s:%d: %s' % (os.path.relpath(path, root), number, text.split('\n')[number - 1].strip()))
    for line in found:
        print(line)
    if found:
        print('%d bare python3: start the build\'s interpreter instead (vltest::python() or vltest::pythonPath() '
              'in C++, ${VL_PYTHON} in CMake, sys.executable in Python)' % len(found))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
