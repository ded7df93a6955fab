"""The bench console and the card's Parameter.cfg in whole trailcam-http wake-ups: lines are
written into the FIFO "/tmp/rk_debug" while the camera runs, and what it prints is compared
with the console's texts; Parameter.cfg files are built here from the file's offsets, applied
at the first card mount (or refused as a whole) and gone afterwards."""

import copy
import os
import stat

import pytest

import rig
from rk_scenario import Options, load

APN_PASSWORD = "apn-s3cret"

# ---- Parameter.cfg, from the published layout ----

MODULE_DIR, CAMERA_DIR, OTHER_DIR = 16, 256, 384
MODULE_LENGTHS = [1, 64, 64, 32, 64, 64, 64, 6, 64, 32]


def cfg_file(date="20250304050607"):
    """Module, camera and other sections: SIM manual, APN "cfg.apn", video mode, 12 M pictures,
    send max 7, stamp off; the clock is not to be set."""
    out = bytearray(420)
    out[0:6] = b"CMS" + bytes([0x07, 1, 3])

    def put(directory, index, value, length):
        value = value.ljust(length, b"\0")
        at = len(out)
        out.extend(value)
        out[directory + 3 * index:directory + 3 * index + 3] = bytes([at >> 8, at & 0xFF, length])

    module = [bytes([0]), b"cfg.apn", b"cfg-user", APN_PASSWORD.encode()] + [b"x"] * 6
    for i, v in enumerate(module):
        put(MODULE_DIR, i, v, MODULE_LENGTHS[i])
    camera = [(b"\x01", 1), (b"\x0c", 1), (b"\x01", 1), (b"\x01", 1), (b"\x05", 1), (b"\x00", 1), (b"000000", 6),
              (b"\x00", 1), (b"000030", 6), (b"\x00", 1), (b"000000-000000", 16), (b"\x00", 1),
              (b"000000-000000", 16), (b"\x07", 1), (b"\x00", 1), (b"\x01", 1)]
    for i, (v, n) in enumerate(camera):
        put(CAMERA_DIR, i, v, n)
    other = [(b"\x00", 1), (b"\x02", 1), (b"\x01", 1), (b"\x00", 1), (b"\x00", 1), (date.encode(), 14), (b"\x00", 1),
             (b"\x00", 1), (b"\x00", 1), (b"\x02", 1)]
    for i, (v, n) in enumerate(other):
        put(OTHER_DIR, i, v, n)
    return bytes(out)


# ---- the wake-ups ----

# The console speaks once the card's Parameter.cfg has been dealt with (applied or refused, the
# file is removed): the file is applied as a whole, so a console change made while it is being
# read would be overwritten.
READY = ["poweron type beginning", r"removed \[/mnt/mmc/Parameter\.cfg\]"]
LINES = ["check-all", "imageSize 1", "pirdelay 1 23 59 59", "pirdelay 1 24 0 0", "cmd 20", "mcur 4",
         "cmd 7 ../x.zip", "help", "save"]


def scenario(work, cfg_bytes):
    sc = copy.deepcopy(load("http_pir"))
    sc["name"] = "console"
    cfg_host = os.path.join(work, "Parameter.cfg")
    os.makedirs(work, exist_ok=True)
    with open(cfg_host, "wb") as f:
        f.write(cfg_bytes)
    sc["board_files"] = {"/mnt/mmc/Parameter.cfg": cfg_host}
    sc["stats"]["ApnPassword"] = APN_PASSWORD
    sc["actions"] = [{"when": {"log": READY}, "do": {"console": line}} for line in LINES]
    return sc


class Wakes:
    def __init__(self, base, pki, build):
        self.base, self.pki, self.build, self.done = base, pki, build, {}

    def result(self, name, cfg_bytes):
        if name not in self.done:
            work = str(self.base / name)
            opts = Options(build=self.build, work=work, keep=True, pki=str(self.pki))
            self.done[name] = rig.run_checked(scenario(work + "-in", cfg_bytes), opts)
        return self.done[name]


@pytest.fixture(scope="module")
def wakes(tmp_path_factory):
    build = rig.require(("trailcam-http", "rk-param"))
    return Wakes(tmp_path_factory.mktemp("console-wakes"), rig.make_pki(tmp_path_factory, "console"), build)


def board_file(res, board_path):
    return os.path.join(res.root, board_path.lstrip("/"))


def test_console_lines_print_the_console_texts(wakes):
    res = wakes.result("valid", cfg_file())
    text = res.log_text()
    assert res.outcome == "power_cut", text[-3000:]
    for expected in ["->ApnGPRS : cfg.apn", "->ApnPassword : ******", "ImgSize = [5,RK_IMG_SIZE_3M]",
                     "delaypic = [1,23:59:59]", "the third param is out of range [0,23]!!!",
                     "the second param is out of range [0,20]!!!", "reg[4],regvalue[0x5]",
                     "the third param is not a plain file name", "debug cmd count = 33"]:
        assert expected in text, "missing %r in:\n%s" % (expected, text[-4000:])
    assert APN_PASSWORD not in text
    mode = os.stat(board_file(res, "/tmp/rk_debug")).st_mode
    assert stat.S_ISFIFO(mode) and stat.S_IMODE(mode) == 0o600


def test_valid_configuration_file_is_applied_then_deleted(wakes):
    res = wakes.result("valid", cfg_file())
    assert not os.path.exists(board_file(res, "/mnt/mmc/Parameter.cfg"))
    # "save" stored the block with the file's camera settings and the console's image size.
    params = res.params_after
    assert params["CamMode"] == 1 and params["SendMaxNum"] == 7 and params["StampSwitch"] == 0
    assert params["ImgSize"] == 5
    assert params["PirDelaySwitch"] == 1 and params["PirDelayTime.Hour"] == 23


def test_configuration_file_with_a_bad_date_changes_nothing_and_is_deleted(wakes):
    res = wakes.result("bad_date", cfg_file(date="20251340050607"))
    text = res.log_text()
    assert res.outcome == "power_cut", text[-3000:]
    assert "Error Code: [0x00000004]" in text
    assert not os.path.exists(board_file(res, "/mnt/mmc/Parameter.cfg"))
    assert "->ApnGPRS : hologram" in text
    assert res.params_after["CamMode"] == 0 and res.params_after["SendMaxNum"] == 0
