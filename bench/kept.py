"""The python3 side of bench_kept: the same reads and JSON parsing of kept
conversations as conv_list and conv_events, ending in the same compact answer
text. Reads one request a line on stdin ("list FOLDER" or "events FILE") and
answers "SECONDS READ_SECONDS ANSWER_BYTES" (in all, and before writing the
answer), timed inside, so start-up is not counted."""
import json
import os
import re
import sys
import time

NAME = re.compile(r"[0-9A-Fa-f-]{36}\.quarnconv")


def read_head(f):
    first = f.readline(64)
    try:
        marker = first.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if not marker.startswith("QuarnCONV1") or marker.rstrip() != "QuarnCONV1":
        return None
    line = f.readline(1048576)
    try:
        return json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


def conv_list(folder):
    out = []
    try:
        entries = os.scandir(folder)
    except OSError:
        return out
    with entries:
        for e in entries:
            name = e.name
            if not NAME.fullmatch(name):
                continue
            try:
                with open(os.path.join(folder, name), "rb", buffering=8192) as f:
                    try:
                        size = os.fstat(f.fileno()).st_size
                    except OSError:
                        size = 0
                    head = read_head(f)
            except OSError:
                continue
            if not isinstance(head, dict) or head.get("id") != name[:36]:
                continue
            out.append({"head": head, "id": name[:36], "size": size})
    return out


def conv_events(path):
    with open(path, "rb", buffering=8192) as f:
        head = read_head(f)
        if head is None:
            raise ValueError("this file is not a conversation")
        n = head.get("events") if isinstance(head, dict) else None
        count = n if type(n) is int and n >= 0 else 0
        out = []
        for _ in range(count):
            line = f.readline()
            if not line:
                raise ValueError("this conversation's file is cut short")
            out.append(json.loads(line.decode("utf-8")))
        return out


def main():
    for request in sys.stdin:
        what, arg = request.rstrip("\n").split(" ", 1)
        start = time.perf_counter()
        value = conv_list(arg) if what == "list" else conv_events(arg)
        read = time.perf_counter() - start
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
        elapsed = time.perf_counter() - start
        print(f"{elapsed:.9f} {read:.9f} {len(text.encode('utf-8'))}", flush=True)


main()
