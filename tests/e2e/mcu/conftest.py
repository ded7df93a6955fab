"""Rig of the MCU end-to-end tests: a temporary board root with the MCU simulator on its pty,
the built programs run against it, and the simulator's transcript to assert on."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
SIM = REPO / "sim" / "mcu" / "mcu_sim.py"


def build_dir():
    return Path(os.environ.get("RK_BUILD_DIR", REPO / "build"))


def program(name):
    path = build_dir() / "bin" / name
    if not path.exists():
        pytest.skip("%s is not built in %s" % (name, build_dir()))
    return path


class McuRig:
    def __init__(self, root, scenario):
        self.root = Path(root)
        self.transcript = self.root / "mcu_transcript.jsonl"
        self.pid_file = self.root / "program.pid"
        self.control = self.root / "mcu_control"
        scenario_file = self.root / "mcu_scenario.json"
        scenario_file.write_text(json.dumps(scenario))
        ready = self.root / "mcu_ready"
        self.sim = subprocess.Popen(
            ["/usr/bin/python3", str(SIM), "--root", str(self.root), "--scenario", str(scenario_file),
             "--transcript", str(self.transcript), "--pid-file", str(self.pid_file),
             "--control", str(self.control), "--ready-file", str(ready)])
        deadline = time.monotonic() + 10
        while not ready.exists():
            if self.sim.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("MCU simulator did not start")
            time.sleep(0.01)

    def board_file(self, board_path, content=""):
        path = self.root / board_path.lstrip("/")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content)
        return path

    def run(self, name, *args, timeout=30):
        """Runs a built program under this board root; its pid goes where the MCU looks
        for the process to switch off."""
        env = dict(os.environ, RK_BOARD_ROOT=str(self.root))
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        proc = subprocess.Popen([str(program(name))] + list(args), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace")
        self.pid_file.write_text(str(proc.pid))
        out, err = proc.communicate(timeout=timeout)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)

    def lines(self):
        if not self.transcript.exists():
            return []
        return [json.loads(x) for x in self.transcript.read_text().splitlines() if x.strip()]

    def received(self):
        """Frames the processor put on the line, as hex text."""
        return [x["hex"] for x in self.lines() if x["dir"] == "rx"]

    def events(self):
        return [x["event"] for x in self.lines() if x["dir"] == "event"]

    def stop(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()


@pytest.fixture
def mcu_rig(tmp_path):
    rigs = []

    def start(scenario=None):
        rig = McuRig(tmp_path, scenario or {})
        rigs.append(rig)
        return rig

    yield start
    for rig in rigs:
        rig.stop()
