"""Faults across whole wake-ups of trailcam-mqtt: the LTE module vanishing in each phase, the
power failing at chosen moments, the upload service cutting a body, a noisy MCU line. Whatever
happens, the wake-up ends (the MCU cuts the power, or the scenario pulled it), nothing the
camera did not mean to change on the card changes, the parameter block still reads, and no
photo made ready to send is lost: each is stored by the upload service or still listed for a
later send, or still on the card (a pulled battery may come before a thumbnail is made)."""

import re

import pytest

import rig

CARD = "/sdcard/mmcblk0p1"
SEND_LIST = CARD + "/DCIM/THUMB/send.list"


def vanish(command):
    return {"modem": {"family": "eg91", "faults": [{"command": command, "kind": "vanish", "back_after": 1.0}]}}


def cut_power_when(pattern):
    return {"actions": [{"when": {"log": pattern}, "do": {"power_cut": True}}]}


# name -> changes to the PIR wake-up (three photos sent at once over HTTPS)
CASES = {
    "module_vanishes_at_identification": vanish("ATI"),
    "module_vanishes_during_registration": vanish("AT+CGREG?"),
    "module_vanishes_bringing_up_the_data_path": vanish("AT+QNETDEVCTL"),
    "module_vanishes_at_sleep": vanish("AT+QSCLK"),
    "power_fails_as_the_photos_arrive": cut_power_when(r"RXRE0001"),
    # The second thumbnail's send begins; the upload service holds each body 300 ms.
    "power_fails_during_the_uploads": dict(cut_power_when(r"ThumbFileName:E1000002\.JPG, picFileNumIndex"),
                                           cloud={"upload_delay_ms": 300}),
    "power_fails_saving_at_power_off": cut_power_when(r"start Save Flash"),
    "upload_service_cuts_a_body": {"cloud": {"upload_drop_after_bytes": 4096}},
    "mcu_line_is_noisy": {"mcu": {"faults": [{"kind": "noise", "noise": "55 AA 04 60 00 13"}]}},
}


@pytest.fixture(scope="module")
def faults(tmp_path_factory):
    # All at once, side by side where the machine allows.
    yield from rig.pool_fixture(tmp_path_factory, "faults", (), ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                scenarios={n: rig.scenario_with("pir", c, "fault_" + n) for n, c in CASES.items()})


def send_list_records(res):
    """The send list's records; each must be whole: a state digit, a card name, CR LF."""
    if SEND_LIST not in res.card_after:
        return set()
    with open(res.root + SEND_LIST, "rb") as f:
        data = f.read()
    assert re.fullmatch(rb"([01][A-Z0-9]{8}\.JPG\r\n)*", data), "torn send list: %r" % data[-64:]
    return {line[1:].decode() for line in data.split(b"\r\n") if line}


def thumbnail_of(photo):
    """The thumbnail the camera makes of a full picture (RXRE0001.JPG -> E1000001.JPG)."""
    return "E%07d.JPG" % (1000000 + int(photo[4:8]))


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_wake_ends_and_loses_nothing(faults, name):
    res = faults.result(name)
    power_pulled = name.startswith("power_fails")
    assert res.outcome == ("power_lost" if power_pulled else "power_cut"), res.log_text()[-3000:]
    # The camera changes no file it found on the card.
    for path, digest in res.card_before_digest.items():
        if path != SEND_LIST:
            assert res.card_after_digest.get(path) == digest, path
    # The parameter block and the send list are whole: the old ones or the new ones, never torn.
    assert res.params_after is not None, "the parameter block does not read after %s" % name
    waiting = send_list_records(res)
    # A thumbnail leaves the card only once the upload service holds it.
    stored = {n[-12:] for n in res.stored}
    photos = sorted(p.rsplit("/", 1)[1] for p in res.card_after if "/DCIM/100QPCAM/" in p)
    assert photos, "no photo was taken"
    for photo in photos:
        thumb = thumbnail_of(photo)
        on_card = "%s/DCIM/THUMB/SMALL/%s" % (CARD, thumb) in res.card_after
        if not (thumb in stored or on_card or thumb in waiting):
            # Only a pulled battery may come before the thumbnail was made.
            assert power_pulled and not res.log_has(thumb), "%s lost (stored %s)" % (thumb, sorted(stored))
