#!/usr/bin/env python3
"""A debug client on a plain TCP socket speaking TolviJson frames, for the simulation services' tests.

  time PORT   registers as an instance, calls simulationTime_get on instance 0, streams instance 0's
              TOLVI_SIMULATION_TIME_EVENT, runs and stops simulation time; prints
                registered <instId>
                get <result>
                stream <esId>
                event <esId> <sInstId> <fields>       (one line per event, in arrival order)
  wait PORT   registers, calls simulation_waitForInstantiation on instance 0 and prints "waiting";
              prints "answer <id> <result>" for each answer to it that arrives, then, after an
              instance_ping round trip on the same connection (so nothing still on its way is
              missed), "done"

JSON values are printed compactly with their members in the order received.  Every wait has a
deadline: a missing answer ends the script with "timeout".
"""
import json
import socket
import sys
import time

LOCAL = '127.0.0.1'
DEADLINE = 20.0


def say(text):
    print(text, flush=True)


def compact(value):
    return json.dumps(value, separators=(',', ':'))


class Client:
    def __init__(self, port):
        self.s = socket.create_connection((LOCAL, port), timeout=DEADLINE)
        self.s.sendall(b'CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n')
        buf = b''
        while b'\r\n\r\n' not in buf:
            data = self.s.recv(4096)
            if not data:
                raise SystemExit('closed during the handshake')
            buf += data
        head, _, self.rest = buf.partition(b'\r\n\r\n')
        if not head.startswith(b'TolviRpc/1.0 200'):
            raise SystemExit('refused: ' + head.decode(errors='replace'))
        self.base = 0
        self.counter = 0
        self.inbox = []

    def send(self, message):
        text = json.dumps(message).encode()
        self.s.sendall(b'TolviJson:%d:%s\n' % (len(text), text))

    def frames(self):
        """Complete frames received so far, parsed; waits for at least one.  The caller keeps every
        one of them: a read that brings an answer may bring the events that followed it too."""
        end = time.monotonic() + DEADLINE
        while True:
            out = []
            while self.rest.startswith(b'TolviJson:') and b':' in self.rest[10:]:
                colon = self.rest.index(b':', 10)
                n = int(self.rest[10:colon])
                if len(self.rest) < colon + 2 + n:
                    break
                out.append(json.loads(self.rest[colon + 1:colon + 1 + n]))
                self.rest = self.rest[colon + 2 + n:]
            if out:
                return out
            try:
                if time.monotonic() > end:
                    raise socket.timeout()
                data = self.s.recv(65536)
            except socket.timeout:
                say('timeout')
                raise SystemExit(1)
            if not data:
                say('closed')
                raise SystemExit(1)
            self.rest += data

    def serve(self, message):
        """Keeps an incoming request or notification; answers a request with Null."""
        self.inbox.append(message)
        if 'id' in message and 'method' in message:
            self.send({'jsonrpc': '2.0', 'id': message['id'], 'result': None})

    def call(self, method, params):
        self.counter += 1
        rid = self.base | self.counter
        self.send({'jsonrpc': '2.0', 'id': rid, 'method': method, 'params': params})
        answer = None
        while answer is None:
            for m in self.frames():
                if 'method' in m:
                    self.serve(m)
                elif answer is None and m.get('id') == rid:
                    answer = m
                else:
                    self.inbox.append(m)
        if 'error' in answer:
            say('error %s %s' % (method, compact(answer['error'])))
            raise SystemExit(1)
        return answer['result']

    def register(self, name):
        info = self.call('instanceRegistry_registerInstance', {'instId': 0, 'instName': name})
        self.base = info['instId'] << 32
        say('registered %d' % info['instId'])
        return info['instId']

    def events(self, count):
        """Waits until count event calls are in the inbox; returns and removes them."""
        while sum(1 for m in self.inbox if m.get('method') == 'ec_time') < count:
            for m in self.frames():
                if 'method' in m:
                    self.serve(m)
                else:
                    self.inbox.append(m)
        got = [m for m in self.inbox if m.get('method') == 'ec_time']
        self.inbox = [m for m in self.inbox if m.get('method') != 'ec_time']
        return got


def run_time(port):
    c = Client(port)
    me = c.register('client.python')
    say('get ' + compact(c.call('simulationTime_get', {'instId': 0})))
    source = c.call('event_getEventSource', {'instId': 0, 'name': 'TOLVI_SIMULATION_TIME_EVENT'})
    es_id = c.call('eventStream_create', {'instId': 0, 'evSrcId': source['evSrcId'], 'ecInstId': me,
                                          'ecFunc': 'ec_time'})
    say('stream %d' % es_id)
    for method in ('simulationTime_run', 'simulationTime_stop'):
        c.call(method, {'instId': 0})
        for e in c.events(1):
            p = e['params']
            say('event %d %d %s' % (p['esId'], p['sInstId'], compact(p['fields'])))


def run_wait(port):
    c = Client(port)
    c.register('client.waiter')
    c.counter += 1
    wait_id = c.base | c.counter
    c.send({'jsonrpc': '2.0', 'id': wait_id, 'method': 'simulation_waitForInstantiation',
            'params': {'instId': 0}})
    say('waiting')
    answers = []
    while not answers:
        for m in c.frames():
            if 'method' in m:
                c.serve(m)
            elif m.get('id') == wait_id:
                answers.append(m)
            else:
                c.inbox.append(m)
    c.call('instance_ping', {'instId': 0, 'payload': 1})
    answers += [m for m in c.inbox if m.get('id') == wait_id]
    for a in answers:
        say('answer %d %s' % (a['id'] - c.base, compact(a.get('result', a.get('error')))))
    say('done')


if __name__ == '__main__':
    {'time': run_time, 'wait': run_wait}[sys.argv[1]](int(sys.argv[2]))
