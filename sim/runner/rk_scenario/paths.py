"""Where the pieces of the repository are."""

import os

RUNNER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(RUNNER))
SCENARIOS = os.path.join(RUNNER, "scenarios")
BOARD_TOOLS = os.path.join(RUNNER, "board_tools")
SIM_BIN = os.path.join(REPO, "sim", "bin")
MCU_SIM = os.path.join(REPO, "sim", "mcu", "mcu_sim.py")
MODEM_SIM = os.path.join(REPO, "sim", "modem", "lte_modem_sim.py")
HTTPS_PEER = os.path.join(REPO, "sim", "cloud", "https_peer.py")
BROKER = os.path.join(REPO, "sim", "cloud", "broker", "broker.py")
CLOUD_PEER = os.path.join(REPO, "sim", "cloud", "cloud_peer.py")
FTPS_PEER = os.path.join(REPO, "sim", "cloud", "ftps_peer.py")
S3_PEER = os.path.join(REPO, "sim", "cloud", "s3_peer.py")
OTA_PEER = os.path.join(REPO, "sim", "cloud", "ota_peer.py")
DEVICE_SERVICE = os.path.join(REPO, "sim", "cloud", "device_service.py")
ALIVE_PEER = os.path.join(REPO, "sim", "cloud", "alive_peer.py")
HTTP_RECORDER = os.path.join(REPO, "sim", "recorder_http", "recorder_http.py")
PEER_TAP = os.path.join(RUNNER, "peer_tap.py")
PKI_SCRIPT = os.path.join(REPO, "sim", "pki", "make_test_pki.sh")
PYTHON = "/usr/bin/python3"


def build_dir():
    return os.environ.get("RK_BUILD_DIR", os.path.join(REPO, "build"))


def program(build, name):
    return os.path.join(build, "bin", name)
