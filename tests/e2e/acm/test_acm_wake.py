"""Whole PIR wake-ups of trailcam-http with the device service: the requests as the service
saw them (key order and token checked by the peer), what the answers changed on the camera,
and, with the service down, the disconnection notice as the alive server received it over
the module's TCP stack, decoded here from the protocol's numbers."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from mcu_writes import poweroff_sets  # noqa: E402
from records import run_records  # noqa: E402

IMEI = "866123045678901"


def requests(res):
    return [e for e in run_records(res, "device_service.jsonl") if e.get("method") == "POST"]


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def poweroff_type_register(res):
    sets = poweroff_sets(res.work)
    assert len(sets) == 1, res.log_text()[-3000:]
    return dict(sets[0])[27]


def test_service_sees_log_in_report_and_sync_in_order(acm_wakes):
    res = acm_wakes.result("http_acm_service")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    reqs = requests(res)
    assert [r["path"] for r in reqs] == ["/CameraManager/center/device/imeiAndMSisdn", "/AcmService/acmhttp/v2/devLogin",
                                         "/AcmService/acmhttp/v2/fileResultReport", "/AcmService/acmhttp/v2/syncConfig"]
    assert reqs[0]["query"] == {"imei": [IMEI], "iccid": ["89014103211118510720"]}
    assert all(r["order_ok"] and r["content_length_ok"] for r in reqs[1:]), reqs
    login, report, sync = reqs[1]["body"], reqs[2]["body"], reqs[3]["body"]
    assert login["imei"] == IMEI and login["loginType"] == 5
    # The report names what reached the FTPS server.
    received = [e["name"] for e in run_records(res, "ftps.jsonl") if e.get("event") == "received"]
    assert [f["data"] for f in report["fileDTOList"]] == received == ["W1000001.jpg"]
    assert report["fileDTOList"][0]["did"] == 4711 and report["token"] == ""
    # The token of the log-in answer travels in the header only.
    assert reqs[2]["token_matches"] and reqs[3]["token_matches"]
    assert sync["deviceSettingDTO"]["did"] == 4711


def test_service_answers_change_the_camera_and_no_secret_is_logged(acm_wakes):
    res = acm_wakes.result("http_acm_service")
    stats, params = res.stats_after, res.params_after
    assert stats["AliveIp"] == "127.0.0.1"
    assert stats["BindAccount"] == "owner@example.org"
    assert stats["Uuid"] == "5f0c8e1a-3b7d"
    # The sync echoed the camera's settings with image 2 and multishot 5 (capped at 3).
    assert params["ImgSize"] == 2
    assert params["Multishot"] == 3
    log = res.log_text()
    for secret in ("tok-123456", "wJalrXUtnFEMI/K7MDENG"):
        assert secret not in log
    assert poweroff_type_register(res) == 0


def test_service_down_sends_the_notice_over_the_module_link(acm_wakes):
    res = acm_wakes.result("http_acm_down")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    # The photo still went out.
    assert [e["name"] for e in run_records(res, "ftps.jsonl") if e.get("event") == "received"] == ["W1000001.jpg"]
    data = bytes.fromhex("".join(e["hex"] for e in run_records(res, "alive.jsonl") if e.get("event") == "data"))
    # 33-byte frame; the module sends the 30 bytes it was announced.
    assert len(data) == 30, data.hex()
    assert data[:9] == bytes([0x55, 0xAA, 0x00, 0x01, 0x00, 0x14, 0x10, 0x19, 0x11])
    assert data[9:25] == IMEI.encode().ljust(16, b"\0")
    assert data[25] == 0x01
    crc = crc16_modbus(data[2:26])
    assert data[26] == crc & 0xFF and data[27] == crc >> 8
    assert data[28:30] == bytes([0xEF, 0xEF])
    sent = [c for c in res.modem_commands() if "QISEND" in str(c) or "QIOPEN" in str(c)]
    assert sent, res.modem_commands()
    assert "apn-s3cret" not in res.log_text()
    assert poweroff_type_register(res) == 1  # power-off type 5 after a server failure


@pytest.mark.parametrize("text,crc", [(b"123456789", 0x4B37), (b"", 0xFFFF)])
def test_decoder_crc_matches_the_catalogue(text, crc):
    assert crc16_modbus(text) == crc
