"""The MQTT cloud of a wake-up: mosquitto with the test PKI (mutual TLS on loopback, client
certificates required, the server certificate for "localhost") and the cloud peer on it, each
started as a process of the run and stopped by its id; the camera's credentials in the board's
certificate folders and the endpoint in its provisioning file.

A scenario has an MQTT cloud unless "mqtt" is null, or "cloud" is null and "mqtt" is absent.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

from . import paths

# Where the camera looks for its credentials (board paths).
ROOT_CA = "/customer/cert/AmazonRootCA1.crt"
DEVICE_CERT = "/misc/download_Certificate.crt"
DEVICE_KEY = "/misc/download_PrivateKey.key"
DEFAULT_IMEI = "866123045678901"
CLAIM_CERT = "/customer/cert/Device_Certificate.pem.crt"
CLAIM_KEY = "/customer/cert/Device_PrivateKey.key"


def wanted(sc):
    if "mqtt" in sc:
        return sc["mqtt"] is not None
    if sc.get("program", "trailcam-mqtt") != "trailcam-mqtt":
        return False   # only trailcam-mqtt speaks MQTT to its cloud
    return sc.get("cloud", {}) is not None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MqttCloud:
    def __init__(self, sc, work, procs, pki):
        self.cfg = dict(sc.get("mqtt") or {})
        self.imei = str(sc.get("params", {}).get("IMEI") or DEFAULT_IMEI)
        self.work = work
        self.procs = procs
        self.pki = pki
        self.port = None
        self.transcript = os.path.join(work, "cloud.jsonl")
        self.control = os.path.join(work, "cloud.ctl")
        self.broker_log = None
        self.broker_proc = None
        self.t_ready = None
        self.broker_pki = None

    def _readable_pki(self):
        """The broker's files where mosquitto can read them: it drops to its own user before
        loading them, and a test's folders are often private to root."""
        self.broker_pki = tempfile.mkdtemp(prefix="rk-mqtt-pki-")
        os.chmod(self.broker_pki, 0o755)
        for name in ("ca.crt", "server.crt", "server.key"):
            target = os.path.join(self.broker_pki, name)
            shutil.copyfile(os.path.join(self.pki, name), target)
            os.chmod(target, 0o644)
        return self.broker_pki

    def cleanup(self):
        if self.broker_pki:
            shutil.rmtree(self.broker_pki, ignore_errors=True)
            self.broker_pki = None

    def start(self, env):
        if self.cfg.get("broker", "up") == "down":
            # An endpoint with nobody listening: the camera's connection attempts are refused.
            self.port = _free_port()
            return
        bdir = os.path.join(self.work, "broker")
        os.makedirs(bdir, exist_ok=True)
        os.chmod(bdir, 0o755)
        proc = self.procs.start("mosquitto", [paths.PYTHON, paths.BROKER, "--pki", self._readable_pki(),
                                              "--workdir", bdir],
                                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(os.path.join(self.work, "broker.err"), "w"))
        self.broker_proc = proc
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("the broker did not start: see %s" % os.path.join(self.work, "broker.err"))
        info = json.loads(line)
        self.port = info["port"]
        self.broker_log = info["log"]
        scenario = os.path.join(self.work, "cloud_scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"sends": self.cfg.get("sends", [])}, f, indent=1)
        ready = os.path.join(self.work, "cloud.ready")
        argv = [paths.PYTHON, paths.CLOUD_PEER, "--port", str(self.port), "--ca", os.path.join(self.pki, "ca.crt"),
                "--cert", os.path.join(self.pki, "subscriber.crt"), "--key", os.path.join(self.pki, "subscriber.key"),
                "--imei", self.imei, "--scenario", scenario, "--transcript", self.transcript,
                "--control", self.control, "--ready-file", ready]
        peer = self.procs.start("cloud-peer", argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "cloud_peer.err"), "w"))
        deadline = time.monotonic() + 15
        while not os.path.exists(ready):
            if peer.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the cloud peer did not subscribe: see %s" %
                                   os.path.join(self.work, "cloud_peer.err"))
            time.sleep(0.01)
        self.t_ready = time.monotonic()
        if self.cfg.get("provisioning") is not None:
            self._start_responder(env)

    def _start_responder(self, env):
        """The fleet-provisioning responder on the broker ("mqtt": {"provisioning": {"mode":
        "accept"|"reject"|"silent", "delay_s": S}})."""
        p = self.cfg["provisioning"]
        self.issued_dir = os.path.join(self.work, "issued")
        os.makedirs(self.issued_dir, exist_ok=True)
        self.responder_transcript = os.path.join(self.work, "provision_responder.json")
        ready = os.path.join(self.work, "responder.ready")
        argv = [paths.PYTHON, os.path.join(os.path.dirname(paths.CLOUD_PEER), "provision_responder.py"),
                "--port", str(self.port), "--ca", os.path.join(self.pki, "ca.crt"),
                "--ca-key", os.path.join(self.pki, "ca.key"),
                "--cert", os.path.join(self.pki, "subscriber.crt"), "--key", os.path.join(self.pki, "subscriber.key"),
                "--imei", self.imei, "--transcript", self.responder_transcript, "--issued-dir", self.issued_dir,
                "--mode", p.get("mode", "accept"), "--delay-s", str(p.get("delay_s", 0)), "--ready-file", ready]
        proc = self.procs.start("provision-responder", argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "provision_responder.err"), "w"))
        deadline = time.monotonic() + 15
        while not os.path.exists(ready):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the provisioning responder did not subscribe")
            time.sleep(0.01)

    def provision(self):
        """Provisioning keys of the camera's cloud."""
        out = {"aws_endpoint": "localhost", "aws_port": str(self.port)}
        if "keep_alive_s" in self.cfg:
            out["cloud_keep_alive_s"] = str(int(self.cfg["keep_alive_s"]))
        return out

    def install_credentials(self, board):
        with open(os.path.join(self.pki, "ca.crt"), "rb") as f:
            board.write(ROOT_CA, f.read(), mode=0o644)
        p = self.cfg.get("provisioning")
        if p is not None:
            # A fresh camera: only the batch's claim credentials ("claim_cert_size" pads the
            # certificate file to that many bytes).
            with open(os.path.join(self.pki, "camera.crt"), "rb") as f:
                cert = f.read()
            size = int(p.get("claim_cert_size", 0))
            if size > len(cert):
                cert += b"\n" * (size - len(cert))
            board.write(CLAIM_CERT, cert, mode=0o644)
            with open(os.path.join(self.pki, "camera.key"), "rb") as f:
                board.write(CLAIM_KEY, f.read(), mode=0o600)
            return
        with open(os.path.join(self.pki, "camera.crt"), "rb") as f:
            board.write(DEVICE_CERT, f.read(), mode=0o600)
        with open(os.path.join(self.pki, "camera.key"), "rb") as f:
            board.write(DEVICE_KEY, f.read(), mode=0o600)

    def send(self, command):
        """Asks the peer to publish a command now; False when it could not be told."""
        try:
            fd = os.open(self.control, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            os.write(fd, (json.dumps({"command": command}) + "\n").encode())
        finally:
            os.close(fd)
        return True

    def stop_broker(self):
        """The broker goes away in the middle of a wake-up: it closes every connection and
        nobody listens on its port any more. False when it was not running."""
        proc = self.broker_proc
        if proc is None or proc.poll() is not None:
            return False
        try:
            proc.stdin.write(b"quit\n")
            proc.stdin.flush()
        except OSError:
            return False
        return True

    def records(self):
        out = []
        try:
            with open(self.transcript, encoding="utf-8") as f:
                for line in f:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        continue
        except OSError:
            pass
        return out
