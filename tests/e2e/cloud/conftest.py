"""Rig of the cloud tests: whole wake-ups of trailcam-mqtt with the MQTT cloud (mosquitto with
the test PKI and the cloud peer), run side by side through the scenario runner. What the
camera sent is read from the cloud peer's record (an independent subscriber on the broker) and
from the broker's own log; the parameter file is decoded with the independent block model."""

import pytest

import rig

# The longest first, so it overlaps with the others.
SCENARIOS = ("setup_cloud", "ring_cloud", "pir_cloud", "broker_down")


@pytest.fixture(scope="session")
def clouds(tmp_path_factory):
    yield from rig.pool_fixture(tmp_path_factory, "clouds", SCENARIOS, ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                mosquitto=True)
