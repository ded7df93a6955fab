"""A module simulator on a board root and a plain AT client on its AT port, for the tests of
the module's HTTP client."""
import json
import os
import select
import subprocess
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
LTE_SIM = REPO / "sim" / "modem" / "lte_modem_sim.py"


def jsonl(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


class ModuleRig:
    def __init__(self, work, scenario):
        self.work = Path(work)
        self.root = self.work / "board"
        self.log = self.work / "lte.jsonl"
        ready = self.work / "lte.ready"
        (self.work / "lte.json").write_text(json.dumps(scenario))
        self.proc = subprocess.Popen(["/usr/bin/python3", str(LTE_SIM), "--root", str(self.root), "--scenario",
                                      str(self.work / "lte.json"), "--transcript", str(self.log),
                                      "--ready-file", str(ready)])
        deadline = time.monotonic() + 10
        while not ready.exists():
            assert time.monotonic() < deadline, "module simulator did not start"
            time.sleep(0.05)
        self.fd = os.open(self.root / "dev" / "ttyUSB2", os.O_RDWR | os.O_NOCTTY)
        import tty
        tty.setraw(self.fd)
        self.buf = b""

    def storage(self, name, where="UFS"):
        return self.root / "run" / "lte-sim" / "storage" / where / name

    def send(self, data):
        os.write(self.fd, data if isinstance(data, bytes) else data.encode("latin-1"))

    def read_until(self, *marks, timeout=10):
        """Everything up to and including the first line holding one of the marks."""
        deadline = time.monotonic() + timeout
        while True:
            for mark in marks:
                i = self.buf.find(mark.encode())
                if i >= 0:
                    end = self.buf.find(b"\r\n", i)
                    if end >= 0 or mark == "CONNECT":
                        end = len(self.buf) if end < 0 else end + 2
                        out, self.buf = self.buf[:end], self.buf[end:]
                        return out.decode("latin-1")
            left = deadline - time.monotonic()
            assert left > 0, "no %r in %r" % (marks, self.buf)
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self.buf += os.read(self.fd, 4096)

    def at(self, cmd, *marks, timeout=10):
        self.send(cmd + "\r")
        return self.read_until(*(marks or ("OK", "ERROR")), timeout=timeout)

    def upload(self, name, data):
        self.at('AT+QFUPL="%s",%d' % (name, len(data)), "CONNECT")
        self.send(data)
        return self.read_until("OK", "ERROR")

    def set_url(self, url):
        self.at("AT+QHTTPURL=%d,80" % len(url), "CONNECT")
        self.send(url + "\r")
        return self.read_until("OK", "ERROR")

    def stop(self):
        os.close(self.fd)
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
