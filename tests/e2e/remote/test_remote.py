"""Commands published from outside during a ring wake-up are carried out: the pictures and
videos asked for by name reach the upload peer (and nothing else does), the delayed shutdown
moves the power cut and arms the MCU watchdog for it, and the factory reset leaves the
factory parameter file (decoded with the independent block model)."""

import json
import os

import rk_block_model as model

SCENARIO = os.path.join(os.path.dirname(__file__), "..", "..", "..", "sim", "runner", "scenarios", "remote_cloud.json")
DELAY_S = 12
WATCHDOG_REG = 28


def scenario():
    with open(SCENARIO) as f:
        return json.load(f)


def answer_time(res, response):
    (m,) = [m for m in res.cloud_messages if m["event"] == "in" and m["command_type"] == "request_ok" and
            m["payload"].get("responseMessage") == response]
    return m["t_s"]


def card_sha(res, rel):
    return res.card_before_digest["/sdcard/mmcblk0p1/" + rel]


def test_every_command_was_answered_and_the_camera_powered_off(remote_run):
    assert remote_run.outcome == "power_cut"
    for response in ("video_hd_request  response", "delay_shutdown  response", "reset response"):
        answer_time(remote_run, response)


def test_named_pictures_and_video_uploaded_once_each_and_nothing_else(remote_run):
    ups = remote_run.uploads
    assert [u["status"] for u in ups] == [200, 200, 200]
    imei = scenario()["params"]["IMEI"]
    assert all(u["name"].startswith(imei + "-") for u in ups)
    tails = [u["name"].rsplit("-", 2)[-2] + "-" + u["name"].rsplit("-", 1)[-1] for u in ups]
    # Pictures first (the cloud's and the console's, in the order they were listed), then the video.
    assert sorted(tails[:2]) == ["HD-RXRE0007.JPG", "HD-RXRE0010.JPG"]
    assert tails[2] == "HD-RXRE0009.MOV"
    # The video goes as it lies on the card; a picture goes as its HD conversion.
    assert remote_run.stored[ups[2]["name"]]["sha256"] == card_sha(remote_run, "DCIM/100QPCAM/RXRE0009.MOV")
    assert all(remote_run.stored[u["name"]]["bytes"] == scenario()["thumb_bytes"] for u in ups[:2])
    # RXRE0008 was on the card but not asked for; the hostile name never became a key.
    assert not any("RXRE0008" in u["name"] for u in ups)
    assert remote_run.log_has(r"subscription key refused \(8 characters\)")


def test_uploads_follow_the_commands_after_the_handling_window(remote_run):
    asked = answer_time(remote_run, "video_hd_request  response")
    assert remote_run.uploads[0]["start_s"] >= asked + DELAY_S


def test_delayed_shutdown_arms_the_watchdog_and_moves_the_power_cut(remote_run):
    asked = answer_time(remote_run, "delay_shutdown  response")
    writes = [(f["t_s"], dict(map(tuple, f["pairs"]))) for f in remote_run.mcu_frames if f["dir"] == "to MCU"]
    # 12 s: 12 / 60 + 2 minutes, written when the command was handled.
    delay_writes = [t for t, regs in writes if regs.get(WATCHDOG_REG) == DELAY_S // 60 + 2]
    assert len(delay_writes) == 1 and abs(delay_writes[0] - asked) < 1.0
    assert remote_run.poweroff is not None
    assert remote_run.poweroff["t_s"] >= asked + DELAY_S


def test_factory_reset_leaves_the_factory_parameter_file(remote_run):
    with open(os.path.join(remote_run.root, "misc", "rkSysParm.bin"), "rb") as f:
        block = f.read()
    factory = model.mqtt_param_defaults({})
    fields = {name: (off, width, kind) for name, off, width, kind in model.MQTT_PARAM}
    for name in scenario()["params"]:
        off, width, kind = fields[name]
        assert model.field_value(block, off, width, kind) == model.field_value(factory, off, width, kind), name
