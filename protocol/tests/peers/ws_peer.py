#!/usr/bin/python3
"""A scriptable WebSocket server on loopback for the connection tests.

Prints "port N" once listening, then one line per frame it receives:
"binary <hex>", "text <hex>", "ping <hex>", "pong <hex>", "close <hex>", and
"ended" when a connection ends. A plain plane-0 frame whose body is a JSON
object with "cmd" is a command to the peer:
  {"cmd": "send", "hex": ["00..", ...]}  send each as a binary message
  {"cmd": "text", "data": "..."}         send a text message
  {"cmd": "ping", "data": "..."}         send a Ping
  {"cmd": "close"}                       start the closing handshake
  {"cmd": "drop"}                        drop the TCP connection
Any other binary message is echoed back unchanged.
"""
import argparse
import asyncio
import json
import ssl
import sys

import websockets
from websockets.legacy.server import WebSocketServerProtocol
from websockets.frames import Opcode


def log(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class LoggingProtocol(WebSocketServerProtocol):
    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        names = {Opcode.BINARY: "binary", Opcode.TEXT: "text", Opcode.PING: "ping",
                 Opcode.PONG: "pong", Opcode.CLOSE: "close", Opcode.CONT: "cont"}
        log("%s %s" % (names.get(frame.opcode, "other"), bytes(frame.data).hex()))
        return frame


async def handler(ws, *args):
    try:
        async for message in ws:
            if isinstance(message, str):
                continue
            cmd = None
            if len(message) > 1 and message[0] == 0:
                try:
                    body = json.loads(message[1:])
                    if isinstance(body, dict):
                        cmd = body.get("cmd")
                except ValueError:
                    pass
            if cmd is None:
                await ws.send(message)
            elif cmd == "send":
                for h in body["hex"]:
                    await ws.send(bytes.fromhex(h))
            elif cmd == "text":
                await ws.send(body["data"])
            elif cmd == "ping":
                await ws.ping(body["data"].encode())
            elif cmd == "close":
                await ws.close()
            elif cmd == "drop":
                ws.transport.abort()
    except websockets.ConnectionClosed:
        pass
    finally:
        log("ended")


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, create_protocol=LoggingProtocol,
                                max_size=None, ping_interval=None, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        log("port %d" % port)
        await asyncio.Future()


asyncio.run(main())
