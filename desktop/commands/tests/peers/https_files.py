"""A loopback HTTPS server for the update and page-fetch tests.

    https_files.py --cert CERT --key KEY --root FOLDER

Prints {"port": N} once listening, then serves until its standard input ends:
  /files/NAME          the file FOLDER/NAME
  /hops/N/NAME         N redirects, the last to /files/NAME
  /to-http/NAME        a redirect to http:// on the same port
  /status/CODE         that status, a short body
  /slow/SECONDS/NAME   /files/NAME after a pause
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, kind="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, name):
        path = os.path.join(self.server.root, name)
        if not os.path.isfile(path):
            return self.send_body(404, b"no such file")
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)

    def redirect(self, to):
        self.send_response(302)
        self.send_header("Location", to)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        kind = parts[0]
        try:
            if kind == "files":
                return self.send_file("/".join(parts[1:]))
            if kind == "hops":
                n, name = int(parts[1]), "/".join(parts[2:])
                return self.redirect("/files/" + name if n <= 1 else "/hops/%d/%s" % (n - 1, name))
            if kind == "to-http":
                return self.redirect("http://127.0.0.1:%d/files/%s" % (self.server.server_port, "/".join(parts[1:])))
            if kind == "status":
                return self.send_body(int(parts[1]), b"status page")
            if kind == "slow":
                time.sleep(float(parts[1]))
                return self.send_file("/".join(parts[2:]))
        except (BrokenPipeError, ConnectionResetError):
            return
        self.send_body(404, b"unknown path")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--root", required=True)
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = a.root
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_port}), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
