"""Over-the-air upgrades started with rkcmd (fwota, moduleota): archives built by packages.py
are served by the HTTPS peer under the update server's object paths. A good application
package ends with the boot-loader markers and a power-off; a wrong MD5, a hostile archive or a
missing object changes nothing on the card; the module flows are judged by the argument
vectors the flashing-tool stand-ins recorded."""

import hashlib
import random

import pytest

from packages import cfg, fw_ota_zip, hostile_zip, zip_bytes
from records import run_records

CARD = "/sdcard/mmcblk0p1"
FW_OBJECT = "/ka7-ota/software/RX-300-OTA.zip"
DSP_IMAGE = random.Random(5).randbytes(200 * 1024)  # does not compress: a cut lands inside it
# Files the program keeps for itself on every wake-up (logs, statistics).
OWN = ("/SYS_INFO/", "/log/", "/ka7_", "/DCIM/")


# After these lines an upgrade that ends the wake's work leaves the camera up until its time
# limit; the run is cut a few seconds into the wake instead (what follows such a line happens
# within milliseconds).
FW_ENDS = "Failed to download HTTPS file after retries|upgrade file check error|archive refused"
MODULE_ENDS = r"upgrade ret:\d+|run: /customer/QDloader"


def cut_after(regex):
    return {"when": {"log": regex, "after_s": 4}, "do": {"power_cut": True}}


def ota_wake(rig, name, command, peer_files, params=None, time_limit=30, cloud=None, ends=None):
    actions = [{"when": {"log": "rk_app_init.*Begin"}, "do": {"rkcmd": command}}]
    return rig.wake(name, power_on_type=5, params=dict({"SendMode": 0}, **(params or {})), modem={"family": "eg91"},
                    cloud=cloud or {}, peer_files=peer_files, time_limit_s=time_limit,
                    actions=actions + ([cut_after(ends)] if ends else []))


def peer_lines(result):
    return run_records(result, "peer.jsonl")


def card_changes(result):
    before, after = result.card_before_digest, result.card_after_digest
    paths = set(before) | set(after)
    return sorted(p for p in paths if before.get(p) != after.get(p) and not any(o in p for o in OWN))


def test_good_application_package_leaves_the_boot_loader_markers(rig):
    result = ota_wake(rig, "ota_good", "fwota", {FW_OBJECT: rig.file("good.zip", fw_ota_zip(DSP_IMAGE))})
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    assert result.log_has("download successful") and result.log_has("send power off")
    assert card_changes(result) == [CARD + "/DSP_UPGRADE_APP_FLAG", CARD + "/UpgradeSD.bin"]
    assert result.card_after_digest[CARD + "/UpgradeSD.bin"] == hashlib.sha256(DSP_IMAGE).hexdigest()
    assert result.tool_calls("unzip") == ["-o %s/FW_OTA.zip -d %s/OTA_UNPACK" % (CARD, CARD)]


@pytest.mark.parametrize("peer,statuses", [({"download_drop_after_bytes": 20000}, [200, 206]),
                                           ({"download_drop_after_bytes": 20000, "ignore_range": True}, [200, 200, 200])],
                         ids=["resumed", "server_ignores_range"])
def test_cut_download_is_resumed_or_started_afresh(rig, peer, statuses):
    archive = fw_ota_zip(DSP_IMAGE)
    assert len(archive) > 2 * peer["download_drop_after_bytes"]
    result = ota_wake(rig, "ota_cut_%d" % len(statuses), "fwota", {FW_OBJECT: rig.file("cut.zip", archive)}, cloud=peer)
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    assert [g["status"] for g in peer_lines(result) if g.get("method") == "GET"] == statuses
    assert result.card_after_digest[CARD + "/UpgradeSD.bin"] == hashlib.sha256(DSP_IMAGE).hexdigest()


@pytest.mark.parametrize("case", ["wrong_md5", "hostile", "missing", "no_expected_files"])
def test_bad_packages_change_nothing(rig, case):
    files = {"wrong_md5": fw_ota_zip(DSP_IMAGE, wrong_md5=True), "hostile": hostile_zip(DSP_IMAGE),
             "no_expected_files": zip_bytes([("readme.txt", b"nothing to install")])}
    peer = {FW_OBJECT: rig.file(case + ".zip", files[case])} if case in files else {}
    result = ota_wake(rig, "ota_" + case, "fwota", peer, time_limit=25, ends=FW_ENDS)
    assert result.log_has("Failed to download HTTPS file|upgrade file check error|archive refused"), \
        result.log_text()[-3000:]
    gets = [e for e in peer_lines(result) if e.get("method") == "GET"]
    assert gets and all(g["path"] == FW_OBJECT for g in gets)
    if case == "missing":
        assert [g["status"] for g in gets] == [404] * 3, "tried three times, never took the error page"
    assert card_changes(result) == []
    assert result.tool_args.get("fw_setenv", []) == []
    if case == "hostile":
        assert result.tool_calls("unzip") == [], "a hostile archive never reaches unzip"


def test_module_package_is_flashed_from_its_own_folder(rig):
    archive = zip_bytes([("EG91EX/firehose/rawprogram.xml", b"<data/>"), ("EG91EX/update.mbn", b"fw")])
    result = ota_wake(rig, "ota_module", "moduleota", {"/ka7-ota/module/EG91EX-OTA.zip": rig.file("m.zip", archive)},
                      ends=MODULE_ENDS)
    assert result.log_has("download successful"), result.log_text()[-3000:]
    assert result.tool_calls("QFirehose") == ["-f %s/EG91EX" % CARD]


def test_module_flashing_failure_is_reported(rig, tmp_path):
    archive = zip_bytes([("EG91EX/update.mbn", b"fw")])
    result = rig.wake("ota_module_fail", power_on_type=5, params={"SendMode": 0}, modem={"family": "eg91"}, cloud={},
                      peer_files={"/ka7-ota/module/EG91EX-OTA.zip": rig.file("mf.zip", archive)},
                      board_files={"/run/sim-bin/QFirehose.fail": rig.file("fail", b"4\n")}, time_limit_s=30,
                      actions=[{"when": {"log": "rk_app_init.*Begin"}, "do": {"rkcmd": "moduleota"}},
                               cut_after(MODULE_ENDS)])
    assert result.tool_calls("QFirehose") == ["-f %s/EG91EX" % CARD], result.log_text()[-3000:]
    assert result.log_has("upgrade ret:4") and result.log_has("UPDATE FAIL")


def test_eg915geu_archive_hands_only_plain_package_names_to_the_downloader(rig):
    archive = zip_bytes([("MODULE_OTA/EG915GEUABR03A02.pac", b"pac"), ("MODULE_OTA/x;reboot;EG915GEU.pac", b"evil")])
    result = ota_wake(rig, "ota_eg915geu", "moduleota", {"/ka7-ota/module/EG915GEU-OTA.zip": rig.file("g.zip", archive)},
                      params={"ModuleVersion": "EG915GEUABR03A01M08"}, ends=MODULE_ENDS)
    assert result.tool_args.get("QDloader") == ["-f %s/EG915GEUABR03A02.pac" % CARD], result.log_text()[-3000:]
    assert CARD + "/x;reboot;EG915GEU.pac" not in result.card_after
