#!/usr/bin/python3
"""HTTP peer for the service clients' tests: plain HTTP, or HTTPS with --cert/--key.

  GET  /redirect/<path>   302 to /<path>
  GET  /<path>            200 with the text "hello <path>"
  POST /<path>            records the body and its content type, answers {"ok": true, "echo": <body>}
  PUT  /<path>            records the body size and SHA-256, stores it under --store

Transcript (JSON lines): {"t", "method", "path", "headers": {...}, "size", "sha256",
"body" (POST only, text)}. The port is written to --port-file once the server listens.
SIGTERM or SIGINT ends it.
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import socketserver
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_serve import serve  # noqa: E402  (beside this file)

SAFE = re.compile(r"^[A-Za-z0-9._-]{1,128}$")


def make_handler(args, start, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Replies go out at once, as from a real server: with Nagle's algorithm a reply
        # written after the TLS session tickets waits for the client's delayed ACK (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):
            pass

        def record(self, body=None, **extra):
            rec = {"t": round(time.monotonic() - start, 4), "method": self.command, "path": self.path,
                   "headers": {k: v for k, v in self.headers.items()}}
            if body is not None:
                rec["size"] = len(body)
                rec["sha256"] = hashlib.sha256(body).hexdigest()
            rec.update(extra)
            with lock, open(args.transcript, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")

        def reply(self, status, body, ctype="text/plain", extra_headers=()):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in extra_headers:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def read_body(self):
            n = int(self.headers.get("Content-Length") or 0)
            if n > args.max_body:
                return None
            return self.rfile.read(n)

        def do_GET(self):
            self.record()
            if self.path.startswith("/redirect/"):
                return self.reply(302, b"", extra_headers=[("Location", "/" + self.path[len("/redirect/"):])])
            return self.reply(200, ("hello %s" % self.path.lstrip("/")).encode())

        def do_POST(self):
            body = self.read_body()
            if body is None:
                return self.reply(413, b"")
            self.record(body, body_text=body.decode("utf-8", "replace"))
            answer = json.dumps({"ok": True, "echo": body.decode("utf-8", "replace")}).encode()
            return self.reply(200, answer, "application/json")

        def do_PUT(self):
            body = self.read_body()
            if body is None:
                return self.reply(413, b"")
            self.record(body)
            name = self.path.rsplit("/", 1)[-1]
            if args.store and SAFE.match(name):
                os.makedirs(args.store, exist_ok=True)
                with open(os.path.join(args.store, name), "wb") as f:
                    f.write(body)
            return self.reply(201, b"stored")

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--store")
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--max-body", type=int, default=16 << 20)
    args = ap.parse_args()

    httpd = Server((args.host, args.port), make_handler(args, time.monotonic(), threading.Lock()))
    return serve(httpd, args.port_file, args.cert, args.key)


if __name__ == "__main__":
    sys.exit(main())
