"""Scenario files: one wake-up of the camera, described as the board, the peers and the
simulators see it. Every key is optional except "power_on_type".

  {
    "name": "pir", "title": "one line for the timeline",
    "power_on_type": 5,            wake reason the MCU reports (register 4) and the recorder's boot mode
    "key": 0,                      key position (register 4 bits 6..7)
    "usb_cable": false,            USB cable present at start (GPIO 61)
    "test_key": false,             factory test key held at start (GPIO 7 reads 0)
    "sd_card": true,               card in the slot (recorder storage state, DCIM tree)
    "params": {"SendMode": 0},     parameter block: factory values plus these (rk-param names)
    "provision": {},               extra provisioning keys ("/misc/provision.conf")
    "thumb_bytes": 150000,         size of each picture the ffmpeg stand-in writes (default: a copy)
    "card": {"files": {"DCIM/THUMB/SMALL/E1000001.JPG": 20000},   files on the card before the wake-up
             "send_list": ["0E1000001.JPG"]},                    records of DCIM/THUMB/send.list
    "mcu": {...},                  MCU simulator scenario, merged over the runner's register file
    "modem": {...} | null,         LTE module simulator scenario; null: no module on the bus
    "recorder": {...},             recorder simulator scenario (RTOS_ST_MODE follows power_on_type; the
                                   battery readings ADC_BAT_VALUE and PRE_ADC_BAT_VALUE are 85, a full battery)
    "cloud": {...} | null,         HTTPS peer scenario; null: no device API or upload service
    "peer_files": {"/ka7-ota/software/RX-300-OTA.zip": "/host/file"},   files the HTTPS peer serves
    "board_files": {"/misc/download_PrivateKey.key": "/host/file"},     files copied onto the board
    "mqtt": {...} | null,          the MQTT cloud (default {} whenever "cloud" is not null; null: none):
            {"broker": "up" | "down",      mosquitto with the test PKI, or an endpoint nobody answers on
             "keep_alive_s": 40,           keep-alive report period the camera is provisioned with
             "sends": [...]}               the cloud peer's commands (sim/cloud/cloud_peer.py)
    "actions": [                   things done to the running camera, each once; a "when" of
                                   several conditions (or a list of log regexes) waits until each has held
      {"when": {"after_s": 1.5} | {"log": "regex"} | {"tool": "udc-msdc.sh"} | {"file": "/tmp/ip"},
       "do": {"rkcmd": "autoofftime 178"} | {"gpio": [61, 0]} | {"modem": {...}} | {"mcu": {...}}
             | {"cloud": {command}}    the cloud peer publishes this command now
             | {"power_cut": true}     the program is killed at once (outcome "power_lost")
             | {"broker": "stop"}     the MQTT broker goes away (every connection closed, nothing listens)
             | {"card": "remove"}     the card leaves its slot (its files kept under "<mount>.removed")
             | {"console": "cammode 1"}   trailcam-http: one line into the bench console's FIFO}
    ],
    "time_limit_s": 60             the run ends here when the MCU has not cut the power
    "energy_profile": "eg91",      current profile of the energy figures (sim/runner/profiles)
    "keys": [...], "cpu_window": {...}   keys held through their GPIO files, CPU over a window (panel.py)
  }

trailcam-http scenarios add "program": "trailcam-http" and use, instead of "cloud" and the
recorder simulator:
    "stats": {"ModuleVersion": ...}   statistics block on the card (rk-param names, --block stats)
    "ftps": {} | {"down": true} | null  the media FTPS server (TLS required); down: nothing listens
    "s3": {"key_id", "secret", "bucket", "region", "domain"} | null   the S3-compatible store of the
                                   signed uploads (sim/cloud/s3_peer.py; default none); the board is
                                   provisioned with its domain and address, the module reaches it
    "xtra": {"host": "xtra.gnss.example"}  the GNSS assistance-data server (sim/cloud/http_peer.py,
                                   plain HTTP) under that host name; sets "gps_xtra_url" and the module's
                                   "http_hosts" unless the scenario does
    "ota": {"files": {"fw/APP.zip": "/host/file"}, "cut_after": N, "ignore_range": true}
                                   the over-the-air download server (plain HTTP, Range; faults as in
                                   sim/cloud/ota_peer.py); "{ota_url}" in the device service's
                                   download URLs becomes its base URL
    "device_service": {...} | {"down": true}  web server and device service (sim/cloud/device_service.py,
                                   plain HTTP); the statistics' WebIP/WebPort point at it; down: nothing listens
    "alive": {} | {"reply_hex": ".."}  the alive server (sim/cloud/alive_peer.py) recording the
                                   disconnection notice; provisioned as "alive_port", AliveIp 127.0.0.1
    "recorder": {...}              the HTTP edition's recorder stand-in (sim/recorder_http): photos,
                                   raw file-list entries, storage events, the real-time record
    "keys": {"7": 1, ...}          key GPIO levels at start (default: every key at rest)
    "bench_file": {"path", "bytes"} a file for the benchmark's curl upload

"""

import copy
import json
import os

from . import panel, paths

DEFAULT_TIME_LIMIT = 60.0


def load(name_or_path):
    """A scenario by file path or by name (a file of sim/runner/scenarios)."""
    path = name_or_path
    if not os.path.exists(path):
        path = os.path.join(paths.SCENARIOS, name_or_path + ("" if name_or_path.endswith(".json") else ".json"))
    with open(path, encoding="utf-8") as f:
        sc = json.load(f)
    sc.setdefault("name", os.path.splitext(os.path.basename(path))[0])
    validate(sc)
    return sc


def available():
    out = []
    for name in sorted(os.listdir(paths.SCENARIOS)):
        if name.endswith(".json"):
            with open(os.path.join(paths.SCENARIOS, name), encoding="utf-8") as f:
                out.append((name[:-5], json.load(f).get("title", "")))
    return out


def validate(sc):
    if not isinstance(sc.get("power_on_type"), int) or not 0 <= sc["power_on_type"] <= 15:
        raise ValueError("scenario %s: power_on_type must be 0..15" % sc.get("name"))
    for action in sc.get("actions", []):
        when, do = action.get("when", {}), action.get("do", {})
        if not when or any(k not in ("after_s", "log", "tool", "file") for k in when):
            raise ValueError("scenario %s: action needs a 'when' of after_s, log, tool, file" % sc["name"])
        if len(do) != 1 or next(iter(do)) not in ("rkcmd", "gpio", "modem", "mcu", "cloud", "power_cut", "console",
                                                      "broker", "card"):
            raise ValueError("scenario %s: action needs one 'do' of rkcmd, gpio, modem, mcu, cloud, power_cut, console, "
                             "broker, card" % sc["name"])
        if "broker" in do and do["broker"] != "stop":
            raise ValueError("scenario %s: the broker action is 'stop'" % sc["name"])
        if "card" in do and do["card"] != "remove":
            raise ValueError("scenario %s: the card action is 'remove'" % sc["name"])
        if "rkcmd" in do and any(c in do["rkcmd"] for c in "\r\n\0"):
            raise ValueError("scenario %s: an rkcmd line is one line" % sc["name"])
    for key in ("peer_files", "board_files"):
        for rel in sc.get(key, {}):
            if not rel.startswith("/") or ".." in rel.split("/"):
                raise ValueError("scenario %s: %s path %r must be absolute, without .." % (sc["name"], key, rel))
    panel.validate(sc)
    mqtt = sc.get("mqtt", {})
    if mqtt is not None and mqtt.get("broker", "up") not in ("up", "down"):
        raise ValueError("scenario %s: mqtt broker must be 'up' or 'down'" % sc["name"])
    for rel in sc.get("card", {}).get("files", {}):
        if rel.startswith("/") or ".." in rel.split("/"):
            raise ValueError("scenario %s: card file %r must stay on the card" % (sc["name"], rel))


def with_overrides(sc, **changes):
    """A copy with top-level keys replaced (for tests and the benchmark)."""
    out = copy.deepcopy(sc)
    out.update(changes)
    validate(out)
    return out
