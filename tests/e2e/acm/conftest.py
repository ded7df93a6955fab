"""Rig of the device-service wake-ups of trailcam-http: each scenario runs once per session
through the scenario runner, side by side when private IPC namespaces are available."""

import pytest

import rig

SCENARIOS = ("http_acm_onkey_mode", "http_acm_service", "http_acm_down", "http_acm_files", "http_acm_reset")


@pytest.fixture(scope="session")
def acm_wakes(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "acm-wakes", SCENARIOS, ("trailcam-http", "rk-param"), workers=2)
