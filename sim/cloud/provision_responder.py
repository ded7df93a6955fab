#!/usr/bin/python3
"""Fleet-provisioning responder on the scenario broker: answers CreateKeysAndCertificate with a
fresh P-256 key and a client certificate signed by the test CA, and RegisterThing after checking
the ownership token it issued and parameters.IMEI. Messages are CBOR, as the camera speaks them.

  provision_responder.py --port P --ca CA.crt --ca-key CA.key --cert C --key K --imei IMEI
      --transcript FILE --issued-dir DIR [--mode accept|reject|silent] [--delay-s S]
      [--ready-file F]

reject: every request gets a rejected answer; silent: no answer; --delay-s answers late.
The transcript (JSON, rewritten after every event) lists each request and answer; the issued
certificate and key are also written to DIR/issued.crt and DIR/issued.key.
"""
import argparse
import datetime
import json
import os
import secrets
import ssl
import sys
import threading
import time

import cbor2
import paho.mqtt.client as mqtt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

CREATE = "$aws/certificates/create/cbor"
REGISTER_FILTER = "$aws/provisioning-templates/+/provision/cbor"
TEMPLATE = "ka7_prov"


class Responder:
    def __init__(self, args):
        self.args = args
        with open(args.ca, "rb") as f:
            self.ca_cert = x509.load_pem_x509_certificate(f.read())
        with open(args.ca_key, "rb") as f:
            self.ca_key = serialization.load_pem_private_key(f.read(), password=None)
        self.events = []
        self.tokens = {}
        self.lock = threading.Lock()

    def record(self, **event):
        event["t"] = round(time.time(), 3)
        with self.lock:
            self.events.append(event)
            tmp = self.args.transcript + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(self.events, f, indent=1)
            os.replace(tmp, self.args.transcript)

    def issue(self):
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "provisioned-camera")]))
                .issuer_name(self.ca_cert.subject)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(minutes=5))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=False)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
                .sign(self.ca_key, hashes.SHA256()))
        cert_pem = cert.public_bytes(serialization.Encoding.PEM).decode()
        key_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption()).decode()
        cert_id = cert.fingerprint(hashes.SHA256()).hex()  # 64 hexadecimal characters
        return cert_pem, key_pem, cert_id

    def answer(self, client, topic, payload):
        if self.args.delay_s:
            time.sleep(self.args.delay_s)
        client.publish(topic, payload, qos=1)

    def on_message(self, client, _userdata, msg):
        topic = msg.topic
        if self.args.mode == "silent":
            self.record(request=topic, answer=None)
            return
        if topic == CREATE:
            if self.args.mode == "reject":
                body = {"statusCode": 403, "errorCode": "AccessDenied", "errorMessage": "test rejection"}
                self.record(request=topic, answer=CREATE + "/rejected")
                self.answer(client, CREATE + "/rejected", cbor2.dumps(body))
                return
            cert_pem, key_pem, cert_id = self.issue()
            token = secrets.token_hex(48)
            self.tokens[token] = cert_id
            with open(os.path.join(self.args.issued_dir, "issued.crt"), "w") as f:
                f.write(cert_pem)
            with open(os.path.join(self.args.issued_dir, "issued.key"), "w") as f:
                f.write(key_pem)
            self.record(request=topic, answer=CREATE + "/accepted", certificate_id=cert_id)
            self.answer(client, CREATE + "/accepted", cbor2.dumps({
                "certificatePem": cert_pem, "certificateId": cert_id, "privateKey": key_pem,
                "certificateOwnershipToken": token}))
            return
        parts = topic.split("/")
        if len(parts) == 5 and parts[1] == "provisioning-templates" and parts[3] == "provision":
            base = topic
            try:
                req = cbor2.loads(msg.payload)
            except Exception:  # noqa: BLE001 - any undecodable request is refused
                req = None
            imei = (req or {}).get("parameters", {}).get("IMEI") if isinstance(req, dict) else None
            token_ok = isinstance(req, dict) and req.get("certificateOwnershipToken") in self.tokens
            ok = (self.args.mode == "accept" and parts[2] == TEMPLATE and token_ok and imei == self.args.imei)
            self.record(request=topic, imei=imei, token_ok=token_ok, answer=base + ("/accepted" if ok else "/rejected"))
            if ok:
                self.answer(client, base + "/accepted", cbor2.dumps({"deviceConfiguration": {},
                                                                    "thingName": "ka7-" + imei}))
            else:
                self.answer(client, base + "/rejected", cbor2.dumps({"statusCode": 400, "errorCode": "InvalidRequest",
                                                                    "errorMessage": "token or IMEI refused"}))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--ca-key", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--imei", required=True)
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--issued-dir", required=True)
    ap.add_argument("--mode", choices=("accept", "reject", "silent"), default="accept")
    ap.add_argument("--delay-s", type=float, default=0.0)
    ap.add_argument("--ready-file")
    args = ap.parse_args()

    r = Responder(args)
    r.record(event="start", mode=args.mode)
    client = mqtt.Client(client_id="provision-responder", clean_session=True)
    client.tls_set(ca_certs=args.ca, certfile=args.cert, keyfile=args.key, cert_reqs=ssl.CERT_REQUIRED)
    client.on_message = r.on_message
    subscribed = threading.Event()

    def on_connect(c, _u, _f, rc):
        if rc == 0:
            c.subscribe([(CREATE, 1), (REGISTER_FILTER, 1)])

    client.on_connect = on_connect
    client.on_subscribe = lambda *_a: subscribed.set()
    client.connect("localhost", args.port, keepalive=30)
    client.loop_start()
    if not subscribed.wait(15):
        print("provision responder: no subscription", file=sys.stderr)
        return 1
    if args.ready_file:
        open(args.ready_file, "w").close()
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
