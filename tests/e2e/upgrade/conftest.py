"""Rig of the upgrade tests: whole wake-ups of trailcam-mqtt through the scenario runner, with
packages built by packages.py and put on the card or on the HTTPS peer."""

import sys
from pathlib import Path

import pytest

import rig as shared
from rk_scenario import Options
from rk_scenario import scenario

sys.path.insert(0, str(Path(__file__).resolve().parent))

CIPHER = {"log_cipher_key": "00112233445566778899aabbccddeeff", "log_cipher_iv": "0102030405060708090a0b0c0d0e0f10"}
PARAMS = {"LogLevel": 2, "ApnGPRS": "hologram2", "IMEI": "866123045678901", "ICCID": "89014103211118510720",
          "ModuleVersion": "EG91EXGAR08A05M1G", "OperatorCode": "31148", "SendMode": 0}


@pytest.fixture(scope="session")
def rig(tmp_path_factory):
    build = shared.require(("trailcam-mqtt", "recorder-sim", "rk-param"))
    return Rig(build, shared.make_pki(tmp_path_factory, "upgrade"), tmp_path_factory.mktemp("upgrade-wakes"))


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
        return shared.run_checked(sc, Options(build=self.build, work=str(self.work / name), keep=True, pki=str(self.pki)))

    def file(self, name, data):
        path = self.work / "files" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return str(path)
