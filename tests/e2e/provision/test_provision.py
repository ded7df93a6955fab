"""Fleet provisioning checked from outside: the files the camera wrote against what the
responder issued, what the responder was asked, what the broker saw, and the program's log."""

import json
import os
import re
import stat

IMEI = "866123045678901"
DEVICE_FILES = ("misc/download_Certificate.crt", "misc/download_PrivateKey.key")


def responder_events(work):
    with open(os.path.join(work, "provision_responder.json"), encoding="utf-8") as f:
        return json.load(f)


def broker_connections(res):
    """(client id, certificate name) of every connection, from the broker's own log (the
    broker takes the certificate's common name as the user name)."""
    with open(os.path.join(res.work, "broker", "mosquitto.log"), encoding="utf-8", errors="replace") as f:
        found = re.findall(r"New client connected from \S+ as (\S+) \(.*u'([^']*)'\)", f.read())
    return [c for c in found if c[1] != "subscriber"]  # not the peers (cloud peer, responder)


def camera_connections(res):
    """The connections of the camera's own processor: everything up to its main session. After
    that only the LTE module's own MQTT client may connect, with the device credentials and the
    IMEI as its client id."""
    conns = broker_connections(res)
    main = next((i for i, c in enumerate(conns) if c[0] == "KA7-" + IMEI), None)
    if main is None:
        return conns
    assert all(c == (IMEI, "provisioned-camera") for c in conns[main + 1:]), conns
    return conns[:main + 1]


def log_text(res):
    with open(res.log_file, encoding="utf-8", errors="replace") as f:
        return f.read()


def test_fresh_camera_gets_its_own_credentials_and_connects_with_them(wakes):
    res, _ = wakes.result("provision_fresh")
    work = res.work
    issued = {"misc/download_Certificate.crt": "issued.crt", "misc/download_PrivateKey.key": "issued.key"}
    for rel, name in issued.items():
        path = os.path.join(res.root, rel)
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        with open(path, "rb") as f, open(os.path.join(work, "issued", name), "rb") as g:
            assert f.read() == g.read()
    events = responder_events(work)
    register = [e for e in events if e.get("request", "").endswith("/ka7_prov/provision/cbor")]
    assert len(register) == 1 and register[0]["imei"] == IMEI and register[0]["token_ok"]
    # The token folder holds the four objects, owner-only.
    token = os.path.join(res.root, "misc", "pkcs11")
    names = sorted(os.listdir(token))
    assert names == sorted(["corePKCS11_Claim_Certificate.dat", "corePKCS11_Claim_Key.dat",
                            "corePKCS11_Certificate.dat", "corePKCS11_Key.dat"])
    assert all(stat.S_IMODE(os.stat(os.path.join(token, n)).st_mode) == 0o600 for n in names)
    # The claim session (client id = IMEI, claim certificate), the check of the new
    # certificate, then the main session with the new certificate.
    assert camera_connections(res) == [(IMEI, "camera"), (IMEI, "provisioned-camera"),
                                       ("KA7-" + IMEI, "provisioned-camera")]
    log = log_text(res)
    assert "Demo completed successfully." in log
    assert "MQTT connection successfully established with broker." in log
    key = open(os.path.join(work, "issued", "issued.key")).read()
    secret_line = key.strip().splitlines()[1]
    assert secret_line not in log


def test_rejecting_responder_gives_three_attempts_and_no_files(wakes):
    res, _ = wakes.result("provision_reject")
    work = res.work
    creates = [e for e in responder_events(work) if e.get("request") == "$aws/certificates/create/cbor"]
    assert len(creates) == 3
    gaps = [b["t"] - a["t"] for a, b in zip(creates, creates[1:])]
    assert all(4.5 <= g <= 8.0 for g in gaps), gaps
    for rel in DEVICE_FILES:
        assert not os.path.exists(os.path.join(res.root, rel))
    log = log_text(res)
    assert log.count("Received rejected response from Fleet Provisioning CreateKeysAndCertificate API.") == 3
    assert "Demo iteration 2 failed. Retrying..." in log
    assert "All 3 demo iterations failed." in log
    assert broker_connections(res) == [(IMEI, "camera")] * 3


def test_claim_certificate_over_2048_bytes_gives_no_connection(wakes):
    res, _ = wakes.result("provision_big_claim")
    work = res.work
    log = log_text(res)
    assert re.search(r"Buffer too small for file\. Buffer size: 2048\. Required size: 2049\.", log)
    assert "Failed to provision PKCS #11 with claim credentials." in log
    assert broker_connections(res) == []
    assert [e for e in responder_events(work) if "request" in e] == []
    for rel in DEVICE_FILES:
        assert not os.path.exists(os.path.join(res.root, rel))


def test_late_answers_inside_the_window_still_provision_on_the_first_attempt(wakes):
    res, _ = wakes.result("provision_slow")
    log = log_text(res)
    assert "Demo iteration 1 is successful." in log
    assert "Timed out waiting for response." not in log
    for rel in DEVICE_FILES:
        assert os.path.exists(os.path.join(res.root, rel))
    assert camera_connections(res)[-1] == ("KA7-" + IMEI, "provisioned-camera")
