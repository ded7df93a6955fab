"""Charge of a wake-up from its phases: a hand-made timeline and a profile with round figures,
the expected mAh worked out by hand below each case."""

import copy
import json

import pytest

from rk_scenario import energy

# Battery 10 V; the board takes 100 mA awake (1000 mW). Module at 5 V through a perfect
# converter: its mA x 5 = mW. So awake power: powering_up 1000 + 5*20 = 1100 mW,
# searching 1000 + 5*40 = 1200, connected 1000 + 5*60 = 1300, transmitting 1000 + 5*200 = 2000,
# off 1000 + 0 = 1000. 1 mAh at 10 V = 36000 mJ.
PROFILE = {
    "name": "round", "battery_v": 10.0,
    "board": {"awake_ma": 100.0, "asleep_ma": 0.1},
    "module": {"supply_v": 5.0, "converter_efficiency": 1.0, "states": {
        "off": {"ma": 0.0}, "powering_up": {"ma": 20.0}, "searching": {"ma": 40.0}, "connected": {"ma": 60.0},
        "transmitting": {"ma": 200.0}, "sleep": {"ma": 2.0}}},
    "phase_states": {"start-up": "powering_up", "MCU": None, "modem bring-up": "searching", "registration": "searching",
                     "data path": "connected", "uploads": "transmitting", "cloud": "connected", "power-off": "connected"},
    "state_priority": ["transmitting", "connected", "searching", "powering_up", "off"],
    "instant_keepalive": {"interval_s": 600, "burst_s": 10, "burst_state": "connected"},
}
MJ_PER_MAH = 36000.0


def phase(name, start, dur):
    return {"name": name, "start_s": start, "duration_s": dur}


def timeline(phases, awake=10.0, ran=None):
    return {"time_awake_s": awake, "ran_s": ran if ran is not None else awake, "phases": phases}


PIR_LIKE = [phase("start-up", 0.0, 1.0), phase("MCU", 0.1, 0.5), phase("modem bring-up", 1.0, 1.0),
            phase("registration", 2.0, 2.0), phase("data path", 4.0, 1.0), phase("uploads", 5.0, 2.0),
            phase("cloud", 6.0, 2.0), phase("power-off", 9.0, 1.0)]

CASES = {
    # start-up 1 s x 1100; bring-up 1 x 1200; registration 2 x 1200; data path 1 x 1300;
    # uploads 2 x 2000 (the cloud's overlap 6..7 goes to the transmitting phase); cloud 7..8
    # 1 x 1300; between phases 8..9 (after registration: connected) 1 x 1300; power-off 1 x 1300.
    "phases in a row with an overlap and a gap": (
        timeline(PIR_LIKE),
        {"start-up": 1100, "modem bring-up": 1200, "registration": 2400, "data path": 1300, "uploads": 4000,
         "cloud": 1300, "between phases": 1300, "power-off": 1300}, "uploads"),
    # No AT traffic at all: the module stays off; 4 s x 1000 mW, start-up 0..1, gap 1..3,
    # power-off 3..4.
    "no modem: the module stays off": (
        timeline([phase("start-up", 0.0, 1.0), phase("MCU", 0.2, 0.1), phase("modem bring-up", None, None),
                  phase("registration", None, None), phase("power-off", 3.0, 1.0)], awake=4.0),
        {"start-up": 1000, "between phases": 2000, "power-off": 1000}, "between phases"),
    # No power cut: the run's end bounds the wake; a gap before registration is powering up;
    # a phase running past the end is clipped: registration 3..5 only.
    "no power cut, gap before registration, clipped phase": (
        timeline([phase("start-up", 0.0, 1.0), phase("modem bring-up", 2.0, 1.0), phase("registration", 3.0, 9.0)],
                 awake=None, ran=5.0),
        {"start-up": 1100, "between phases": 1100, "modem bring-up": 1200, "registration": 2400}, "registration"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_charge_per_phase(name):
    tl, want_mj, costliest = CASES[name]
    en = energy.section(tl, PROFILE)
    got = {r["name"]: r["mJ"] for r in en["phases"]}
    assert got == pytest.approx(want_mj)
    assert en["total_mJ"] == pytest.approx(sum(want_mj.values()))
    assert en["total_mAh"] == pytest.approx(sum(want_mj.values()) / MJ_PER_MAH, rel=1e-4)
    assert en["costliest_phase"] == costliest
    # The current line covers the wake without holes or overlaps.
    segs = en["segments"]
    assert segs[0]["start_s"] == 0.0 and segs[-1]["end_s"] == pytest.approx(en["awake_s"])
    assert all(a["end_s"] == b["start_s"] for a, b in zip(segs, segs[1:]))


def test_the_run_awake_time_is_flagged_when_the_power_was_not_cut():
    en = energy.section(timeline([phase("start-up", 0.0, 1.0)], awake=None, ran=2.0), PROFILE)
    assert en["awake_measured"] is False and en["awake_s"] == 2.0


def test_converter_losses_and_battery_voltage_enter_the_charge(tmp_path):
    prof = copy.deepcopy(PROFILE)
    prof["module"]["converter_efficiency"] = 0.5   # module power doubles: searching 400, transmitting 2000 mW
    prof["battery_v"] = 20.0                        # board 100 mA at 20 V = 2000 mW
    en = energy.section(timeline([phase("registration", 0.0, 0.5), phase("uploads", 0.5, 1.0)], awake=1.5), prof)
    # 0.5 s x 2400 mW + 1 s x 4000 mW
    assert en["total_mJ"] == pytest.approx(5200.0)
    assert en["total_mAh"] == pytest.approx(5200.0 / (3600.0 * 20.0), rel=1e-4)


@pytest.mark.parametrize("breakage", ["no battery voltage", "unknown state", "zero efficiency"])
def test_an_incomplete_profile_is_refused(tmp_path, breakage):
    prof = copy.deepcopy(PROFILE)
    if breakage == "no battery voltage":
        del prof["battery_v"]
    elif breakage == "unknown state":
        prof["phase_states"]["uploads"] = "warp"
    else:
        prof["module"]["converter_efficiency"] = 0
    path = tmp_path / "p.json"
    path.write_text(json.dumps(prof))
    with pytest.raises(ValueError):
        energy.load_profile(str(path))


def test_the_shipped_profile_states_a_source_for_every_figure():
    prof = energy.load_profile("eg91")
    assert prof["board"]["awake_source"] and prof["board"]["asleep_source"]
    for state, fig in prof["module"]["states"].items():
        assert fig.get("source"), state
