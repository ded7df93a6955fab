"""Rig of the over-the-air download tests of trailcam-http: a board root, the download server
(sim/cloud/ota_peer.py) with the faults a test asks for, and the bench tool rk-ota-run, which
runs one kind's steps as the main flow does. Each run of the tool is one wake-up."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from rk_scenario import board as board_mod  # noqa: E402
from rk_scenario import paths  # noqa: E402
from ota_packages import VERSION  # noqa: E402

OTA_PEER = REPO / "sim" / "cloud" / "ota_peer.py"
STATS = board_mod.HTTP_STATS


class Rig:
    def __init__(self, work):
        self.work = Path(work)
        self.tool = paths.program(paths.build_dir(), "rk-ota-run")
        self.board = board_mod.Board(str(self.work / "board"), card=board_mod.HTTP_CARD)
        self.board.create()
        self.files = self.work / "served"
        self.files.mkdir()
        self.runs = 0

    def serve(self, rel, data):
        path = self.files / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)

    def wake(self, kind, rel, peer=None, extra=()):
        """One wake-up: a fresh server with the given faults, the tool against it. Returns
        (exit status, output, the server's transcript records)."""
        self.runs += 1
        port_file = self.work / ("port%d" % self.runs)
        transcript = self.work / ("peer%d.jsonl" % self.runs)
        scenario = self.work / ("peer%d.json" % self.runs)
        scenario.write_text(json.dumps(peer or {}))
        proc = subprocess.Popen([paths.PYTHON, str(OTA_PEER), "--port-file", str(port_file), "--root", str(self.files),
                                 "--transcript", str(transcript), "--scenario", str(scenario)])
        try:
            deadline = time.monotonic() + 10
            while not port_file.exists():
                assert proc.poll() is None and time.monotonic() < deadline, "download server did not start"
                time.sleep(0.02)
            url = "http://127.0.0.1:%s/%s" % (port_file.read_text().strip(), rel)
            env = dict(os.environ, RK_BOARD_ROOT=self.board.root)
            out = subprocess.run([self.tool, kind, url, "--version", VERSION] + list(extra), env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        text = out.stdout.decode("utf-8", "replace")
        assert "Sanitizer" not in text and "runtime error" not in text, text
        records = [json.loads(line) for line in transcript.read_text().splitlines()] if transcript.exists() else []
        return out.returncode, text, records

    def card(self, name):
        return Path(self.board.path(board_mod.HTTP_CARD + "/" + name))

    def resume_state(self):
        """(start, end, total) of the statistics file: 32-bit little-endian at 1204, 1208, 1212."""
        raw = Path(self.board.path(STATS)).read_bytes()
        return tuple(int.from_bytes(raw[o:o + 4], "little") for o in (1204, 1208, 1212))

    def tool_args(self, tool):
        path = Path(self.board.path("/run/sim-bin/%s.args" % tool))
        return path.read_text().splitlines() if path.exists() else []



@pytest.fixture
def rig(tmp_path):
    tool = paths.program(paths.build_dir(), "rk-ota-run")
    if not os.path.exists(tool):
        pytest.skip("rk-ota-run is not built in %s" % paths.build_dir())
    return Rig(tmp_path)
