"""Rig of the provisioning scenarios: whole wake-ups of trailcam-mqtt on a fresh board holding
only the claim credentials, against mosquitto and the provisioning responder (an independent
Python peer that issues real certificates signed by the test CA)."""

import pytest

import rig

# The longest first (three attempts 5 s apart), so it overlaps with the others.
SCENARIOS = ("provision_reject", "provision_fresh", "provision_big_claim", "provision_slow")


class Wakes:
    """Each result with its run folder (the provisioning checks read the board after)."""

    def __init__(self, pool):
        self.pool = pool

    def result(self, name):
        return self.pool.result(name), self.pool.work / name


@pytest.fixture(scope="session")
def wakes(tmp_path_factory):
    for pool in rig.pool_fixture(tmp_path_factory, "provision", SCENARIOS, ("trailcam-mqtt", "recorder-sim", "rk-param"),
                                 mosquitto=True):
        yield Wakes(pool)
