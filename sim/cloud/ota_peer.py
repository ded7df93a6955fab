#!/usr/bin/python3
"""Download server of the HTTP edition's over-the-air updates: plain HTTP/1.1 with keep-alive
and single byte ranges, serving the files under --root.

  GET /<path>                      200 with the whole file (Content-Length)
  GET /<path>  Range: bytes=a-b    206 with Accept-Ranges and Content-Range "bytes a-b/total"
                                   (b is cut to the last byte; a beyond the file: 416)

Faults (--scenario JSON, every key optional):
  {"cut_after": N}       close the connection abruptly once N body bytes have been sent in all
                         (counted over the server's life, once)
  {"ignore_range": true} answer a Range request with 200 and the whole file
  {"status": 404}        answer every request with this status and an empty body

Transcript (JSON lines): {"t", "method", "path", "range", "connection", "status", "sent",
"cut"}. The port is written to --port-file once the server listens. SIGTERM or SIGINT ends it.
"""
import argparse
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

RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


class State:
    def __init__(self, scenario):
        self.lock = threading.Lock()
        self.cut_after = scenario.get("cut_after")
        self.ignore_range = bool(scenario.get("ignore_range"))
        self.status = scenario.get("status")
        self.sent_total = 0
        self.cut_done = False

    def allowance(self, want):
        """How many of the next `want` body bytes may go out before the cut (None: all)."""
        with self.lock:
            if self.cut_after is None or self.cut_done:
                return None
            left = max(0, self.cut_after - self.sent_total)
            if want <= left:
                return None
            self.cut_done = True
            return left

    def add(self, n):
        with self.lock:
            self.sent_total += n


def make_handler(args, state, start, lock):
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Replies go out at once, as from a real server: with Nagle's algorithm a reply
        # written after the TLS session tickets waits for the client's delayed ACK (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):
            pass

        def record(self, status, sent, cut=False):
            rec = {"t": round(time.monotonic() - start, 4), "method": self.command, "path": self.path,
                   "range": self.headers.get("Range"), "connection": self.headers.get("Connection"),
                   "status": status, "sent": sent, "cut": cut}
            with lock, open(args.transcript, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")

        def local_file(self):
            rel = self.path.split("?", 1)[0].lstrip("/")
            full = os.path.realpath(os.path.join(root, rel))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                return None
            return full

        def head(self, status, length, extra=()):
            self.send_response(status)
            self.send_header("Content-Length", str(length))
            for k, v in extra:
                self.send_header(k, v)
            if (self.headers.get("Connection") or "").strip().lower() == "close":
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()

        def body(self, data, status):
            allowed = state.allowance(len(data))
            if allowed is not None:
                self.wfile.write(data[:allowed])
                self.wfile.flush()
                state.add(allowed)
                self.record(status, allowed, cut=True)
                self.close_connection = True
                # An abrupt end, as a dropped link would look to the camera.
                self.connection.shutdown(2)
                return
            try:
                self.wfile.write(data)
            except OSError:
                # The camera hung up part-way (it refuses a whole file sent for a range):
                # what was asked and answered is still on the record.
                self.record(status, 0, cut=True)
                self.close_connection = True
                return
            state.add(len(data))
            self.record(status, len(data))

        def do_GET(self):
            if state.status:
                self.head(state.status, 0)
                return self.record(state.status, 0)
            path = self.local_file()
            if path is None:
                self.head(404, 0)
                return self.record(404, 0)
            with open(path, "rb") as f:
                data = f.read()
            total = len(data)
            m = RANGE.match(self.headers.get("Range") or "")
            if m is None or state.ignore_range:
                self.head(200, total, [("Accept-Ranges", "bytes")])
                return self.body(data, 200)
            first = int(m.group(1))
            last = int(m.group(2)) if m.group(2) else total - 1
            last = min(last, total - 1)
            if first >= total or first > last:
                self.head(416, 0, [("Content-Range", "bytes */%d" % total)])
                return self.record(416, 0)
            part = data[first:last + 1]
            self.head(206, len(part), [("Accept-Ranges", "bytes"),
                                       ("Content-Range", "bytes %d-%d/%d" % (first, last, total))])
            return self.body(part, 206)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--root", required=True, help="folder of the files served")
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--scenario", help="JSON file of faults")
    args = ap.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)

    httpd = Server((args.host, args.port), make_handler(args, State(scenario), time.monotonic(), threading.Lock()))
    return serve(httpd, args.port_file)


if __name__ == "__main__":
    sys.exit(main())
