#!/usr/bin/env python3
"""Python as an oracle for the debug protocol's encoding tests.

  utf8 SEED N        line 1: '1'/'0' for every 1-byte then every 2-byte sequence (strict decoder);
                     line 2: the same for every 3-byte sequence with a lead byte E0 to EF;
                     then N lines "<hex> <1|0>" of random 3- and 4-byte sequences
  json-loads         each stdin line is hex of a JSON text; prints hex of the UTF-8 of json.loads()
                     of it (a string), or "ERR"
  doubles SEED N     N lines "u|s <hex of a 64-bit word> <hex of the bits of float(value)>" (the word
                     unsigned or signed), then N lines "d <hex of double bits> <u64> <s64>" with
                     int(x) in hex when 0 <= x < 2**64 (resp. -2**63 <= x < 2**63), else "out"
  words SEED N       N random values with their expected U64JSON words, one per line:
                     "<kind> <hex of payload> <words in hex, space separated>"
"""
import json
import random
import struct
import sys


def strict_ok(bs):
    try:
        bs.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


def utf8(seed, count):
    rng = random.Random(seed)
    one = ''.join('1' if strict_ok(bytes((a,))) else '0' for a in range(256))
    two = ''.join('1' if strict_ok(bytes((a, b))) else '0' for a in range(256) for b in range(256))
    print(one + two)
    print(''.join('1' if strict_ok(bytes((a, b, c))) else '0'
                  for a in range(0xE0, 0xF0) for b in range(256) for c in range(256)))
    for _ in range(count):
        n = rng.choice((3, 4, 4))
        lead = rng.choice((rng.randrange(256), rng.randrange(0xF0, 0xF8), rng.randrange(0xC0, 0x100)))
        rest = [rng.choice((rng.randrange(256), rng.randrange(0x80, 0xC0))) for _ in range(n - 1)]
        bs = bytes([lead] + rest)
        print(bs.hex(), '1' if strict_ok(bs) else '0')


def json_loads():
    for line in sys.stdin:
        text = bytes.fromhex(line.strip()).decode('ascii')
        try:
            value = json.loads(text)
            print(value.encode('utf-8').hex())
        except (ValueError, UnicodeEncodeError):
            print('ERR')


def pack(bs):
    bs = bs + b'\0' * (-len(bs) % 8)
    return [int.from_bytes(bs[i:i + 8], 'little') for i in range(0, len(bs), 8)]


def string_words(bs):
    n = len(bs)
    if n <= 6 or (n <= 255 and (bs[6] if bs[6] < 128 else bs[6] - 256) > 0x1F):
        return pack(bytes((n,)) + bs + b'\0' * max(0, 7 - n)) if n < 7 else pack(bytes((n,)) + bs)
    return [0xCC00000000000000 | n] + pack(bs)


def short_fix(words, n):
    # For fewer than seven characters the top byte carries the tag 0x20.
    if n < 7:
        words[0] |= 0x2000000000000000
    return words


def words(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        kind = rng.choice(('string', 'bytes', 'double'))
        if kind == 'string':
            n = rng.choice((0, 1, 6, 7, 8, 15, 16, 100, 255, 256, 300, rng.randrange(0, 400)))
            bs = bytes(rng.choice((rng.randrange(0x20, 0x7F), rng.randrange(256))) for _ in range(n))
            w = string_words(bs)
            if len(bs) <= 6 or w[0] >> 56 != 0xCC:
                w = short_fix(w, n)
            print(kind, bs.hex() or '-', ' '.join('%x' % x for x in w))
        elif kind == 'bytes':
            n = rng.choice((0, 1, 7, 8, 9, 64, rng.randrange(0, 100)))
            bs = bytes(rng.randrange(256) for _ in range(n))
            d = pack(bs)
            w = [0xB000000000000000 | (len(d) + 5), 1, 0x20006138755F5F05, 0x8000000000000000 | (len(d) + 1),
                 0xCB00000000000000 | n] + d
            print(kind, bs.hex() or '-', ' '.join('%x' % x for x in w))
        else:
            x = rng.choice((0.0, -0.0, 1.5, -2.25e300, 5e-324, float('inf'), rng.uniform(-1e9, 1e9)))
            bits = int.from_bytes(struct.pack('<d', x), 'little')
            print(kind, '%x' % bits, 'ca00000000000000 %x' % bits)


def bits(x):
    return int.from_bytes(struct.pack('<d', x), 'little')


def doubles(seed, count):
    rng = random.Random(seed)
    edges = [0, 1, 2**53 + 1, 2**60 - 1, 2**60, 2**63 - 1, 2**63, 2**64 - 1, 2**64 - 1025, 2**64 - 1024,
             0xF000000000000000]
    for i in range(count):
        v = edges[i] if i < len(edges) else rng.getrandbits(rng.choice((64, 63, 60, 54, 53, 20)))
        if rng.random() < 0.5:
            print('u %x %x' % (v, bits(float(v))))
        else:
            sv = v - 2**64 if v >= 2**63 else v
            print('s %x %x' % (v, bits(float(sv))))
    dedges = [2.0**64, 2.0**64 - 2048.0, -0.0, 0.0, -2.0**63, 2.0**63, 2.0**63 - 1024.0, 0.9999, -0.9999,
              -1.5, 1e300, -1e300, float('inf'), float('-inf'), 5e-324]
    for i in range(count):
        if i < len(dedges):
            x = dedges[i]
        else:
            x = rng.choice((rng.uniform(-2.0**64, 2.0**65), rng.uniform(-1e6, 1e6),
                            float(rng.getrandbits(64)) * rng.choice((1, -1, 0.5))))
        u = '%x' % int(x) if 0 <= x < 2.0**64 else 'out'
        sv = '%x' % (int(x) & (2**64 - 1)) if -2.0**63 <= x < 2.0**63 else 'out'
        print('d %x %s %s' % (bits(x), u, sv))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'utf8':
        utf8(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'json-loads':
        json_loads()
    elif cmd == 'doubles':
        doubles(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'words':
        words(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit('unknown command ' + cmd)
