"""modem-probe against the LTE module simulator: the bring-up of one wake-up per module family
(commands compared with golden transcripts), the raw AT path of the bench console, answers
that arrive in pieces or with NUL bytes, a vanished port, port discovery and the result codes
of the failures."""

import os
from pathlib import Path

import pytest

GOLDEN = Path(__file__).resolve().parent / "golden"
BRINGUP = "open,identify,sim,register,usbnet,time"

FAMILIES = {
    "eg91": {"family": "eg91"},
    "eg915g": {"family": "eg915g", "imsi": "262011234567890", "iccid": "89490200001234567890",
               "network": {"act": "FDD LTE", "oper": "26201", "band": "LTE BAND 3", "channel": 1300},
               "operator_name": "Telekom.de"},
    "eg915q": {"family": "eg915q", "imsi": "310260123456789", "iccid": "8901260123456789012",
               "network": {"act": "FDD LTE", "oper": "310260", "band": "LTE BAND 2", "channel": 900},
               "operator_name": "T-Mobile"},
}


def golden_commands(family):
    return [line for line in (GOLDEN / ("%s.txt" % family)).read_text().splitlines() if line and not line.startswith("#")]


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_full_bringup_follows_the_golden_transcript(modem_rig, family):
    rig = modem_rig(FAMILIES[family])
    run = rig.probe("--quiet", "--steps", BRINGUP)
    assert run.rc == 0, run.stdout + run.stderr
    assert {name: s["result"] for name, s in run.steps.items()} == {
        "open": 0, "identify": 0, "sim": 0, "register": 0, "usbnet": 0, "time": 0}
    if os.environ.get("RK_UPDATE_GOLDEN") == "1":
        (GOLDEN / ("%s.txt" % family)).write_text(
            "# commands of a full bring-up of an %s module, in order\n" % family + "\n".join(rig.commands()) + "\n")
    assert rig.commands() == golden_commands(family)
    assert (rig.root / "tmp" / "ip").exists()
    if family == "eg91":
        assert rig.tool_calls("quectel-CM") == ["-n 3"]  # Hologram APN: profile 3
    else:
        assert rig.tool_calls("ifconfig") == ["usb0 up"]
        assert rig.tool_calls("udhcpc") == ["-f -n -q -t 5 -i usb0"]
    assert "time=2024-05-06 07:08:09 zone=8" in run.stdout


def test_apn_password_is_never_logged(modem_rig):
    rig = modem_rig({"family": "eg91", "imsi": "999990123456789"})  # operator outside the APN table
    run = rig.probe("--steps", "open,identify,usbnet", "--apn", "private.apn", "--apn-user", "cam",
                    env_extra={"RK_APN_PASSWORD": "Pw0rd-Secret"})
    assert run.rc == 0, run.stdout + run.stderr
    assert 'AT+QICSGP=7,1,"private.apn","cam","Pw0rd-Secret",1' in rig.commands()
    assert "private.apn" in run.stdout + run.stderr
    assert "Pw0rd-Secret" not in run.stdout + run.stderr


def test_raw_at_command_prints_the_reply(modem_rig):
    rig = modem_rig({"family": "eg91"})
    run = rig.probe("--at", "ATI")
    assert run.rc == 0
    assert "ttyData=ATI\r\r\nQuectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK\r\n\n****" in run.stdout
    assert rig.commands() == ["ATI"]


def test_raw_at_command_refuses_a_second_command_in_the_line(modem_rig):
    rig = modem_rig({"family": "eg91"})
    run = rig.probe("--at", "ATI\rAT+CFUN=0")
    assert run.rc == 2
    assert "[ERROR]4gttyw AT cmd string length limit: 1 ~ 255" in run.stdout
    assert rig.commands() == []


@pytest.mark.parametrize("args", [
    ["--at", ""],                                # an empty command is not "no command"
    ["--idle", "junk", "--steps", "open"],       # not a number
    ["--idle", "1e300", "--steps", "open"],      # would overflow the sleep
    ["--idle", "-1", "--steps", "open"],
], ids=["empty_at", "idle_junk", "idle_huge", "idle_negative"])
def test_bad_arguments_are_refused_before_anything_is_sent(modem_rig, args):
    rig = modem_rig({"family": "eg91"})
    run = rig.probe(*args, timeout=30)
    assert run.rc == 2, run.stdout + run.stderr
    assert run.steps == {}
    assert rig.commands() == []


@pytest.mark.parametrize("fault", [
    {"kind": "split", "pieces": 4, "gap_ms": 40},
    {"kind": "split", "pieces": 2, "gap_ms": 5},
    {"kind": "nul"},
], ids=["four_bursts_40ms_apart", "two_bursts_5ms_apart", "nul_bytes"])
def test_answer_in_pieces_or_with_nul_bytes_arrives_whole_and_in_order(modem_rig, fault):
    rig = modem_rig({"family": "eg91", "faults": [dict(fault, command="ATI")]})
    run = rig.probe("--at", "ATI")
    assert run.rc == 0
    assert "ttyData=ATI\r\r\nQuectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G\r\n\r\nOK\r\n\n" in run.stdout
    assert "\0" not in run.stdout


def test_over_long_answer_is_cut_to_512_bytes(modem_rig):
    rig = modem_rig({"family": "eg91", "faults": [{"command": "AT+QENG", "kind": "long"}]})
    run = rig.probe("--at", 'AT+QENG="neighbourcell"')
    assert run.rc == 0
    reply = run.stdout.split("ttyData=", 1)[1].split("\n************************", 1)[0]
    assert len(reply) == 512
    assert reply.startswith('AT+QENG="neighbourcell"\r\r\n+QENG:')


def test_split_answers_through_a_whole_bring_up(modem_rig):
    rig = modem_rig({"family": "eg91", "faults": [{"command": "", "kind": "split", "pieces": 3, "gap_ms": 30,
                                                    "times": -1}]})
    run = rig.probe("--quiet", "--steps", "open,identify,register")
    assert run.steps["identify"]["result"] == 0
    assert run.steps["register"]["result"] == 0
    assert "imei=866123045678901" in run.stdout


def test_vanished_port_is_reopened_and_the_command_resent(modem_rig):
    rig = modem_rig({"family": "eg91", "faults": [{"command": "ATE1", "kind": "vanish", "back_after": 1.0}]})
    run = rig.probe("--quiet", "--steps", "open,identify")
    assert run.steps["identify"]["result"] == 0, run.stdout + run.stderr
    commands = rig.commands()
    assert commands[:3] == ["ATE1", "ATE1", "AT+GSN"]
    events = [e["text"] for e in rig.lines() if e["dir"] == "event"]
    assert any(t.startswith("vanished") for t in events)
    assert sum(t.startswith("attached") for t in events) == 2


def test_module_reset_by_the_mcu_is_survived(modem_rig):
    rig = modem_rig({"family": "eg91", "boot_time": 1.0})
    first = rig.probe("--at", "AT")
    assert first.rc == 0
    with open(rig.control, "w") as control:
        control.write('{"reset": true}\n')
    run = rig.probe("--at", "ATI")
    assert run.rc == 0
    assert "Revision: EG91EXGAR08A05M1G" in run.stdout


@pytest.mark.parametrize("layout", [
    {"product": "6026", "extra_devices": [{"entry": "1-0", "vendor": "2c7c", "product": "0125", "tty_base": 10},
                                          {"entry": "1-2", "vendor": "0bda", "product": "8153", "tty_base": 20}]},
    {"product": "0900"},
    {"product": "0191", "tty_class_dir": True},
], ids=["interface3_after_unknown_product_and_other_vendor", "interface4", "tty_class_folder"])
def test_port_discovery_finds_the_at_interface(modem_rig, layout):
    rig = modem_rig(dict(layout, family="eg91"))
    run = rig.probe("--at", "ATI")
    assert run.rc == 0
    assert "Revision: EG91EXGAR08A05M1G" in run.stdout, run.stdout + run.stderr


def test_no_sim_gives_258(modem_rig):
    rig = modem_rig({"family": "eg91", "sim": "absent"})
    run = rig.probe("--quiet", "--steps", "open,identify,sim")
    assert run.steps["sim"]["result"] == 0x102


def test_sim_starting_up_is_asked_again_not_taken_for_absent(modem_rig):
    # "+CPIN: NOT READY" is neither ready nor missing: the SIM is asked again within the budget.
    rig = modem_rig({"family": "eg91", "cpin_not_ready": 2})
    run = rig.probe("--quiet", "--steps", "open,sim")
    assert run.steps["sim"]["result"] == 0
    assert rig.commands().count("AT+CPIN?") == 3


@pytest.mark.parametrize("kind", ["silence", "error"])
def test_network_time_missing_gives_260_and_falls_back_to_ntp(modem_rig, kind):
    rig = modem_rig({"family": "eg91", "faults": [{"command": "AT+QLTS", "kind": kind}]})
    run = rig.probe("--quiet", "--steps", "open,time")
    assert run.steps["time"]["result"] == 0x104
    assert run.steps["ntp"]["result"] == 0
    assert any(c.startswith('AT+QNTP=') for c in rig.commands())

# The long budgets (identification 259 after 100 silent passes, registration 261 after 180
# polls, the 15-minute multi-IMSI wait) run on the virtual clock in the unit tests.
