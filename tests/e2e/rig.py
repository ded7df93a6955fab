"""What the end-to-end rigs share: the scenario runner on the import path, the programs a rig
needs, a test PKI per rig, a pool that runs a rig's wake-ups side by side (each on its own
board root, ports and private IPC namespace when the machine allows it), and the check that
no secret of the camera reached a place it should not: after every finished wake-up the
program's log, the card and /tmp under the board root are searched for the provisioned secrets
and the board's private keys, in the clear and in Base64."""

import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
for folder in (REPO / "sim" / "runner", REPO / "tests" / "e2e" / "tools"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

from rk_scenario import Options, load, namespace_entry, run  # noqa: E402
from rk_scenario import paths, with_overrides  # noqa: E402

# Keys of the provisioning file whose values are secrets.
SECRET_SETTING = re.compile(r"(password|secret|token|_key|_iv)$")
# Where the camera's outputs land besides its log: the card (either edition's mount) and /tmp.
OUTPUT_FOLDERS = ("mnt/mmc", "sdcard", "tmp")


def side_by_side(build):
    """Wake-ups can overlap only in private namespaces (root with unshare)."""
    return namespace_entry(build) is not None


def require(programs, mosquitto=False):
    """The build folder, or a skip naming what is missing."""
    build = paths.build_dir()
    for name in programs:
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    if mosquitto and not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
        pytest.skip("mosquitto is not installed")
    return build


def make_pki(tmp_path_factory, label):
    pki = tmp_path_factory.mktemp(label + "-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    return pki


def _secret_markers(root):
    """The provisioned secrets and a body line of every private key on the board."""
    markers = {}
    conf = Path(root) / "misc" / "provision.conf"
    if conf.exists():
        for line in conf.read_text(errors="replace").splitlines():
            key, sep, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if sep and SECRET_SETTING.search(key) and len(value) >= 6:
                markers[value] = "provisioned %s" % key
    for path in Path(root).rglob("*"):
        if not path.is_file() or path.is_symlink() or path.stat().st_size > 64 * 1024:
            continue
        head = path.read_bytes()[:200]
        if b"-----BEGIN" in head and b"PRIVATE KEY" in head:
            body = [ln for ln in path.read_text(errors="replace").splitlines() if ln and not ln.startswith("-----")]
            for ln in body[:2]:
                if len(ln) >= 40:
                    markers[ln] = "private key %s" % path.relative_to(root)
    return markers


def _outputs(res):
    if res.log_file and os.path.exists(res.log_file):
        yield res.log_file
    for folder in OUTPUT_FOLDERS:
        base = Path(res.root) / folder
        if base.is_dir():
            yield from (str(p) for p in base.rglob("*")
                        if p.is_file() and not p.is_symlink() and p.stat().st_size <= 16 * 1024 * 1024)


def secret_leaks(res):
    """Lines 'where: what' for every secret found, in the clear or in Base64, in the camera's
    log, on the card or in /tmp."""
    markers = {}
    for marker, what in _secret_markers(res.root).items():
        markers[marker.encode()] = what
        markers[base64.b64encode(marker.encode())] = what + " (Base64)"
    leaks = []
    for path in _outputs(res):
        data = Path(path).read_bytes()
        leaks += ["%s: %s" % (os.path.relpath(path, res.work), what) for m, what in markers.items() if m in data]
    return leaks


def checked(res):
    leaks = secret_leaks(res)
    assert not leaks, "secrets in the camera's outputs of %s:\n%s" % (res.scenario, "\n".join(leaks))
    return res


def run_checked(sc, opts):
    """One wake-up through the runner, then the secret scan."""
    return checked(run(sc, opts))


class ScenarioPool:
    """Runs the named scenarios side by side on first use (in the order given: the longest
    first, so they overlap with the rest); result() waits for one and scans it."""

    def __init__(self, work, pki, build, names, workers=3):
        self.work, self.pki, self.build, self.names = Path(work), pki, build, tuple(names)
        self.cancel = threading.Event()
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers if side_by_side(build) else 1)
        self.futures = {}
        self.lock = threading.Lock()

    def _submit(self, name, sc=None):
        opts = Options(build=self.build, work=str(self.work / name), keep=True, pki=str(self.pki), cancel=self.cancel)
        self.futures[name] = self.pool.submit(run_checked, sc if sc is not None else load(name), opts)

    def submit(self, name, sc):
        """Starts a scenario given whole (one a test built) under `name`."""
        with self.lock:
            self._submit(name, sc)

    def result(self, name):
        with self.lock:
            if not self.futures:
                for n in self.names:
                    self._submit(n)
            if name not in self.futures:
                self._submit(name)
        return self.futures[name].result()

    def close(self):
        self.cancel.set()
        self.pool.shutdown(wait=True)


def pool_fixture(tmp_path_factory, label, names, programs, mosquitto=False, workers=3, scenarios=None):
    """The body of a rig's session fixture: yields a started pool and closes it after.
    `scenarios` (name -> scenario a test built) start at once, side by side."""
    build = require(programs, mosquitto=mosquitto)
    pool = ScenarioPool(tmp_path_factory.mktemp(label), make_pki(tmp_path_factory, label), build, names, workers)
    try:
        for name, sc in (scenarios or {}).items():
            pool.submit(name, sc)
        yield pool
    finally:
        pool.close()


def scenario_with(base, changes, name, time_limit_s=90):
    """Scenario `base` with `changes`: a dict merges into the base's dict of the same key,
    any other value replaces the key."""
    sc = load(base)
    merged = {k: dict(sc[k], **v) if isinstance(v, dict) and isinstance(sc.get(k), dict) else v
              for k, v in changes.items()}
    return with_overrides(sc, **dict(merged, name=name, time_limit_s=time_limit_s))
