#!/usr/bin/python3
"""rk-logread against logs and encrypted copies made here with an independent encoder and
cipher (Python's base64 and the cryptography package)."""
import os
import sys

import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rk_block_model as model  # noqa: E402
from rk_tool_env import run, write_settings  # noqa: E402

KEY = bytes(range(16))
IV = bytes(range(100, 116))
PIECES = [b"[2024-05-06 07:08:09.010]", b"[RK_LOGI][main:12]", b"power on type 5\n",
          b"[2024-05-06 07:08:09.011][LOG][SYS][rk_x:9]", b"", b"bytes \x00\x01\xff kept\n"]


def encrypt(plain, key=KEY, iv=IV):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def test_decodes_a_base64_per_line_log(tmp_path):
    f = tmp_path / "RK_GPS.TXT"
    f.write_bytes(model.encode_log(PIECES))
    r = run("rk-logread", f)
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"".join(PIECES)


def test_reports_lines_that_are_not_base64_and_keeps_the_rest(tmp_path):
    f = tmp_path / "RK_GPS.TXT"
    # A power cut can leave the last line short.
    f.write_bytes(model.encode_log(PIECES[:3]) + b"not base64!\n" + model.encode_log([b"after\n"]) + b"cut-sh")
    r = run("rk-logread", f)
    assert r.returncode == 3
    assert r.stdout == b"".join(PIECES[:3]) + b"after\n"
    assert b"line 4" in r.stderr and b"line 6" in r.stderr


@pytest.mark.parametrize("source", ["arguments", "board_settings"])
def test_decrypts_and_decodes_an_encrypted_full_log(board_root, tmp_path, source):
    f = tmp_path / "20240506070809_5.LOG"
    f.write_bytes(encrypt(model.encode_log(PIECES)))
    if source == "arguments":
        r = run("rk-logread", "--decrypt", "--key", KEY.hex(), "--iv", IV.hex(), f)
    else:
        write_settings(board_root, log_cipher_key=KEY.hex().upper(), log_cipher_iv=IV.hex())
        r = run("rk-logread", "--decrypt", f)
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"".join(PIECES)


@pytest.mark.parametrize("cut_blocks", [1, 3])
def test_a_copy_cut_at_a_block_boundary_shows_what_decrypts_and_where_it_ends(tmp_path, cut_blocks):
    # A power cut while the log was copied: the padding block (and more) never arrived.
    full = b"".join(PIECES) * 8
    whole = encrypt(model.encode_log(PIECES * 8))
    f = tmp_path / "20240506070809_5.LOG"
    f.write_bytes(whole[:len(whole) - 16 * cut_blocks])
    r = run("rk-logread", "--decrypt", "--key", KEY.hex(), "--iv", IV.hex(), f)
    assert r.returncode == 4, r.stderr
    assert b"cut short" in r.stderr and str(len(whole) - 16 * cut_blocks).encode() in r.stderr
    # Every complete line before the cut is there, in order.
    assert len(r.stdout) > len(full) // 2
    assert full.startswith(r.stdout[:len(r.stdout) - 64])


def test_raw_decrypt_gives_the_plain_bytes(tmp_path):
    plain = b"x" * 160 + b"tail"  # more than one 160-byte chunk of the writer
    f = tmp_path / "a.LOG"
    f.write_bytes(encrypt(plain))
    r = run("rk-logread", "--decrypt", "--raw", "--key", KEY.hex(), "--iv", IV.hex(), f)
    assert r.returncode == 0
    assert r.stdout == plain


@pytest.mark.parametrize("args,message", [
    (["--decrypt", "--key", bytes(16).hex(), "--iv", IV.hex()], b"cannot decrypt"),
    (["--decrypt", "--key", KEY.hex()], b"go together"),
    (["--decrypt", "--key", "xyz", "--iv", IV.hex()], b"32 hex digits"),
    (["--decrypt"], b"no log_cipher_key"),
])
def test_decrypt_failures_are_clear(board_root, tmp_path, args, message):
    f = tmp_path / "a.LOG"
    f.write_bytes(encrypt(b"secret log\n"))
    r = run("rk-logread", *args, f)
    assert r.returncode != 0
    assert message in r.stderr
    assert b"secret log" not in r.stdout
