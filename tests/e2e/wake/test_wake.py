"""Whole wake-ups of trailcam-mqtt on a simulated board: what reached the MCU (the power-off
set, decoded and checked on its own), what reached the upload service and the device API, and
what is on the card afterwards."""

import re

import pytest

from rk_scenario import mcu_frames
from rk_scenario.procs import ProcessSet
from records import run_records
from wake_checks import check_poweroff_set, why

IMEI = "866123045678901"  # the LTE module simulator's
CARD = "/sdcard/mmcblk0p1"
THUMBS = ["E1000001.JPG", "E1000002.JPG", "E1000003.JPG"]

# Scenario -> what decides its power-off set besides the parameters.
POWEROFF_CASES = {
    "pir": dict(poweroff_type=0, sd_status=1),
    "pir_batch": dict(poweroff_type=0, sd_status=1),
    "key_autooff": dict(poweroff_type=1, sd_status=1),  # the auto power-off
    "usb_cable": dict(poweroff_type=2, sd_status=1),    # mass storage
    "no_sd": dict(poweroff_type=0, sd_status=0),
    "silent_module": dict(poweroff_type=0, sd_status=1),
    "upload_500": dict(poweroff_type=0, sd_status=1),
}


def remote_suffix(name):
    """The card file name at the end of a remote name (IMEI-time[-kind]-NAME)."""
    return (name or "")[-12:]


def card_file(result, board_path):
    with open(result.root + board_path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("name", sorted(POWEROFF_CASES))
def test_power_off_set_reaches_the_mcu_as_the_parameters_say(wakes, name):
    result = wakes.result(name)
    assert result.outcome == "power_cut", why(result)
    po = result.poweroff
    assert po is not None, why(result)
    # Decoded here again from the bytes on the line, not from the runner's summary.
    frame = mcu_frames.parse_hex(po["hex"])
    assert frame.well_formed and frame.crc_ok, po["hex"]
    assert frame.crc_sent == mcu_frames.crc16_arc(frame.raw[2:-4])
    order = [reg for reg, _ in frame.pairs]
    registers = dict(frame.pairs)
    assert len(registers) == len(order), "a register written twice in one set: %s" % order
    assert result.params_after is not None, "parameter block unreadable after the run"
    stats = result.stats_after or {}
    problems = check_poweroff_set(registers, order, result.params_after,
                                  daily_report_again=bool(stats.get("DailyReportAgain", 0)),
                                  keep_alive_errors=stats.get("KeepAliveErrorNum", 0), **POWEROFF_CASES[name])
    assert not problems, "\n".join(problems) + why(result)
    # The MCU acknowledged the set it took, then cut the power; nothing of the run is left.
    assert ProcessSet(result.root).marked_pids() == []


def test_pir_wake_uploads_the_three_photos_and_reports(wakes):
    result = wakes.result("pir")
    assert result.outcome == "power_cut", why(result)
    assert sorted(remote_suffix(u["name"]) for u in result.uploads) == THUMBS, why(result)
    for u in result.uploads:
        assert re.fullmatch(r"%s-\d{14}-E100000[123]\.JPG" % IMEI, u["name"]), u["name"]
        assert u["status"] == 200 and u["read"] == "ok", u
    # Every body stored is the thumbnail on the card, byte for byte, at the converted size.
    assert len(result.stored) == 3
    for name, body in result.stored.items():
        on_card = "%s/DCIM/THUMB/SMALL/%s" % (CARD, remote_suffix(name))
        assert body["sha256"] == result.card_after_digest[on_card], name
        assert body["bytes"] == 150000
    # The full pictures stay on the card; nothing is queued for a batch.
    for n in (1, 2, 3):
        assert "%s/DCIM/100QPCAM/RXRE%04d.JPG" % (CARD, n) in result.card_after
    assert "%s/DCIM/THUMB/send.list" % CARD not in result.card_after
    # The module was registered and the data path came up before the first upload.
    assert any(re.search(r"\+CGREG: [02],[15]", a["answer"]) for a in result.at), why(result)
    registered = next(p for p in result.phases if p.name == "registration")
    assert registered.start is not None and registered.start < result.uploads[0]["start_s"]
    # The camera status went to the device API, with this camera's identity.
    assert result.reports and result.reports[0]["report"]["imei"] == IMEI, why(result)
    assert result.poweroff["t_s"] > max(u["end_s"] for u in result.uploads)


def test_cpu_figure_is_the_programs_clock_read_as_the_power_went(wakes):
    """The MCU reads the program's CPU clock just before it kills it: that reading is the
    figure, so the kernel's teardown of the killed process (not spent on a board) is not."""
    result = wakes.result("pir")
    assert result.outcome == "power_cut", why(result)
    cuts = [e for e in run_records(result, "mcu.jsonl") if e.get("event") == "power_cut"]
    assert len(cuts) == 1 and cuts[0].get("pid"), cuts
    assert cuts[0].get("cpu_ns", 0) > 0, cuts
    assert result.program_cpu_s == round(cuts[0]["cpu_ns"] / 1e9, 3)


def test_batch_wake_queues_the_photos_without_waking_the_modem(wakes):
    result = wakes.result("pir_batch")
    assert result.outcome == "power_cut", why(result)
    assert result.at == [], "the module was spoken to: %s" % result.modem_commands()
    assert result.uploads == [] and result.reports == []
    assert result.tool_calls("insmod") == [] and result.tool_calls("quectel-CM") == []
    send_list = card_file(result, CARD + "/DCIM/THUMB/send.list")
    assert send_list == b"".join(b"0" + n.encode() + b"\r\n" for n in THUMBS)


def test_key_power_on_stays_awake_until_the_auto_power_off(wakes):
    result = wakes.result("key_autooff")
    assert result.outcome == "power_cut", why(result)
    # Set-up mode searches the network at once (full initialisation) ...
    assert any(a["command"].upper().startswith("AT+CGREG") for a in result.at), why(result)
    # ... and the power goes only after the shortened idle count, set once the search had
    # ended (the camera is idle), ran out.
    assert result.actions and result.actions[0]["when"] == {"log": "RK_4G_FREE"}, why(result)
    assert result.time_awake_s > result.actions[0]["t_s"]
    assert result.log_has(r"AutoPowerOffTime:180"), why(result)


def test_raw_at_command_from_the_command_pipe_reaches_the_module(wakes):
    # "rkcmd 4gttyw ATI", written once the search had ended: the module's own reply is printed.
    result = wakes.result("key_autooff")
    text = "\n".join(line for _, line in result.console)
    assert "ttyData=" in text, why(result)
    reply = text[text.index("ttyData="):]
    assert "Quectel" in reply and "EG91" in reply and "OK" in reply, reply[:400]
    assert any(a["command"].strip().upper() == "ATI" for a in result.at), result.modem_commands()


def test_usb_cable_starts_mass_storage_and_leaves_the_modem_alone(wakes):
    result = wakes.result("usb_cable")
    assert result.outcome == "power_cut", why(result)
    assert result.tool_calls("udc-msdc.sh") == [""], why(result)
    assert result.at == [], "the module was spoken to: %s" % result.modem_commands()
    assert result.tool_calls("insmod") == []
    # The power goes when the cable that was there is pulled, not before.
    pulled = [a for a in result.actions if a["do"] == {"gpio": [61, 0]}]
    assert pulled and result.time_awake_s > pulled[0]["t_s"], why(result)


def test_pir_wake_without_card_powers_off_without_the_modem(wakes):
    result = wakes.result("no_sd")
    assert result.outcome == "power_cut", why(result)
    assert result.at == [] and result.uploads == []
    assert result.poweroff["registers"][25] & 0x01 == 0


def test_silent_module_search_gives_up_and_the_send_thread_powers_off(wakes):
    result = wakes.result("silent_module")
    assert result.outcome == "power_cut", why(result)
    assert result.at, "the program never tried the module" + why(result)
    assert all(a["answer"] == "" for a in result.at)
    assert result.uploads == []
    # The photo is still on the card for a later wake-up.
    assert "%s/DCIM/THUMB/SMALL/E1000001.JPG" % CARD in result.card_after


def test_upload_answered_500_resets_the_module_once_and_keeps_unsent_files(wakes):
    result = wakes.result("upload_500")
    assert result.outcome == "power_cut", why(result)
    small = CARD + "/DCIM/THUMB/SMALL/"
    # The first file is sent; the second fails, is tried once more after a module reset, and
    # the run stops there: the third is not tried.
    assert [(remote_suffix(u["name"]), u["status"]) for u in result.uploads] == [
        ("E1000001.JPG", 200), ("E1000002.JPG", 500), ("E1000002.JPG", 500)], why(result)
    first_fail, retry = result.uploads[1]["end_s"], result.uploads[2]["start_s"]
    resets = [f for f in result.mcu_frames if f["dir"] == "to MCU" and
              any(reg == 25 and value & 0x10 for reg, value in f["pairs"])]
    assert len([f for f in resets if first_fail <= f["t_s"] <= retry]) == 1, why(result)
    # Only what was stored is gone from the card, and the server holds exactly that.
    stored = {remote_suffix(n): b for n, b in result.stored.items()}
    assert list(stored) == ["E1000001.JPG"]
    assert stored["E1000001.JPG"]["sha256"] == result.card_before_digest[small + "E1000001.JPG"]
    assert small + "E1000001.JPG" not in result.card_after
    for n in ("E1000002.JPG", "E1000003.JPG"):
        assert result.card_after_digest.get(small + n) == result.card_before_digest[small + n], n
    # The unsent records stay listed for the next batch.
    send_list = card_file(result, CARD + "/DCIM/THUMB/send.list")
    assert b"0E1000002.JPG\r\n" in send_list and b"0E1000003.JPG\r\n" in send_list
