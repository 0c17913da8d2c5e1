#!/usr/bin/python3
"""A scripted DevTools endpoint on loopback for the browser connection tests.

GET /json/version answers 200 with the WebSocket address, or with the status
and body set by a "version" line. The WebSocket prints "recv <text>" for each
text message it receives and "ended" when the connection ends. Finding and
attaching the page is answered by the peer itself: Target.getTargets with the
list given by --targets (one page "T1" by default), Target.createTarget with
"T-new", Target.attachToTarget with "S1", "S2", ... Everything else waits for
the test.

Prints "port N" once listening, then takes lines on stdin:
  send TEXT              sends TEXT as one text message
  drop                   drops the TCP connection without a closing handshake
  version STATUS BODY    how the next /json/version requests are answered
                         (printing "version set")
"""
import argparse
import asyncio
import http
import json
import sys

import websockets


def log(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self, targets):
        self.targets = targets
        self.port = 0
        self.ws = None
        self.version = None
        self.attached = 0

    async def process_request(self, path, headers):
        if not path.startswith("/json/version"):
            return None
        if self.version:
            status, body = self.version
        else:
            status, body = 200, json.dumps(
                {"webSocketDebuggerUrl": "ws://127.0.0.1:%d/devtools/browser/peer" % self.port})
        return http.HTTPStatus(status), [("Content-Type", "application/json")], body.encode()

    async def answer(self, ws, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        method, ident = msg.get("method"), msg.get("id")
        if method == "Target.getTargets":
            result = {"targetInfos": self.targets}
        elif method == "Target.createTarget":
            result = {"targetId": "T-new"}
        elif method == "Target.attachToTarget":
            self.attached += 1
            result = {"sessionId": "S%d" % self.attached}
        else:
            return
        await ws.send(json.dumps({"id": ident, "result": result}))

    async def handler(self, ws, path):
        self.ws = ws
        try:
            async for message in ws:
                if isinstance(message, str):
                    log("recv " + message)
                    await self.answer(ws, message)
        except websockets.ConnectionClosed:
            pass
        log("ended")

    async def commands(self):
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                return
            line = line.rstrip("\n")
            word, _, rest = line.partition(" ")
            if word == "send" and self.ws:
                await self.ws.send(rest)
            elif word == "drop" and self.ws:
                self.ws.transport.abort()
            elif word == "version":
                status, _, body = rest.partition(" ")
                self.version = (int(status), body)
                log("version set")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--targets", default='[{"type": "page", "targetId": "T1"}]')
    args = parser.parse_args()
    peer = Peer(json.loads(args.targets))
    server = await websockets.serve(peer.handler, "127.0.0.1", 0, process_request=peer.process_request,
                                    max_size=None)
    peer.port = server.sockets[0].getsockname()[1]
    log("port %d" % peer.port)
    await peer.commands()
    server.close()


asyncio.run(main())
