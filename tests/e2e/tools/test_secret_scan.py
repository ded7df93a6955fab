"""The scan every e2e wake-up goes through: a provisioned secret or a private key's body in the
camera's log or the card's logs is reported with where it was found; a clean run is not."""

from types import SimpleNamespace

import rig

KEY = ("-----BEGIN PRIVATE KEY-----\n"
       "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
       "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\n"
       "-----END PRIVATE KEY-----\n")


def board(tmp_path, log_text, card_log_text=""):
    root = tmp_path / "board"
    (root / "misc").mkdir(parents=True)
    (root / "misc" / "provision.conf").write_text(
        "ftp_user = camera\nftp_password = hunter22-ftp\nlog_cipher_key = 00112233445566778899aabbccddeeff\n"
        "aws_endpoint = localhost\n")
    (root / "misc" / "device.key").write_text(KEY)
    (root / "mnt" / "mmc" / "GPRS_LOG").mkdir(parents=True)
    (root / "mnt" / "mmc" / "GPRS_LOG" / "0001.log").write_text(card_log_text)
    log = tmp_path / "program.log"
    log.write_text(log_text)
    return SimpleNamespace(root=str(root), work=str(tmp_path), log_file=str(log), scenario="t")


def test_secrets_in_the_log_or_on_the_card_are_found_and_named(tmp_path):
    res = board(tmp_path, "login camera:hunter22-ftp\n",
                "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n")
    (tmp_path / "board" / "tmp").mkdir()
    (tmp_path / "board" / "tmp" / "upload.hdr").write_text("Authorization: Basic aHVudGVyMjItZnRw\n")
    leaks = rig.secret_leaks(res)
    assert sorted(leaks) == ["board/mnt/mmc/GPRS_LOG/0001.log: private key misc/device.key",
                             "board/tmp/upload.hdr: provisioned ftp_password (Base64)",
                             "program.log: provisioned ftp_password"]


def test_user_names_and_host_names_are_not_secrets(tmp_path):
    assert rig.secret_leaks(board(tmp_path, "ftp user camera at localhost, password ***\n")) == []
