"""Daily-report wake-ups of trailcam-http where the device service's log-in answer carries
work: files it asks for by name, a card format, a settings reset, and its clock. Checked
against what arrived at the peers and what the camera stored, decoded here from the
documented layouts (statistics: service date at 1176, time-zone offset at 1200, checksum at
1216; parameter block: 224 bytes, checksum at 220; MCU single-register write frames), not
through the program's own codecs."""

import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from mcu_writes import decode, poweroff_sets  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sim", "runner"))
from rk_scenario.panel import level_at  # noqa: E402
from records import run_records  # noqa: E402

STATS = "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin"
PARAMS = "/misc/rkSysParm.bin"


def board_bytes(res, board_path):
    with open(res.root + board_path, "rb") as f:
        return f.read()


def statistics(res):
    raw = board_bytes(res, STATS)
    assert len(raw) == 1220
    assert struct.unpack_from("<I", raw, 1216)[0] == sum(raw[:1216])
    return {"service_date": struct.unpack_from("<6H", raw, 1176), "tz_offset_s": struct.unpack_from("<i", raw, 1200)[0]}


def params(res):
    raw = board_bytes(res, PARAMS)
    assert len(raw) == 224
    assert struct.unpack_from("<I", raw, 220)[0] == sum(raw[:220])
    return {"CamMode": raw[1], "ImgSize": raw[2], "StampSwitch": raw[30], "TimeZone": struct.unpack_from("<b", raw, 35)[0],
            "FirstUpdateFlag": raw[51], "changed_locally": raw[24], "reset_requested": raw[25]}


def committed_clock_writes(res):
    """Registers 8..13 of every committed group of single writes that sets the clock."""
    out, current = [], {}
    for e in run_records(res, "mcu.jsonl"):
        if e.get("dir") != "rx" or "hex" not in e:
            continue
        frame = decode(e["hex"])
        if frame is None or frame["cmd"] != 0x03:
            continue
        if (frame["reg"], frame["value"]) == (84, 1):
            if all(r in current for r in range(8, 14)):
                out.append([current[r] for r in range(8, 14)])
            current = {}
        else:
            current[frame["reg"]] = frame["value"]
    return out


def service_requests(res):
    return [e for e in run_records(res, "device_service.jsonl") if e.get("method") == "POST"]


def poweroff_flags(res):
    sets = poweroff_sets(res.work)
    assert len(sets) == 1, res.log_text()[-3000:]
    return dict(sets[0])[27]


def test_requested_files_arrive_byte_for_byte(acm_wakes):
    res = acm_wakes.result("http_acm_files")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    received = [e for e in run_records(res, "ftps.jsonl") if e.get("event") == "received"]
    # The picture asked for by its thumbnail name is the recorder's original in folder 100;
    # the log list is the card's file. The other picture stays where it is.
    assert [e["name"] for e in received] == ["GHRE0005.jpg", "LOG_LIST.TXT"]
    for e, card_path in zip(received, ["/mnt/mmc/DCIM/100QPCAM/GHRE0005.jpg", "/mnt/mmc/LOG_LIST.TXT"]):
        data = board_bytes(res, card_path)
        assert (e["size"], e["sha256"]) == (len(data), hashlib.sha256(data).hexdigest())
    # Everything went: no disconnection notice, power-off type 0.
    assert not [e for e in run_records(res, "alive.jsonl") if e.get("event") == "data"]
    assert poweroff_flags(res) == 0


def test_card_format_goes_to_the_recorder_and_is_reported_by_a_sync(acm_wakes):
    res = acm_wakes.result("http_acm_files")
    assert [e["line"] for e in run_records(res, "recorder.jsonl") if e.get("event") == "fifo"] == ["format"]
    paths = [r["path"] for r in service_requests(res)]
    assert paths == ["/CameraManager/center/device/imeiAndMSisdn", "/AcmService/acmhttp/v2/devLogin",
                     "/AcmService/acmhttp/v2/syncConfig"]
    sync = service_requests(res)[-1]
    assert sync["order_ok"] and sync["token_matches"]
    setting = sync["body"]["deviceSettingDTO"]
    assert (setting["sdFormat"], setting["modifyFlag"]) == (1, 1)
    assert params(res)["changed_locally"] == 1


def test_the_service_clock_reaches_the_mcu_and_the_statistics(acm_wakes):
    res = acm_wakes.result("http_acm_files")
    # Service date 2026-03-04 05:06:07 UTC with a +2 h offset: the camera's local time.
    assert committed_clock_writes(res) == [[26, 3, 4, 7, 6, 7]]
    stats = statistics(res)
    assert stats["service_date"] == (2026, 3, 4, 5, 6, 7)
    assert stats["tz_offset_s"] == 7200
    assert params(res)["TimeZone"] == 2


def test_a_reset_syncs_the_factory_settings_and_restarts_with_type_five(acm_wakes):
    res = acm_wakes.result("http_acm_reset")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    sync = service_requests(res)[-1]
    assert sync["path"] == "/AcmService/acmhttp/v2/syncConfig" and sync["order_ok"]
    setting = sync["body"]["deviceSettingDTO"]
    # The camera had video mode, picture size 2 and no stamp; the factory settings went out.
    assert (setting["devResetCommand"], setting["video"], setting["image"], setting["stamp"]) == (1, 1, 4, 1)
    p = params(res)
    assert (p["CamMode"], p["ImgSize"], p["StampSwitch"], p["FirstUpdateFlag"]) == (0, 4, 1, 1)
    # The request was taken by the power-off: type 5 and the flag cleared on the card.
    assert p["reset_requested"] == 0 and p["changed_locally"] == 1
    assert poweroff_flags(res) == 1


def camera_mode_led(res, t):
    """(first, second) pin of the camera-mode LED (GPIO 12, 13) at time t: green (1, 0),
    yellow (1, 1), red (0, 1)."""
    leds = res.panel["leds"]
    return tuple(level_at(leds.get(str(g), []), t) for g in (12, 13))


def test_a_sync_that_changes_the_camera_mode_shows_it_on_the_led(acm_wakes):
    res = acm_wakes.result("http_acm_onkey_mode")
    # The scenario cuts the power once the send ended (outcome power_lost).
    assert res.outcome == "power_lost", res.log_text()[-3000:]
    sync = service_requests(res)[-1]
    assert sync["path"] == "/AcmService/acmhttp/v2/syncConfig" and sync["body"]["deviceSettingDTO"]["video"] == 1
    # A key start's network task ends by writing the camera information file.
    with open(res.root + "/mnt/mmc/CAM_INFO.txt", "rb") as f:
        assert f.read().split(b"\r\n")[0].startswith(b"IMEI:")
    changes = res.panel["leds"]["13"]
    assert camera_mode_led(res, 5.0) == (1, 0)  # picture mode at start: green
    assert changes[-1][1] == 1, changes
    # Video mode after the sync, and still so after the interactive send restored its state.
    assert camera_mode_led(res, changes[-1][0] + 0.01) == (1, 1)
