"""The command pipe of the running trailcam-mqtt: commands written into <root>/tmp/rk_cmd_pipe
print the texts of the command table and reach the MCU line, on a simulated board with the
MCU, LTE module and recorder simulators (through the scenario runner). The camera is started
with a USB cable (set-up mode, no network); pulling the cable at the end powers it off."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "sim" / "runner"))

from rk_scenario import Options, load, run  # noqa: E402
from rk_scenario import paths  # noqa: E402
from rk_scenario.scenario import with_overrides  # noqa: E402

MCUW_28_5 = "55AA031C05C338FFEE"


@pytest.fixture(scope="module")
def pipe_run(tmp_path_factory):
    build = paths.build_dir()
    for name in ("trailcam-mqtt", "recorder-sim", "rk-param"):
        if not os.path.exists(paths.program(build, name)):
            pytest.skip("%s is not built in %s" % (name, build))
    pki = tmp_path_factory.mktemp("pipe-pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, str(pki)], check=True, stdout=subprocess.DEVNULL)
    base = load("usb_cable")
    params = dict(base["params"], PirDelaySwitch=0)
    sc = with_overrides(base, name="cmd_pipe", params=params, actions=[
        # The pipe exists from start-up on; mass storage starting means start-up is over.
        {"when": {"tool": "udc-msdc.sh"}, "do": {"rkcmd": "pirdelay 1 25 0 0"}},
        {"when": {"log": r"\[ERROR\]hour value"}, "do": {"rkcmd": "save"}},
        {"when": {"log": r"Start,g_partition_num"}, "do": {"rkcmd": "mcuw 28 5"}},
        # With a PC on the USB the module is left alone: the AT port reports it cannot open.
        {"when": {"log": r"mcuw reg:28"}, "do": {"rkcmd": "4gttyw ATI"}},
        {"when": {"log": r"/dev/ttyUSB2 open error"}, "do": {"gpio": [61, 0]}},
    ])
    opts = Options(build=build, work=str(tmp_path_factory.mktemp("cmd-pipe")), keep=True, pki=str(pki))
    return run(sc, opts)


def console_text(result):
    return "\n".join(text for _, text in result.console)


def test_pirdelay_stores_the_switch_then_refuses_the_hour(pipe_run):
    text = console_text(pipe_run)
    assert "[ERROR]hour value: 0~24 " in text, text[-3000:]
    # Saved afterwards ("rkcmd save"): the switch was stored, the hour kept its factory value.
    params = pipe_run.params_after or {}
    assert int(params["PirDelaySwitch"]) == 1, params
    assert int(params["PirDelayTime.Hour"]) == 0, params
    assert int(params["PirDelayTime.Sec"]) == 10, params


def test_mcuw_writes_the_register_on_the_mcu_line(pipe_run):
    text = console_text(pipe_run)
    assert "mcuw reg:28  val:5  ret:0" in text, text[-3000:]
    to_mcu = [f["hex"].replace(" ", "").upper() for f in pipe_run.mcu_frames if f["dir"] == "to MCU"]
    assert MCUW_28_5 in to_mcu, to_mcu


def test_4gttyw_leaves_the_module_alone_while_a_pc_is_attached(pipe_run):
    assert "[ERROR]/dev/ttyUSB2 open error" in console_text(pipe_run)
    assert pipe_run.at == [], pipe_run.at


def test_the_camera_still_powers_off_when_the_cable_is_pulled(pipe_run):
    assert pipe_run.outcome == "power_cut"
    assert pipe_run.poweroff is not None and pipe_run.poweroff["registers"][84] == 1
