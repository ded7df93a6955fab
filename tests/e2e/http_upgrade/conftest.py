"""Rig of trailcam-http's firmware paths: whole wake-ups through the scenario runner (the
device service asking for the MCU update, the MCU's upgrade wake-up, the SD-card upgrade at a
key power-on), with packages built by the OTA tests' package helpers."""

import sys
from pathlib import Path

import pytest

import rig as shared
from rk_scenario import Options, load
from rk_scenario import scenario

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "ota"))
sys.path.insert(0, str(HERE))

BASE = {
    "program": "trailcam-http",
    "params": {"FirstUpdateFlag": 0, "CamMode": 0, "Multishot": 1, "SendMaxNum": 0, "GprsMode": 0},
    "stats": {"ModuleVersion": "EG91EXGAR08A05M1G", "ApnGPRS": "hologram", "IMEI": "866123045678901",
              "SimID": "89014103211118510720"},
    "modem": {"family": "eg91"},
    "ftps": {},
}


@pytest.fixture(scope="session")
def rig(tmp_path_factory):
    build = shared.require(("trailcam-http", "rk-param"))
    return Rig(build, shared.make_pki(tmp_path_factory, "http-upgrade"), tmp_path_factory.mktemp("http-upgrade-wakes"))


class Rig:
    def __init__(self, build, pki, work):
        self.build, self.pki, self.work = build, pki, work

    def scenario(self, name, base=None, **sc):
        out = load(base) if base else {k: (dict(v) if isinstance(v, dict) else v) for k, v in BASE.items()}
        out.update(sc)
        out["name"] = name
        out.setdefault("time_limit_s", 40)
        return out

    def wake(self, sc):
        scenario.validate(sc)
        return shared.run_checked(sc, Options(build=self.build, work=str(self.work / sc["name"]), keep=True,
                                              pki=str(self.pki)))

    def file(self, name, data):
        path = self.work / "files" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return str(path)
