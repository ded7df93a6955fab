"""Keys and LEDs of a running key wake-up, seen from outside: the runner holds the keys through
their GPIO value files (format key 5 s, test key with a reset tap, a test-key tap, test and
format keys 3 s) and reads the LED pins back from their files; the recorder simulator's
transcript, the parameter block and the card are read afterwards. The QR pictures are decoded
by zbarimg and their bytes read here by a separate BMP reader."""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402
from rk_scenario.panel import level_at  # noqa: E402

IMEI = "866123045678901"  # the LTE module simulator's
CARD = "/sdcard/mmcblk0p1"


def why(result):
    return "\n(run folder %s, outcome %s)" % (result.work, result.outcome)


@pytest.fixture(scope="module")
def panel_run(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("panel-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    opts = Options(build=build, work=str(tmp_path_factory.mktemp("panel")), keep=True, pki=str(pki))
    return run(load("key_panel"), opts)


def recorder_lines(result):
    with open(os.path.join(result.work, "recorder.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def key_times(result, key):
    """(press, release) times of each hold of a key, from the runner's own record."""
    moves = [k for k in result.panel["keys"] if k["key"] == key]
    return [(p["t_s"], r["t_s"]) for p, r in zip(moves[0::2], moves[1::2])]


def rises(changes, start, end):
    return sum(1 for t, v in changes if start <= t <= end and v == 1)


def read_bmp(path):
    """Header fields and pixel words of a 16-bit BMP, read with struct from the format's table."""
    with open(path, "rb") as f:
        data = f.read()
    magic, size, reserved, offset, info, width, height, planes, bpp, compression, image = struct.unpack_from(
        "<2sIIIIiiHHII", data, 0)
    return dict(magic=magic, size=size, reserved=reserved, offset=offset, info=info, width=width, height=height,
                planes=planes, bpp=bpp, compression=compression, image=image, tail=data[38:54], data=data)


def check_qr_bmp(path):
    h = read_bmp(path)
    stride = (h["width"] * 16 + 31) // 32 * 4
    assert (h["magic"], h["reserved"], h["offset"], h["info"], h["planes"], h["bpp"], h["compression"]) == (
        b"BM", 0, 54, 40, 1, 16, 0)
    assert h["width"] == h["height"] and h["width"] % 6 == 0
    assert h["image"] == stride * h["height"] and h["size"] == len(h["data"]) == 54 + stride * h["height"]
    assert h["tail"] == bytes(16)
    words = set()
    for row in range(h["height"]):
        start = 54 + row * stride
        words.update(struct.unpack_from("<%dH" % h["width"], h["data"], start))
    assert words == {0x7FFF, 0x0000}
    return h


def zbar(path):
    if not shutil.which("zbarimg"):
        pytest.skip("zbarimg (zbar-tools) is not installed")
    out = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def test_the_wake_up_ends_with_the_power_cut(panel_run):
    assert panel_run.outcome == "power_cut", why(panel_run)


def test_qr_key_action_writes_a_picture_of_the_imei(panel_run):
    path = panel_run.root + CARD + "/QR.bmp"
    h = check_qr_bmp(path)
    assert h["width"] == 21 * 6  # a 15-digit IMEI fits a version-1 symbol
    assert zbar(path) == IMEI
    assert panel_run.log_has(r"CMD id=0x7")


def test_camera_information_file_has_its_lines(panel_run):
    with open(panel_run.root + CARD + "/CAM_INFO.txt", "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[-1] == b""
    assert [line.split(b":", 1)[0] for line in lines[:-1]] == [b"IMEI", b"SoftwareVER", b"ModuleVER", b"McuVER",
                                                               b"ICCID"]
    assert lines[0] == b"IMEI:" + IMEI.encode()
    assert all(len(line) + 2 < 128 for line in lines)


def test_format_key_held_5s_formats_through_the_recorder_with_yellow_blinks(panel_run):
    formats = [e for e in recorder_lines(panel_run) if e.get("line", "").startswith("format")]
    assert [e["line"] for e in formats] == ["format 1"], why(panel_run)
    press, release = key_times(panel_run, "format")[0]
    # The yellow blinks light the SD LED's red element: five of them, 1 s each.
    red = panel_run.panel["leds"]["77"]
    assert rises(red, press + 5.0, press + 12.0) == 5, red


def test_test_key_tap_asks_the_recorder_for_a_capture(panel_run):
    taps = [e for e in recorder_lines(panel_run) if e.get("line", "").startswith("rtkmode")]
    assert len(taps) == 1, why(panel_run)
    assert panel_run.log_has(r"CMD_RK_SET_CAP_STATE")


def test_test_and_format_keys_held_3s_switch_debug_and_modem_log_and_save_them(panel_run):
    p = panel_run.params_after
    assert (p["DebugMode"], p["QLogSwitch"], p["LogLevel"]) == (1, 1, 3), why(panel_run)
    # The one long combination and nothing else: no module upgrade, no debug-only switch.
    assert not panel_run.log_has(r"CMD id=0xa\b|CMD id=0xc\b|CMD id=0xb\b")


def test_led_pins_show_the_set_up_states(panel_run):
    leds = panel_run.panel["leds"]
    end = panel_run.ran_s
    # Status LED steady green while nothing fails.
    assert level_at(leds["12"], end - 1) == 1 and level_at(leds["13"], end - 1) == 0
    # Signal LED: green slow flash while searching, then steady green on a strong signal.
    assert rises(leds["64"], 0, end) >= 3
    assert level_at(leds["64"], end - 1) == 1 and level_at(leds.get("65", []), end - 1) in (0, None)
    # Debug mode on with the modem log: the SD LED flashes green fast after the switch.
    switch = key_times(panel_run, "sync")[-1][0] + 3.0
    assert rises(leds["76"], switch + 1.0, min(end, switch + 4.0)) >= 4


@pytest.mark.parametrize("imei,sim", [("861234567890123", "0"), ("866123045678901", "89860012345678901234")])
def test_binding_picture_of_the_http_edition_decodes_to_the_binding_text(tmp_path, imei, sim):
    tool = paths.program(paths.build_dir(), "rk-qrcode")
    if not os.path.exists(tool):
        pytest.skip("rk-qrcode is not built")
    root = tmp_path / "board"
    (root / "mnt" / "mmc").mkdir(parents=True)
    subprocess.run([tool, "http", imei, sim, "R2.4"], check=True, env=dict(os.environ, RK_BOARD_ROOT=str(root)),
                   stdout=subprocess.DEVNULL, timeout=30)
    # The binding text computed here on its own: Base64, pairs swapped, form-URL encoded.
    b64 = list(base64.b64encode(("m2m-%s-%s-BZK4TRVQLM08" % (imei, sim)).encode()).decode())
    for i in range(0, len(b64) - 1, 2):
        b64[i], b64[i + 1] = b64[i + 1], b64[i]
    want = "".join(c if c.isalnum() or c in ".-*_" else "%%%02X" % ord(c) for c in b64)
    path = str(root / "mnt" / "mmc" / "addCam.bmp")
    check_qr_bmp(path)
    assert zbar(path) == want
