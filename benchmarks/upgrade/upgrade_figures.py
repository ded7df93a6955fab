#!/usr/bin/python3
"""Figures of the upgrade paths, measured on whole wake-ups of trailcam-mqtt (sim/runner):

  mcu   an MCU image of --kib KiB sent to the MCU simulator's boot loader on an upgrade
        wake-up (power-on type 15): transfer time against packets x (the 200 ms state step +
        the measured exchange), from the simulator's transcript
  ota   a firmware archive of --mib MiB fetched by rkcmd fwota from the HTTPS peer, against
        curl fetching the same object from the same server

    RK_BUILD_DIR=build /usr/bin/python3 benchmarks/upgrade/upgrade_figures.py mcu --kib 300
    RK_BUILD_DIR=build /usr/bin/python3 benchmarks/upgrade/upgrade_figures.py ota --mib 20
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "sim", "runner"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e", "upgrade"))

from rk_scenario import Options, run, scenario, paths  # noqa: E402
from packages import cfg  # noqa: E402

CIPHER = {"log_cipher_key": "00112233445566778899aabbccddeeff", "log_cipher_iv": "0102030405060708090a0b0c0d0e0f10"}
STEP_S = 0.2


def jsonl(path):
    with open(path) as f:
        return [json.loads(x) for x in f if x.strip()]


def mcu(args, work, pki):
    img = random.Random(1).randbytes(args.kib * 1024)
    path = os.path.join(work, "MCU_UPGRADE.bin")
    with open(path, "wb") as f:
        f.write(img)
    sc = {"name": "mcu_figure", "power_on_type": 15, "modem": None, "cloud": None, "provision": CIPHER,
          "board_files": {"/sdcard/mmcblk0p1/MCU_UPGRADE.bin": path}, "mcu": {"boot_loader": {}},
          "time_limit_s": 60 + len(img) / 256 * 0.4}
    scenario.validate(sc)
    r = run(sc, Options(work=work, keep=True, pki=pki))
    ev = jsonl(os.path.join(r.work, "mcu.jsonl"))
    ann = next(e["t"] for e in ev if e.get("event") == "fw_announce")
    pk = [e for e in ev if e.get("event") == "fw_packet"]
    fin = next(e for e in ev if e.get("event") == "fw_final")
    rx = [e for e in ev if e.get("dir") == "rx" and e.get("decoded", {}).get("cmd") == "fw_packet"]
    tx = [e for e in ev if e.get("dir") == "tx" and e.get("decoded", {}).get("cmd") == "fw_packet"]
    exchange = sum(b["t"] - a["t"] for a, b in zip(rx, tx)) / max(1, len(tx))
    total = fin["t"] - ann
    n = len(pk)
    expected = n * (STEP_S + exchange)
    print("MCU image %d KiB: %d packets, final status %d, transfer %.1f s; packets x (%.0f ms step + %.1f ms exchange)"
          " = %.1f s; ratio %.3f" % (args.kib, n, fin["status"], total, STEP_S * 1000, exchange * 1000, expected,
                                     total / expected))


def ota(args, work, pki):
    body = random.Random(2).randbytes(args.mib * 1024 * 1024)
    zpath = os.path.join(work, "fw.zip")
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_STORED) as z:
        z.writestr("DSP_UPGRADE.bin", body)
        z.writestr("DSP_UPGRADE.CFG", cfg(body))
    size = os.path.getsize(zpath)
    times = {}

    def curl_too(wake):
        port = wake.peer_port
        t0 = time.monotonic()
        subprocess.run(["curl", "-sS", "--fail", "--cacert", os.path.join(pki, "ca.crt"), "-o", os.devnull,
                        "https://localhost:%d/ka7-ota/software/RX-300-OTA.zip" % port], check=True)
        times["curl"] = time.monotonic() - t0

    sc = {"name": "ota_figure", "power_on_type": 5, "params": {"SendMode": 0, "LogLevel": 2}, "modem": {"family": "eg91"},
          "cloud": {}, "provision": CIPHER, "peer_files": {"/ka7-ota/software/RX-300-OTA.zip": zpath},
          "actions": [{"when": {"log": "rk_app_init.*Begin"}, "do": {"rkcmd": "fwota"}}], "time_limit_s": 120}
    scenario.validate(sc)
    r = run(sc, Options(work=work, keep=True, pki=pki, while_up=curl_too))
    m = re.search(r"Download Speed: ([0-9.]+) bytes/sec, Total Time: ([0-9.]+) sec", r.log_text())
    prog_s = float(m.group(2))
    print("OTA archive %.1f MiB: program %.2f s (%.1f MB/s), curl %.2f s (%.1f MB/s); ratio program/curl throughput %.3f"
          % (size / 2**20, prog_s, size / prog_s / 1e6, times["curl"], size / times["curl"] / 1e6,
             times["curl"] / prog_s))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("what", choices=["mcu", "ota"])
    ap.add_argument("--kib", type=int, default=300)
    ap.add_argument("--mib", type=int, default=20)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="rk-upgrade-figures-")
    pki = os.path.join(work, "pki")
    subprocess.run(["/bin/bash", paths.PKI_SCRIPT, pki], check=True, stdout=subprocess.DEVNULL)
    (mcu if args.what == "mcu" else ota)(args, work, pki)


if __name__ == "__main__":
    main()
