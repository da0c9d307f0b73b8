#!/usr/bin/python3
"""WebSocket clients of Debian's python3-websockets for the debug server's tests.

  client PORT PROTOCOLS...   connects to ws://127.0.0.1:PORT/ offering the subprotocols; prints the
                             chosen one; then for each stdin line:
                               text JSON        sends a text message, prints the answer as "text <json>"
                               binary HEX       sends a binary message, prints "binary <hex>"
                               fragments JSON   sends the text in three fragments with a ping between
                                                them, prints "pong" when the ping is answered, then the
                                                answer
                               close            closes, prints "closed <code>"
  check                      ends at once, well when the modules the others need are there
  server PROTOCOL            serves ws://127.0.0.1 on a port the system picks, accepting only the
                             subprotocol; prints the port, then for every connection the length of
                             the decoded Sec-WebSocket-Key and each message received (as "text
                             <json>" or "binary <hex>"), which it also sends back; the library closes
                             a connection whose client frames are not masked; ends when stdin closes
"""
import base64
import asyncio
import sys

import websockets


def say(text):
    print(text, flush=True)


async def client(port, protocols):
    async with websockets.connect('ws://127.0.0.1:%d/' % port, subprotocols=protocols,
                                  max_size=None) as ws:
        say('protocol %s' % ws.subprotocol)
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                return
            cmd, _, arg = line.strip().partition(' ')
            if cmd == 'text':
                await ws.send(arg)
            elif cmd == 'binary':
                await ws.send(bytes.fromhex(arg))
            elif cmd == 'fragments':
                third = len(arg) // 3
                parts = [arg[:third], arg[third:2 * third], arg[2 * third:]]
                pongs = []

                async def gen():
                    for i, p in enumerate(parts):
                        if i == 1:
                            pongs.append(await ws.ping(b'between'))
                        yield p
                await ws.send(gen())
                await asyncio.wait_for(pongs[0], 20)
                say('pong')
            elif cmd == 'close':
                await ws.close()
                say('closed %s' % ws.close_code)
                return
            answer = await asyncio.wait_for(ws.recv(), 20)
            if isinstance(answer, str):
                say('text ' + answer)
            else:
                say('binary ' + answer.hex())


async def server(protocol):
    async def handle(ws, path=None):
        key = ws.request_headers.get('Sec-WebSocket-Key', '')
        say('key %d' % len(base64.b64decode(key)))
        try:
            async for m in ws:
                say(('text ' + m) if isinstance(m, str) else ('binary ' + m.hex()))
                await ws.send(m)
        except websockets.ConnectionClosed as e:
            pass
        say('closed %s' % ws.close_code)

    async with websockets.serve(handle, '127.0.0.1', 0, subprotocols=[protocol]) as srv:
        say(srv.sockets[0].getsockname()[1])
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == '__main__':
    if sys.argv[1] == 'client':
        asyncio.run(client(int(sys.argv[2]), sys.argv[3:]))
    elif sys.argv[1] == 'server':
        asyncio.run(server(sys.argv[2]))
    elif sys.argv[1] != 'check':
        sys.exit('unknown command ' + sys.argv[1])
