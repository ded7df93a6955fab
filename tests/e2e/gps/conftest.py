"""Rig of the GPS wake-up tests of trailcam-http: whole wake-ups through the scenario runner
(sim/runner), side by side when private IPC namespaces are available."""

import pytest

import rig

SCENARIOS = ("http_gps_reset", "http_gps_stale")


@pytest.fixture(scope="session")
def gps_wakes(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "gps-wakes", SCENARIOS, ("trailcam-http", "rk-param"), workers=2)
