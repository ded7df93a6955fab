"""Faults from the camera's peers across whole wake-ups of trailcam-mqtt: the broker going away
in the middle of a remote command, the card pulled out during an HTTPS upload, and the
recorder crashing while it holds the lock of the store both processes share. Whatever happens,
the wake-up ends with the MCU cutting the power (no hang), the parameter block still reads,
and no file the camera did not mean to change is changed or torn."""

import hashlib
import os
import re

import pytest

import rig

CARD = "/sdcard/mmcblk0p1"
REMOVED = CARD + ".removed"  # where the runner keeps a pulled card's files for the checks
SEND_LIST = "/DCIM/THUMB/send.list"
# The second thumbnail's send begins (the upload service holds each body 300 ms).
SECOND_UPLOAD = r"ThumbFileName:E1000002\.JPG, picFileNumIndex"


def when_log(pattern, do):
    return {"actions": [{"when": {"log": pattern}, "do": do}]}


def setting_change(msg_id):
    return {"command_type": "setting_changed", "msg_id": msg_id, "changed_settings": {"pic_size": 3, "video_fps": 1}}


# name -> (base scenario, changes)
CASES = {
    # The broker closes every connection as the camera starts on a setting change it was sent.
    "broker_drops_during_a_setting_change": ("pir_cloud", {
        "actions": [{"when": {"log": "Subscribed to the topic"}, "do": {"cloud": setting_change(601)}},
                    {"when": {"log": r"set attr cnt = "}, "do": {"broker": "stop"}}]}),
    # The same while the camera answers a request for pictures by name.
    "broker_drops_during_a_picture_request": ("remote_cloud", when_log(r"pic_request entries", {"broker": "stop"})),
    # The card leaves its slot while the second thumbnail is on its way to the upload service.
    "card_removed_during_an_upload": ("pir", dict(when_log(SECOND_UPLOAD, {"card": "remove"}),
                                                  cloud={"upload_delay_ms": 300})),
    # The recorder dies inside the store, after the photos and before the camera is done.
    "recorder_dies_holding_the_store_lock": ("pir", {"recorder": {"events": [
        {"after_ms": 300, "do": "photo", "count": 3}, {"after_ms": 700, "do": "crash_in_store"}]}}),
}


@pytest.fixture(scope="module")
def faults(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "peer-faults", (), ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                mosquitto=True,
                                scenarios={n: rig.scenario_with(base, c, "fault_" + n) for n, (base, c) in CASES.items()})


def card_digests(root, card):
    """Every file of a card folder: path inside the card -> SHA-256."""
    base = os.path.join(root, card.lstrip("/"))
    out = {}
    for dirpath, _, files in os.walk(base):
        for name in files:
            real = os.path.join(dirpath, name)
            with open(real, "rb") as f:
                out["/" + os.path.relpath(real, base)] = hashlib.sha256(f.read()).hexdigest()
    return out


def assert_send_list_whole(root, card):
    path = os.path.join(root, card.lstrip("/"), SEND_LIST.lstrip("/"))
    if os.path.exists(path):
        with open(path, "rb") as f:
            data = f.read()
        assert re.fullmatch(rb"([01][A-Z0-9]{8}\.JPG\r\n)*", data), "torn send list in %s: %r" % (card, data[-64:])


def action_done(res, kind):
    return any(kind in a["do"] for a in res.actions)


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_wake_ends_with_the_power_cut_and_files_whole(faults, name):
    res = faults.result(name)
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    assert res.params_after is not None, "the parameter block does not read after %s" % name


@pytest.mark.parametrize("name", [n for n in sorted(CASES) if n.startswith("broker_drops")])
def test_broker_loss_mid_command(faults, name):
    res = faults.result(name)
    assert action_done(res, "broker"), "the broker was never stopped: the command did not arrive"
    # Nothing on the card the camera found there changed.
    for path, digest in res.card_before_digest.items():
        if not path.endswith(SEND_LIST):
            assert res.card_after_digest.get(path) == digest, path


def test_card_pulled_during_an_upload(faults):
    res = faults.result("card_removed_during_an_upload")
    assert action_done(res, "card"), "the card was never pulled: no upload started"
    # The files of the pulled card are the ones the camera found, or made whole.
    pulled = card_digests(res.root, REMOVED)
    assert pulled, "the pulled card is empty"
    for path, digest in res.card_before_digest.items():
        inside = path[len(CARD):]
        if not inside.endswith(SEND_LIST):
            assert pulled.get(inside) == digest, inside
    for card in (REMOVED, CARD):
        assert_send_list_whole(res.root, card)


def test_recorder_dead_inside_the_store(faults):
    res = faults.result("recorder_dies_holding_the_store_lock")
    assert any(e.get("event") == "crash_in_store" and "dying" in e.get("detail", "") for e in res.recorder_events), \
        "the recorder stand-in never took the store's lock"
    # The camera met the dead holder's lock and went on.
    assert res.log_has(r"died holding its lock"), res.log_text()[-3000:]
