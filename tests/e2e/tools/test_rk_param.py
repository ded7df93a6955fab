#!/usr/bin/python3
"""rk-param driven from outside; every file it writes is compared byte by byte with the
independent block model."""
import json
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rk_block_model as model  # noqa: E402
from rk_tool_env import run, write_settings  # noqa: E402

SETTINGS = {"ftp_server": "ftp.example.net", "ftp_user": "camera", "ftp_password": "s3cret-ftp",
            "camera_password": "480913", "http_service_host": "svc.example.org"}


def expected_defaults(edition, block):
    if (edition, block) == ("mqtt", "param"):
        return model.mqtt_param_defaults(SETTINGS)
    if (edition, block) == ("mqtt", "stats"):
        return model.mqtt_stats_defaults()
    if (edition, block) == ("http", "param"):
        return model.http_param_defaults()
    return model.http_stats_defaults(SETTINGS)


@pytest.mark.parametrize("edition,block", [("mqtt", "param"), ("mqtt", "stats"), ("http", "param"), ("http", "stats")])
def test_defaults_match_the_model(board_root, tmp_path, edition, block):
    write_settings(board_root, **SETTINGS)
    out = tmp_path / "block.bin"
    r = run("rk-param", "defaults", out, "--edition", edition, "--block", block)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == expected_defaults(edition, block)


def test_defaults_take_an_explicit_settings_file(tmp_path, monkeypatch):
    monkeypatch.delenv("RK_BOARD_ROOT", raising=False)
    conf = tmp_path / "p.conf"
    conf.write_text("ftp_server=other.example\ncamera_password=12ab56\n")
    out = tmp_path / "p.bin"
    assert run("rk-param", "defaults", out, "--settings", conf).returncode == 0
    assert out.read_bytes() == model.mqtt_param_defaults({"ftp_server": "other.example", "camera_password": "12ab56"})


def parse_lines(text):
    values = {}
    for line in text.splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    return values


@pytest.mark.parametrize("edition,block,fields,secrets", [
    ("mqtt", "param", model.MQTT_PARAM, model.MQTT_PARAM_SECRETS),
    ("mqtt", "stats", model.MQTT_STATS, set()),
    ("http", "param", model.HTTP_PARAM, set()),
    ("http", "stats", model.HTTP_STATS, model.HTTP_STATS_SECRETS),
])
def test_show_prints_every_field_at_its_offset(tmp_path, edition, block, fields, secrets):
    # A block full of distinct values, so a wrong offset or width shows.
    size = model.SIZES[(edition, block)]
    b = bytearray((i * 7 + 3) & 0x7F for i in range(size))
    for name, off, width, kind in fields:
        if kind == "text":
            model.put_text(b, off, width, ("t%d" % off)[: width - 1])
        if name in secrets:
            model.put_text(b, off, width, "hidden%d" % off)
    model.seal(b, edition, block)
    f = tmp_path / "b.bin"
    f.write_bytes(bytes(b))

    r = run("rk-param", "show", f, "--edition", edition, "--block", block)
    assert r.returncode == 0, r.stderr
    shown = parse_lines(r.stdout.decode())
    j = run("rk-param", "show", f, "--edition", edition, "--block", block, "--json")
    assert j.returncode == 0
    as_json = json.loads(j.stdout)
    assert set(as_json) == set(shown)
    for name, off, width, kind in fields:
        assert name in shown, name
        if name in secrets:
            assert shown[name] == as_json[name] == "******", name
        else:
            value = model.field_value(b, off, width, kind)
            assert shown[name] == model.line_text(value), name
            assert as_json[name] == value, name
    assert b"hidden" not in r.stdout and b"hidden" not in j.stdout


def test_show_reports_a_damaged_checksum_but_still_shows(tmp_path):
    b = bytearray(model.mqtt_param_defaults({}))
    b[13] = 2
    f = tmp_path / "p.bin"
    f.write_bytes(bytes(b))
    r = run("rk-param", "show", f)
    assert r.returncode == 0
    assert b"checksum" in r.stderr
    assert "ImgSize=2\n" in r.stdout.decode()


def test_set_rewrites_as_the_program_saves(tmp_path):
    f = tmp_path / "p.bin"
    assert run("rk-param", "defaults", f).returncode == 0
    r = run("rk-param", "set", f, "CamMode=2", "TimeZone=-7", "ApnGPRS=iot.example", "PirDelayTime.Sec=45",
            "LogModSwitch[5]=1", "CameraPwdStr=000111")
    assert r.returncode == 0, r.stderr
    want = bytearray(model.mqtt_param_defaults({}))
    for name, value in [("CamMode", 2), ("TimeZone", -7), ("ApnGPRS", "iot.example"), ("PirDelayTime.Sec", 45),
                        ("LogModSwitch[5]", 1), ("CameraPwdStr", "000111")]:
        _, off, width, kind = next(x for x in model.MQTT_PARAM if x[0] == name)
        model.put_value(want, off, width, kind, value)
    model.mark_saved_mqtt_param(want)
    assert f.read_bytes() == bytes(want)


@pytest.mark.parametrize("edition,block,assignment,value_at", [
    ("http", "param", "DefaultYear=2030", (44, 2, "u16", 2030)),
    ("http", "stats", "WebPort=443", (498, 2, "u16", 443)),
    ("mqtt", "stats", "KeepAliveErrorNum=9", (97, 1, "u8", 9)),
])
def test_set_other_blocks_seals_their_checksum(board_root, tmp_path, edition, block, assignment, value_at):
    write_settings(board_root, **SETTINGS)
    f = tmp_path / "b.bin"
    assert run("rk-param", "defaults", f, "--edition", edition, "--block", block).returncode == 0
    assert run("rk-param", "set", f, assignment, "--edition", edition, "--block", block).returncode == 0
    want = bytearray(expected_defaults(edition, block))
    model.put_value(want, *value_at)
    model.seal(want, edition, block)
    assert f.read_bytes() == bytes(want)


def test_set_of_an_unchanged_value_does_not_rewrite(tmp_path):
    f = tmp_path / "p.bin"
    assert run("rk-param", "defaults", f).returncode == 0
    assert run("rk-param", "set", f, "CamMode=1").returncode == 0
    before = os.stat(f)
    assert run("rk-param", "set", f, "CamMode=1").returncode == 0
    after = os.stat(f)
    assert (before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns)


@pytest.mark.parametrize("args,message", [
    (["NoSuchField=1"], b"no field named"),
    (["CamMode=3"], b"out of range"),
    (["VideoLenth=4"], b"out of range"),
    (["Zoom=abc"], b"whole number"),
    (["CameraNameStr=thirteen-char"], b"at most 12"),
    (["CameraPwdStr=12345"], b"six digits"),
    (["checksum=5"], b"computed"),
    (["CamMode"], b"NAME=VALUE"),
    (["CamMode=1", "Multishot=9"], b"out of range"),  # the good one is not written either
])
def test_set_refuses_and_leaves_the_file_unchanged(tmp_path, args, message):
    f = tmp_path / "p.bin"
    assert run("rk-param", "defaults", f).returncode == 0
    before = f.read_bytes()
    r = run("rk-param", "set", f, *args)
    assert r.returncode != 0
    assert message in r.stderr
    assert f.read_bytes() == before


@pytest.mark.parametrize("args", [
    ["show"], ["frobnicate", "x.bin"], ["show", "x.bin", "--edition", "lte"], ["set", "x.bin"], ["show", "x.bin", "--block"],
])
def test_usage_errors(tmp_path, args):
    r = run("rk-param", *args)
    assert r.returncode != 0
    assert b"usage" in r.stderr


def test_a_block_of_the_wrong_size_is_refused(tmp_path):
    f = tmp_path / "p.bin"
    f.write_bytes(b"\0" * 224)
    r = run("rk-param", "set", f, "CamMode=1")
    assert r.returncode != 0
    assert b"224 bytes" in r.stderr
    assert f.read_bytes() == b"\0" * 224


@pytest.mark.parametrize("command", ["show", "set"])
def test_a_device_is_refused_without_being_read(command):
    # /dev/zero never ends: reading it whole would never return.
    args = ["CamMode=1"] if command == "set" else []
    r = run("rk-param", command, "/dev/zero", *args)
    assert r.returncode == 2
    assert b"not a regular file" in r.stderr


def test_set_on_a_block_with_a_wrong_magic_is_refused_unless_its_header_is_reset(tmp_path):
    f = tmp_path / "p.bin"
    garbage = b"XCDA" + bytes((i * 31) & 0xFF for i in range(604))
    f.write_bytes(garbage)
    r = run("rk-param", "set", f, "CamMode=1")
    assert r.returncode == 2
    assert b"magic" in r.stderr
    assert f.read_bytes() == garbage
    r = run("rk-param", "set", f, "CamMode=1", "--reset-header")
    assert r.returncode == 0, r.stderr
    b = f.read_bytes()
    assert b[:4] == b"FCDA" and b[12] == 1


def test_set_through_a_symlink_keeps_the_link_and_writes_its_target(tmp_path):
    target = tmp_path / "real.bin"
    link = tmp_path / "link.bin"
    assert run("rk-param", "defaults", target).returncode == 0
    link.symlink_to(target)
    assert run("rk-param", "set", link, "CamMode=2").returncode == 0
    assert link.is_symlink()
    assert target.read_bytes()[12] == 2
