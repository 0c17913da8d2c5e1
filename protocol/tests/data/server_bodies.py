# Writes control-plane bodies for every server message variant with Python's
# own JSON writer, so the reader is checked against text it did not produce.
# Each message comes in three forms, separated by NUL bytes: compact with
# ASCII escapes, indented with the tag last, and the array form.
import json
import sys


def summary(n):
    return {"requests": n, "input": 1000 * n, "cache_write": 0, "cache_read": -1,
            "output": 5, "compactions": 0, "cost_usd": 0.5 * n}


MESSAGES = [
    {"t": "challenge", "nonce": "n0nce+/="},
    {"t": "welcome", "proto": 2, "server": "srv 1", "session_id": "s-1", "member": "Zo\u00eb", "zip": True},
    {"t": "echo", "text": "hi \"there\"\n\t\u0001 \U0001F600"},
    {"t": "error", "message": "bad"},
    {"t": "usage", "today": summary(1), "week": summary(2), "month": summary(3), "budget_usd": 3,
     "locked": None,
     "quota": [{"name": "five_hour", "utilization": 50, "resets_at": 1700000000},
               ["seven_day", 1.5e-7, 0]],
     "quota_at": 5, "expires_at": -1, "points": 9223372036854775807, "auto_renew": False,
     "label": "Pro", "cloud": True, "move_min": 4294967295, "me": "me@x"},
    {"t": "release", "manifest": json.dumps({"version": "1.2.3"}), "signature": "c2ln"},
    {"t": "chat_event", "session": "c1", "kind": "delta", "text": "\u6f22\u5b57e\u0301"},
    {"t": "chat_sessions", "sessions": [
        {"id": "a", "title": "T", "created_at": 1, "updated_at": 2, "running": False, "device": "pc",
         "project": None, "project_id": "p9", "folder": "/w", "archived": True, "on_computer": False},
        ["b", "", 3, 4, True]]},
    {"t": "chat_search_hits", "q": "foo", "hits": [{"session": "a", "snippet": "..foo..", "at": 7}]},
    {"t": "settings", "values": {"b": [True, None, "x"], "a": 1, "c": 1e300, "d": -0.0}},
    {"t": "instructions", "text": ""},
    {"t": "node_welcome", "node_id": "n1", "secret": None, "public_url": "https://x", "no": -5},
    {"t": "node_request", "id": 18446744073709551615, "method": "GET", "path": "/p?q=1", "body": ""},
    {"t": "account", "state": None},
    {"t": "cloud", "state": {"on": True}},
    {"t": "plugins", "state": [1, 2.5, "z"]},
    {"t": "chat_history", "session": "c1",
     "events": [{"at": 1, "kind": "user", "text": "hi"}, {"id": 9, "at": 2, "kind": "text", "text": "yo"}],
     "more": True, "before": 9},
    {"t": "chat_transcript", "session": "c1", "text": "# T", "done": False},
    {"t": "policy", "network": False},
    {"t": "endpoint", "url": "wss://h:1/x", "pin": None},
]

out = []
for m in MESSAGES:
    fields = [(k, v) for k, v in m.items() if k != "t"]
    out.append(json.dumps(m, separators=(",", ":")))
    out.append(json.dumps(dict(fields + [("t", m["t"])]), indent=2, ensure_ascii=False))
    out.append(json.dumps([m["t"]] + [v for _, v in fields]))
sys.stdout.buffer.write("\0".join(out).encode("utf-8"))
