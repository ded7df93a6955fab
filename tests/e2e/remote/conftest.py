"""Rig of the remote-command tests: one ring wake-up of trailcam-mqtt with the MQTT cloud
(mosquitto with the test PKI and the cloud peer publishing commands) and the HTTPS upload
peer, through the scenario runner."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))
sys.path.insert(0, str(REPO / "tests" / "e2e" / "tools"))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402


@pytest.fixture(scope="session")
def remote_run(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    if not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
        pytest.skip("mosquitto is not installed")
    pki = tmp_path_factory.mktemp("remote-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    work = tmp_path_factory.mktemp("remote")
    return run(load("remote_cloud"), Options(build=build, work=str(work), keep=True, pki=str(pki)))
