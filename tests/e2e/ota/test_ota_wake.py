"""A whole ring wake-up of trailcam-http in which the device service asks for the application
update: log-in, the download from the OTA server, the checks, the boot loader's flag, the
settings backup and the power-off that hands over to the boot loader."""

import hashlib
import json
import os
import subprocess
from pathlib import Path

import pytest

from ota_packages import app_zip, noise

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402

MIB = 1 << 20


def wake(tmp_path, package, name):
    sc = load("http_acm_service")
    sc.update({"name": name, "power_on_type": 1, "time_limit_s": 60})
    host = tmp_path / "APP_OTA.zip"
    host.write_bytes(package)
    sc["ota"] = {"files": {"fw/APP_OTA.zip": str(host)}}
    # The file-result answer carries the flag as well: it stays set while the update is due.
    sc["device_service"] = {"login": {"data": {"otaCommand": 1, "downloadUrl": "{ota_url}fw/APP_OTA.zip"}},
                            "report": {"data": {"otaCommand": 1, "hdCommand": 0}}}
    pki = tmp_path / "pki"
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    work = tmp_path / "run"
    result = run(sc, Options(build=paths.build_dir(), work=str(work), keep=True, pki=str(pki)))
    folder = next(p for p in work.iterdir() if p.is_dir())
    return result, folder


@pytest.fixture
def built():
    for name in ("trailcam-http", "rk-param"):
        if not os.path.exists(paths.program(paths.build_dir(), name)):
            pytest.skip("%s is not built in %s" % (name, paths.build_dir()))


def test_service_asks_for_application_update(built, tmp_path):
    image = noise(MIB + MIB // 2 - 2048, 21)
    # Rule bit 2 (ignore the source version): the board's own version text does not matter here.
    package = app_zip(image, "any", size=MIB + MIB // 2, code=4, mask=4)
    result, folder = wake(tmp_path, package, "ota_app")
    log = (folder / "program.log").read_text(errors="replace")
    records = [json.loads(line) for line in (folder / "ota.jsonl").read_text().splitlines()]
    assert [r["range"] for r in records] == ["bytes=0-1048575", "bytes=1048576-1572863"]
    card = folder / "board" / "mnt" / "mmc"
    assert hashlib.md5((card / "UpgradeSD.bin").read_bytes()).digest() == hashlib.md5(image).digest()
    assert (folder / "board" / "run" / "sim-bin" / "fw_setenv.args").read_text().split("\n")[0] == "sdautoupgrade 1"
    assert (card / "backup.txt").exists()
    assert result.outcome == "power_cut", log[-3000:]
