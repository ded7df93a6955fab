#!/usr/bin/python3
"""Test MQTT broker for the e2e rig: mosquitto on a free loopback port with a TLS listener
that requires client certificates (the test PKI of sim/pki), and an optional TCP proxy in
front of it that can stop forwarding broker-to-camera traffic (to simulate a dead link).

As a module:  Broker(pki_dir, workdir, proxy=True).start() ... .stop()
As a program: broker.py --pki DIR --workdir DIR [--proxy] [--server-cert NAME]
  prints one JSON line {"port": ..., "proxy_port": ..., "log": ...}, then reads commands
  from stdin: "freeze" (current proxied connections stop receiving from the broker),
  "thaw", "quit". End of input also stops the broker.
"""
import argparse
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_SCRIPT = os.path.join(HERE, "..", "..", "pki", "make_test_pki.sh")


def make_pki(pki_dir):
    """Creates the test PKI in pki_dir unless it is already there."""
    if not os.path.exists(os.path.join(pki_dir, "ca.crt")):
        subprocess.run(["/bin/bash", PKI_SCRIPT, pki_dir], check=True, stdout=subprocess.DEVNULL)
    return pki_dir


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class _Pipe:
    """One proxied connection: two sockets and a flag that drops broker-to-camera bytes."""

    def __init__(self, camera, broker):
        self.camera = camera
        self.broker = broker
        self.frozen = False
        self.closed = False


class FreezableProxy:
    """TCP proxy 127.0.0.1:listen_port -> 127.0.0.1:target_port. freeze() makes every
    connection open at that moment silently drop what the broker sends; connections made
    later are forwarded normally, so a reconnection gets through."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.pipes = []
        self.lock = threading.Lock()
        self.running = True
        self.connections = 0
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            r, _, _ = select.select([self.listener], [], [], 0.2)
            if not r:
                continue
            try:
                cam, _ = self.listener.accept()
                brk = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
            except OSError:
                continue
            pipe = _Pipe(cam, brk)
            with self.lock:
                self.pipes.append(pipe)
                self.connections += 1
            threading.Thread(target=self._pump, args=(pipe,), daemon=True).start()

    def _pump(self, pipe):
        socks = [pipe.camera, pipe.broker]
        try:
            while self.running and not pipe.closed:
                r, _, _ = select.select(socks, [], [], 0.2)
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        pipe.closed = True
                        break
                    if s is pipe.camera:
                        pipe.broker.sendall(data)
                    elif not pipe.frozen:
                        pipe.camera.sendall(data)
        except OSError:
            pass
        finally:
            pipe.closed = True
            for s in socks:
                try:
                    s.close()
                except OSError:
                    pass

    def freeze(self):
        with self.lock:
            for p in self.pipes:
                p.frozen = True

    def thaw(self):
        with self.lock:
            for p in self.pipes:
                p.frozen = False

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.listener.close()
        with self.lock:
            for p in self.pipes:
                p.closed = True


class Broker:
    def __init__(self, pki_dir, workdir, proxy=False, server_cert="server"):
        self.pki = make_pki(pki_dir)
        self.workdir = workdir
        self.want_proxy = proxy
        self.server_cert = server_cert
        self.proc = None
        self.proxy = None
        self.port = None
        self.log_path = os.path.join(workdir, "mosquitto.log")

    def path(self, name):
        return os.path.join(self.pki, name)

    def start(self):
        os.makedirs(self.workdir, exist_ok=True)
        os.chmod(self.workdir, 0o755)
        self.port = free_port()
        with open(os.path.join(HERE, "mosquitto.conf.in")) as f:
            conf = f.read()
        conf = (conf.replace("@PORT@", str(self.port))
                .replace("@CAFILE@", self.path("ca.crt"))
                .replace("@CERTFILE@", self.path(self.server_cert + ".crt"))
                .replace("@KEYFILE@", self.path(self.server_cert + ".key")))
        conf_path = os.path.join(self.workdir, "mosquitto.conf")
        with open(conf_path, "w") as f:
            f.write(conf)
        os.chmod(conf_path, 0o644)
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self._log = open(self.log_path, "w")
        # Line-buffered, so tests can read the log while the broker runs.
        cmd = [mosquitto, "-c", conf_path]
        stdbuf = shutil.which("stdbuf")
        if stdbuf:
            cmd = [stdbuf, "-oL"] + cmd
        self.proc = subprocess.Popen(cmd, stdout=self._log, stderr=subprocess.STDOUT)
        if not wait_for_port(self.port):
            self.stop()
            raise RuntimeError("mosquitto did not start (its files must be readable by the mosquitto"
                               " user: folders 0755): " + self.log_text()[-2000:])
        if self.want_proxy:
            self.proxy = FreezableProxy(self.port)
        return self

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def info(self):
        return {"port": self.port, "proxy_port": self.proxy.port if self.proxy else None,
                "log": self.log_path, "pki": self.pki}

    def stop(self):
        if self.proxy:
            self.proxy.stop()
            self.proxy = None
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
            self._log.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pki", required=True, help="test PKI folder (created when missing)")
    ap.add_argument("--workdir", required=True, help="folder for the config and the broker log")
    ap.add_argument("--proxy", action="store_true", help="start the freezable proxy in front")
    ap.add_argument("--server-cert", default="server", help="server certificate name in the PKI")
    args = ap.parse_args()
    broker = Broker(args.pki, args.workdir, proxy=args.proxy, server_cert=args.server_cert).start()
    print(json.dumps(broker.info()), flush=True)
    try:
        for line in sys.stdin:
            cmd = line.strip()
            if cmd == "freeze" and broker.proxy:
                broker.proxy.freeze()
            elif cmd == "thaw" and broker.proxy:
                broker.proxy.thaw()
            elif cmd == "quit":
                break
            print("ok " + cmd, flush=True)
    finally:
        broker.stop()


if __name__ == "__main__":
    main()
