#!/usr/bin/python3
"""The module's own MQTT path end to end: the program's dialogue (modem-probe, step "mqtt")
against the LTE module simulator, which uploads the files into its storage and opens a real
TLS session to mosquitto with them; then the camera goes off, the cloud publishes a command
and the module's ring line makes the MCU simulator prepare a ring wake-up."""
import importlib.util
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

import paho.mqtt.client as mqtt
import pytest
from records import crc16_arc

REPO = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("RK_BUILD_DIR", REPO / "build"))
PROBE = BUILD / "bin" / "modem-probe"
LTE_SIM = REPO / "sim" / "modem" / "lte_modem_sim.py"
MCU_SIM = REPO / "sim" / "mcu" / "mcu_sim.py"
IMEI = "866123045678901"
CREDENTIALS = {"/customer/cert/AmazonRootCA1.crt": "ca.crt", "/misc/download_Certificate.crt": "camera.crt",
               "/misc/download_PrivateKey.key": "camera.key"}

_spec = importlib.util.spec_from_file_location("rk_broker", REPO / "sim" / "cloud" / "broker" / "broker.py")
broker_mod = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(broker_mod)

pytestmark = pytest.mark.skipif(not PROBE.exists(), reason="modem-probe not built")


def mcu_frame(cmd, body):
    payload = bytes([cmd] + list(body))
    crc = crc16_arc(payload)
    return b"\x55\xAA" + payload + bytes([crc >> 8, crc & 0xFF]) + b"\xFF\xEE"


def wait_for(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def jsonl(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


class Rig:
    def __init__(self, work, family):
        os.chmod(work, 0o755)
        self.work = Path(work)
        self.root = self.work / "board"
        self.broker = broker_mod.Broker(str(self.work / "pki"), str(self.work / "broker")).start()
        for board_path, name in CREDENTIALS.items():
            target = self.root / board_path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(Path(self.broker.path(name)).read_bytes())
        self.mcu_ctl = self.work / "mcu.ctl"
        self.mcu_log = self.work / "mcu.jsonl"
        self.lte_log = self.work / "lte.jsonl"
        mcu_ready, lte_ready = self.work / "mcu.ready", self.work / "lte.ready"
        scenario = self.work / "lte.json"
        scenario.write_text(json.dumps({"family": family, "imei": IMEI, "ring_fifo": str(self.mcu_ctl)}))
        self.mcu = subprocess.Popen(["/usr/bin/python3", str(MCU_SIM), "--root", str(self.root), "--control",
                                     str(self.mcu_ctl), "--transcript", str(self.mcu_log), "--ready-file", str(mcu_ready)])
        self.lte = subprocess.Popen(["/usr/bin/python3", str(LTE_SIM), "--root", str(self.root), "--scenario",
                                     str(scenario), "--transcript", str(self.lte_log), "--link-tools",
                                     "--ready-file", str(lte_ready)])
        wait_for(lambda: mcu_ready.exists() and lte_ready.exists(), 10, "the simulators")

    def probe(self, *args):
        env = dict(os.environ, RK_BOARD_ROOT=str(self.root))
        return subprocess.run([str(PROBE)] + list(args), env=env, capture_output=True, text=True, timeout=240)

    def commands(self):
        return [e["text"].rstrip("\r") for e in jsonl(self.lte_log) if e["dir"] == "rx"]

    def events(self, log):
        return [e for e in jsonl(log) if e.get("dir") == "event"]

    def stop(self):
        for p in (self.lte, self.mcu):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.broker.stop()


@pytest.fixture
def rig():
    rigs = []
    tmp = tempfile.TemporaryDirectory(prefix="rk-modmqtt-e2e-")

    def start(family):
        r = Rig(tmp.name, family)
        rigs.append(r)
        return r

    yield start
    for r in rigs:
        r.stop()
    tmp.cleanup()


def expected_sequence(storage, pdp, sizes, port):
    """The module's client set-up in the documented order, written out by hand."""
    ca, cert, key = sizes
    return [
        "AT+QMTCONN?",
        'AT+QCFG="urc/ri/other","pulse",120,2',
        'AT+QMTCFG="recv/mode",0,0,1',
        'AT+QMTCFG="pdpcid",0,%d' % pdp,
        'AT+QMTCFG="keepalive",0,600',
        'AT+QMTCFG="ssl",0,1,2',
        'AT+QFDEL="%s:*"' % storage,
        'AT+QFUPL="%s:cacert.pem",%d,20' % (storage, ca),
        'AT+QSSLCFG="cacert",2,"%s:cacert.pem"' % storage,
        'AT+QFUPL="%s:client.pem",%d,20' % (storage, cert),
        'AT+QSSLCFG="clientcert",2,"%s:client.pem"' % storage,
        'AT+QFUPL="%s:user_key.pem",%d,20' % (storage, key),
        'AT+QSSLCFG="clientkey",2,"%s:user_key.pem"' % storage,
        'AT+QSSLCFG="seclevel",2,2',
        'AT+QSSLCFG="sslversion",2,4',
        'AT+QSSLCFG="ciphersuite",2,0xFFFF',
        'AT+QSSLCFG="ignorelocaltime",2,1',
        'AT+QMTOPEN=0,"localhost",%d' % port,
        'AT+QMTCONN=0,"%s"' % IMEI,
        'AT+QMTSUB=0,1,"ka7-%s/command",1' % IMEI,
    ]


@pytest.mark.parametrize("family,storage,pdp", [("eg915g", "UFS", 1), ("eg91", "RAM", 7)])
def test_module_client_configured_with_the_credentials_byte_for_byte(rig, family, storage, pdp):
    r = rig(family)
    run = r.probe("--steps", "open,identify,mqtt", "--apn", "internet", "--mqtt-host", "localhost",
                  "--mqtt-port", str(r.broker.port))
    assert "step=mqtt      result=0 " in run.stdout, run.stdout + run.stderr
    cmds = r.commands()
    first = cmds.index("AT+QMTCONN?")
    creds = [Path(r.broker.path(n)).read_bytes() for n in ("ca.crt", "camera.crt", "camera.key")]
    assert cmds[first:] == expected_sequence(storage, pdp, [len(c) for c in creds], r.broker.port)
    store = r.root / "run" / "lte-sim" / "storage" / storage
    assert sorted(os.listdir(store)) == ["cacert.pem", "client.pem", "user_key.pem"]
    assert [(store / n).read_bytes() for n in ("cacert.pem", "client.pem", "user_key.pem")] == creds
    key_body = creds[2].decode().splitlines()[1]
    assert key_body not in r.lte_log.read_text(), "key bytes in the module transcript"
    assert key_body not in run.stdout + run.stderr, "key bytes in the program's log"
    assert any("mqtt session up" in e["text"] for e in r.events(r.lte_log))

    # Already connected: a second start only asks.
    again = r.probe("--steps", "open,identify,mqtt", "--mqtt-host", "localhost", "--mqtt-port", str(r.broker.port))
    assert "step=mqtt      result=0 " in again.stdout
    assert r.commands()[-1] == "AT+QMTCONN?"


def test_command_published_while_the_camera_is_off_rings_the_mcu(rig):
    r = rig("eg915g")
    run = r.probe("--steps", "open,identify,mqtt", "--mqtt-host", "localhost", "--mqtt-port", str(r.broker.port))
    assert "step=mqtt      result=0 " in run.stdout, run.stdout + run.stderr
    assert r.probe("--at", "AT+QSCLK=1").returncode == 0
    # The processor commits its power-off set; the MCU cuts the power.
    with open(r.root / "dev" / "ttyS2", "r+b", buffering=0) as tty:
        tty.write(mcu_frame(0x04, [2, 27, 1, 30, 1]))
        time.sleep(0.2)
        tty.write(mcu_frame(0x03, [84, 1]))
        wait_for(lambda: any(e.get("event") == "power_cut" for e in r.events(r.mcu_log)), 5, "the power cut")

        cloud = mqtt.Client(client_id="cloud-test")
        cloud.tls_set(ca_certs=r.broker.path("ca.crt"), certfile=r.broker.path("subscriber.crt"),
                      keyfile=r.broker.path("subscriber.key"))
        cloud.connect("localhost", r.broker.port)
        cloud.loop_start()
        cloud.publish("ka7-%s/command" % IMEI, json.dumps({"cmd": "get_pic"}), qos=1).wait_for_publish(10)
        wait_for(lambda: any(e.get("event") == "ring_wakeup" for e in r.events(r.mcu_log)), 10, "the ring wake-up")
        cloud.loop_stop()
        cloud.disconnect()
        ring = next(e for e in r.events(r.mcu_log) if e.get("event") == "ring_wakeup")
        assert ring["poweron_type"] == 4
        # The next start reads the MCU mode: a ring wake-up.
        tty.write(mcu_frame(0x01, [4]))
        wait_for(lambda: any(e.get("dir") == "tx" and e.get("hex", "").startswith("55 AA 01 04 04")
                             for e in jsonl(r.mcu_log)), 5, "the mode read")
    assert any("ri_pulse" in e["text"] for e in r.events(r.lte_log))
