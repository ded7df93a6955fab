"""The binding QR picture of trailcam-http: at a key power-on, once the network task is idle,
the reset key clicked while the sync key is held writes "addCam.bmp" and "CAM_INFO.txt". The
picture is read back with zbarimg and its text undone step by step (URL escapes, pair swap,
Base64) here, independently of the program."""

import base64
import shutil
import subprocess
import urllib.parse

import pytest

IMEI = "866123045678901"
SIM_ID = "89014103211118510720"


def zbar(path):
    if not shutil.which("zbarimg"):
        pytest.skip("zbarimg (zbar-tools) is not installed")
    out = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def binding_text(scanned):
    swapped = urllib.parse.unquote_plus(scanned)
    chars = list(swapped)
    for i in range(0, len(chars) - 1, 2):
        chars[i], chars[i + 1] = chars[i + 1], chars[i]
    return base64.b64decode("".join(chars)).decode()


def test_reset_click_with_sync_held_writes_the_binding_picture(rig):
    # After the network task (modem idle): sync held, reset clicked inside the hold.
    keys = [{"key": "sync", "after_log": "usb net ip up", "at_s": 1.0, "hold_ms": 2500},
            {"key": "reset", "after_log": "usb net ip up", "at_s": 1.8, "hold_ms": 150}]
    sc = rig.scenario("http_binding_qr", power_on_type=1, keys=keys, recorder={"photos": []}, time_limit_s=35,
                      actions=[{"when": {"log": "addCam.bmp creat success"}, "do": {"power_cut": True}}])
    result = rig.wake(sc)
    assert result.log_has("addCam.bmp creat success"), result.log_text()[-3000:]
    assert binding_text(zbar(result.root + "/mnt/mmc/addCam.bmp")) == "m2m-%s-%s-BZK4TRVQLM08" % (IMEI, SIM_ID)
    with open(result.root + "/mnt/mmc/CAM_INFO.txt", "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[0] == b"IMEI:" + IMEI.encode()
    assert [line.split(b":", 1)[0] for line in lines[:-1]] == [b"IMEI", b"SoftwareVER", b"ModuleVER", b"McuVER"]
