#!/usr/bin/python3
"""HTTPS peer for host runs: the device API (daily reports) and the upload service.

  POST <api-path>          daily report: the body is recorded, the answer is scripted
  PUT  /upload/<name>      stores the body as <store>/<name>
  GET  /files/<name>       serves <files>/<name>, with "Range: bytes=N-" for resumed downloads
  GET  /<dir>/.../<name>   an object path of the update server (e.g. /ka7-ota/software/X.zip):
                           serves <files>/<dir>/.../<name> the same way

Scenario (JSON, all optional):
  {"report_answers": [{"status": 200, "body": {...}}, ...],   # used in order, last one repeats
   "upload_statuses": [200, 500, ...],                         # per PUT in order, last repeats
   "upload_delay_ms": 0,
   "upload_drop_after_bytes": null,                            # close the connection mid-body
   "download_drop_after_bytes": null,                          # first GET only
   "ignore_range": false}

Every request is written to the transcript (JSON lines). The port is written to --port-file
once the server listens. Ends on SIGTERM/SIGINT.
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

NAME_RE = re.compile(r"^[A-Za-z0-9._-]{1,128}$")


class Peer:
    def __init__(self, args):
        self.args = args
        self.scenario = {}
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as f:
                self.scenario = json.load(f)
        self.lock = threading.Lock()
        self.report_index = 0
        self.upload_index = 0
        self.downloads = 0
        self.start = time.monotonic()
        os.makedirs(args.store, exist_ok=True)

    def next_report_answer(self):
        answers = self.scenario.get("report_answers") or [
            {"status": 200, "body": {"different_settings": [], "commands": []}}]
        with self.lock:
            a = answers[min(self.report_index, len(answers) - 1)]
            self.report_index += 1
        return a

    def next_upload_status(self):
        statuses = self.scenario.get("upload_statuses") or [200]
        with self.lock:
            s = statuses[min(self.upload_index, len(statuses) - 1)]
            self.upload_index += 1
        return s

    def record(self, entry):
        entry["t"] = round(time.monotonic() - self.start, 4)
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            with open(self.args.transcript, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def served_file(files_dir, url_path):
    """The file a GET names: /files/<name>, or an object path whose every segment is a plain
    name (no "..", no empty segment); None otherwise."""
    m = re.match(r"^/files/(.+)$", url_path)
    parts = [m.group(1)] if m else url_path.split("?", 1)[0].lstrip("/").split("/")
    if not parts or not all(NAME_RE.match(p) and p not in (".", "..") for p in parts):
        return None
    return os.path.join(files_dir, *parts)


def make_handler(peer):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Replies go out at once, as from a real server: with Nagle's algorithm a reply
        # written after the TLS session tickets waits for the client's delayed ACK (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):  # quiet: the transcript is the record
            pass

        def _send(self, status, body=b"", ctype="application/json", extra=None):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if body:
                self.wfile.write(body)

        def _read_body(self, drop_after=None):
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > peer.args.max_body:
                return None, "too-large"
            data = bytearray()
            while len(data) < length:
                chunk = self.rfile.read(min(65536, length - len(data)))
                if not chunk:
                    return bytes(data), "short"
                data += chunk
                if drop_after is not None and len(data) >= drop_after:
                    return bytes(data), "dropped"
            return bytes(data), "ok"

        def do_POST(self):
            body, how = self._read_body()
            answer = peer.next_report_answer()
            payload = answer.get("body", {})
            raw = payload.encode() if isinstance(payload, str) else json.dumps(payload).encode()
            try:
                report = json.loads(body) if body else None
            except ValueError:
                report = None
            peer.record({"method": "POST", "path": self.path, "status": answer.get("status", 200),
                         "bytes": len(body or b""), "read": how, "report": report,
                         "content_type": self.headers.get("Content-Type")})
            self._send(answer.get("status", 200), raw)

        def do_PUT(self):
            m = re.match(r"^/upload/(.+)$", self.path)
            name = m.group(1) if m else ""
            if not NAME_RE.match(name) or name in (".", ".."):
                peer.record({"method": "PUT", "path": self.path, "status": 400})
                self._send(400, b'{"error":"bad name"}')
                return
            delay = peer.scenario.get("upload_delay_ms", 0)
            if delay:
                time.sleep(delay / 1000.0)
            drop = peer.scenario.get("upload_drop_after_bytes")
            body, how = self._read_body(drop)
            status = peer.next_upload_status()
            entry = {"method": "PUT", "path": self.path, "name": name, "bytes": len(body or b""),
                     "read": how, "content_type": self.headers.get("Content-Type"),
                     "declared": int(self.headers.get("Content-Length") or -1)}
            if how != "ok":
                entry["status"] = None
                peer.record(entry)
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            entry["status"] = status
            if 200 <= status < 300:
                tmp = os.path.join(peer.args.store, "." + name + ".part")
                with open(tmp, "wb") as f:
                    f.write(body)
                os.replace(tmp, os.path.join(peer.args.store, name))
            peer.record(entry)
            self._send(status, b"" if status == 200 else b'{"error":"scripted"}')

        def do_GET(self):
            path = served_file(peer.args.files, self.path)
            if not path or not os.path.isfile(path):
                peer.record({"method": "GET", "path": self.path, "status": 404})
                self._send(404, b'{"error":"not found"}')
                return
            with open(path, "rb") as f:
                data = f.read()
            start = 0
            rng = self.headers.get("Range")
            status = 200
            if rng and not peer.scenario.get("ignore_range"):
                mr = re.match(r"^bytes=(\d+)-$", rng.strip())
                # A range that starts at or past the end is not satisfiable (RFC 9110 15.5.17):
                # 416 with the full length in "bytes */N", as real servers answer, also for a
                # client that already holds the whole file.
                if not mr or int(mr.group(1)) >= len(data):
                    peer.record({"method": "GET", "path": self.path, "status": 416, "range": rng})
                    self._send(416, b'{"error":"range not satisfiable"}',
                               extra={"Content-Range": "bytes */%d" % len(data)})
                    return
                start = int(mr.group(1))
                status = 206
            part = data[start:]
            extra = {"Content-Range": "bytes %d-%d/%d" % (start, len(data) - 1, len(data))} if status == 206 else {}
            with peer.lock:
                peer.downloads += 1
                first = peer.downloads == 1
            drop = peer.scenario.get("download_drop_after_bytes") if first else None
            peer.record({"method": "GET", "path": self.path, "status": status, "range": rng,
                         "bytes": len(part) if drop is None else min(drop, len(part))})
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(part)))
            for k, v in extra.items():
                self.send_header(k, v)
            self.end_headers()
            if drop is not None:
                self.wfile.write(part[:drop])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.wfile.write(part)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert", required=True, help="server certificate (PEM)")
    ap.add_argument("--key", required=True, help="server key (PEM)")
    ap.add_argument("--store", required=True, help="folder for uploaded bodies")
    ap.add_argument("--files", default=".", help="folder served under /files/")
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--scenario")
    ap.add_argument("--max-body", type=int, default=64 << 20)
    args = ap.parse_args()

    peer = Peer(args)
    httpd = Server((args.host, args.port), make_handler(peer))
    return serve(httpd, args.port_file, args.cert, args.key)


if __name__ == "__main__":
    sys.exit(main())
