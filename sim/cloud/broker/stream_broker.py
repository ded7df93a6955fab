#!/usr/bin/python3
"""Byte-stream MQTT broker stand-in: mutual TLS on a free loopback port (the test PKI of
sim/pki), MQTT 3.1.1 framing written from the standard, and raw bytes of the test's choosing
sent after a connection's first SUBACK (a malformed packet, a QoS-2 PUBLISH, a command).

It answers CONNECT with CONNACK (session present as the connection's script says),
SUBSCRIBE with SUBACK (QoS 1 granted), UNSUBSCRIBE with UNSUBACK and PINGREQ with PINGRESP,
and records every packet it receives, and the end of every connection, as JSON lines:
  {"conn": 1, "type": "SUBSCRIBE", "id": 1, "t": ...}
  {"conn": 1, "event": "closed", "t": ...}        the camera closed the connection

    stream_broker.py --pki DIR --script JSON --transcript FILE
prints one JSON line {"port": ..., "pki": DIR} and serves until its standard input ends.

Script: {"connections": [{"session_present": false, "after_suback": "<hex bytes>"}, ...]};
connections past the list are present sessions with nothing extra.
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_SCRIPT = os.path.join(HERE, "..", "..", "pki", "make_test_pki.sh")

NAMES = {1: "CONNECT", 2: "CONNACK", 3: "PUBLISH", 4: "PUBACK", 5: "PUBREC", 6: "PUBREL", 7: "PUBCOMP",
         8: "SUBSCRIBE", 9: "SUBACK", 10: "UNSUBSCRIBE", 11: "UNSUBACK", 12: "PINGREQ", 13: "PINGRESP",
         14: "DISCONNECT"}


class Transcript:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.f = open(path, "a", buffering=1)

    def write(self, entry):
        entry["t"] = round(time.time(), 3)
        with self.lock:
            self.f.write(json.dumps(entry) + "\n")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(conn):
    """One packet as (type, flags, body); None at the end of the stream."""
    head = read_exact(conn, 1)
    if head is None:
        return None
    length, shift = 0, 0
    for _ in range(4):
        b = read_exact(conn, 1)
        if b is None:
            return None
        length |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            break
    body = read_exact(conn, length) if length else b""
    if body is None:
        return None
    return head[0] >> 4, head[0] & 0x0F, body


def serve(conn, number, plan, log):
    sent_extra = False
    try:
        while True:
            packet = read_packet(conn)
            if packet is None:
                log.write({"conn": number, "event": "closed"})
                return
            kind, _, body = packet
            entry = {"conn": number, "type": NAMES.get(kind, str(kind))}
            if kind in (4, 8, 10) and len(body) >= 2:
                entry["id"] = (body[0] << 8) | body[1]
            log.write(entry)
            if kind == 1:
                conn.sendall(bytes([0x20, 0x02, 1 if plan.get("session_present") else 0, 0x00]))
            elif kind == 8:
                conn.sendall(bytes([0x90, 0x03, body[0], body[1], 0x01]))
                if not sent_extra and plan.get("after_suback"):
                    sent_extra = True
                    conn.sendall(bytes.fromhex(plan["after_suback"]))
            elif kind == 10:
                conn.sendall(bytes([0xB0, 0x02, body[0], body[1]]))
            elif kind == 12:
                conn.sendall(bytes([0xD0, 0x00]))
    except (OSError, ssl.SSLError) as e:
        log.write({"conn": number, "event": "closed", "error": str(e)})
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pki", required=True)
    ap.add_argument("--script", default="{}")
    ap.add_argument("--transcript", required=True)
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.pki, "ca.crt")):
        subprocess.run(["/bin/bash", PKI_SCRIPT, args.pki], check=True, stdout=subprocess.DEVNULL)
    script = json.loads(args.script)
    plans = script.get("connections", [])
    log = Transcript(args.transcript)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.pki, "server.crt"), os.path.join(args.pki, "server.key"))
    ctx.load_verify_locations(os.path.join(args.pki, "ca.crt"))
    ctx.verify_mode = ssl.CERT_REQUIRED

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(json.dumps({"port": listener.getsockname()[1], "pki": args.pki}), flush=True)

    def accept_loop():
        number = 0
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            number += 1
            plan = plans[number - 1] if number <= len(plans) else {"session_present": True}
            try:
                conn = ctx.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError) as e:
                log.write({"conn": number, "event": "handshake failed", "error": str(e)})
                raw.close()
                continue
            threading.Thread(target=serve, args=(conn, number, plan, log), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()  # serves until the test closes our input
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
