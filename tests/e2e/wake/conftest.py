"""Rig of the wake-up tests: whole wake-ups of trailcam-mqtt through the scenario runner
(sim/runner). The scenarios run side by side, each on its own board root, ports and private
IPC namespace, so the suite takes about as long as its longest wake-up; each test waits for
the result it asserts on."""

import sys
from pathlib import Path

import pytest

import rig

sys.path.insert(0, str(Path(__file__).resolve().parent))

# The longest wake-ups first, so they overlap with everything else.
START_ORDER = ("upload_500", "key_autooff", "silent_module", "pir", "pir_batch", "usb_cable", "no_sd")


@pytest.fixture(scope="session")
def wakes(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "wakes", START_ORDER, ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                workers=4)
