"""Rig of the trailcam-http wake-up tests: whole wake-ups through the scenario runner
(sim/runner), side by side when private IPC namespaces are available, one at a time
otherwise. Each test waits for the wake-up it asserts on."""

import sys
from pathlib import Path

import pytest

import rig

sys.path.insert(0, str(Path(__file__).resolve().parent))

SCENARIOS = ("http_pir", "http_ftp_down", "http_usb_cable", "http_sd_removed", "http_eg915g", "http_hostile_list")


@pytest.fixture(scope="session")
def http_wakes(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "http-wakes", SCENARIOS, ("trailcam-http", "rk-param"))
