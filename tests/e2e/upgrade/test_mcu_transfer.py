"""MCU firmware transfer on an upgrade wake-up (power-on type 15): the MCU simulator plays the
boot loader, checks every packet on its own and reports the final status; the packets it saw
are compared one by one with the packets the image needs."""

import hashlib
import json
import os

from packages import crc16_arc, expected_packets, image

CARD = "/sdcard/mmcblk0p1"
BIN = CARD + "/MCU_UPGRADE.bin"


def mcu_events(result, kind):
    with open(os.path.join(result.work, "mcu.jsonl")) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    return [e for e in lines if e.get("event") == kind]


def upgrade_wake(rig, name, img, boot_loader, time_limit=40):
    return rig.wake(name, power_on_type=15, board_files={BIN: rig.file(name + ".bin", img)},
                    mcu={"boot_loader": boot_loader}, modem=None, cloud=None, time_limit_s=time_limit)


def test_image_goes_packet_by_packet_and_the_mcu_takes_it(rig):
    img = image(3000, seed=7)
    result = upgrade_wake(rig, "mcu_transfer", img, {})
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    announce = mcu_events(result, "fw_announce")
    assert [(a["size"], a["crc"], a["crc_ok"]) for a in announce] == [(3000, crc16_arc(img), True)]
    packets = mcu_events(result, "fw_packet")
    assert [(p["number"], p["len"], p["crc"]) for p in packets] == expected_packets(img)
    assert all(p["crc_ok"] and p["status"] == 0 for p in packets)
    final = mcu_events(result, "fw_final")
    assert len(final) == 1 and final[0]["status"] == 1
    assert final[0]["image_sha256"] == hashlib.sha256(img).hexdigest()
    # The MCU took it: the package is gone from the card.
    assert BIN in result.card_before and BIN not in result.card_after


def test_spoiled_packet_is_resent_and_a_failed_final_status_keeps_the_package(rig):
    img = image(1500, seed=3)
    result = upgrade_wake(rig, "mcu_refused", img, {"refuse": [{"number": 2, "status": 1, "times": 1}],
                                                    "final_status": 6}, time_limit=20)
    packets = mcu_events(result, "fw_packet")
    numbers = [p["number"] for p in packets]
    assert numbers == [0, 1, 2, 2, 3, 4, 5], numbers
    assert [p["status"] for p in packets if p["number"] == 2] == [1, 0]
    assert [f["status"] for f in mcu_events(result, "fw_final")] == [6]
    # Status 6 is a failure: the program asks the MCU to leave upgrade mode and keeps the package.
    modes = mcu_events(result, "fw_mode")
    assert modes and modes[-1]["enter"] == 0
    assert result.card_after_digest.get(BIN) == hashlib.sha256(img).hexdigest()
    assert result.log_has("UPGRADE STATUS:the present is upgrade failed")
