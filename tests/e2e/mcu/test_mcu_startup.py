"""trailcam-mqtt's first words to the MCU: the watchdog frame with and without "/misc/noapp",
through the simulator's faults."""

import signal

import pytest

NOAPP_WATCHDOG = "55 AA 04 02 1C 63 54 01 CA 70 FF EE"   # 28 = 99, 84 = 1
STARTUP_WATCHDOG = "55 AA 04 02 1C 05 54 01 D5 90 FF EE"  # 28 = 5, 84 = 1


def test_noapp_arms_the_service_watchdog_and_exits_255(mcu_rig):
    rig = mcu_rig({"registers": {"4": 5}})
    rig.board_file("/misc/noapp")
    result = rig.run("trailcam-mqtt")
    assert result.returncode == 255, result.stderr
    assert rig.received() == [NOAPP_WATCHDOG]
    assert "APP VER" not in result.stdout


def test_startup_arms_the_startup_watchdog(mcu_rig):
    rig = mcu_rig({"registers": {"4": 5}})
    # Without a recorder the wake reason stays unknown: the program powers off after its
    # card waits and the MCU cuts the power.
    result = rig.run("trailcam-mqtt", timeout=90)
    assert result.returncode == -signal.SIGKILL, result.stderr[-2000:]
    assert STARTUP_WATCHDOG in rig.received()
    assert NOAPP_WATCHDOG not in rig.received()


@pytest.mark.parametrize("fault, frames", [
    # The write-several frame is sent a second time when the first gets no usable answer.
    ({"kind": "refuse", "times": 1}, 2),
    ({"kind": "bad_crc", "times": 1}, 2),
    ({"kind": "silence", "times": 1}, 2),
    ({"kind": "silence"}, 2),
    # Line trouble that does not corrupt the answer costs nothing.
    ({"kind": "noise", "noise": "00 55 13 AA 55"}, 1),
    ({"kind": "split", "pieces": 4, "gap_ms": 15}, 1),
], ids=["refusal", "bad-crc", "one-silence", "mute-mcu", "noise", "split"])
def test_noapp_watchdog_through_faults(mcu_rig, fault, frames):
    rig = mcu_rig({"faults": [dict(fault, cmd=4)]})
    rig.board_file("/misc/noapp")
    result = rig.run("trailcam-mqtt")
    assert result.returncode == 255, result.stderr
    assert rig.received() == [NOAPP_WATCHDOG] * frames
