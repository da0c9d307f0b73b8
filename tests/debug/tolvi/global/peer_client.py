#!/usr/bin/env python3
"""A debugger-like client of the debug server for the global instance's tests, speaking JSON frames
over TCP on 127.0.0.1.  Usage: peer_client.py PORT.  Prints the handshake's first answer line, then
reads commands from stdin, one per line:

  register NAME                  registers NAME (uniquify) through the connection; later calls use
                                 the granted id as caller
  call TARGET METHOD JSONPARAMS  one request; prints "ok <result as JSON>" or "err <code> <message>"
  notify TARGET METHOD JSONPARAMS  one notification; prints "sent"

Messages that are not the awaited response are skipped.  Ends when stdin closes.
"""
import json
import socket
import sys
import time


def say(text):
    print(text, flush=True)


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(('127.0.0.1', port))
        self.s.sendall(b'CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n')
        buf = b''
        while b'\r\n\r\n' not in buf:
            data = self.s.recv(4096)
            if not data:
                break
            buf += data
        head, _, self.rest = buf.partition(b'\r\n\r\n')
        say(head.split(b'\r\n')[0].decode())
        self.caller = 0
        self.counter = 0

    def send(self, obj):
        text = json.dumps(obj).encode()
        self.s.sendall(b'TolviJson:%d:%s\n' % (len(text), text))

    def frame(self):
        while True:
            if self.rest.startswith(b'TolviJson:') and b':' in self.rest[10:]:
                colon = self.rest.index(b':', 10)
                n = int(self.rest[10:colon])
                if len(self.rest) >= colon + 2 + n:
                    text = self.rest[colon + 1:colon + 1 + n]
                    self.rest = self.rest[colon + 2 + n:]
                    return json.loads(text)
            data = self.s.recv(65536)
            if not data:
                return None
            self.rest += data

    def request(self, target, method, params, request_id):
        params = dict(params)
        params['instId'] = target
        self.send({'jsonrpc': '2.0', 'id': request_id, 'method': method, 'params': params})
        deadline = time.time() + 30
        while time.time() < deadline:
            msg = self.frame()
            if msg is None:
                return 'closed'
            if msg.get('id') != request_id or 'method' in msg:
                continue
            if 'error' in msg:
                err = msg['error']
                return 'err %s %s' % (err.get('code'), err.get('message'))
            return 'ok ' + json.dumps(msg.get('result'), sort_keys=True, separators=(',', ':'))
        return 'timeout'

    def next_id(self):
        self.counter += 1
        return (self.caller << 32) | self.counter


def main():
    c = Client(int(sys.argv[1]))
    for line in sys.stdin:
        parts = line.strip().split(' ', 3)
        if not parts or not parts[0]:
            continue
        if parts[0] == 'register':
            answer = c.request(0, 'instanceRegistry_registerInstance',
                               {'instName': parts[1], 'uniquify': True}, c.next_id())
            if answer.startswith('ok '):
                c.caller = json.loads(answer[3:])['instId']
            say(answer)
        elif parts[0] == 'call':
            params = json.loads(parts[3]) if len(parts) > 3 else {}
            say(c.request(int(parts[1]), parts[2], params, c.next_id()))
        elif parts[0] == 'notify':
            params = json.loads(parts[3]) if len(parts) > 3 else {}
            params['instId'] = int(parts[1])
            c.send({'jsonrpc': '2.0', 'method': parts[2], 'params': params})
            say('sent')
    c.s.close()


if __name__ == '__main__':
    main()
