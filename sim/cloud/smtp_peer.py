#!/usr/bin/python3
"""SMTP peer for host runs (aiosmtpd): STARTTLS required before anything else, then AUTH
(PLAIN or LOGIN) with one account, then the mail is accepted and recorded.

Transcript (JSON lines): {"t", "event": "auth" | "mail", ...}. "auth" records the user name
and whether it was accepted (never the password). "mail" records the envelope (from,
recipients), the header lines Date/To/From/Subject, and every MIME leaf part with its content
type, disposition, file name, size, SHA-256 and, for text parts, the text.

The listening port is written to --port-file once the server listens. SIGTERM or SIGINT
ends it.
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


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


class Handler:
    def __init__(self, transcript):
        self.transcript = transcript

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        parts = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            rec = {"type": part.get_content_type(), "disposition": part.get_content_disposition(),
                   "filename": part.get_filename(), "size": len(payload),
                   "sha256": hashlib.sha256(payload).hexdigest()}
            if part.get_content_maintype() == "text" and not part.get_filename():
                rec["text"] = payload.decode("utf-8", "replace")
            parts.append(rec)
        self.transcript.write(
            "mail", mail_from=envelope.mail_from, rcpt=list(envelope.rcpt_tos),
            headers={k: str(msg.get(k)) for k in ("Date", "To", "From", "Subject") if msg.get(k) is not None},
            content_type=msg.get_content_type(), parts=parts, tls=bool(session.ssl))
        return "250 Message accepted for delivery"


def make_authenticator(transcript, user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = getattr(auth_data, "login", b"") or b""
        given = getattr(auth_data, "password", b"") or b""
        ok = login.decode("utf-8", "replace") == user and given.decode("utf-8", "replace") == password
        transcript.write("auth", user=login.decode("utf-8", "replace"), mechanism=mechanism, accepted=ok)
        # handled=False: aiosmtpd itself answers 535 to a refused log-in.
        return AuthResult(success=ok, handled=False)
    return authenticate


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert", required=True, help="server certificate (PEM)")
    ap.add_argument("--key", required=True, help="server key (PEM)")
    ap.add_argument("--user", default="camera")
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--transcript", required=True)
    args = ap.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().strip()
    transcript = Transcript(args.transcript)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    port = args.port or free_port(args.host)
    controller = Controller(Handler(transcript), hostname=args.host, port=port, tls_context=ctx,
                            require_starttls=True, auth_required=True, auth_require_tls=True,
                            authenticator=make_authenticator(transcript, args.user, password),
                            server_hostname="localhost")
    controller.start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    transcript.write("listening", port=port)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
