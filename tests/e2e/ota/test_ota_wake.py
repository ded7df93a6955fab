"""A whole ring wake-up of trailcam-http in which the device service asks for the application
update: log-in, the download from the OTA server, the checks, the boot loader's flag, the
settings backup and the power-off that hands over to the boot loader."""

import hashlib
import json
import os
import subprocess

import pytest

from ota_packages import app_zip, noise

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402

MIB = 1 << 20


def wake(tmp_path, package, name, ota_faults=None, time_limit_s=60, **extra):
    sc = load("http_acm_service")
    sc.update({"name": name, "power_on_type": 1, "time_limit_s": time_limit_s})
    # A key start sends a photo only once its AT port is open ("no network!!!" before): the
    # photo is taken a few seconds in, as a user at the camera would.
    sc["recorder"] = {"photos": [dict(p, after_ms=5000) for p in sc["recorder"]["photos"]]}
    host = tmp_path / "APP_OTA.zip"
    host.write_bytes(package)
    sc["ota"] = dict(ota_faults or {}, files={"fw/APP_OTA.zip": str(host)})
    for key, value in extra.items():
        sc[key] = dict(sc.get(key, {}), **value)
    # The file-result answer carries the flag as well: it stays set while the update is due.
    sc["device_service"] = {"login": {"data": {"otaCommand": 1, "downloadUrl": "{ota_url}fw/APP_OTA.zip"}},
                            "report": {"data": {"otaCommand": 1, "hdCommand": 0}}}
    pki = tmp_path / "pki"
    if not pki.exists():
        subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    work = tmp_path / name
    result = run(sc, Options(build=paths.build_dir(), work=str(work), keep=True, pki=str(pki)))
    folder = next(p for p in work.iterdir() if p.is_dir())
    return result, folder


def resume_state(folder):
    """(start, end, total) of the card's statistics file: 32-bit little-endian at 1204, 1208, 1212."""
    raw = (folder / "board" / "mnt" / "mmc" / "DCIM" / "THUMB" / "rkStatisticsParm.bin").read_bytes()
    return tuple(int.from_bytes(raw[o:o + 4], "little") for o in (1204, 1208, 1212))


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


def test_update_cut_by_power_loss_resumes_on_the_next_wake(built, tmp_path):
    image = noise(MIB * 5 // 2 - 2048, 33)
    package = app_zip(image, "any", size=MIB * 5 // 2, code=4, mask=4)
    # First wake: the link drops in the second range; the camera stays on (set-up mode) until
    # the power goes.
    _, first = wake(tmp_path, package, "ota_cut", {"cut_after": MIB + MIB // 2}, time_limit_s=30)
    partial = first / "board" / "mnt" / "mmc" / "APP_OTA.zip"
    assert partial.stat().st_size == MIB
    state = resume_state(first)
    assert state == (MIB, 2 * MIB - 1, len(package))
    assert not (first / "board" / "run" / "sim-bin" / "fw_setenv.args").exists()
    # Second wake: the same card (partial archive and resume fields).
    keep = tmp_path / "partial.zip"
    keep.write_bytes(partial.read_bytes())
    result, second = wake(tmp_path, package, "ota_resume", board_files={"/mnt/mmc/APP_OTA.zip": str(keep)},
                          stats={"OtaStart": state[0], "OtaEnd": state[1], "OtaTotal": state[2]})
    records = [json.loads(line) for line in (second / "ota.jsonl").read_text().splitlines()]
    assert [r["range"] for r in records] == ["bytes=1048576-2097151", "bytes=2097152-2621439"]
    card = second / "board" / "mnt" / "mmc"
    assert hashlib.md5((card / "UpgradeSD.bin").read_bytes()).digest() == hashlib.md5(image).digest()
    assert result.outcome == "power_cut"
