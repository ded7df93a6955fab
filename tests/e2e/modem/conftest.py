"""Rig of the modem end-to-end tests: a temporary board root with the LTE module simulator
(USB tree, ptys, AT engine), the board-tool stand-ins linked in, modem-probe run against it,
and the simulator's transcript to assert on."""

import json
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
SIM = REPO / "sim" / "modem" / "lte_modem_sim.py"


def build_dir():
    return Path(os.environ.get("RK_BUILD_DIR", REPO / "build"))


def program(name):
    path = build_dir() / "bin" / name
    if not path.exists():
        pytest.skip("%s is not built in %s" % (name, build_dir()))
    return path


STEP_LINE = re.compile(r"^step=(\S+)\s+result=(-?\d+) \(0x[0-9A-F]+\) duration_ms=([\d.]+) waits_ms=([\d.]+)")


class ProbeRun:
    def __init__(self, proc_result):
        self.rc = proc_result.returncode
        # Bytes decoded by hand: the AT texts keep their carriage returns.
        self.stdout = proc_result.stdout.decode("utf-8", "replace")
        self.stderr = proc_result.stderr.decode("utf-8", "replace")
        self.steps = {}
        for line in self.stdout.splitlines():
            m = STEP_LINE.match(line)
            if m:
                self.steps[m.group(1)] = {"result": int(m.group(2)), "ms": float(m.group(3)),
                                          "waits_ms": float(m.group(4))}


class ModemRig:
    def __init__(self, root, scenario):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.transcript = self.root / "lte_transcript.jsonl"
        self.control = self.root / "lte_control"
        scenario_file = self.root / "lte_scenario.json"
        scenario_file.write_text(json.dumps(scenario))
        ready = self.root / "lte_ready"
        self.sim = subprocess.Popen(
            ["/usr/bin/python3", str(SIM), "--root", str(self.root), "--scenario", str(scenario_file),
             "--transcript", str(self.transcript), "--control", str(self.control), "--link-tools",
             "--ready-file", str(ready)])
        deadline = time.monotonic() + 10
        while not ready.exists():
            if self.sim.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("LTE module simulator did not start")
            time.sleep(0.01)

    def probe(self, *args, timeout=240, env_extra=None):
        env = dict(os.environ, RK_BOARD_ROOT=str(self.root))
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        if env_extra:
            env.update(env_extra)
        result = subprocess.run([str(program("modem-probe"))] + list(args), env=env, capture_output=True,
                                timeout=timeout)
        return ProbeRun(result)

    def lines(self):
        if not self.transcript.exists():
            return []
        return [json.loads(line) for line in self.transcript.read_text().splitlines() if line.strip()]

    def commands(self):
        """The command lines the program sent to the AT port, in order."""
        return [e["text"].rstrip("\r") for e in self.lines() if e["dir"] == "rx"]

    def tool_calls(self, tool):
        path = self.root / "run" / "sim-bin" / (tool + ".args")
        return path.read_text().splitlines() if path.exists() else []

    def stop(self):
        if self.sim.poll() is None:
            self.sim.terminate()
            try:
                self.sim.wait(5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()


@pytest.fixture
def modem_rig():
    rigs = []
    tmp = tempfile.TemporaryDirectory(prefix="rk-modem-e2e-")

    def start(scenario=None):
        rig = ModemRig(os.path.join(tmp.name, "root%d" % len(rigs)), scenario or {})
        rigs.append(rig)
        return rig

    yield start
    for rig in rigs:
        rig.stop()
    tmp.cleanup()
