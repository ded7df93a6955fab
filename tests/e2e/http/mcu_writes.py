"""The MCU's side of trailcam-http's power-off, read from the MCU simulator's transcript and
decoded here from the frame layout (55 AA, command, register, value, CRC-16/ARC high byte first, FF EE), apart
from the runner's decoder: the single-register writes (command 0x03) the program sent,
grouped into sets that each end with the commit (84 = 1)."""

import json
import os
from records import crc16_arc

COMMIT = 84


def decode(hex_text):
    raw = bytes.fromhex(hex_text.replace(" ", ""))
    if len(raw) != 9 or raw[:2] != b"\x55\xAA" or raw[-2:] != b"\xFF\xEE":
        return None
    return {"cmd": raw[2], "reg": raw[3], "value": raw[4], "crc": raw[5] << 8 | raw[6], "body": raw[2:5]}


def poweroff_sets(work):
    """Every committed power-off set (a committed group of single writes holding the wake
    and power-off flags, 27, and the firmware constant, 30), in order: [(reg, value), ...].
    Other committed writes (the watchdog time) are not power-off sets."""
    sets, current = [], []
    with open(os.path.join(work, "mcu.jsonl"), encoding="utf-8") as f:
        for line in f:
            e = json.loads(line)
            if e.get("dir") != "rx" or "hex" not in e:
                continue
            frame = decode(e["hex"])
            if frame is None or frame["cmd"] != 0x03:
                continue
            current.append((frame["reg"], frame["value"]))
            if (frame["reg"], frame["value"]) == (COMMIT, 1):
                sets.append(current)
                current = []
    return [s for s in sets if {27, 30} <= {reg for reg, _ in s}]


def frames_crc_ok(work):
    """The CRCs (CRC-16/ARC over command, register and value, high byte first) of every
    single write the program sent."""
    with open(os.path.join(work, "mcu.jsonl"), encoding="utf-8") as f:
        for line in f:
            e = json.loads(line)
            if e.get("dir") != "rx" or "hex" not in e:
                continue
            frame = decode(e["hex"])
            if frame is None or frame["cmd"] != 0x03:
                continue
            if frame["crc"] != crc16_arc(frame["body"]):
                return False
    return True
