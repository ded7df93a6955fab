"""Rig of the GPS wake-up tests of trailcam-http: whole wake-ups through the scenario runner
(sim/runner), side by side when private IPC namespaces are available."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402

SCENARIOS = ("http_gps_reset", "http_gps_stale")


class GpsWakes:
    def __init__(self, work, pki, build):
        self.cancel = threading.Event()
        side_by_side = os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter")
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=2 if side_by_side else 1)
        self.futures = {n: self.pool.submit(run, load(n), Options(build=build, work=str(work / n), keep=True,
                                                                   pki=str(pki), cancel=self.cancel))
                        for n in SCENARIOS}

    def result(self, name):
        return self.futures[name].result()

    def close(self):
        self.cancel.set()
        self.pool.shutdown(wait=True)


@pytest.fixture(scope="session")
def gps_wakes(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-http", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("gps-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    pool = GpsWakes(tmp_path_factory.mktemp("gps-wakes"), pki, build)
    yield pool
    pool.close()
