#!/usr/bin/env python3
"""Python's json module as an oracle for the JSON tests.

  gen-valid SEED COUNT   random documents, one canonical text per line
  canon                  each line of stdin loaded and printed canonically
  verdicts SEED COUNT    lines "<1|0|-> <hex of document>": whether json.loads accepts it; "-" marks
                         documents that touch a deliberate difference of our reader
  load FILE...           loads every file; prints one line per file
"""
import json
import random
import re
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(',', ':'))


def short_float(rng):
    # Only doubles that print the same with six significant digits ('%g') and with repr, and that
    # are not whole numbers (those are stored as integers).
    while True:
        f = float(rng.randint(1, 999999)) * 10.0 ** rng.randint(-12, 25)
        if rng.random() < 0.5:
            f = -f
        if not f.is_integer() or abs(f) >= 2.0 ** 64:
            if '%g' % f == repr(f):
                return f


def random_text(rng, alphabet):
    return ''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))


def random_value(rng, depth, alphabet):
    kinds = ['int', 'neg', 'float', 'str', 'true', 'false', 'null']
    if depth > 0:
        kinds += ['obj', 'arr'] * 2
    kind = rng.choice(kinds)
    if kind == 'int':
        return rng.choice([0, 1, rng.randint(0, 1000), rng.randint(0, 2 ** 64 - 1), 2 ** 64 - 1])
    if kind == 'neg':
        return rng.choice([-1, rng.randint(-1000, -1), rng.randint(-2 ** 63, -1), -2 ** 63])
    if kind == 'float':
        return short_float(rng)
    if kind == 'str':
        return random_text(rng, alphabet)
    if kind == 'true':
        return True
    if kind == 'false':
        return False
    if kind == 'null':
        return None
    if kind == 'obj':
        return {random_text(rng, alphabet): random_value(rng, depth - 1, alphabet) for _ in range(rng.randint(0, 5))}
    return [random_value(rng, depth - 1, alphabet) for _ in range(rng.randint(0, 5))]


LATIN1 = [chr(c) for c in range(1, 256)]
# Letters of Python's extra literals (NaN, Infinity) and of hexadecimal prefixes stay out of the
# verdict documents, so mutations cannot reach a deliberate difference by accident.
PLAIN = [c for c in map(chr, range(32, 127)) if c not in 'xXNI']
MUTATION = PLAIN + ['\t', '\n', '\r', ' ']
BIG_ESCAPE = re.compile(r'\\u(?!00)[0-9a-fA-F]{4}')


def verdict(text):
    if BIG_ESCAPE.search(text) or any(ord(c) > 126 for c in text):
        return '-'
    try:
        json.loads(text)
        return '1'
    except ValueError:
        return '0'


def mutate(rng, text):
    if not text:
        return rng.choice(MUTATION)
    i = rng.randrange(len(text))
    op = rng.randrange(4)
    if op == 0:
        return text[:i] + text[i + 1:]
    if op == 1:
        return text[:i] + rng.choice(MUTATION) + text[i:]
    if op == 2:
        return text[:i] + rng.choice(MUTATION) + text[i + 1:]
    return text + rng.choice(MUTATION + [' 1', '{}', ','])


def main(argv):
    mode = argv[1]
    if mode == 'gen-valid':
        rng = random.Random(int(argv[2]))
        for _ in range(int(argv[3])):
            print(canonical(random_value(rng, 4, LATIN1)))
    elif mode == 'canon':
        for line in sys.stdin:
            print(canonical(json.loads(line)))
    elif mode == 'verdicts':
        rng = random.Random(int(argv[2]))
        for _ in range(int(argv[3])):
            doc = json.dumps(random_value(rng, 3, PLAIN), separators=rng.choice([(',', ':'), (', ', ' : ')]),
                             indent=rng.choice([None, 2]))
            if rng.random() < 0.7:
                for _ in range(rng.randint(1, 2)):
                    doc = mutate(rng, doc)
            print(verdict(doc), doc.encode('latin-1').hex())
    elif mode == 'load':
        for name in argv[2:]:
            with open(name, 'rb') as f:
                value = json.loads(f.read().decode('ascii'))
            print(name, type(value).__name__)
    else:
        sys.exit('unknown mode ' + mode)


if __name__ == '__main__':
    main(sys.argv)
