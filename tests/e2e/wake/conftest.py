"""Rig of the wake-up tests: whole wake-ups of trailcam-mqtt through the scenario runner
(sim/runner). The scenarios run side by side, each on its own board root, ports and private
IPC namespace, so the suite takes about as long as its longest wake-up; each test waits for
the result it asserts on."""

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

SCENARIOS = ("pir", "pir_batch", "key_autooff", "usb_cable", "no_sd", "silent_module", "upload_500")
# The longest wake-ups first, so they overlap with everything else.
START_ORDER = ("upload_500", "key_autooff", "silent_module", "pir", "pir_batch", "usb_cable", "no_sd")


class WakePool:
    def __init__(self, work, pki, build):
        self.work = work
        self.pki = pki
        self.build = build
        self.cancel = threading.Event()
        side_by_side = os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter")
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=4 if side_by_side else 1)
        self.futures = {}
        self.lock = threading.Lock()

    def _submit(self, name):
        opts = Options(build=self.build, work=str(self.work / name), keep=True, pki=str(self.pki), cancel=self.cancel)
        self.futures[name] = self.pool.submit(run, load(name), opts)

    def result(self, name):
        with self.lock:
            if not self.futures:
                for n in START_ORDER:
                    self._submit(n)
            if name not in self.futures:
                self._submit(name)
        return self.futures[name].result()

    def close(self):
        self.cancel.set()
        self.pool.shutdown(wait=True)


@pytest.fixture(scope="session")
def wakes(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("wake-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    pool = WakePool(tmp_path_factory.mktemp("wakes"), pki, build)
    yield pool
    pool.close()

