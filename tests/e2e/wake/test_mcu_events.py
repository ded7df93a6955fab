"""What the MCU and the recorder say at a wake-up decides how it ends: a switch-off report
while the network search runs powers the camera off at once; a wake-up in mode 3 (switched to
PIR) powers off before it has read the card's statistics, which it must then leave as they
are; a wake-up whose boot mode never arrives powers off without bringing up the modem.
These wake-ups run on their own (not with the suite's pool), each on its own board."""

import pytest

import rig
from rk_scenario import mcu_frames
from wake_checks import why

CARD = "/sdcard/mmcblk0p1"
STATS = CARD + "/ka7_100004d49534b52_static.bin"  # named after the recorder stand-in's chip id
SCENARIOS = ("key_mcu_off", "mcu_mode3", "boot_mode_missing")


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    for pool in rig.pool_fixture(tmp_path_factory, "mcu-events", SCENARIOS, ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                 workers=2):
        return {n: pool.result(n) for n in SCENARIOS}


def test_switch_off_report_during_the_search_powers_off_at_once(results):
    result = results["key_mcu_off"]
    assert result.outcome == "power_cut", why(result)
    report = [a for a in result.actions if a["do"] == {"mcu": {"report": [4, 0]}}]
    assert report, why(result)
    # The report reached the reaction of the app message loop ...
    assert result.log_has(r"MCU Data Ready! mode:0"), why(result)
    assert result.log_has(r"RK_MCU_STARTUP_OFF\."), why(result)
    # ... which acknowledged it and then programmed the power-off; the set-up period's idle
    # count (three minutes) had nothing to do with it.
    frames = [mcu_frames.parse_hex(f["hex"]) for f in result.mcu_frames if f["dir"] == "to MCU"]
    acks = [i for i, f in enumerate(frames) if f.cmd == 0x05 and f.crc_ok and f.pairs == [(4, 0)]]
    commits = [i for i, f in enumerate(frames) if f.cmd in (0x03, 0x04) and (84, 1) in f.pairs]
    assert acks and commits and acks[0] < commits[-1], why(result)
    assert result.poweroff is not None and result.poweroff["t_s"] > report[0]["t_s"], why(result)
    assert not result.log_has(r"AutoPowerOffTime:"), why(result)


def test_mode3_power_off_leaves_the_cards_statistics_as_they_were(results):
    result = results["mcu_mode3"]
    assert result.outcome == "power_cut", why(result)
    assert result.poweroff is not None, why(result)
    assert STATS in result.card_before_digest, sorted(result.card_before_digest)
    assert result.card_after_digest.get(STATS) == result.card_before_digest[STATS], why(result)


def test_wake_up_without_boot_mode_powers_off_without_the_modem(results):
    result = results["boot_mode_missing"]
    assert result.outcome == "power_cut", why(result)
    assert result.log_has(r"boot mode -1 not known"), why(result)
    assert result.tool_calls("insmod") == [], why(result)
    assert result.at == [], "the module was spoken to: %s" % result.modem_commands()
