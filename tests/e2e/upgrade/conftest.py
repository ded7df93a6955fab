"""Rig of the upgrade tests: whole wake-ups of trailcam-mqtt through the scenario runner, with
packages built by packages.py and put on the card or on the HTTPS peer."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from rk_scenario import Options, run  # noqa: E402
from rk_scenario import paths, scenario  # noqa: E402

CIPHER = {"log_cipher_key": "00112233445566778899aabbccddeeff", "log_cipher_iv": "0102030405060708090a0b0c0d0e0f10"}
PARAMS = {"LogLevel": 2, "ApnGPRS": "hologram2", "IMEI": "866123045678901", "ICCID": "89014103211118510720",
          "ModuleVersion": "EG91EXGAR08A05M1G", "OperatorCode": "31148", "SendMode": 0}


@pytest.fixture(scope="session")
def rig(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("upgrade-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    return Rig(build, pki, tmp_path_factory.mktemp("upgrade-wakes"))


class Rig:
    def __init__(self, build, pki, work):
        self.build, self.pki, self.work = build, pki, work

    def wake(self, name, **sc):
        sc.setdefault("name", name)
        sc.setdefault("time_limit_s", 40)
        prov = dict(CIPHER)
        prov.update(sc.get("provision", {}))
        sc["provision"] = prov
        params = dict(PARAMS)
        params.update(sc.get("params", {}))
        sc["params"] = params
        scenario.validate(sc)
        return run(sc, Options(build=self.build, work=str(self.work / name), keep=True, pki=str(self.pki)))

    def file(self, name, data):
        path = self.work / "files" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return str(path)
