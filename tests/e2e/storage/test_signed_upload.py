#!/usr/bin/python3
"""Signed object-store uploads of the built program code (storage-probe): the request file
checked by an independent SigV4 signer (botocore) for a fixed key, date and object, then both
ways out against the S3-compatible peer, which recomputes the signature: over a plain socket
(the USB network) and through the module simulator's HTTP client. A wrong secret is a 403."""
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from module_rig import REPO, ModuleRig, jsonl

BUILD = Path(os.environ.get("RK_BUILD_DIR", REPO / "build"))
PROBE = BUILD / "bin" / "storage-probe"
S3_PEER = REPO / "sim" / "cloud" / "s3_peer.py"

IMEI = "866123045678901"
KEY_ID = "AKIDTRAILCAM0001"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
BUCKET, REGION, DOMAIN = "cam-bucket", "eu-west-1", "s3.example"
DATE = "2024-05-06T07:08:09"
PHOTO = b"\xff\xd8" + bytes(range(256)) * 64 + b"\xff\xd9"

pytestmark = pytest.mark.skipif(not PROBE.exists(), reason="storage-probe not built")


class Store:
    def __init__(self, work):
        self.work = Path(work)
        keys = self.work / "keys.json"
        keys.write_text(json.dumps({KEY_ID: {"secret": SECRET, "bucket": BUCKET, "region": REGION}}))
        self.transcript = self.work / "s3.jsonl"
        self.objects = self.work / "objects"
        port_file = self.work / "s3.port"
        self.proc = subprocess.Popen(["/usr/bin/python3", str(S3_PEER), "--port-file", str(port_file), "--keys",
                                      str(keys), "--store", str(self.objects), "--transcript", str(self.transcript)])
        deadline = time.monotonic() + 10
        while not port_file.exists():
            assert time.monotonic() < deadline, "s3 peer did not start"
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


@pytest.fixture
def store(tmp_path):
    s = Store(tmp_path)
    yield s
    s.stop()


def board(tmp_path, store, secret=SECRET):
    root = tmp_path / "board"
    (root / "misc").mkdir(parents=True, exist_ok=True)
    (root / "misc" / "provision.conf").write_text(
        "storage_domain = %s\nstorage_address = 127.0.0.1:%d\n" % (DOMAIN, store.port))
    media = root / "mnt" / "mmc" / "DCIM" / "100QPCAM" / "GHRE0001.jpg"
    media.parent.mkdir(parents=True, exist_ok=True)
    media.write_bytes(PHOTO)
    (tmp_path / "secret").write_text(secret)
    return root


def probe(root, tmp_path, *extra):
    env = dict(os.environ, RK_BOARD_ROOT=str(root))
    return subprocess.run([str(PROBE), "--media", "/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg", "--type", "1", "--imei", IMEI,
                           "--bucket", BUCKET, "--region", REGION, "--key-id", KEY_ID, "--secret-file",
                           str(tmp_path / "secret"), "--date", DATE] + list(extra),
                          env=env, capture_output=True, text=True, timeout=120)


def split_request(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return lines[0], headers, body


def botocore_signature(method, url, headers, secret):
    """The signature AWS's own signer makes for these headers, payload unsigned."""
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    signed = {k: v for k, v in headers.items() if k.lower() in ("content-length", "content-type", "x-amz-date")}
    req = AWSRequest(method=method, url=url, headers=signed)
    req.context["timestamp"] = headers["x-amz-date"]
    auth = SigV4Auth(Credentials(KEY_ID, secret), "s3", REGION)
    auth.payload = lambda _request: "UNSIGNED-PAYLOAD"
    creq = auth.canonical_request(req)
    return auth.signature(auth.string_to_sign(req, creq), req), auth.signed_headers(auth.headers_to_sign(req))


def test_request_file_matches_an_independent_signer(tmp_path, store):
    root = board(tmp_path, store)
    run = probe(root, tmp_path)
    assert "result=0" in run.stdout, run.stdout + run.stderr
    request = root / "mnt" / "mmc" / "20240506070809GHRE0001.txt"
    line, headers, body = split_request(request.read_bytes())
    assert line == "PUT /%s/20240506070809GHRE0001.jpg HTTP/1.1" % IMEI
    assert headers["Host"] == "%s.%s" % (BUCKET, DOMAIN)
    assert headers["Content-Length"] == str(len(PHOTO)) and headers["Content-Type"] == "image/JPG"
    assert headers["x-amz-date"] == "20240506T070809Z"
    assert headers["x-amz-content-sha256"] == "UNSIGNED-PAYLOAD"
    assert body == PHOTO
    want, signed = botocore_signature("PUT", "http://%s%s" % (headers["Host"], line.split()[1]), headers, SECRET)
    assert signed == "content-length;content-type;host;x-amz-date"
    assert headers["Authorization"] == (
        "AWS4-HMAC-SHA256 Credential=%s/20240506/%s/s3/aws4_request,"
        "SignedHeaders=content-length;content-type;host;x-amz-date,Signature=%s" % (KEY_ID, REGION, want))
    assert SECRET not in run.stdout + run.stderr
    assert want not in run.stdout + run.stderr


@pytest.mark.parametrize("secret,result,status,error", [
    (SECRET, 0, 200, None),
    (SECRET[:-1] + "X", 0x40B, 403, "SignatureDoesNotMatch"),
])
def test_push_over_the_usb_network(tmp_path, store, secret, result, status, error):
    root = board(tmp_path, store, secret)
    run = probe(root, tmp_path, "--push", "usbnet")
    assert "result=%d" % result in run.stdout, run.stdout + run.stderr
    seen = jsonl(store.transcript)
    assert [(e["status"], e["error"]) for e in seen] == [(status, error)]
    assert seen[0]["host"] == "%s.%s" % (BUCKET, DOMAIN)
    stored = store.objects / BUCKET / IMEI / "20240506070809GHRE0001.jpg"
    assert stored.exists() == (status == 200)
    if status == 200:
        assert stored.read_bytes() == PHOTO


@pytest.mark.parametrize("secret,result,statuses", [
    (SECRET, 0, [200]),
    (SECRET[:-1] + "X", 0x40B, [403, 403, 403]),   # refusals are tried again, three times in all
])
def test_push_through_the_module(tmp_path, store, secret, result, statuses):
    root = board(tmp_path, store, secret)
    rig = ModuleRig(tmp_path, {"family": "eg915g",
                               "http_hosts": {"%s.%s" % (BUCKET, DOMAIN): "127.0.0.1:%d" % store.port}})
    try:
        run = probe(root, tmp_path, "--push", "module", "--apn", "internet")
    finally:
        rig.stop()
    assert "result=%d" % result in run.stdout, run.stdout + run.stderr
    assert [e["status"] for e in jsonl(store.transcript)] == statuses
    commands = [e["text"].rstrip("\r") for e in jsonl(rig.log) if e["dir"] == "rx"]
    request = root / "mnt" / "mmc" / "20240506070809GHRE0001.txt"
    assert 'AT+QFUPL="809GHRE0001.txt",%d' % request.stat().st_size in commands
    assert "Signature=" not in rig.log.read_text(), "request bytes in the module transcript"
    stored = store.objects / BUCKET / IMEI / "20240506070809GHRE0001.jpg"
    assert stored.exists() == (result == 0)
    if result == 0:
        assert stored.read_bytes() == PHOTO
