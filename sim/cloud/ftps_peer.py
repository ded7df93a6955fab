#!/usr/bin/python3
"""FTPS peer for host runs: an explicit-TLS FTP server on loopback (pyftpdlib).

TLS is required on the control connection (AUTH TLS before USER/PASS) and on every data
connection (PROT P); a client that speaks plain FTP is refused. One account, with full
rights in the served folder.

Every event goes to the transcript (JSON lines): {"t": seconds since start, "event":
"connect" | "command" | "login" | "login_failed" | "received" | "sent" | "incomplete" |
"disconnect", ...}. Commands are recorded with their reply code; the argument of PASS is
never recorded. "received" carries the file name, its size and SHA-256.

The listening port is written to --port-file once the server listens. SIGTERM or SIGINT
ends it.
"""
import argparse
import hashlib
import json
import os
import signal
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class Transcript:
    def __init__(self, path):
        self.path = path
        self.start = time.monotonic()
        self.lock = threading.Lock()

    def write(self, event, **fields):
        rec = {"t": round(time.monotonic() - self.start, 4), "event": event}
        rec.update(fields)
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(rec) + "\n")


class EarlyHelloDTPHandler(TLS_DTPHandler):
    """pyftpdlib 1.5.7 closes a data connection that turns readable before its transfer
    starts, which is exactly what a client's early TLS hello looks like. Stay readable while
    the TLS accept runs."""

    def readable(self):
        if self._ssl_accepting or self._ssl_want_read:
            return True
        return super().readable()


def make_handler(transcript, root):
    class Handler(TLS_FTPHandler):
        tls_control_required = True
        tls_data_required = True
        dtp_handler = EarlyHelloDTPHandler

        def on_connect(self):
            transcript.write("connect", peer="%s:%s" % (self.remote_ip, self.remote_port))

        def on_disconnect(self):
            transcript.write("disconnect", peer="%s:%s" % (self.remote_ip, self.remote_port))

        def on_login(self, username):
            transcript.write("login", user=username)

        def on_login_failed(self, username, password):
            transcript.write("login_failed", user=username)

        def log_cmd(self, cmd, arg, respcode, respstr):
            shown = "***" if cmd.upper() == "PASS" else arg
            transcript.write("command", command=cmd, arg=shown, code=respcode)

        def on_file_received(self, file):
            with open(file, "rb") as f:
                data = f.read()
            transcript.write("received", name=os.path.relpath(file, root), size=len(data),
                             sha256=hashlib.sha256(data).hexdigest())

        def on_incomplete_file_received(self, file):
            transcript.write("incomplete", name=os.path.relpath(file, root))

        def on_file_sent(self, file):
            transcript.write("sent", name=os.path.relpath(file, root))

    return Handler


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert", required=True, help="server certificate (PEM)")
    ap.add_argument("--key", required=True, help="server key (PEM)")
    ap.add_argument("--root", required=True, help="served folder (uploads land here)")
    ap.add_argument("--user", default="camera")
    ap.add_argument("--password-file", required=True, help="file holding the account's password")
    ap.add_argument("--transcript", required=True)
    args = ap.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().strip()
    os.makedirs(args.root, exist_ok=True)
    root = os.path.realpath(args.root)
    transcript = Transcript(args.transcript)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, root, perm="elradfmwMT")
    handler = make_handler(transcript, root)
    handler.authorizer = authorizer
    handler.certfile = args.cert
    handler.keyfile = args.key
    handler.passive_ports = None
    handler.banner = "trailcam test FTPS peer"

    server = FTPServer((args.host, args.port), handler)
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    transcript.write("listening", port=port)

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(timeout=0.2, blocking=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
