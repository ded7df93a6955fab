#!/usr/bin/python3
"""The whole loop through the scenario runner: an instant-mode wake-up of trailcam-mqtt leaves
the module's own MQTT client connected and subscribed before the power cut; the cloud then
publishes a command, the module pulses its ring line, the MCU prepares a ring wake-up, and a
second run of the program on the same board connects and answers the cloud."""
import json
import os
import shutil
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402

HERE = Path(__file__).resolve().parent
IMEI = "866123045678901"
CREDENTIALS = [("/customer/cert/AmazonRootCA1.crt", "cacert.pem"), ("/misc/download_Certificate.crt", "client.pem"),
               ("/misc/download_PrivateKey.key", "user_key.pem")]


def jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_for(pred, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.1)
    return False


def ring_and_second_wake(r):
    """After the first power cut, with the module and the cloud still up."""
    out = {"first_outcome": r.outcome}
    # The MCU keeps running on the module's power; the processor is off.
    ready = os.path.join(r.work, "mcu.ready")
    if os.path.exists(ready):
        os.remove(ready)
    # Its mode register holds no wake reason: only the ring can make the next start a ring wake-up.
    r.sc["mcu"] = dict(r.sc.get("mcu", {}), powered_off=True, registers={"4": 0})
    # The second wake-up gets transcripts of its own.
    r.files["mcu"] = os.path.join(r.work, "mcu2.jsonl")
    r.files["log"] = os.path.join(r.work, "program2.log")
    r.start_mcu()
    out["published"] = r.mqtt.send({"command_type": "get_gps"})
    out["ring"] = wait_for(lambda: any(e.get("event") == "ring_wakeup" for e in jsonl(r.files["mcu"])), 15)
    if not out["ring"]:
        return out
    r.outcome = None
    r.start_program()
    r.watch()
    out["second_outcome"] = r.outcome
    return out


@pytest.fixture(scope="module")
def loop(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    if not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
        pytest.skip("mosquitto is not installed")
    work = tmp_path_factory.mktemp("ring-loop")
    opts = Options(build=build, work=str(work), keep=True, while_up=ring_and_second_wake)
    result = run(load(str(HERE / "instant_ring.json")), opts)
    yield result
    shutil.rmtree(work, ignore_errors=True)


def expected_sequence(sizes, port):
    ca, cert, key = sizes
    return [
        "AT+QMTCONN?",
        'AT+QCFG="urc/ri/other","pulse",120,2',
        'AT+QMTCFG="recv/mode",0,0,1',
        'AT+QMTCFG="pdpcid",0,3',  # hologram2 on an EG91
        'AT+QMTCFG="keepalive",0,600',
        'AT+QMTCFG="ssl",0,1,2',
        'AT+QFDEL="RAM:*"',
        'AT+QFUPL="RAM:cacert.pem",%d,20' % ca,
        'AT+QSSLCFG="cacert",2,"RAM:cacert.pem"',
        'AT+QFUPL="RAM:client.pem",%d,20' % cert,
        'AT+QSSLCFG="clientcert",2,"RAM:client.pem"',
        'AT+QFUPL="RAM:user_key.pem",%d,20' % key,
        'AT+QSSLCFG="clientkey",2,"RAM:user_key.pem"',
        'AT+QSSLCFG="seclevel",2,2',
        'AT+QSSLCFG="sslversion",2,4',
        'AT+QSSLCFG="ciphersuite",2,0xFFFF',
        'AT+QSSLCFG="ignorelocaltime",2,1',
        'AT+QMTOPEN=0,"localhost",%d' % port,
        'AT+QMTCONN=0,"%s"' % IMEI,
        'AT+QMTSUB=0,1,"ka7-%s/command",1' % IMEI,
    ]


def test_first_wake_configures_the_module_client_with_the_board_credentials(loop):
    assert loop.extra["first_outcome"] == "power_cut"
    modem = jsonl(os.path.join(loop.work, "modem.jsonl"))
    cmds = [e["text"].rstrip("\r") for e in modem if e["dir"] == "rx"]
    creds = []
    for board_path, _ in CREDENTIALS:
        with open(loop.root + board_path, "rb") as f:
            creds.append(f.read())
    first = cmds.index("AT+QMTCONN?")
    port = int(next(c for c in cmds if c.startswith("AT+QMTOPEN=")).rsplit(",", 1)[1])
    assert cmds[first:first + 20] == expected_sequence([len(c) for c in creds], port)
    # Before the module sleeps the client is only asked about: it is already connected.
    sleep = cmds.index("AT+QSCLK=1")
    assert cmds[sleep - 1] == "AT+QMTCONN?"
    store = os.path.join(loop.root, "run", "lte-sim", "storage", "RAM")
    for (board_path, name), content in zip(CREDENTIALS, creds):
        with open(os.path.join(store, name), "rb") as f:
            assert f.read() == content, name
    key_line = creds[2].decode().splitlines()[1]
    for log in ("program.log", "program2.log"):
        with open(os.path.join(loop.work, log), encoding="utf-8", errors="replace") as f:
            text = f.read()
        assert key_line not in text, "private key bytes in " + log


def test_instant_power_off_counts_no_keep_alive_error(loop):
    assert (loop.stats_after or {}).get("KeepAliveErrorNum", 0) == 0


def test_command_while_off_rings_and_the_second_wake_answers_it(loop):
    extra = loop.extra
    assert extra["published"] and extra["ring"], extra
    assert extra["second_outcome"] == "power_cut", extra
    mcu = jsonl(os.path.join(loop.work, "mcu2.jsonl"))
    ring = next(e for e in mcu if e.get("event") == "ring_wakeup")
    assert ring["poweron_type"] == 4
    with open(os.path.join(loop.work, "program2.log"), encoding="utf-8", errors="replace") as f:
        assert "startup mode:4" in f.read(), "the second start was not a ring wake-up"
    modem = jsonl(os.path.join(loop.work, "modem.jsonl"))
    assert any("ri_pulse" in (e.get("text") or "") for e in modem)
    # Each wake-up sent its base information and answered the cloud's get_gps (a command this
    # camera refuses with an error answer) after it.
    kinds = [e.get("command_type") for e in jsonl(os.path.join(loop.work, "cloud.jsonl")) if e.get("event") == "in"]
    base = [i for i, k in enumerate(kinds) if k is None]
    answered = [i for i, k in enumerate(kinds) if k == "request_error"]
    assert len(base) == 2 and len(answered) == 2, kinds
    assert base[0] < answered[0] < base[1] < answered[1], kinds
