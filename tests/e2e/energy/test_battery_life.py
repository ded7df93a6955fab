"""Battery-life projection from hand-made measurements: each expected day is worked out by
hand in the comments (mJ; profile of test_energy: asleep the board takes 1 mW, the module
asleep 10 mW, its keep-alive burst 290 mW more for 10 s every 600 s, off 0 mW)."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import battery_life
from test_energy import PROFILE

RUNNER = Path(battery_life.__file__).resolve().parent


def wake(mj, awake, uploads=0.0, photos=0):
    return {"scenario": "hand-made", "mJ": mj, "mAh": mj / 36000.0, "awake_s": awake, "uploads_mJ": uploads,
            "photos_sent": photos}


MEAS = {"profile": "round", "battery_v": 10.0, "wakes": {
    "pir": wake(36000, 10, uploads=6000, photos=3),          # 2000 mJ per photo
    "pir_instant": wake(72000, 20, uploads=6000, photos=3),
    "pir_batch": wake(3600, 2),
    "daily": wake(54000, 30, uploads=2000, photos=1),
    "daily_instant": wake(90000, 40, uploads=2000, photos=1),
    "interval": wake(18000, 8),
    "interval_instant": wake(36000, 12),
    "ring": wake(20000, 10),
}}
FACTORY = {"pir_per_day": 10, "photos_per_event": 3, "daily_report": True, "send_mode": 0, "instant": False,
           "rings_per_day": 0, "battery_type": "0"}

CASES = {
    # 10 PIR x 36000 + daily 54000 + 4 interval x 18000; awake 100 + 30 + 32 = 162 s,
    # asleep (86400 - 162) s x 11 mW.
    "factory": ({}, 360000 + 54000 + 72000 + (86400 - 162) * 11),
    # Five photos: each PIR wake 36000 - 6000 + 5 x 2000 = 40000.
    "five photos per event": ({"photos_per_event": 5}, 400000 + 54000 + 72000 + (86400 - 162) * 11),
    # Instant: 10 x 72000, daily 90000, every 2 h 12 x 36000, 2 rings x 20000; awake
    # 200 + 40 + 144 + 20 = 404 s asleep at 11 + 290 x 10 / 600 mW.
    "instant mode with rings": ({"instant": True, "rings_per_day": 2},
                                720000 + 90000 + 432000 + 40000 + (86400 - 404) * (11 + 2900 / 600)),
    # Batch every 4 h: 10 x 3600 capture-only wakes, 6 batch wakes x 18000, 30 photos x 2000,
    # daily 54000, 4 interval x 18000; awake 20 + 48 + 30 + 32 = 130 s, asleep 1 mW.
    "batch every 4 hours": ({"send_mode": 2}, 36000 + 108000 + 60000 + 54000 + 72000 + (86400 - 130) * 1),
    # No daily report: the factory day without its 54000 and its 30 s.
    "no daily report": ({"daily_report": False}, 360000 + 72000 + (86400 - 132) * 11),
}


@pytest.mark.parametrize("name", list(CASES))
def test_energy_of_a_day(name):
    change, want = CASES[name]
    d = battery_life.day(MEAS, dict(FACTORY, **change), PROFILE)
    assert d["mJ"] == pytest.approx(want)
    assert sum(r["mJ"] for r in d["rows"]) == pytest.approx(d["mJ"])


def test_days_on_a_battery():
    # 1000 mAh at 9 V holds 32.4e6 mJ.
    assert battery_life.days_on(324000.0, {"capacity_mah": 1000, "nominal_v": 9.0}) == pytest.approx(100.0)


@pytest.mark.parametrize("change", [{"instant": True, "send_mode": 1}, {"send_mode": 3}])
def test_impossible_settings_are_refused(change):
    with pytest.raises(ValueError):
        battery_life.day(MEAS, dict(FACTORY, **change), PROFILE)


def test_a_wake_the_measurements_lack_is_named():
    meas = {"wakes": {k: v for k, v in MEAS["wakes"].items() if k != "interval_instant"}}
    with pytest.raises(ValueError, match="interval_instant"):
        battery_life.day(meas, dict(FACTORY, instant=True), PROFILE)


def test_command_line_projection_from_saved_measurements(tmp_path):
    meas = tmp_path / "m.json"
    meas.write_text(json.dumps(MEAS))
    prof = tmp_path / "round.json"
    prof.write_text(json.dumps(PROFILE))
    bats = tmp_path / "b.json"
    bats.write_text(json.dumps({"standard": "0", "types": {"0": {"name": "test", "pack": "1 cell", "nominal_v": 10.0,
                                                                "capacity_mah": 1000}}}))
    out = subprocess.run([sys.executable, str(RUNNER / "battery_life.py"), "--measurements", str(meas), "--profile",
                          str(prof), "--batteries", str(bats), "--battery", "0", "--json"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout)
    factory_mj = CASES["factory"][1]
    assert got["days"] == pytest.approx(36e6 / factory_mj)
    table = subprocess.run([sys.executable, str(RUNNER / "battery_life.py"), "--measurements", str(meas), "--profile",
                            str(prof), "--batteries", str(bats)], capture_output=True, text=True, timeout=60)
    assert table.returncode == 0, table.stderr
    # The comparison of the user's choices lists every send mode and the instant mode.
    for choice in ("instant mode off", "instant mode on", "batch every hour", "batch every 4 hours"):
        assert choice in table.stdout
