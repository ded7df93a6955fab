"""The power-off set as the MCU receives it: the link's command-line driver runs the power-off
of trailcam-mqtt with a table of settings; the simulator records the frame and cuts the power."""

import signal

import pytest

COMMIT = [84, 1]


def poweroff_frame(rig):
    """Pairs of the write-several frame that carried the commit of the power-off set."""
    frames = [x["decoded"] for x in rig.lines() if x["dir"] == "rx" and x["decoded"].get("cmd") == "write_many"]
    sets = [f["pairs"] for f in frames if f["pairs"] and f["pairs"][-1] == COMMIT and [30, 104] in f["pairs"]]
    assert sets, "no power-off set reached the MCU"
    return sets[-1]


def run_poweroff(rig, poweroff_type, step, *settings):
    return rig.run("mcu_link_driver", "poweroff", str(poweroff_type), str(step), *settings, timeout=60)


CASES = [
    # (id, type, step, settings, registers expected, registers absent)
    ("timelapse-all-zero", 5, 7, ["timelapse", "sim=1"], {32: 0, 33: 0, 34: 5}, []),
    ("daily-report-retry-5-minutes", 5, 7, ["dr=23:58", "again", "drdebug=1", "sim=1"], {41: 0, 42: 3}, []),
    ("daily-report-retry-1-hour", 5, 7, ["dr=10:20", "again", "sim=1"], {41: 11, 42: 20}, []),
    ("keep-alive-failed-twice", 5, 7, ["rc=1", "kae=2", "sim=1"], {38: 1, 39: 0, 40: 0}, []),
    ("keep-alive-failed-three-times", 5, 7, ["rc=1", "kae=3", "sim=1"], {38: 2, 39: 0, 40: 0}, []),
    ("low-battery", 8, 7, ["sim=1"], {27: 0x40}, []),
    ("auto-off-after-search", 1, 6, ["sim=1"], {27: 0x80}, []),
    ("upgrade-pending", 5, 7, ["upgrade", "sim=1"], {}, [25]),
    ("no-sim", 5, 7, ["pir", "gprs"], {15: 0x01, 21: 0x02, 87: 0}, [38, 39, 40]),
    ("module-kept-powered", 5, 7, ["gprs", "sim=1", "sd=1"], {21: 0xA2, 25: 0x01, 30: 104}, []),
]


@pytest.mark.parametrize("poweroff_type, step, settings, expected, absent",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_poweroff_set_reaches_the_mcu(mcu_rig, poweroff_type, step, settings, expected, absent):
    rig = mcu_rig({"registers": {"4": 5}})
    result = run_poweroff(rig, poweroff_type, step, *settings)
    # The MCU switched the program off after the commit.
    assert result.returncode == -signal.SIGKILL, result.stderr[-2000:]
    assert "power_cut" in rig.events()
    pairs = poweroff_frame(rig)
    registers = dict((r, v) for r, v in pairs)
    for reg, value in expected.items():
        assert registers.get(reg) == value, "register %d in %s" % (reg, pairs)
    for reg in absent:
        assert reg not in registers, "register %d in %s" % (reg, pairs)
    assert pairs[-1] == COMMIT


def test_clock_is_written_when_it_was_corrected(mcu_rig):
    rig = mcu_rig({"registers": {"4": 5}})
    run_poweroff(rig, 5, 7, "sync", "sim=1")
    pairs = poweroff_frame(rig)
    assert [p[0] for p in pairs[:6]] == [8, 9, 10, 11, 12, 13]
    assert 24 <= pairs[0][1] <= 50  # the year as the MCU keeps it (minus 2000)


def test_card_is_unmounted_before_the_power_cut(mcu_rig):
    rig = mcu_rig({"registers": {"4": 5}})
    rig.board_file("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/IMG.JPG", "x")
    log = rig.root / "umount.log"
    tool = rig.board_file("/bin/umount", "#!/bin/sh\necho \"$@\" >> '%s'\nexit 0\n" % log)
    tool.chmod(0o755)
    result = run_poweroff(rig, 5, 7, "sim=1", "sd=1")
    assert result.returncode == -signal.SIGKILL
    assert log.read_text().split() == ["/sdcard/mmcblk0p1/"]


def test_retry_when_the_first_frame_is_refused(mcu_rig):
    rig = mcu_rig({"registers": {"4": 5}, "faults": [{"kind": "refuse", "cmd": 4, "reg": 35, "times": 2}]})
    result = run_poweroff(rig, 5, 7, "sim=1")
    assert result.returncode == -signal.SIGKILL
    sets = [x for x in rig.received() if x.startswith("55 AA 04") and " 54 01 " in x]
    # The link tries a frame twice, the power-off sends it once more: the third one is taken.
    assert len(sets) == 3
    assert len(set(sets)) == 1
