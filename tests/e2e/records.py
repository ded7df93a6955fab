"""What the end-to-end tests read back and check, written apart from the program and the
simulators so that a test checks them independently: the JSON-lines transcripts of a run and
the CRC-16/ARC of the MCU frames and firmware packets."""

import json
import os


def run_records(res, name):
    """The records of one of a run's JSON-lines transcripts ([] when the run wrote none)."""
    path = os.path.join(res.work, name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def crc16_arc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
