"""The MCU update of trailcam-http across its two power cycles: the device service asks for it,
the camera downloads and checks the package and asks the MCU into its boot loader (the MCU
restarts: power cut); the MCU wakes the camera with power-on type 15 and the image goes packet
by packet to the MCU simulator's boot loader, which checks each packet itself and records the
image it took. A refused image ends with the package deleted and the camera powered off."""

import hashlib

from ota_packages import cfg, noise, zip_of
from records import crc16_arc, run_records

CARD = "/mnt/mmc"
IMAGE_NAME = "1.2.4.bin"
IMAGE = CARD + "/" + IMAGE_NAME
CFG = CARD + "/McuUpgrade.CFG"


def mcu_events(result, kind):
    return [e for e in run_records(result, "mcu.jsonl") if e.get("event") == kind]


def package(image):
    # Rule bit 3: the package ignores every version, so the board's MCU version does not matter.
    return cfg(image, "QPPM1.2.3", "QPPM1.2.4", code=8, mask=8)


def upgrade_wake(rig, name, image, boot_loader, with_cfg=False, time_limit_s=40):
    files = {IMAGE: rig.file(name + ".bin", image)}
    if with_cfg:
        files[CFG] = rig.file(name + ".CFG", package(image))
    sc = rig.scenario(name, power_on_type=15, mcu={"boot_loader": boot_loader}, time_limit_s=time_limit_s,
                      board_files=files)
    return rig.wake(sc)


def test_service_asks_for_the_mcu_update_and_the_upgrade_wake_sends_it(rig):
    image = noise(3000, 5)
    archive = rig.file("MCU_OTA.zip", zip_of([(IMAGE_NAME, image), ("McuUpgrade.CFG", package(image))]))
    # A key power-on: the photo comes once the network is up (about 15 s), its sending logs in
    # and the service's answer asks for the update.
    sc = rig.scenario("http_mcu_ota", base="http_acm_service", power_on_type=1, time_limit_s=70,
                      recorder={"photos": [{"after_ms": 24000, "count": 1, "bytes": 40000}]},
                      ota={"files": {"mcu/MCU_OTA.zip": archive}}, mcu={"boot_loader": {}})
    sc["device_service"] = {"login": {"data": {"mcuOtaCommand": 1, "mcuDownloadUrl": "{ota_url}mcu/MCU_OTA.zip"}}}
    first = rig.wake(sc)
    log = first.log_text()
    assert first.outcome == "power_cut", log[-3000:]
    assert "FILE:%s" % IMAGE_NAME in log and "Enter MCU restart ,please watting" in log
    modes = mcu_events(first, "fw_mode")
    assert [(m["enter"], m["accepted"]) for m in modes] == [(1, True)]
    assert not mcu_events(first, "fw_packet"), "normal operation sends no packet"
    # The checked image waits on the card for the upgrade wake-up; the archive and the
    # description went with the update's reset step.
    assert first.card_after_digest.get(IMAGE) == hashlib.sha256(image).hexdigest()
    assert CFG not in first.card_after and CARD + "/MCU_OTA.zip" not in first.card_after

    second = upgrade_wake(rig, "http_mcu_ota_transfer", image, {})
    assert second.outcome == "power_cut", second.log_text()[-3000:]
    announce = mcu_events(second, "fw_announce")
    assert [(a["size"], a["crc"]) for a in announce] == [(3000, crc16_arc(image))]
    packets = mcu_events(second, "fw_packet")
    assert [(p["number"], p["len"]) for p in packets] == [(n, min(256, 3000 - 256 * n)) for n in range(12)]
    final = mcu_events(second, "fw_final")
    assert [f["status"] for f in final] == [1]
    assert final[0]["image_sha256"] == hashlib.sha256(image).hexdigest()
    assert second.log_has("UpgradeMcu finished")
    assert IMAGE not in second.card_after and CFG not in second.card_after


def test_refused_image_deletes_the_package_and_powers_off(rig):
    image = noise(1000, 9)
    result = upgrade_wake(rig, "http_mcu_ota_refused", image, {"final_status": 6}, with_cfg=True,
                          time_limit_s=30)
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    assert [f["status"] for f in mcu_events(result, "fw_final")] == [6]
    modes = mcu_events(result, "fw_mode")
    assert modes and modes[-1]["enter"] == 0, "asked to leave its upgrade mode"
    assert result.log_has("UPGRADE STATUS:the present is upgrade failed")
    assert IMAGE not in result.card_after and CFG not in result.card_after
    assert result.log_has("MCU upgrade failed; power off")
