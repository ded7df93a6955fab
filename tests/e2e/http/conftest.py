"""Rig of the trailcam-http wake-up tests: whole wake-ups through the scenario runner
(sim/runner), side by side when private IPC namespaces are available, one at a time
otherwise. Each test waits for the wake-up it asserts on."""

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
sys.path.insert(0, str(Path(__file__).resolve().parent))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402

SCENARIOS = ("http_pir", "http_ftp_down", "http_usb_cable", "http_sd_removed", "http_eg915g", "http_hostile_list")


class HttpWakes:
    def __init__(self, work, pki, build):
        self.work = work
        self.pki = pki
        self.build = build
        self.cancel = threading.Event()
        side_by_side = os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter")
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=3 if side_by_side else 1)
        self.futures = {}
        self.lock = threading.Lock()

    def result(self, name):
        with self.lock:
            if not self.futures:
                for n in SCENARIOS:
                    self._submit(n)
            if name not in self.futures:
                self._submit(name)
        return self.futures[name].result()

    def _submit(self, name):
        opts = Options(build=self.build, work=str(self.work / name), keep=True, pki=str(self.pki), cancel=self.cancel)
        self.futures[name] = self.pool.submit(run, load(name), opts)

    def close(self):
        self.cancel.set()
        self.pool.shutdown(wait=True)


@pytest.fixture(scope="session")
def http_wakes(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-http", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("http-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    pool = HttpWakes(tmp_path_factory.mktemp("http-wakes"), pki, build)
    yield pool
    pool.close()
