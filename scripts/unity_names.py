#!/usr/bin/env python3
"""Lists names with internal linkage defined in more than one .cpp of one library directory.

A library compiles as unity batches (several .cpp files in one translation unit), so two files of one
library that each define a file-local name (a member of an anonymous namespace, a `static` function or
variable, a const variable at namespace scope) either fail to compile together or, worse, merge into one
overload set where a call silently picks the other file's better-matching overload.  Each such name must
be defined once per library directory.  A brace-depth scan; prints each name with its files and exits 1
when there is one."""
import collections
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))

# Comments, string and character literals (raw strings included); preprocessor lines.
lexical = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
preprocessor = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
template_head = re.compile(r'^template\s*<')
ident = re.compile(r'[A-Za-z_]\w*')
keywords = {'const', 'constexpr', 'static', 'inline', 'extern', 'unsigned', 'signed', 'long', 'short', 'int',
            'char', 'bool', 'void', 'double', 'float', 'auto', 'struct', 'class', 'union', 'enum', 'typename',
            'volatile', 'thread_local', 'noexcept', 'override', 'final', 'mutable', 'operator', 'decltype'}


def strip(text):
    text = lexical.sub(lambda m: '""' if m.group(0)[:1] in '"R' else ('' if m.group(0)[:1] == '/' else "' '"), text)
    return preprocessor.sub('', text)


def drop_template_heads(stmt):
    while template_head.match(stmt):
        depth, i = 0, stmt.index('<')
        for i in range(i, len(stmt)):
            depth += {'<': 1, '>': -1}.get(stmt[i], 0)
            if depth == 0:
                break
        stmt = stmt[i + 1:].lstrip()
    return stmt


def top_level(stmt, chars):
    """Index of the first of chars outside (), <> and [], or -1."""
    depth = 0
    for i, c in enumerate(stmt):
        if c in chars and depth == 0:
            return i
        if c in '([<':
            depth += 1
        elif c in ')]>':
            depth -= 1
    return -1


def last_name(text):
    text = re.sub(r'\[[^\]]*\]', '', text)  # array bounds name no declaration
    names = [m for m in ident.finditer(text) if m.group(0) not in keywords]
    if not names:
        return None
    m = names[-1]
    if text[:m.start()].rstrip().endswith('::') or text[:m.start()].rstrip().endswith('~'):
        return None  # a member of a class defined out of line
    return m.group(0)


def declared_name(stmt, body):
    """The name a namespace-scope declaration defines (body: it ends at '{'), or None."""
    stmt = drop_template_heads(' '.join(stmt.split()))
    if not stmt or re.match(r'(?:using\s+namespace|namespace|static_assert|friend|typedef\s+struct)\b', stmt):
        return None
    m = re.match(r'using\s+(\w+)\s*=', stmt)
    if m:
        return m.group(1)
    m = re.match(r'(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^:]|$)', stmt)
    if m:
        return m.group(1) if body else None  # a forward declaration defines nothing
    if 'operator' in stmt.split('(')[0]:
        return None  # operators are found through their operand types
    eq = top_level(stmt, '=')
    paren = top_level(stmt, '(')
    if eq >= 0 and (paren < 0 or eq < paren):
        return last_name(stmt[:eq])  # a variable with an initialiser (a lambda too)
    if paren >= 0:
        # A function definition; a declaration ending in ';' is a prototype (or a direct-initialised
        # variable, which the scan does not tell apart).
        return last_name(stmt[:paren]) if body else None
    return last_name(stmt.split('[')[0])


def internal_by_specifiers(stmt):
    """True where the declaration's own words give it internal linkage: static, or a const object."""
    words = ident.findall(stmt.split('(')[0].split('=')[0])
    if 'static' in words[:3]:
        return True
    if 'extern' in words or 'inline' in words or '(' in stmt.split('=')[0]:
        return False
    head = stmt.split('=')[0]
    if 'constexpr' in words:
        return True
    return 'const' in words and ('*' not in head or re.search(r'\*\s*const\s+\w+\s*(?:\[[^\]]*\]\s*)?$', head))


def names_of(text):
    """(name, line) of every internal-linkage definition at namespace scope."""
    out = []
    scopes = []  # 'ns', 'anon', 'enum' (unscoped, its enumerators leak), 'other'
    stmt_start = 0
    enum_anon = False
    i = 0
    while i < len(text):
        c = text[i]
        if c not in '{};':
            i += 1
            continue
        stmt = text[stmt_start:i]
        at_ns = all(s in ('ns', 'anon') for s in scopes)
        anon = 'anon' in scopes
        line = text.count('\n', 0, stmt_start + len(stmt) - len(stmt.lstrip())) + 1
        if c == '{':
            s = ' '.join(stmt.split())
            if not at_ns:
                scopes.append('other')
            elif re.fullmatch(r'(?:inline\s+)?namespace', s):
                scopes.append('anon')
            elif re.fullmatch(r'(?:inline\s+)?namespace\s+[\w:]+|extern\s+""', s):
                scopes.append('ns')
            else:
                name = declared_name(stmt, True)
                if name and (anon or internal_by_specifiers(drop_template_heads(s))):
                    out.append((name, line))
                unscoped_enum = re.match(r'enum\b(?!\s+(?:class|struct)\b)', s) is not None
                scopes.append('enum' if unscoped_enum else 'other')
                enum_anon = anon
        elif c == '}':
            if scopes and scopes[-1] == 'enum' and enum_anon:
                for part in stmt.split(','):
                    m = ident.match(part.strip())
                    if m:
                        out.append((m.group(0), line))
            if scopes:
                scopes.pop()
        elif at_ns:
            s = drop_template_heads(' '.join(stmt.split()))
            if s and not s.startswith(('extern ', 'using namespace')):
                name = declared_name(stmt, False)
                if name and (anon or internal_by_specifiers(s)):
                    out.append((name, line))
        stmt_start = i + 1
        i += 1
    return out


def library_dirs():
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in ('build', 'tests', '.git') and not d.startswith('.')]
        if 'CMakeLists.txt' in files and 'vl_add_library(' in open(os.path.join(dirpath, 'CMakeLists.txt')).read():
            yield dirpath, sorted(f for f in files if f.endswith('.cpp'))


# Functions of std that argument-dependent lookup finds for arguments of std types: a file-local
# function of the same name competes with them in a unity unit that includes their header.
std_adl_names = {'quoted', 'size', 'data', 'begin', 'end', 'empty', 'swap', 'getline', 'to_string', 'get',
                 'move', 'forward', 'distance', 'advance', 'next', 'prev', 'find', 'sort', 'copy', 'count',
                 'min', 'max', 'abs', 'hash', 'visit', 'invoke', 'apply', 'ref', 'cref', 'tie'}


def main():
    clashes = 0
    for dirpath, files in sorted(library_dirs()):
        where = collections.defaultdict(set)
        for name in files:
            text = strip(open(os.path.join(dirpath, name), errors='replace').read())
            for ident_name, line in names_of(text):
                where[ident_name].add(f'{name}:{line}')
        rel = os.path.relpath(dirpath, root)
        for ident_name, places in sorted(where.items()):
            if ident_name in std_adl_names:
                clashes += 1
                print(f'{rel}: {ident_name}: {", ".join(sorted(places))} (a name of std, found by argument-dependent lookup)')
            elif len({p.split(':')[0] for p in places}) > 1:
                clashes += 1
                print(f'{rel}: {ident_name}: {", ".join(sorted(places))}')
    print(f'{clashes} file-local names defined in more than one file of a library')
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
