#!/usr/bin/python3
"""The recorder simulator on a private IPC namespace: queue keys of the bus, media and events
for capture lines, the format hand-shake, and the transcript."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

BUILD = os.environ.get("RK_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../../build"))
SIM = os.path.join(BUILD, "bin", "recorder-sim")

pytestmark = pytest.mark.skipif(not os.path.exists(SIM) or shutil.which("unshare") is None,
                                reason="recorder-sim not built or unshare missing")


def wait_for(pred, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


def entries(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


@pytest.fixture
def board():
    root = tempfile.mkdtemp(prefix="rk-e2e-rec-")
    yield root
    shutil.rmtree(root, ignore_errors=True)


def start_sim(root, scenario):
    scen = os.path.join(root, "scenario.json")
    with open(scen, "w") as f:
        json.dump(scenario, f)
    transcript = os.path.join(root, "transcript.jsonl")
    env = dict(os.environ, RK_BOARD_ROOT=root)
    proc = subprocess.Popen(["unshare", "--ipc", SIM, "--scenario", scen, "--transcript", transcript], env=env)
    assert wait_for(lambda: any(e.get("event") == "start" for e in entries(transcript)))
    return proc, transcript


def write_line(root, text):
    fd = os.open(os.path.join(root, "tmp", "cardv_fifo"), os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, (text + "\n").encode())
    finally:
        os.close(fd)


def test_help_names_the_scenario_keys():
    out = subprocess.run([SIM, "--help"], capture_output=True, text=True, check=True).stdout
    assert "usage: recorder-sim" in out and "storage_event" in out


def test_bus_keys_capture_and_format(board):
    proc, transcript = start_sim(board, {"globals": {"RTOS_ST_MODE": 5}, "format_ms": 50, "video_ms": 100})
    try:
        start = next(e for e in entries(transcript) if e.get("event") == "start")
        assert start["app_key"] == 2667  # "/RKAPP": 1520 + position-weighted sum
        assert start["own_key"] == 2665  # "/CARDV"
        write_line(board, "rtkmode 0")
        write_line(board, "rtkmode 3")
        write_line(board, "format 1")
        assert wait_for(lambda: any(e.get("id") == "0x70002" for e in entries(transcript)))
        lines = [e["line"] for e in entries(transcript) if e["src"] == "fifo"]
        assert lines == ["rtkmode 0", "rtkmode 3", "format 1"]
        posted = [e["id"] for e in entries(transcript) if e.get("event") == "post"]
        assert posted[0] == "0x70007" and "0x70001" in posted and "0x70010" in posted
        dcim = os.path.join(board, "sdcard/mmcblk0p1/DCIM")
        assert os.path.exists(os.path.join(dcim, "100QPCAM/RXRE0001.JPG"))
        assert os.path.exists(os.path.join(dcim, "THUMB/SMALL/E1000001.JPG"))
        assert os.path.exists(os.path.join(dcim, "100QPCAM/RXRB0002.MOV"))
    finally:
        proc.terminate()
        proc.wait(timeout=5)
    assert entries(transcript)[-1]["event"] == "stop"
