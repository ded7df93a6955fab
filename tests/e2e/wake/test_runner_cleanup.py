"""The scenario runner leaves nothing running: not when the camera never powers off, not when
the program's own helpers outlive it, not on Ctrl-C. A stand-in program plays a camera that
hangs after starting a helper of its own."""

import glob
import os
import signal
import subprocess
import time

import pytest

from rk_scenario import Options, load, paths, run, with_overrides
from rk_scenario.procs import ProcessSet

HANGING_PROGRAM = """#!/bin/sh
# Starts a helper that would outlive it (as the connection manager does), then never ends.
sleep 300 &
echo "[RK_LOGI][main:1]stand-in started"
exec sleep 300
"""


@pytest.fixture
def hanging_build(tmp_path):
    real = paths.build_dir()
    for name in ("recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(real, name)):
            pytest.skip("%s is not built in %s" % (name, real))
    bin_dir = tmp_path / "build" / "bin"
    bin_dir.mkdir(parents=True)
    for name in ("recorder-sim", "rk-param"):
        os.symlink(paths.program(real, name), bin_dir / name)
    program = bin_dir / "trailcam-mqtt"
    program.write_text(HANGING_PROGRAM)
    program.chmod(0o755)
    return str(tmp_path / "build")


def scenario():
    return with_overrides(load("pir"), time_limit_s=1.5, recorder={})


def test_time_limit_stops_the_program_its_helpers_and_every_simulator(hanging_build, tmp_path):
    result = run(scenario(), Options(build=hanging_build, work=str(tmp_path / "runs"), keep=True))
    assert result.outcome == "time_limit"
    assert result.poweroff is None and result.time_awake_s is None
    assert any("stand-in started" in text for _, text in result.console)
    assert ProcessSet(result.root).marked_pids() == []


def test_ctrl_c_stops_everything_the_run_started(hanging_build, tmp_path):
    runs = tmp_path / "runs"
    # Ctrl-C reaches a command started from a terminal; a suite started in the background of a
    # shell runs with SIGINT ignored, which the command would inherit.
    cli = subprocess.Popen([paths.PYTHON, os.path.join(paths.RUNNER, "run_scenario.py"), "pir", "--build",
                            hanging_build, "--work", str(runs), "--keep", "--quiet", "--time-limit", "60"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        deadline = time.monotonic() + 30
        logs = []
        while not any(os.path.getsize(p) > 0 for p in logs) and time.monotonic() < deadline:
            time.sleep(0.05)
            logs = glob.glob(str(runs / "rk-wake-*" / "program.log"))
        assert logs, "the program never started"
        cli.send_signal(signal.SIGINT)
        out, err = cli.communicate(timeout=30)
    finally:
        if cli.poll() is None:
            cli.kill()
            cli.wait()
    assert cli.returncode == 130, err.decode()
    root = os.path.join(os.path.dirname(logs[0]), "board")
    assert ProcessSet(root).marked_pids() == []
