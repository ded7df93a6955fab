"""Rig of the remote-command tests: one ring wake-up of trailcam-mqtt with the MQTT cloud
(mosquitto with the test PKI and the cloud peer publishing commands) and the HTTPS upload
peer, through the scenario runner."""

import pytest

import rig


@pytest.fixture(scope="session")
def remote_run(tmp_path_factory):
    build = rig.require(("trailcam-mqtt", "recorder-sim", "rk-param"), mosquitto=True)
    pki = rig.make_pki(tmp_path_factory, "remote")
    work = tmp_path_factory.mktemp("remote")
    return rig.run_checked(rig.load("remote_cloud"), rig.Options(build=build, work=str(work), keep=True, pki=str(pki)))
