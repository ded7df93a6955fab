"""Field replay: rk-logread --to-scenario reads the AT traffic of a log and writes a script for
the LTE module simulator. Small hand-made logs of both editions check what is taken from a log;
a recorded wake-up of trailcam-mqtt, replayed, must send the module the same commands."""

import base64
import copy
import json
import subprocess

import pytest

from rk_scenario import Options, load, paths, run

CIPHER = {"log_cipher_key": "00112233445566778899aabbccddeeff", "log_cipher_iv": "0102030405060708090a0b0c0d0e0f10"}


def b64(piece):
    return base64.b64encode(piece.encode("latin-1")).decode() + "\n"


def full_log(records):
    """A trailcam-mqtt full log: time stamp, tag and message, each piece Base64 on its own line."""
    return "".join(b64("[2026-05-06 07:08:%02d.%03d]" % (i // 1000, i % 1000)) + b64("[RK_LOG%s][%s:%d]" % (lvl, fn, 10 + i))
                   + b64(msg) for i, (lvl, fn, msg) in enumerate(records))


def module_log(records, encoded):
    """trailcam-http's modem traffic log: "YYYY/MM/DD hh:mm:ss " and the message, one record each."""
    pieces = ["2026/05/06 07:08:%02d %s" % (i, msg) for i, msg in enumerate(records)]
    return "".join(b64(p) if encoded else p + "\n" for p in pieces)


FULL = full_log([
    ("D", "write_command", "TtyFd:9\n"),
    ("I", "timed_read", "GprslnIdx:20\n"),
    ("D", "timed_read", "AT+CGREG?\r\r\n+CGREG: 0,2\r\n\r\nOK\r\n"),
    ("I", "note", "AT+NOTSENT\r\r\nOK\r\n"),            # not after GprslnIdx: not an answer
    ("I", "timed_read", "GprslnIdx:12\n"),              # the trace was off for this read:
    ("I", "other", "AT+NOTREAD\r\r\nOK\r\n"),           # what follows is not the burst
    ("I", "timed_read", "GprslnIdx:20\n"),
    ("D", "timed_read", "AT+CGREG?\r\r\n+CGREG: 0,1\r\n\r\nOK\r\n"),
    ("I", "timed_read", "GprslnIdx:16\n"),
    ("D", "timed_read", "\r\n+QMTOPEN: 0,0\r\n"),       # a burst without an echo: a URC
    ("I", "timed_read", "GprslnIdx:30\n"),
    ("D", "timed_read", "ATI\r\r\nQuectel\r\nEG915Q\r\nRevision: X\r\n\r\nOK\r\n"),
])
FULL_WANT = [("AT+CGREG?", "+CGREG: 0,2\r\n\r\nOK", []), ("AT+CGREG?", "+CGREG: 0,1\r\n\r\nOK", ["+QMTOPEN: 0,0"]),
             ("ATI", "Quectel\r\nEG915Q\r\nRevision: X\r\n\r\nOK", [])]

HTTP_RECORDS = ["AT+QSIMSTAT?\r\n", "AT+QSIMSTAT?\r\r\n+QSIMSTAT: 0,1\r\n\r\nOK\r\n",
                "AT+COPS?\r\n", "AT+COPS?\r\r\n+COPS: 0,0,\"Op\",7\r\n\r\nOK\r\n",
                "ATE0\r\n", "ATE0\r\r\nOK\r\n", "AT+CSQ\r\n", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"]
HTTP_WANT = [("AT+QSIMSTAT?", "+QSIMSTAT: 0,1\r\n\r\nOK", []), ("AT+COPS?", "+COPS: 0,0,\"Op\",7\r\n\r\nOK", []),
             ("ATE0", "OK", []), ("AT+CSQ", "+CSQ: 20,99\r\n\r\nOK", [])]

LOGS = {
    "trailcam-mqtt full log": (FULL, FULL_WANT, "eg915q"),
    "trailcam-http module log, Base64": (module_log(HTTP_RECORDS, True), HTTP_WANT, "eg91"),
    "trailcam-http module log, plain": (module_log(HTTP_RECORDS, False), HTTP_WANT, "eg91"),
}


def to_scenario(*args):
    return subprocess.run([paths.program(paths.build_dir(), "rk-logread"), "--to-scenario", *args],
                          capture_output=True, timeout=30)


@pytest.mark.parametrize("name", list(LOGS))
def test_exchanges_taken_from_a_log(tmp_path, name):
    text, want, family = LOGS[name]
    log = tmp_path / "log.txt"
    log.write_text(text, encoding="latin-1")
    out = to_scenario(str(log))
    assert out.returncode == 0, out.stderr
    sc = json.loads(out.stdout)
    assert [(e["command"], e["answer"], e.get("later", [])) for e in sc["replay"]] == want
    assert sc["family"] == family


def test_a_log_without_at_traffic_is_refused(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(full_log([("I", "main", "hello\n")]))
    out = to_scenario(str(log))
    assert out.returncode == 2 and b"no AT exchanges" in out.stderr


def record_pir(work):
    """trailcam-mqtt with the AT trace on: its encrypted full log lands on the card."""
    sc = load("pir")
    sc["params"].update({"DebugMode": 1, "LogLevel": 3})
    sc["provision"] = dict(CIPHER)
    res = run(sc, Options(work=str(work), keep=True))
    logs = sorted(work.glob("**/SYS_INFO/*.LOG"), key=lambda p: p.stat().st_mtime)
    settings = work / "provision.conf"
    settings.write_text("".join("%s = %s\n" % kv for kv in CIPHER.items()))
    return sc, res, ["--decrypt", "--settings", str(settings)] + [str(p) for p in logs[-1:]]


def record_http_pir(work):
    """trailcam-http in debug mode: its modem traffic log on the card."""
    sc = load("http_pir")
    sc["params"]["DebugMode"] = 1
    res = run(sc, Options(work=str(work), keep=True))
    return sc, res, [str(p) for p in work.glob("**/mnt/mmc/GPRS_LOG/RK_GPS.TXT")]


@pytest.fixture(scope="module", params=[record_pir, record_http_pir], ids=["trailcam-mqtt", "trailcam-http"])
def recorded(request, tmp_path_factory):
    sc, res, args = request.param(tmp_path_factory.mktemp("recorded"))
    assert res.outcome == "power_cut"
    assert args and not args[-1].startswith("--"), "no log with the AT traffic on the card"
    out = to_scenario(*args)
    assert out.returncode == 0, out.stderr
    return sc, res, json.loads(out.stdout)


def test_a_replayed_wake_sends_the_recorded_commands(recorded, tmp_path):
    sc, original, script = recorded
    assert [e["command"] for e in script["replay"]] == original.modem_commands()
    # The module of the replay answers from the script, not from its own engine: a signal
    # reading changed in the script is what the program reads.
    script = copy.deepcopy(script)
    changed = 0
    for e in script["replay"]:
        if "+QCSQ:" in e["answer"]:
            e["answer"] = e["answer"].replace("-95", "-117")
            changed += 1
    assert changed
    again = dict(sc, modem=script, name=sc["name"] + "_replay")
    res = run(again, Options(work=str(tmp_path), keep=False))
    assert res.outcome == "power_cut"
    assert res.modem_commands() == original.modem_commands()
    assert any("+QCSQ:" in a["answer"] and "-117" in a["answer"] for a in res.at)
