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
  gen-json SEED N    N lines: hex of json.dumps() of a random value (ensure_ascii on or off)
  json-compare       each stdin line "<hex original> <hex Json text> <hex JsonSplit64 text>": loads
                     all three, joins the split numbers of the third, prints "ok" or "DIFF ..."
  json-same          each stdin line "<hex text A> <hex text B>": "ok" when json.loads reads both to
                     the same value, else "DIFF ..."
  rpc-gen SEED N     N lines: hex of a JSON-RPC 2.0 request or notification written by json.dumps():
                     "add" (a, b) answers a + b, "fail" (code, msg) answers an error with that code,
                     message and data {"name": msg}
  rpc-check          each stdin line "<hex request> <hex response text or ->": "ok" when the response
                     read by json.loads answers the request as above (none for a notification),
                     else "DIFF ..."
  params SEED N      N lines "<s|u> <hex of an integer text> <words in hex | ERR>": decimal, 0x, 0b,
                     octal and suffixed (k m g t p) texts up to 200 digits, signed (s) or not (u),
                     with the words of the number as 64-bit two's complement words, least significant
                     first, in as many words as its 32-bit parts need
  encode             each stdin line is a JSON text; prints its U64JSON words in hex, space
                     separated.  An object {"u64a": [numbers]} stands for a U64Array; objects keep
                     their member order
  function-info      each stdin line "<name> <hex of a FunctionInfo text>": json.loads() of the text,
                     then "<name> ok <arg>:<type>[?] ... | <errors comma separated> | <retval type>"
                     (? marks an optional argument), or "<name> ERR <reason>"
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


def encode_value(v):
    if isinstance(v, bool):
        return [0xCF00000000000000 if v else 0xCE00000000000000]
    if v is None:
        return [0xCD00000000000000]
    if isinstance(v, int):
        v &= 2**64 - 1
        return [v] if v < 2**60 or v >= 0xF000000000000000 else [0xC000000000000000, v]
    if isinstance(v, str):
        bs = v.encode('utf-8')
        return short_fix(string_words(bs), len(bs)) if len(bs) <= 6 or string_words(bs)[0] >> 56 != 0xCC \
            else string_words(bs)
    if isinstance(v, list):
        body = [w for e in v for w in encode_value(e)]
        return [0xA000000000000000 | (len(body) + 2), len(v)] + body
    if list(v.keys()) == ['u64a']:
        return [0x8000000000000000 | len(v['u64a'])] + [x & (2**64 - 1) for x in v['u64a']]
    body = [w for k, x in v.items() for w in encode_value(k) + encode_value(x)]
    return [0xB000000000000000 | (len(body) + 2), len(v)] + body


def encode():
    for line in sys.stdin:
        if line.strip():
            v = json.loads(line, object_pairs_hook=lambda pairs: dict(pairs))
            print(' '.join('%x' % w for w in encode_value(v)))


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


def random_text(rng):
    pieces = ['a', 'Z', ' ', '"', '\\', '/', '\n', '\t', '\x00', '\x01', '\x1f', '\x7f', '\u00e9', '\u20ac',
              '\ufffd', '\U0001F600', '\U0010FFFF', '\u0800', "'"]
    return ''.join(rng.choice(pieces) for _ in range(rng.randrange(0, 10)))


def random_value(rng, depth):
    k = rng.randrange(10 if depth > 0 else 7)
    if k == 0:
        return rng.choice((0, 1, 2**32 - 1, 2**32, 2**60 - 1, 2**60, 2**63 - 1, 2**63, 2**64 - 1,
                           0xF000000000000000, rng.getrandbits(64), rng.getrandbits(20)))
    if k == 1:
        return -rng.choice((1, 2**31 - 1, 2**31, 2**31 + 1, 2**60, 2**60 + 1, 2**63, rng.getrandbits(63) + 1))
    if k == 2:
        return rng.choice((0.5, -0.0, 0.1, 1e20, 3.14159265, 1e-300, 2.5e-320, -1.7976931348623157e308,
                           rng.uniform(-1e6, 1e6), float(rng.getrandbits(53)) / 7))
    if k == 3:
        return random_text(rng)
    if k == 4:
        return rng.choice((True, False))
    if k == 5:
        return None
    if k == 6:
        return [rng.getrandbits(rng.choice((8, 40, 64))) for _ in range(rng.randrange(1, 5))]
    if k == 7:
        return [random_value(rng, depth - 1) for _ in range(rng.randrange(0, 4))]
    return {random_text(rng) + str(i): random_value(rng, depth - 1) for i in range(rng.randrange(0, 4))}


def gen_json(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        v = random_value(rng, 4)
        print(json.dumps(v, ensure_ascii=rng.random() < 0.5).encode('utf-8').hex())


def join_split(v):
    if isinstance(v, list):
        return [join_split(x) for x in v]
    if isinstance(v, dict):
        keys = set(v)
        for high, signed in (('__TolviU64H', False), ('__TolviS64H', True)):
            if keys == {high, '__Tolvi64L'}:
                n = (v[high] << 32) | v['__Tolvi64L']
                return n - 2**64 if signed and n >= 2**63 else n
        return {k: join_split(x) for k, x in v.items()}
    return v


def strict_eq(a, b):
    # b is what we wrote: a whole double may come back as an integer.
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, float):
        return isinstance(b, (int, float)) and float(b) == a and (a != 0 or str(a)[0] != '-' or str(float(b))[0] == '-')
    if isinstance(a, int):
        return type(b) is int and a == b
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(strict_eq(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(strict_eq(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def json_compare():
    for line in sys.stdin:
        original, plain, split = (bytes.fromhex(x).decode('utf-8') for x in line.split())
        a = json.loads(original)
        try:
            b = json.loads(plain)
            c = join_split(json.loads(split))
        except ValueError as e:
            print('DIFF unreadable', e)
            continue
        if not strict_eq(a, b):
            print('DIFF json', repr(a), repr(b))
        elif not strict_eq(a, c):
            print('DIFF split', repr(a), repr(c))
        else:
            print('ok')


def json_same():
    for line in sys.stdin:
        a, b = (json.loads(bytes.fromhex(x).decode('utf-8')) for x in line.split())
        print('ok' if strict_eq(a, b) else 'DIFF %r %r' % (a, b))


def param_words(n):
    mag = abs(n)
    parts = max(1, (mag.bit_length() + 31) // 32)
    if n < 0 and (mag >> (32 * (parts - 1))) & 0x80000000:
        parts += 1
    words = (parts + 1) // 2
    v = n % (1 << (64 * words))
    return [(v >> (64 * i)) & 0xFFFFFFFFFFFFFFFF for i in range(words)]


def params(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        signed = rng.random() < 0.5
        kind = rng.choice(('dec', 'hex', 'bin', 'oct', 'suffix'))
        ndig = rng.randrange(1, 201) if rng.random() < 0.5 else rng.randrange(1, 12)
        if kind == 'dec':
            body = str(rng.randrange(1, 10)) + ''.join(rng.choice('0123456789') for _ in range(ndig - 1))
            value = int(body)
        elif kind == 'hex':
            digits = ''.join(rng.choice('0123456789abcdefABCDEF') for _ in range(ndig))
            body = rng.choice(('0x', '0X')) + digits
            value = int(digits, 16)
        elif kind == 'bin':
            digits = ''.join(rng.choice('01') for _ in range(ndig))
            body = '0b' + digits
            value = int(digits, 2)
        elif kind == 'oct':
            digits = ''.join(rng.choice('01234567') for _ in range(ndig))
            body = '0' + digits
            value = int(digits, 8)
        else:
            digits = str(rng.randrange(1, 10)) + ''.join(rng.choice('0123456789') for _ in range(min(ndig, 30) - 1))
            suffix = rng.choice('kKmMgGtTpP')
            body = digits + suffix
            value = int(digits) << (10 * ('kmgtp'.index(suffix.lower()) + 1))
        sign = rng.choice(('', '', '+', '-'))
        text = rng.choice(('', ' ', '\t ')) + sign + body + rng.choice(('', ' ', '\n'))
        if rng.random() < 0.1:
            text = text.rstrip() + rng.choice(('z', 'k' if kind != 'suffix' and kind != 'dec' else 'q', '.5'))
            expect = 'ERR'
        elif sign == '-' and not signed:
            expect = 'ERR'
        else:
            n = -value if sign == '-' else value
            expect = ' '.join('%x' % w for w in param_words(n))
        print('s' if signed else 'u', text.encode().hex(), expect)


def rpc_gen(seed, count):
    rng = random.Random(seed)
    for i in range(count):
        msg = {'jsonrpc': '2.0'}
        if rng.random() < 0.5:
            msg['method'] = 'add'
            msg['params'] = {'instId': 7, 'a': rng.randrange(2 ** 40), 'b': rng.randrange(2 ** 40)}
        else:
            msg['method'] = 'fail'
            text = ''.join(rng.choice('abc xyz"\\\u00e9') for _ in range(rng.randrange(12)))
            msg['params'] = {'instId': 7, 'code': rng.choice([0xE110, 0xE11A, -176, 0xEF00]), 'msg': text}
        if rng.random() < 0.8:
            msg['id'] = rng.randrange(1, 2 ** 53)
        print(json.dumps(msg, ensure_ascii=rng.random() < 0.5).encode('utf-8').hex())


def function_info():
    for line in sys.stdin:
        name, hexed = line.split()
        try:
            info = json.loads(bytes.fromhex(hexed).decode('utf-8'))
            args = ' '.join('%s:%s%s' % (k, v['type'], '?' if v.get('optional') else '')
                            for k, v in sorted(info['args'].items()))
            assert isinstance(info['description'], str)
            print('%s ok %s | %s | %s' % (name, args, ','.join(info['errors']), info['retval']['type']))
        except Exception as e:  # noqa: BLE001 - any failure is the verdict
            print('%s ERR %r' % (name, e))


def rpc_check():
    for line in sys.stdin:
        req_hex, resp_hex = line.split()
        req = json.loads(bytes.fromhex(req_hex).decode('utf-8'))
        if 'id' not in req:
            print('ok' if resp_hex == '-' else 'DIFF response to a notification')
            continue
        if resp_hex == '-':
            print('DIFF no response')
            continue
        resp = json.loads(bytes.fromhex(resp_hex).decode('utf-8'))
        p = req['params']
        if req['method'] == 'add':
            want = {'jsonrpc': '2.0', 'id': req['id'], 'result': p['a'] + p['b']}
        else:
            want = {'jsonrpc': '2.0', 'id': req['id'],
                    'error': {'code': p['code'], 'message': p['msg'], 'data': {'name': p['msg']}}}
        print('ok' if resp == want else 'DIFF %r != %r' % (resp, want))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'function-info':
        function_info()
    elif cmd == 'rpc-gen':
        rpc_gen(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'rpc-check':
        rpc_check()
    elif cmd == 'params':
        params(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'utf8':
        utf8(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'json-loads':
        json_loads()
    elif cmd == 'doubles':
        doubles(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'gen-json':
        gen_json(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == 'json-compare':
        json_compare()
    elif cmd == 'json-same':
        json_same()
    elif cmd == 'encode':
        encode()
    elif cmd == 'words':
        words(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit('unknown command ' + cmd)
