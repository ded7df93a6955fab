#!/usr/bin/python3
"""S3-compatible object store for the signed uploads of trailcam-http: plain HTTP on loopback.

Every PUT is checked the way the store does it: the AWS Signature Version 4 of the request is
recomputed from the request itself (hashlib/hmac, written from AWS's published algorithm) with
the secret of the access key it names. The answer is 200 and the object is stored under
<store>/<bucket>/<key>, or 403 with the store's XML error:

  InvalidAccessKeyId      unknown access key
  SignatureDoesNotMatch   a signature that does not match, a credential scope for another
                          region or service, signed headers without host or x-amz-date
  RequestTimeTooSkewed    with --max-skew: x-amz-date too far from this host's clock
  AccessDenied            a bucket other than the key's

The bucket comes from the Host header ("<bucket>.<domain>", virtual-hosted style). The body
must have exactly Content-Length bytes; "x-amz-content-sha256" may be UNSIGNED-PAYLOAD or the
payload's hash (then checked). --cut-after N closes the connection after N body bytes.

Keys file (JSON): {"<access key id>": {"secret": "...", "bucket": "...", "region": "..."}}.
Transcript (JSON lines): {"t", "method", "host", "key", "status", "error", "size", "sha256",
"content_type", "amz_date"}: never the secret, the signature or the body.
The port is written to --port-file once the server listens. SIGTERM or SIGINT ends it.
"""
import argparse
import calendar
import hashlib
import hmac
import http.server
import json
import os
import re
import signal
import socketserver
import sys
import threading
import time
import urllib.parse

SAFE_KEY = re.compile(r"^[A-Za-z0-9._/-]{1,1024}$")
AUTH = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/,\s]+)/(\d{8})/([^/,\s]+)/([^/,\s]+)/aws4_request,\s*"
                  r"SignedHeaders=([a-z0-9;-]+),\s*Signature=([0-9a-f]{64})$")


def _hmac(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


def signing_key(secret, day, region, service="s3"):
    k = _hmac(("AWS4" + secret).encode("utf-8"), day)
    k = _hmac(k, region)
    k = _hmac(k, service)
    return _hmac(k, "aws4_request")


def canonical_request(method, path, query, headers, signed, payload_hash):
    """headers: {lower-case name: value}. The canonical form of AWS's documentation."""
    canon_query = "&".join("%s=%s" % (urllib.parse.quote(k, safe="-_.~"), urllib.parse.quote(v, safe="-_.~"))
                           for k, v in sorted(urllib.parse.parse_qsl(query, keep_blank_values=True)))
    canon_headers = "".join("%s:%s\n" % (h, " ".join(headers.get(h, "").split())) for h in signed)
    return "\n".join([method, urllib.parse.quote(path, safe="/-_.~"), canon_query, canon_headers,
                      ";".join(signed), payload_hash])


def string_to_sign(amz_date, scope, creq):
    return "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(creq.encode("utf-8")).hexdigest()])


def check_signature(method, raw_path, headers, keys, max_skew=None, now=None):
    """(None, key id, bucket) when the request is signed right, else (error code, key id, None)."""
    m = AUTH.match(headers.get("authorization", ""))
    if not m:
        return "SignatureDoesNotMatch", None, None
    key_id, day, region, service, signed_text, signature = m.groups()
    account = keys.get(key_id)
    if account is None:
        return "InvalidAccessKeyId", key_id, None
    signed = signed_text.split(";")
    amz_date = headers.get("x-amz-date", "")
    if (signed != sorted(signed) or "host" not in signed or "x-amz-date" not in signed or service != "s3"
            or region != account["region"] or not re.fullmatch(r"\d{8}T\d{6}Z", amz_date) or amz_date[:8] != day):
        return "SignatureDoesNotMatch", key_id, None
    if max_skew is not None:
        when = calendar.timegm(time.strptime(amz_date, "%Y%m%dT%H%M%SZ"))
        if abs(when - (now if now is not None else time.time())) > max_skew:
            return "RequestTimeTooSkewed", key_id, None
    parts = urllib.parse.urlsplit(raw_path)
    creq = canonical_request(method, urllib.parse.unquote(parts.path), parts.query, headers, signed,
                             headers.get("x-amz-content-sha256", "UNSIGNED-PAYLOAD"))
    sts = string_to_sign(amz_date, "%s/%s/s3/aws4_request" % (day, region), creq)
    want = hmac.new(signing_key(account["secret"], day, region), sts.encode("utf-8"), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, signature):
        return "SignatureDoesNotMatch", key_id, None
    bucket = headers.get("host", "").split(".", 1)[0]
    if bucket != account["bucket"]:
        return "AccessDenied", key_id, None
    return None, key_id, bucket


def make_handler(args, keys, start, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Replies go out at once, as from a real server: with Nagle's algorithm a reply
        # written after the TLS session tickets waits for the client's delayed ACK (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):
            pass

        def record(self, **rec):
            rec["t"] = round(time.monotonic() - start, 4)
            with lock, open(args.transcript, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")

        def reply(self, status, code=None):
            body = b""
            if code:
                body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code>"
                        "<Message>%s</Message></Error>" % (code, code)).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            if status == 200:
                self.send_header("ETag", '"%s"' % self.etag)
            self.end_headers()
            self.wfile.write(body)

        def do_PUT(self):
            headers = {k.lower(): v.strip() for k, v in self.headers.items()}
            key = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
            rec = {"method": "PUT", "host": headers.get("host", ""), "key": key,
                   "content_type": headers.get("content-type", ""), "amz_date": headers.get("x-amz-date", "")}
            try:
                length = int(headers.get("content-length", ""))
            except ValueError:
                length = -1
            if not 0 <= length <= args.max_body or not SAFE_KEY.match(key) or ".." in key.split("/"):
                self.close_connection = True
                self.record(status=400, error="BadRequest", **rec)
                return self.reply(400, "BadRequest")
            body = b""
            limit = length if args.cut_after is None else min(length, args.cut_after)
            while len(body) < limit:
                chunk = self.rfile.read(min(65536, limit - len(body)))
                if not chunk:
                    break
                body += chunk
            rec.update(size=len(body), sha256=hashlib.sha256(body).hexdigest())
            if len(body) < length:
                self.close_connection = True
                self.record(status=0, error="IncompleteBody", **rec)
                return
            error, _, bucket = check_signature("PUT", self.path, headers, keys, args.max_skew)
            payload = headers.get("x-amz-content-sha256", "")
            if error is None and payload not in ("UNSIGNED-PAYLOAD", hashlib.sha256(body).hexdigest()):
                error = "XAmzContentSHA256Mismatch"
            if error is not None:
                self.record(status=403, error=error, **rec)
                return self.reply(403, error)
            target = os.path.join(args.store, bucket, key)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target + ".part", "wb") as f:
                f.write(body)
            os.replace(target + ".part", target)
            self.etag = hashlib.md5(body).hexdigest()
            self.record(status=200, error=None, **rec)
            self.reply(200)

        def do_GET(self):
            self.record(method="GET", host=self.headers.get("Host", ""), key=self.path, status=403, error="AccessDenied")
            self.reply(403, "AccessDenied")

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description="S3-compatible store that checks AWS SigV4 signatures (loopback).")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--keys", required=True, help="JSON file: {access key id: {secret, bucket, region}}")
    ap.add_argument("--store", required=True, help="folder for the objects")
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--max-skew", type=int, help="seconds x-amz-date may be from this host's clock")
    ap.add_argument("--cut-after", type=int, help="close the connection after this many body bytes")
    ap.add_argument("--max-body", type=int, default=64 << 20)
    args = ap.parse_args()
    with open(args.keys) as f:
        keys = json.load(f)
    os.makedirs(args.store, exist_ok=True)
    server = Server((args.host, args.port), make_handler(args, keys, time.monotonic(), threading.Lock()))
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(tmp, args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    signal.signal(signal.SIGINT, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
