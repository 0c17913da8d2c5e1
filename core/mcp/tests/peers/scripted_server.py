#!/usr/bin/env python3
# A scripted MCP server over standard streams for the exchange tests. It
# answers "initialize" and "tools/list" plainly and does what the called
# tool's name says; every line it received is kept for the tool "lines".
#
#   scripted_server.py [--stderr TEXT] [--init MODE] [--init-delay-ms N]
#                      [--tools JSON] [--list-delay-ms N]
#
# --init silent     never answer "initialize"
# --init error      answer "initialize" with an error object
# --init-delay-ms   answer "initialize" only after N ms
# --tools           the tool list to answer (default: echo and a tool named 7)
# --list-delay-ms   answer every "tools/list" but the first only after N ms
import json
import os
import sys
import threading
import time

out_lock = threading.Lock()
received = []
args = sys.argv[1:]
init_mode = args[args.index("--init") + 1] if "--init" in args else "ok"


def option(name, default):
    return args[args.index(name) + 1] if name in args else default


init_delay = int(option("--init-delay-ms", "0")) / 1000
tools = json.loads(option("--tools", '[{"name": "echo", "inputSchema": {"type": "object"}}, {"name": 7}]'))
list_delay = int(option("--list-delay-ms", "0")) / 1000
listings = 0
if "--stderr" in args:
    sys.stderr.write(args[args.index("--stderr") + 1] + "\n")
    sys.stderr.flush()

out = sys.stdout.buffer


def send_raw(data: bytes):
    with out_lock:
        out.write(data)
        out.flush()


def send(obj, end=b"\n"):
    send_raw(json.dumps(obj, separators=(",", ":")).encode() + end)


def answer(rid, result):
    send({"jsonrpc": "2.0", "id": rid, "result": result})


def call(rid, name, a):
    if name == "echo":
        answer(rid, {"content": [{"type": "text", "text": a.get("message", "")}]})
    elif name == "slow":
        def later():
            time.sleep(a.get("ms", 300) / 1000)
            answer(rid, {"slow": True})
        threading.Thread(target=later, daemon=True).start()
    elif name == "args":
        answer(rid, {"arguments": a})
    elif name == "lines":
        answer(rid, {"lines": received[:]})
    elif name == "error_message":
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32000, "message": "tool broke"}})
    elif name == "error_object":
        send({"jsonrpc": "2.0", "id": rid, "error": {"data": {"z": 1, "a": 2}, "code": 5}})
    elif name == "error_string":
        send({"jsonrpc": "2.0", "id": rid, "error": "bad"})
    elif name == "error_null":
        send({"jsonrpc": "2.0", "id": rid, "error": None, "result": {"ignored": True}})
    elif name == "no_result":
        send({"jsonrpc": "2.0", "id": rid})
    elif name == "noise":
        # Nothing of this completes the request; the CRLF answer at the end does.
        send_raw(b"\n")
        send_raw(b"plain text\n")
        send_raw(b"[1,2,3]\n")
        send_raw(b'{"jsonrpc":"2.0","id":"%d","result":{"wrong":1}}\n' % rid)
        send_raw(b'{"jsonrpc":"2.0","id":%d.0,"result":{"wrong":2}}\n' % rid)
        send_raw(b'{"jsonrpc":"2.0","id":-%d,"result":{"wrong":3}}\n' % rid)
        send({"jsonrpc": "2.0", "id": rid, "method": "sampling/createMessage", "params": {}})
        send({"jsonrpc": "2.0", "method": "notifications/message", "params": {}})
        send({"jsonrpc": "2.0", "id": rid, "result": {"right": True}}, end=b"\r\n")
    elif name == "surrogate":
        send_raw(b'{"jsonrpc":"2.0","id":%d,"result":{"text":"cut \\ud83d"}}\n' % rid)
    elif name == "not_utf8":
        send_raw(b"\xff\xfe\n")
    elif name == "long_line":
        send_raw(b'{"jsonrpc":"2.0","id":%d,"result":{"text":"' % rid + b"x" * a.get("bytes", 0) + b'"}}\n')
    elif name == "last_without_newline":
        send({"jsonrpc": "2.0", "id": rid, "result": {"last": True}}, end=b"")
        os.close(1)
        time.sleep(60)
    elif name == "close_stdout":
        os.close(1)
    elif name == "stop_reading":
        answer(rid, {"stopped": True})
        time.sleep(3600)
    else:
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "unknown tool " + name}})


for raw in sys.stdin.buffer:
    line = raw.decode("utf-8")
    received.append(line)
    msg = json.loads(line)
    method = msg.get("method")
    rid = msg.get("id")
    if method == "initialize":
        if init_mode == "silent":
            continue
        if init_mode == "error":
            send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32602, "message": "unsupported version"}})
            continue
        time.sleep(init_delay)
        answer(rid, {"protocolVersion": "2025-06-18", "capabilities": {}, "serverInfo": {"name": "scripted", "version": "1"}})
    elif method == "tools/list":
        listings += 1
        if listings > 1 and list_delay:
            threading.Timer(list_delay, answer, (rid, {"tools": tools})).start()
        else:
            answer(rid, {"tools": tools})
    elif method == "tools/call":
        p = msg.get("params") or {}
        call(rid, p.get("name", ""), p.get("arguments") or {})
