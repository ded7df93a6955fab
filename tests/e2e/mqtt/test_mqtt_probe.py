#!/usr/bin/python3
"""mqtt-probe against a real mosquitto with mutual TLS (sim/cloud/broker)."""
import importlib.util
import json
import os
import subprocess
import tempfile
import time

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("RK_BUILD_DIR", os.path.join(REPO, "build"))
PROBE = os.path.join(BUILD, "bin", "mqtt-probe")

_spec = importlib.util.spec_from_file_location("rk_broker", os.path.join(REPO, "sim", "cloud", "broker", "broker.py"))
broker_mod = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(broker_mod)

pytestmark = pytest.mark.skipif(not os.path.exists(PROBE), reason="mqtt-probe not built")


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="rk-mqtt-e2e-") as d:
        os.chmod(d, 0o755)  # mosquitto reads its files as its own user
        yield d


def start_broker(workdir, name, server_cert="server"):
    b = broker_mod.Broker(os.path.join(workdir, "pki"), os.path.join(workdir, name), server_cert=server_cert)
    return b.start()


@pytest.fixture(scope="module")
def broker(workdir):
    b = start_broker(workdir, "main")
    yield b
    b.stop()


def probe(b, *extra, ca="ca.crt", host="127.0.0.1", timeout=60):
    cmd = [PROBE, "--host", host, "--port", str(b.port), "--ca", b.path(ca), "--cert", b.path("camera.crt"),
           "--key", b.path("camera.key"), "--client-id", "probe-" + str(os.getpid())] + list(extra)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)


def tls_args(b):
    return ["-h", "127.0.0.1", "-p", str(b.port), "--cafile", b.path("ca.crt"),
            "--cert", b.path("subscriber.crt"), "--key", b.path("subscriber.key")]


def test_published_messages_reach_an_independent_subscriber(broker):
    sub = subprocess.Popen(["mosquitto_sub"] + tls_args(broker) + ["-t", "probe/out", "-C", "5", "-W", "20", "-v"],
                           stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    r = probe(broker, "--pub", "probe/out", "--message", "hello camera", "--count", "5")
    out, _ = sub.communicate(timeout=30)
    assert r.returncode == 0, r.stderr
    assert out.splitlines() == ["probe/out hello camera"] * 5
    summary = r.stdout.strip().splitlines()[-1]
    assert summary.startswith("connected=yes published=5 acknowledged=5 received=0 time=")


def test_subscribed_messages_are_printed(broker):
    p = subprocess.Popen([PROBE, "--host", "localhost", "--port", str(broker.port), "--ca", broker.path("ca.crt"),
                          "--cert", broker.path("camera.crt"), "--key", broker.path("camera.key"),
                          "--client-id", "probe-sub", "--sub", "cmd/#", "--wait", "3"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    for text in ("first", "second\x1b[31m"):
        subprocess.run(["mosquitto_pub"] + tls_args(broker) + ["-t", "cmd/x", "-q", "1", "-m", text], check=True, timeout=10)
    out, err = p.communicate(timeout=30)
    assert p.returncode == 0, err
    lines = out.splitlines()
    assert lines[0] == "cmd/x first"
    assert lines[1] == "cmd/x second\\x1b[31m", "control bytes from the network are escaped"
    assert lines[-1].startswith("connected=yes published=0 acknowledged=0 received=2 ")


@pytest.mark.parametrize("case", [
    dict(name="ca_of_another_authority", ca="other-ca.crt", extra=[], server="main",
         why="verify failed"),
    dict(name="name_not_in_certificate", ca="ca.crt", extra=["--servername", "wrong.example"], server="main",
         why="hostname mismatch"),
    dict(name="server_certificate_for_another_name", ca="ca.crt", extra=[], server="wrongname-server",
         why="verify failed"),
    dict(name="server_certificate_from_another_ca", ca="ca.crt", extra=[], server="other-server",
         why="verify failed"),
], ids=lambda c: c["name"])
def test_untrusted_server_fails_closed(workdir, broker, case):
    b = broker if case["server"] == "main" else start_broker(workdir, case["server"], server_cert=case["server"])
    try:
        r = probe(b, *case["extra"], "--pub", "probe/out", "--message", "x", ca=case["ca"])
    finally:
        if b is not broker:
            b.stop()
    assert r.returncode == 1
    assert case["why"] in r.stderr.lower()
    assert "connected=no published=0" in r.stdout


def test_usage_errors_exit_2():
    r = subprocess.run([PROBE, "--host", "x", "--port", "99999"], capture_output=True, text=True)
    assert r.returncode == 2
    assert "bad value for --port" in r.stderr


def test_topics_with_control_characters_are_printed_whole_and_escaped(workdir):
    # The byte-stream stand-in sends a PUBLISH whose topic holds an escape sequence and a
    # control character: both are shown escaped, and nothing of the topic is cut.
    topic = b"cmd/\x1b[2J\x01/x"
    body = bytes([0, len(topic)]) + topic + b"\x00\x05" + b"hi"
    packet = bytes([0x32, len(body)]) + body
    script = json.dumps({"connections": [{"session_present": False, "after_suback": packet.hex()}]})
    pki = os.path.join(workdir, "pki")
    broker_mod.make_pki(pki)
    stand_in = subprocess.Popen(["/usr/bin/python3", os.path.join(REPO, "sim", "cloud", "broker", "stream_broker.py"),
                                 "--pki", pki, "--script", script, "--transcript", os.path.join(workdir, "stream.jsonl")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(stand_in.stdout.readline())["port"]
        r = subprocess.run([PROBE, "--host", "127.0.0.1", "--port", str(port), "--ca", os.path.join(pki, "ca.crt"),
                            "--cert", os.path.join(pki, "camera.crt"), "--key", os.path.join(pki, "camera.key"),
                            "--servername", "localhost", "--client-id", "probe-ctl", "--sub", "cmd/#", "--wait", "1"],
                           capture_output=True, text=True, timeout=60)
    finally:
        stand_in.stdin.close()
        stand_in.wait(timeout=10)
    assert r.returncode == 0, r.stderr
    assert "cmd/\\x1b[2J\\x01/x hi" in r.stdout.splitlines()
    assert "\x1b" not in r.stdout
