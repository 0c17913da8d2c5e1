#!/usr/bin/python3
"""A scripted device server on loopback for the end-to-end session tests.

Speaks the frames (header byte: plane, 0x80 for a raw DEFLATE body), the
login (hello, challenge, proof checked with Ed25519, welcome) and whatever
the test tells it on standard input, one JSON object a line:
  {"do": "login", "mode": "ok"|"refuse"|"welcome_first"|"reject_proof"|"silent",
   "member": null|"name", "zip": bool}      how the following logins go
  {"do": "send", "plane": 0|1, "body": <JSON value> | "text": "<raw body>", "zip": bool}
  {"do": "close"}   close the WebSocket      {"do": "drop"}   drop the TCP connection
  {"do": "freeze"}  stop reading (no more Pongs, no more frames)
Everything it sees is printed as one JSON object a line: {"ev": "port", ...},
{"ev": "conn"}, {"ev": "hello", "msg": ...}, {"ev": "proof", "valid": ...},
{"ev": "frame", "plane": ..., "zip": ..., "body": ...}, {"ev": "ping", "data": hex},
{"ev": "closed"}; {"ev": "login_set"} once a login command has taken effect.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import ssl
import sys
import threading
import zlib

import websockets
from websockets.frames import Opcode
from websockets.legacy.server import WebSocketServerProtocol
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

NONCE = " nonce \u00fc\u00df 1b2c "  # spaces and non-ASCII: signed exactly as sent


def emit(**ev):
    sys.stdout.write(json.dumps(ev, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class LoggingProtocol(WebSocketServerProtocol):
    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        if frame.opcode == Opcode.PING:
            emit(ev="ping", data=bytes(frame.data).hex())
        return frame


state = {"mode": "ok", "member": None, "zip": False, "ws": None}


def encode(plane, body, zip_it):
    data = body.encode() if isinstance(body, str) else body
    if zip_it:
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        return bytes([plane | 0x80]) + c.compress(data) + c.flush()
    return bytes([plane]) + data


def decode(message):
    h = message[0]
    body = message[1:]
    zipped = bool(h & 0x80)
    if zipped:
        body = zlib.decompressobj(-15).decompress(body)
    text = body.decode("utf-8", "replace")
    try:
        value = json.loads(text)
    except ValueError:
        value = text
    return h & 0x7F, zipped, value


async def recv(ws):
    while True:
        m = await ws.recv()
        if isinstance(m, bytes) and m:
            return decode(m)


async def send_json(ws, plane, value):
    await ws.send(encode(plane, json.dumps(value, separators=(",", ":")), False))


async def handler(ws, *args):
    state["ws"] = ws
    emit(ev="conn")
    try:
        plane, _, hello = await recv(ws)
        emit(ev="hello", plane=plane, msg=hello)
        mode = state["mode"]
        if mode == "refuse":
            await send_json(ws, 0, {"t": "error", "message": "invite expired"})
        elif mode == "welcome_first":
            await send_json(ws, 0, {"t": "welcome", "proto": 2, "server": "srv", "session_id": "s0", "zip": False})
        elif mode != "silent":
            await send_json(ws, 0, {"t": "challenge", "nonce": NONCE})
            plane, _, proof = await recv(ws)
            valid = False
            try:
                key = Ed25519PublicKey.from_public_bytes(base64.b64decode(hello["public_key"]))
                key.verify(base64.b64decode(proof["signature"]), NONCE.encode())
                valid = hello["device_id"] == base64.b64decode(hello["public_key"]).hex()
            except Exception as e:  # noqa: BLE001 - any failure is an invalid proof
                emit(ev="proof_error", error=repr(e))
            emit(ev="proof", plane=plane, valid=valid, msg=proof)
            if mode == "reject_proof":
                await send_json(ws, 0, {"t": "error", "message": "unknown device"})
            else:
                welcome = {"t": "welcome", "proto": 2, "server": "test-server", "session_id": "sess-1",
                           "zip": state["zip"]}
                if state["member"] is not None:
                    welcome["member"] = state["member"]
                await send_json(ws, 0, welcome)
        while True:
            plane, zipped, body = await recv(ws)
            emit(ev="frame", plane=plane, zip=zipped, body=body)
    except websockets.ConnectionClosed:
        pass
    finally:
        emit(ev="closed")


async def command(cmd):
    ws = state["ws"]
    do = cmd.get("do")
    if do == "login":
        for k in ("mode", "member", "zip"):
            if k in cmd:
                state[k] = cmd[k]
        emit(ev="login_set")
    elif ws is None:
        emit(ev="error", error="no connection")
    elif do == "send":
        body = cmd["text"] if "text" in cmd else json.dumps(cmd["body"], separators=(",", ":"))
        await ws.send(encode(cmd.get("plane", 0), body, cmd.get("zip", False)))
    elif do == "close":
        await ws.close()
    elif do == "drop":
        ws.transport.abort()
    elif do == "freeze":
        ws.transport.pause_reading()
        emit(ev="frozen")


def read_stdin(loop, queue):
    for line in sys.stdin:
        line = line.strip()
        if line:
            loop.call_soon_threadsafe(queue.put_nowait, json.loads(line))
    loop.call_soon_threadsafe(queue.put_nowait, None)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    ctx = None
    pin = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        with open(args.cert) as f:
            pin = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()
    queue = asyncio.Queue()
    threading.Thread(target=read_stdin, args=(asyncio.get_running_loop(), queue), daemon=True).start()
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, create_protocol=LoggingProtocol,
                                max_size=None, ping_interval=None, compression=None) as server:
        emit(ev="port", port=server.sockets[0].getsockname()[1], pin=pin)
        while True:
            cmd = await queue.get()
            if cmd is None:
                return
            try:
                await command(cmd)
            except Exception as e:  # noqa: BLE001 - reported, the server goes on
                emit(ev="error", error=repr(e))


asyncio.run(main())
