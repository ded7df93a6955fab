"""The MCU simulator on its own, spoken to over its pty with frames written out by hand: the
register engine, reports, faults and the power cut."""

import json
import os
import select
import subprocess
import time
import tty

import pytest


def hexb(text):
    return bytes(int(x, 16) for x in text.split())


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def send(self, text):
        os.write(self.fd, hexb(text))

    def receive(self, n, timeout=2.0):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < n and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                data += os.read(self.fd, n - len(data))
        return " ".join("%02X" % b for b in data)

    def close(self):
        os.close(self.fd)


@pytest.fixture
def line_to(mcu_rig):
    opened = []

    def start(scenario=None):
        rig = mcu_rig(scenario)
        line = Line(str(rig.root / "dev" / "ttyS2"))
        opened.append(line)
        return rig, line

    yield start
    for line in opened:
        line.close()


@pytest.mark.parametrize("request_hex, answer_hex", [
    # read register 4 (value 5 in the scenario)
    ("55 AA 01 04 53 00 FF EE", "55 AA 01 04 05 03 93 FF EE"),
    # write 43 = 20: the request's CRC is FF EE itself
    ("55 AA 03 2B 14 FF EE FF EE", "55 AA 03 2B 14 FF EE FF EE"),
    # watchdog 5 and commit
    ("55 AA 04 02 1C 05 54 01 D5 90 FF EE", "55 AA 04 02 1C 05 54 01 D5 90 FF EE"),
], ids=["read", "write-crc-is-trailer", "write-several"])
def test_answers_requests(line_to, request_hex, answer_hex):
    rig, line = line_to({"registers": {"4": 5}})
    line.send(request_hex)
    assert line.receive(len(hexb(answer_hex))) == answer_hex


def test_keeps_what_it_overrides_and_says_so(line_to):
    rig, line = line_to({"stored_override": {"28": 6}})
    line.send("55 AA 04 02 1C 05 54 01 D5 90 FF EE")
    assert line.receive(12) == "55 AA 04 02 1C 06 54 01 D5 60 FF EE"
    line.send("55 AA 01 1C 59 00 FF EE")  # read 28
    assert line.receive(9).split()[3:5] == ["1C", "06"]


@pytest.mark.parametrize("fault, expected", [
    ({"kind": "refuse"}, "55 AA FF 04 05"),
    ({"kind": "silence"}, ""),
    ({"kind": "bad_crc"}, "55 AA 01 04 05 03 92 FF EE"),
    ({"kind": "noise", "noise": "00 13"}, "00 13 55 AA 01 04 05 03 93 FF EE"),
    ({"kind": "split", "pieces": 3, "gap_ms": 20}, "55 AA 01 04 05 03 93 FF EE"),
], ids=["refuse", "silence", "bad-crc", "noise", "split"])
def test_faults(line_to, fault, expected):
    rig, line = line_to({"registers": {"4": 5}, "faults": [fault]})
    line.send("55 AA 01 04 53 00 FF EE")
    got = line.receive(max(1, len(expected.split())), timeout=0.5)
    assert got.startswith(expected) if expected else got == ""


def test_fault_applies_the_given_number_of_times(line_to):
    rig, line = line_to({"registers": {"4": 5}, "faults": [{"kind": "silence", "times": 1}]})
    line.send("55 AA 01 04 53 00 FF EE")
    assert line.receive(9, timeout=0.3) == ""
    line.send("55 AA 01 04 53 00 FF EE")
    assert line.receive(9) == "55 AA 01 04 05 03 93 FF EE"


def test_report_on_demand_and_transcript(line_to):
    rig, line = line_to()
    with open(rig.control, "w") as control:
        control.write(json.dumps({"report": [4, 5]}) + "\n")
    assert line.receive(9) == "55 AA 05 04 05 C2 D2 FF EE"
    line.send("55 AA 05 04 05 C2 D2 FF EE")  # the processor's acknowledgement
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline and len(rig.received()) < 1:
        time.sleep(0.02)
    rx = [x for x in rig.lines() if x["dir"] == "rx"]
    assert rx[0]["decoded"] == {"crc_ok": True, "cmd": "report", "reg": 4, "value": 5}
    assert [x["hex"] for x in rig.lines() if x["dir"] == "tx"] == ["55 AA 05 04 05 C2 D2 FF EE"]


def test_scripted_reports_repeat(line_to):
    rig, line = line_to({"reports": [{"after": 0.05, "reg": 4, "value": 5, "repeat": 2, "interval": 0.1}]})
    assert line.receive(18) == " ".join(["55 AA 05 04 05 C2 D2 FF EE"] * 2)


def test_power_cut_only_for_the_power_off_set(line_to):
    rig, line = line_to()
    victim = subprocess.Popen(["sleep", "30"])
    try:
        rig.pid_file.write_text(str(victim.pid))
        # A watchdog commit is not a power-off.
        line.send("55 AA 04 02 1C 05 54 01 D5 90 FF EE")
        line.receive(12)
        time.sleep(0.2)
        assert victim.poll() is None
        # 27 = 0x80, 30 = 104, then the commit.
        line.send("55 AA 04 03 1B 80 1E 68 54 01 32 48 FF EE")
        line.receive(14)
        assert victim.wait(timeout=5) == -9
        assert "power_cut" in rig.events()
    finally:
        if victim.poll() is None:
            victim.kill()
            victim.wait()
