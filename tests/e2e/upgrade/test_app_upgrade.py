"""Application upgrade across two wake-ups: the first hands a prepared image to the boot loader
(marker, backup, power-off), the second (after the boot loader replaced the partition with the
parameters, certificate and key) finds them restored."""

import pytest

from packages import cfg

CARD = "/sdcard/mmcblk0p1"
CERT = b"-----BEGIN CERTIFICATE-----\nMIIBtest\n-----END CERTIFICATE-----\n"
KEY = b"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIKEYtest\n-----END EC PRIVATE KEY-----\n"
SETTINGS = {"PirSensitivity": 7, "DateStyle": 2, "SendMode": 1, "FtpUsername": "trailuser"}


def read(result, board_path):
    with open(result.root + board_path, "rb") as f:
        return f.read()


def test_good_package_goes_to_the_boot_loader_and_the_next_start_restores_everything(rig):
    first = rig.wake("app_upgrade_1", power_on_type=5, params=SETTINGS, modem=None, cloud=None,
                     board_files={CARD + "/DSP_UPGRADE_APP_FLAG": rig.file("flag", b""),
                                  CARD + "/UpgradeSD.bin": rig.file("UpgradeSD.bin", b"new image" * 1000),
                                  "/misc/download_Certificate.crt": rig.file("cert", CERT),
                                  "/misc/download_PrivateKey.key": rig.file("key", KEY)})
    assert first.outcome == "power_cut", first.log_text()[-3000:]
    assert first.tool_calls("fw_setenv") == ["sdautoupgrade 1"]
    after = first.card_after
    assert CARD + "/DSP_UPGRADE_APP_FLAG" not in after
    for f in ("backup.txt", "download_Certificate.crt", "download_PrivateKey.key", "UpgradeSD.bin"):
        assert CARD + "/" + f in after, f
    # Neither the key nor the FTP account lies on the card in the clear.
    assert b"PRIVATE KEY" not in read(first, CARD + "/download_PrivateKey.key")
    assert b"trailuser" not in read(first, CARD + "/backup.txt")
    assert first.at == [], "powered off before the network"


    # The boot loader installed the image and the partition came back with factory values.
    carried = {CARD + "/" + f: rig.file("carried_" + f, read(first, CARD + "/" + f))
               for f in ("backup.txt", "download_Certificate.crt", "download_PrivateKey.key", "UpgradeSD.bin")}
    # Power-on type 0: the camera only checks its state and powers off again.
    second = rig.wake("app_upgrade_2", power_on_type=0, modem=None, cloud=None, board_files=carried)
    assert second.outcome == "power_cut", second.log_text()[-3000:]
    assert read(second, "/misc/download_PrivateKey.key") == KEY
    assert read(second, "/misc/download_Certificate.crt") == CERT
    params = second.params_after
    for name, value in SETTINGS.items():
        assert params[name] == value, (name, params[name])
    for f in carried:
        assert f not in second.card_after, f


@pytest.mark.parametrize("percent", [39, 40])
def test_battery_edge_decides_and_a_refusal_changes_nothing(rig, percent):
    result = rig.wake("app_upgrade_battery_%d" % percent, power_on_type=0, modem=None, cloud=None,
                      recorder={"globals": {"PWR_PERCENT_VALUE": percent}},
                      board_files={CARD + "/DSP_UPGRADE_APP_FLAG": rig.file("flag", b""),
                                   CARD + "/UpgradeSD.bin": rig.file("UpgradeSD.bin", b"new image")})
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    if percent >= 40:
        assert result.tool_calls("fw_setenv") == ["sdautoupgrade 1"]
        assert CARD + "/DSP_UPGRADE_APP_FLAG" not in result.card_after
        return
    assert result.log_has("battery low, UPDATE dsp FAIL! battery_percent :39")
    assert result.tool_calls("fw_setenv") == []
    for f in ("DSP_UPGRADE_APP_FLAG", "UpgradeSD.bin"):
        assert result.card_after_digest[CARD + "/" + f] == result.card_before_digest[CARD + "/" + f]
    assert CARD + "/backup.txt" not in result.card_after


def test_factory_test_key_installs_and_keeps_the_package_for_the_next_camera(rig):
    image = b"factory image" * 500
    result = rig.wake("app_upgrade_test_key", power_on_type=1, test_key=True, modem=None, cloud=None,
                      board_files={CARD + "/DSP_UPGRADE.bin": rig.file("f.bin", image),
                                   CARD + "/DSP_UPGRADE.CFG": rig.file("f.CFG", cfg(image))})
    assert result.outcome == "power_cut", result.log_text()[-3000:]
    assert result.tool_calls("fw_setenv") == ["sdautoupgrade 1"]
    for f in ("DSP_UPGRADE.bin", "DSP_UPGRADE.CFG"):
        assert result.card_after_digest[CARD + "/" + f] == result.card_before_digest[CARD + "/" + f]
    assert read(result, CARD + "/UpgradeSD.bin") == image
    assert CARD + "/DSP_UPGRADE_SET_UP_FLAG" not in result.card_after
