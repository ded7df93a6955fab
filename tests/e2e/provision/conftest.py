"""Rig of the provisioning scenarios: whole wake-ups of trailcam-mqtt on a fresh board holding
only the claim credentials, against mosquitto and the provisioning responder (an independent
Python peer that issues real certificates signed by the test CA)."""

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

# The longest first (three attempts 5 s apart), so it overlaps with the others.
SCENARIOS = ("provision_reject", "provision_fresh", "provision_big_claim", "provision_slow")


class Pool:
    def __init__(self, work, pki, build):
        self.work, self.pki, self.build = work, pki, build
        self.cancel = threading.Event()
        side_by_side = os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter")
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=3 if side_by_side else 1)
        self.futures = {}
        self.lock = threading.Lock()

    def result(self, name):
        with self.lock:
            if not self.futures:
                for n in SCENARIOS:
                    opts = Options(build=self.build, work=str(self.work / n), keep=True, pki=str(self.pki),
                                   cancel=self.cancel)
                    self.futures[n] = self.pool.submit(run, load(n), opts)
        return self.futures[name].result(), self.work / name

    def close(self):
        self.cancel.set()
        self.pool.shutdown(wait=True)


@pytest.fixture(scope="session")
def wakes(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    if not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
        pytest.skip("mosquitto is not installed")
    pki = tmp_path_factory.mktemp("provision-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    pool = Pool(tmp_path_factory.mktemp("provision"), pki, build)
    yield pool
    pool.close()
