"""The runner's own reading of MCU frames, which the wake-up checks rely on: a decoder that
took a corrupt frame for a good one would let a broken power-off set pass."""

import pytest

from rk_scenario import mcu_frames


def test_crc_is_crc16_arc():
    # Check value of CRC-16/ARC in the CRC catalogue.
    assert mcu_frames.crc16_arc(b"123456789") == 0xBB3D


FRAMES = {
    # name: (hex, well formed, CRC good, pairs)
    "watchdog write-several": ("55 AA 04 02 1C 05 54 01 D5 90 FF EE", True, True, [(28, 5), (84, 1)]),
    "crc low byte flipped": ("55 AA 04 02 1C 05 54 01 D5 91 FF EE", True, False, [(28, 5), (84, 1)]),
    "count says three pairs, two sent": ("55 AA 04 03 1C 05 54 01 D5 90 FF EE", False, False, []),
    "trailer missing": ("55 AA 04 02 1C 05 54 01 D5 90 FF", False, False, []),
    "no head": ("AA 55 04 02 1C 05 54 01 D5 90 FF EE", False, False, []),
}


@pytest.mark.parametrize("text, well_formed, crc_ok, pairs", list(FRAMES.values()), ids=list(FRAMES))
def test_frames_decode_as_sent(text, well_formed, crc_ok, pairs):
    f = mcu_frames.parse_hex(text)
    assert (f.well_formed, f.crc_ok and f.well_formed, f.pairs if f.well_formed else []) == (well_formed, crc_ok, pairs)


def test_a_read_answer_carries_its_value():
    body = bytes([0x01, 4, 5])
    crc = mcu_frames.crc16_arc(body)
    f = mcu_frames.parse_frame(b"\x55\xAA" + body + bytes([crc >> 8, crc & 0xFF]) + b"\xFF\xEE")
    assert f.crc_ok and f.pairs == [(4, 5)]
    assert mcu_frames.register_meaning(4, 5) == "type 5 (PIR), key 0"


def test_power_off_set_is_told_from_other_commits():
    watchdog = mcu_frames.parse_hex("55 AA 04 02 1C 05 54 01 D5 90 FF EE")
    assert not mcu_frames.is_poweroff_set(watchdog)
    pairs = [(27, 0x80), (30, 104), (84, 1)]
    body = bytes([0x04, len(pairs)] + [x for p in pairs for x in p])
    crc = mcu_frames.crc16_arc(body)
    frame = mcu_frames.parse_frame(b"\x55\xAA" + body + bytes([crc >> 8, crc & 0xFF]) + b"\xFF\xEE")
    assert mcu_frames.is_poweroff_set(frame)
    # Without the commit last the MCU would not take the set.
    pairs = [(84, 1), (27, 0x80), (30, 104)]
    body = bytes([0x04, len(pairs)] + [x for p in pairs for x in p])
    crc = mcu_frames.crc16_arc(body)
    assert not mcu_frames.is_poweroff_set(
        mcu_frames.parse_frame(b"\x55\xAA" + body + bytes([crc >> 8, crc & 0xFF]) + b"\xFF\xEE"))
