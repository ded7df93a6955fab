"""Reset wake-ups of trailcam-http with GPS on, against the module simulator's GNSS receiver
and its HTTP client reaching a real HTTP peer: which GNSS commands went out, what the peer
served, and the position and counters left in the statistics and the parameter block."""

import datetime
import json
import os


def commands(res, prefix):
    return [c for c in res.modem_commands() if c.upper().startswith(prefix)]


def events(res, prefix):
    return [e["text"] for e in res.modem_events if (e["text"] or "").startswith(prefix)]


def test_fresh_data_and_a_fix_on_the_third_poll(gps_wakes):
    res = gps_wakes.result("http_gps_reset")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    assert commands(res, "AT+QHTTPGET") == []
    # Map update (and the anti-theft one before power-off) start the receiver; the read ends it.
    gnss = [c for c in res.modem_commands() if c in ("AT+QGPS=1", "AT+QGPSLOC?", "AT+QGPSEND")]
    assert gnss[:5] == ["AT+QGPS=1", "AT+QGPSLOC?", "AT+QGPSLOC?", "AT+QGPSLOC?", "AT+QGPSEND"]
    # 3352.1234S / 07400.5000W: the minutes' fraction turned into seconds and hundredths.
    for block in (res.stats_after, res.params_after):
        assert block["Latitude"] == "3352.0740S"
        assert block["Longitude"] == "07400.3000W"
    assert res.stats_after["GpsFailCnt"] == 0
    assert res.stats_after["GpsTimeoutCnt"] == 0


def test_stale_data_is_downloaded_injected_once_and_no_fix_counts_a_timeout(gps_wakes):
    res = gps_wakes.result("http_gps_stale")
    assert res.outcome == "power_cut", res.log_text()[-3000:]
    with open(os.path.join(res.work, "xtra.jsonl"), encoding="utf-8") as f:
        served = [json.loads(line) for line in f]
    assert [(r["method"], r["path"], r["headers"]["Host"]) for r in served] == [("GET", "/xtra2.bin", "xtra.gnss.example")]
    # The module held data 8 days old with the assistance switched off.
    assert commands(res, "AT+QGPSXTRA=1") == ["AT+QGPSXTRA=1"]
    injected = events(res, "xtra time injected ")
    assert len(injected) == 1
    when = datetime.datetime.strptime(injected[0].split()[-1], "%Y/%m/%d,%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) < 600
    assert events(res, "xtra data injected ") != []
    # The data context was opened for the download and closed after it.
    assert len(commands(res, "AT+QIACT=")) == 1 and len(commands(res, "AT+QIDEACT=")) >= 1
    # Eleven zero positions, then the receiver is stopped and the time-out counted.
    first_read = res.modem_commands()
    start = first_read.index("AT+QGPSLOC?")
    assert first_read[start:start + 12] == ["AT+QGPSLOC?"] * 11 + ["AT+QGPSEND"]
    assert res.stats_after["GpsTimeoutCnt"] == 5
    assert res.stats_after["GpsFailCnt"] == 0
    assert res.stats_after["Latitude"] == "1111.1111N"
