"""The SD-card upgrade of trailcam-http at a key power-on with the sync key held: a package on
the card and at least 40 % battery hand the package to the boot loader (its environment flag),
switch the MCU's watchdog off and power off; a missing package or a low battery leave the
boot loader alone and go on with the restore indication."""

import json
import os

import pytest

PACKAGE = "/mnt/mmc/UpgradeSD.bin"


def mcu_writes(result):
    with open(os.path.join(result.work, "mcu.jsonl")) as f:
        frames = [json.loads(line) for line in f if line.strip()]
    return [(d["decoded"]["reg"], d["decoded"]["value"]) for d in frames
            if d.get("dir") == "rx" and d.get("decoded", {}).get("cmd") == "write"]


def sd_wake(rig, name, battery, with_package=True, time_limit_s=30):
    files = {PACKAGE: rig.file(name + ".bin", b"new image" * 2000)} if with_package else {}
    sc = rig.scenario(name, power_on_type=1, test_key=True, board_files=files, recorder={"battery": battery},
                      time_limit_s=time_limit_s)
    return rig.wake(sc)


def test_package_goes_to_the_boot_loader_at_forty_percent(rig):
    result = sd_wake(rig, "http_sd_upgrade", battery=40)
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    assert result.tool_calls("fw_setenv") == ["sdautoupgrade 1"]
    writes = mcu_writes(result)
    assert (17, 3) in writes, "watchdog off before the power goes"
    assert result.log_has(r"poweroffType = \[5,RK_POWEROFF_SYNC_PARAM\]")
    assert PACKAGE in result.card_after, "the boot loader installs it at the next start"
    assert result.at == [], "no network on the way to the boot loader"


@pytest.mark.parametrize("name,battery,with_package,text", [
    ("http_sd_upgrade_low_battery", 39, True, r"BatRemainCap \[39\] is less than 40%"),
    ("http_sd_upgrade_no_package", 90, False, r"\[/mnt/mmc/UpgradeSD.bin\] not existed in store!!!"),
])
def test_refused_upgrade_leaves_the_boot_loader_alone(rig, name, battery, with_package, text):
    result = sd_wake(rig, name, battery, with_package, time_limit_s=12)
    assert result.log_has(text), result.log_text()[-3000:]
    assert result.tool_calls("fw_setenv") == []
    assert (17, 3) not in mcu_writes(result)
