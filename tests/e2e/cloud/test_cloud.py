"""The camera in its cloud, checked from outside: what reached the broker (the cloud peer's
record, the broker's log), the answers to commands published while the wake-up ran, and the
parameter file afterwards (decoded with the independent block model)."""

import os
import re
import statistics

import pytest

import rk_block_model as model

IMEI = "866123045678901"
ICCID = "89014103211118510720"
SETUP_TEXT = "Set up mode only accepts setting_change and rejects other remote operations."


def from_camera(res):
    return [m for m in res.cloud_messages if m["event"] == "in"]


def answers(res, response=None):
    out = [m for m in from_camera(res) if m["command_type"] in ("request_ok", "request_error")]
    return [m for m in out if response is None or m["payload"].get("responseMessage") == response]


def params_on_board(res):
    """Name -> value of the parameter file as the camera left it, decoded independently."""
    with open(os.path.join(res.root, "misc", "rkSysParm.bin"), "rb") as f:
        block = f.read()
    return {name: model.field_value(block, off, width, kind) for name, off, width, kind in model.MQTT_PARAM}


def test_ring_wakeup_sends_base_information_first(clouds):
    res = clouds.result("ring_cloud")
    assert res.outcome == "power_cut"
    first = from_camera(res)[0]["payload"]
    assert "command_type" not in first
    assert list(first) == ["imei", "model", "iccid", "status", "msg_id"]
    assert (first["imei"], first["model"], first["iccid"], first["msg_id"]) == (IMEI, "ka7", ICCID, 1)
    assert isinstance(first["status"], dict) and first["status"].get("gps_data") == "0,0"
    # The names the broker saw: client id and the one subscription, the command topic.
    assert any("connected from 127.0.0.1" in line and " as KA7-%s " % IMEI in line for line in res.broker_lines)
    subscribed = [line.split(": ", 1)[1] for line in res.broker_lines if line.split(": ", 1)[-1].startswith("KA7-")]
    assert subscribed == ["KA7-%s 1 ka7-%s/command" % (IMEI, IMEI)]


def test_every_message_carries_the_common_keys_and_a_fresh_msg_id(clouds):
    res = clouds.result("ring_cloud")
    msgs = [m["payload"] for m in from_camera(res)]
    assert all(m["imei"] == IMEI and m["iccid"] == ICCID and m["model"] == "ka7" for m in msgs)
    ids = [m["msg_id"] for m in msgs]
    assert sorted(ids) == list(range(1, len(ids) + 1))


def test_keep_alive_period_as_the_broker_saw_it(clouds):
    res = clouds.result("ring_cloud")
    keep = [m for m in from_camera(res) if m["command_type"] == "keep_alive"]
    assert len(keep) >= 3
    assert list(keep[0]["payload"]) == ["imei", "model", "iccid", "command_type", "msg_id"]
    # The scenario provisions a 1 s period; the subscriber's arrival times give it back.
    gaps = [b["t_s"] - a["t_s"] for a, b in zip(keep, keep[1:])]
    assert statistics.median(gaps) == pytest.approx(1.0, abs=0.2)
    # The broker's own log (whole-second stamps): one line per message, in the same order.
    received = [int(line.split(":", 1)[0]) for line in res.broker_lines
                if re.search(r"Received PUBLISH from KA7-%s .*'ZP_ka7'" % IMEI, line)]
    assert len(received) == len(from_camera(res))
    stamps = [t for t, m in zip(received, from_camera(res)) if m["command_type"] == "keep_alive"]
    assert stamps[-1] - stamps[0] == pytest.approx(len(keep) - 1, abs=1.5)


def test_wrong_setting_type_is_refused_and_nothing_changes(clouds):
    res = clouds.result("ring_cloud")
    refused = answers(res, "setting_changed  response")
    assert len(refused) == 1
    body = refused[0]["payload"]
    assert list(body) == ["command_type", "iccid", "model", "imei", "statusCode", "errorMessage", "responseMessage",
                          "msg_id"]
    assert body["command_type"] == "request_error" and body["statusCode"] == 400
    assert body["errorMessage"] == "Error message: Wrong data type. - pic_size"
    p = params_on_board(res)
    assert (p["ImgSize"], p["VideoFps"]) == (5, 1)  # factory values: the valid entry was not applied either


def test_unsupported_command_is_answered_with_an_error(clouds):
    res = clouds.result("ring_cloud")
    (gps,) = answers(res, "gps_search response")
    assert gps["payload"]["command_type"] == "request_error"
    assert gps["payload"]["statusCode"] == 400 and gps["payload"]["errorMessage"] == " "


def test_setting_change_during_the_upload_is_answered_applied_and_saved(clouds):
    res = clouds.result("pir_cloud")
    assert res.outcome == "power_cut"
    assert [u["status"] for u in res.uploads] == [200, 200, 200]
    ok = answers(res, "setting_changed  response")
    # The scenario publishes the change twice with the same msg_id: taken once.
    assert len(ok) == 1
    body = ok[0]["payload"]
    assert list(body) == ["command_type", "iccid", "model", "imei", "statusCode", "errorMessage", "responseMessage",
                          "msg_id"]
    assert (body["command_type"], body["statusCode"], body["errorMessage"]) == ("request_ok", 200, " ")
    p = params_on_board(res)
    assert (p["ImgSize"], p["VideoFps"]) == (4, 0)
    (pic,) = answers(res, "get_pic  response")
    assert pic["payload"]["command_type"] == "request_ok"
    assert list(pic["payload"]) == ["iccid", "model", "imei", "command_type", "statusCode", "errorMessage",
                                    "responseMessage", "msg_id"]


def test_pir_wakeup_sends_no_base_information_at_start(clouds):
    res = clouds.result("pir_cloud")
    msgs = from_camera(res)
    # The one base information of a PIR wake-up is its status report after the uploads.
    base = [m for m in msgs if m["command_type"] is None]
    assert len(base) == 1 and base[0]["t_s"] >= res.uploads[-1]["end_s"]
    assert res.cloud_figures["registration_to_first_message_s"] is not None


def test_setup_mode_refuses_remote_operations_but_takes_setting_changes(clouds):
    res = clouds.result("setup_cloud")
    assert res.outcome == "power_cut"
    first = from_camera(res)[0]["payload"]
    assert "command_type" not in first and "camera_settings" in first and first["msg_id"] == 1
    refused = [m["payload"] for m in answers(res) if m["payload"]["command_type"] == "request_error"]
    assert len(refused) == 2
    for body in refused:
        assert list(body) == ["iccid", "model", "imei", "command_type", "statusCode", "errorMessage", "msg_id"]
        assert body["statusCode"] == 400 and body["errorMessage"] == SETUP_TEXT
    (ok,) = answers(res, "setting_changed  response")
    assert ok["payload"]["command_type"] == "request_ok"
    assert params_on_board(res)["VideoFps"] == 0


def test_broker_down_still_uploads_and_powers_off(clouds):
    res = clouds.result("broker_down")
    assert res.outcome == "power_cut"
    assert [u["status"] for u in res.uploads] == [200, 200, 200]
    assert from_camera(res) == []
    assert res.log_has(r"Connection to the broker failed")
