#!/usr/bin/python3
"""The S3 peer's signature check against requests signed by botocore (AWS's own signer): the
right secret passes, and each kind of wrong request gets the store's error."""
import calendar
import time

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

import s3_peer

KEYS = {"AKIDPEERTEST": {"secret": "peer-secret/123", "bucket": "cam-bucket", "region": "eu-west-1"}}


def signed(secret="peer-secret/123", key_id="AKIDPEERTEST", host="cam-bucket.s3.example", region="eu-west-1",
           path="/866123045678901/a.jpg", unsigned=True):
    req = AWSRequest(method="PUT", url="http://%s%s" % (host, path), data=b"body",
                     headers={"Content-Type": "image/JPG", "Content-Length": "4"})
    auth = S3SigV4Auth(Credentials(key_id, secret), "s3", region)
    if unsigned:
        auth._should_sha256_sign_payload = lambda _r: False
    auth.add_auth(req)
    headers = {k.lower(): v for k, v in req.headers.items()}
    headers.setdefault("host", host)
    return headers, path


@pytest.mark.parametrize("kwargs,error", [
    ({}, None),
    ({"unsigned": False}, None),
    ({"secret": "peer-secret/124"}, "SignatureDoesNotMatch"),
    ({"key_id": "AKIDUNKNOWN"}, "InvalidAccessKeyId"),
    ({"region": "us-east-1"}, "SignatureDoesNotMatch"),
    ({"host": "other-bucket.s3.example"}, "AccessDenied"),
])
def test_signature_check(kwargs, error):
    headers, path = signed(**kwargs)
    assert s3_peer.check_signature("PUT", path, headers, KEYS)[0] == error


def test_changed_header_after_signing_is_refused():
    headers, path = signed()
    headers["content-length"] = "5"
    assert s3_peer.check_signature("PUT", path, headers, KEYS)[0] == "SignatureDoesNotMatch"
    headers, path = signed()
    assert s3_peer.check_signature("PUT", path + "x", headers, KEYS)[0] == "SignatureDoesNotMatch"


def test_clock_skew_when_asked():
    headers, path = signed()
    when = calendar.timegm(time.strptime(headers["x-amz-date"], "%Y%m%dT%H%M%SZ"))
    assert s3_peer.check_signature("PUT", path, headers, KEYS, max_skew=900, now=when + 60)[0] is None
    assert s3_peer.check_signature("PUT", path, headers, KEYS, max_skew=900, now=when + 3600)[0] == \
        "RequestTimeTooSkewed"
