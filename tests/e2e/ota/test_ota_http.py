"""Over-the-air downloads of trailcam-http against the download server: the range plan, the
resume after a cut transfer, a 200 answer to a range request, a corrupted image, and the
MCU and module packages."""

import hashlib

import pytest

from ota_packages import VERSION, app_zip, cfg, noise, zip_of

MIB = 1 << 20
RESET = (0, 0x100000, 0xA00000)


def app_package(size, seed=7, wrong_md5=False):
    image = noise(size - 2048, seed)
    return image, app_zip(image, VERSION, size=size, wrong_md5=wrong_md5)


def asked(records):
    return [(r["range"], r["connection"]) for r in records]


@pytest.mark.parametrize("size,expected", [
    (MIB, [("bytes=0-1048575", "keep-alive")]),
    (MIB * 5 // 2, [("bytes=0-1048575", "keep-alive"), ("bytes=1048576-2097151", "keep-alive"),
                    ("bytes=2097152-2621439", "close")]),
], ids=["exactly-1MiB", "2.5MiB"])
def test_application_ranges_and_install(rig, size, expected):
    image, package = app_package(size)
    rig.serve("fw/APP_OTA.zip", package)
    rc, out, records = rig.wake("app", "fw/APP_OTA.zip")
    assert rc == 0, out
    assert asked(records) == expected
    assert hashlib.md5(rig.card("UpgradeSD.bin").read_bytes()).digest() == hashlib.md5(image).digest()
    assert rig.tool_args("fw_setenv") == ["sdautoupgrade 1"]
    assert rig.resume_state() == RESET
    assert not rig.card("APP_OTA.zip").exists() and not rig.card("ota_block_file.bin").exists()
    assert '"CustomerParam"' in rig.card("backup.txt").read_text()


def test_cut_transfer_resumes_at_stored_offset(rig):
    image, package = app_package(MIB * 5 // 2, seed=11)
    rig.serve("fw/APP_OTA.zip", package)
    rc, out, records = rig.wake("app", "fw/APP_OTA.zip", peer={"cut_after": MIB + MIB // 2})
    assert rc != 0
    assert records[-1]["cut"] and records[-1]["range"] == "bytes=1048576-2097151"
    # The first range is on the card and its end is remembered across the power cut.
    assert rig.card("APP_OTA.zip").stat().st_size == MIB
    assert rig.resume_state() == (MIB, 2 * MIB - 1, len(package))
    assert not rig.tool_args("fw_setenv")

    rc, out, records = rig.wake("app", "fw/APP_OTA.zip")
    assert rc == 0, out
    assert asked(records) == [("bytes=1048576-2097151", "keep-alive"), ("bytes=2097152-2621439", "close")]
    assert hashlib.md5(rig.card("UpgradeSD.bin").read_bytes()).digest() == hashlib.md5(image).digest()
    assert rig.tool_args("fw_setenv") == ["sdautoupgrade 1"]
    assert rig.resume_state() == RESET


def test_partial_archive_of_other_size_starts_over(rig):
    image, package = app_package(MIB * 5 // 2, seed=3)
    rig.serve("fw/APP_OTA.zip", package)
    rig.wake("app", "fw/APP_OTA.zip", peer={"cut_after": MIB + 10})
    with open(rig.card("APP_OTA.zip"), "ab") as f:
        f.write(b"x" * 100)  # the card's copy no longer matches the stored offset
    rc, out, records = rig.wake("app", "fw/APP_OTA.zip")
    assert rc == 0, out
    assert records[0]["range"] == "bytes=0-1048575"
    assert "ota file has been damaged" in out
    assert hashlib.md5(rig.card("UpgradeSD.bin").read_bytes()).digest() == hashlib.md5(image).digest()


def test_whole_file_answer_to_a_range_is_not_appended(rig):
    _, package = app_package(MIB * 5 // 2, seed=5)
    rig.serve("fw/APP_OTA.zip", package)
    rig.wake("app", "fw/APP_OTA.zip", peer={"cut_after": MIB + 10})
    rc, out, records = rig.wake("app", "fw/APP_OTA.zip", peer={"ignore_range": True})
    assert rc != 0
    assert records[0]["status"] == 200 and "errcode = 200" in out and "0x00000410" in out
    assert rig.card("APP_OTA.zip").stat().st_size == MIB
    assert rig.resume_state()[0] == MIB
    assert not rig.card("UpgradeSD.bin").exists() and not rig.tool_args("fw_setenv")


def test_corrupted_image_is_refused_and_nothing_installed(rig):
    _, package = app_package(MIB // 2, wrong_md5=True)
    rig.serve("fw/APP_OTA.zip", package)
    rc, out, _ = rig.wake("app", "fw/APP_OTA.zip")
    assert rc != 0
    assert "MD5 check error" in out
    assert not rig.tool_args("fw_setenv")
    assert not rig.card("backup.txt").exists()


@pytest.mark.parametrize("url,text", [
    ("fw/..", "String matching failed"),
    ("fw/" + "a" * 70 + ".zip", "String matching failed"),
    ("fw/APP%0D%0AX.zip", "String matching failed"),
], ids=["dot-dot-name", "over-long-path", "encoded-crlf-name"])
def test_hostile_urls_refused_before_any_request(rig, url, text):
    rc, out, records = rig.wake("app", url)
    assert rc != 0 and text in out
    assert records == []


def test_module_package_goes_to_the_download_tool(rig):
    pac = noise(4096, 1)
    rig.serve("mod/MODULE.zip", zip_of([("EG915GEUAB_R05.pac", pac)]))
    rc, out, records = rig.wake("module", "mod/MODULE.zip")
    assert rc == 0, out
    assert records[0]["range"] is None and records[0]["connection"] == "close"
    assert rig.tool_args("QDloader") == ["-f /mnt/mmc/EG915GEUAB_R05.pac"]
    assert not rig.card("MODULE.zip").exists()


def test_mcu_package_without_image_is_refused(rig):
    rig.serve("mcu/MCU.zip", zip_of([("McuUpgrade.CFG", cfg(b"", "QPPM1.2.3", "QPPM1.2.4", code=8, mask=8))]))
    rc, out, _ = rig.wake("mcu", "mcu/MCU.zip")
    assert rc != 0 and "No match upgrade MCU file!!!" in out


def test_mcu_image_found_and_checked(rig):
    image = noise(3000, 2)
    rig.serve("mcu/MCU.zip", zip_of([("1.2.3.bin", image), ("McuUpgrade.CFG",
                                      cfg(image, "QPPM1.2.3", "QPPM1.2.4", code=8, mask=8))]))
    rc, out, _ = rig.wake("mcu", "mcu/MCU.zip")
    # The bench tool starts no MCU transfer: the checks pass and the environment step says so.
    assert "FILE:1.2.3.bin" in out and "MD5 check error" not in out
    assert "start_mcu_transfer: not available" in out and rc != 0


@pytest.mark.parametrize("entry", ["DCIM/THUMB/rkStatisticsParm.bin", "../escape.bin", "sub/"])
def test_package_with_folders_is_not_unpacked(rig, entry):
    rig.serve("mod/MODULE.zip", zip_of([("EG915GEUAB_R05.pac", b"pac"), (entry, b"x")]))
    rc, out, _ = rig.wake("module", "mod/MODULE.zip")
    assert rc != 0 and "not a ZIP archive we unpack" in out
    assert not rig.tool_args("unzip") and not rig.tool_args("QDloader")
    assert not rig.card("EG915GEUAB_R05.pac").exists()
