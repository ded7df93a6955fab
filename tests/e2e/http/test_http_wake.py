"""Whole wake-ups of trailcam-http against the simulators and real peers: what reached the
FTPS server (compared with the card), what reached the MCU (decoded here from the frames),
and what a hostile file list could not do."""

import hashlib
import json
import os

import pytest

from mcu_writes import frames_crc_ok, poweroff_sets

PASSWORD = "s3cret-ftp"


def ftps_events(res, kind):
    path = os.path.join(res.work, "ftps.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [e for e in map(json.loads, f) if e.get("event") == kind]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def only_set(res):
    sets = poweroff_sets(res.work)
    assert len(sets) == 1, "power-off sets sent: %r\n%s" % (sets, res.log_text()[-3000:])
    regs = dict(sets[0])
    assert sets[0][-1] == (84, 1)
    assert regs[30] == 72
    assert frames_crc_ok(res.work)
    return regs


def board_file(res, board_path):
    return os.path.join(res.root, board_path.lstrip("/"))


def test_pir_sends_the_photo_over_ftps_and_powers_off(http_wakes):
    res = http_wakes.result("http_pir")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    received = ftps_events(res, "received")
    assert [e["name"] for e in received] == ["W1000001.jpg"]
    # The stand-in converter copies the picture: the server holds the card's bytes.
    assert received[0]["sha256"] == sha256_of(board_file(res, "/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg"))
    assert not os.path.exists(board_file(res, "/mnt/mmc/DCIM/THUMB/W1000001.jpg"))
    regs = only_set(res)
    assert regs[25] == 1 and regs[27] == 0
    with open(board_file(res, "/proc/dualos/rtos"), encoding="utf-8") as f:
        assert "cli sycmd -wpara" in f.read()
    assert PASSWORD not in res.log_text()
    assert res.log_has(r"SendPicDayCnt:1")


def test_ftp_server_down_ends_with_the_server_failure(http_wakes):
    res = http_wakes.result("http_ftp_down")
    assert res.outcome == "power_cut"
    assert ftps_events(res, "received") == []
    assert res.log_has(r"Error Code: \[0x00000B08\]")
    regs = only_set(res)
    assert regs[27] == 1  # power-off type 5
    assert regs[21] & 0x60 == 0


def test_usb_cable_keeps_the_module_untouched(http_wakes):
    res = http_wakes.result("http_usb_cable")
    assert res.outcome == "power_cut"
    assert res.modem_commands() == []
    # The card may mount before or after the cable watch's first look: either USB mode will do.
    assert res.log_has(r"usb cable: (mass storage|camera)")
    assert bool(res.tool_calls("udc-msdc.sh")) == res.log_has(r"usb cable: mass storage")
    assert res.log_has(r"poweroffType = \[4,")
    only_set(res)


def test_card_removed_during_the_wake_powers_off_for_no_card(http_wakes):
    res = http_wakes.result("http_sd_removed")
    assert res.outcome == "power_cut"
    assert res.log_has(r"poweroffType = \[9,")
    regs = only_set(res)
    assert regs[25] == 0 and regs[27] == 0


def test_eg915g_module_sends_the_photo(http_wakes):
    res = http_wakes.result("http_eg915g")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    received = ftps_events(res, "received")
    assert [e["name"] for e in received] == ["W1000001.jpg"]
    assert received[0]["sha256"] == sha256_of(board_file(res, "/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg"))
    only_set(res)


def test_hostile_file_list_reaches_no_shell_and_no_path_outside_the_thumbnails(http_wakes):
    res = http_wakes.result("http_hostile_list")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    planted = []
    for dirpath, _dirs, files in os.walk(res.root):
        planted += [os.path.join(dirpath, n) for n in files if n.startswith("PWNED")]
    assert planted == []
    assert not os.path.exists(board_file(res, "/tmp/owned.jpg"))
    assert os.path.exists(board_file(res, "/misc/provision.conf"))
    names = [e["name"] for e in ftps_events(res, "received")]
    assert "provision.conf" not in " ".join(names)
    assert res.log_has(r"thumbnail path refused")
    only_set(res)
