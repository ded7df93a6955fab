#!/usr/bin/python3
"""The device service of trailcam-http and the web server that names it, on loopback.

Plain HTTP/1.1 (as the camera speaks it), keep-alive, one process for both roles:

  POST /CameraManager/center/device/imeiAndMSisdn?imei=..&iccid=..   the web server: names the
        device service ("serverType" 4, its address Base64 in "ip")
  POST /AcmService/acmhttp/v2/devLogin          log-in answer (command flags, encrypted fields)
  POST /AcmService/acmhttp/v2/fileResultReport? file-result answer
  POST /AcmService/acmhttp/v2/syncConfig?       configuration-sync answer

Encrypted answer fields are AES-128-CBC (PKCS#7) cipher text in Base64, made here with
python3-cryptography from the key and vector given on the command line, independently of the
camera's code. The scenario gives their plain values.

Every request is checked against the key order the camera must use; the transcript (JSON
lines) holds, per request: path, query, headers (the token only as its length and whether it
matched), the body's keys in order, "order_ok", the body itself, and the plain values of the
encrypted fields of the answer sent.

Scenario (JSON, every key optional):
  {"status": 200,                        HTTP status of every answer (e.g. 500: a failing service)
   "address": "127.0.0.1:PORT",          what the web server names (default: this server)
   "login": {"errCode": 0, "data": {...}},   "data" merged over the defaults below; encrypted
                                         keys are given in plain text; "date": "now" is the UTC time
   "report": {"errCode": 0, "data": {...}},
   "sync": {"errCode": 0, "data": {"deviceSettingVO": {...}}} | {"echo": true, "changes": {...}}
                                         echo: the camera's own settings with these changes
  }
"""

import argparse
import base64
import datetime
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ENCRYPTED = ("downloadUrl", "mcuDownloadUrl", "moduleDownloadUrl", "ip", "name", "passwd", "port", "url",
             "userEmail", "uuid")

# Key order of each request body, as the device service expects it.
LOGIN_KEYS = ["imei", "iccid", "loginType", "rkVersion", "fwVersion", "mcuVersion", "carriers", "sdcapacity",
              "sdfree", "sdPic", "signalStrength", "fahrenheit", "battery"]
REPORT_KEYS = ["did", "fileDTOList", "sdcapacity", "sdfree", "sdPic", "fahrenheit", "rkVersion", "signalStrength",
               "battery", "token"]
REPORT_FILE_KEYS = ["imei", "uploadType", "type", "fileSize", "data", "bindFile", "code", "did"]
SYNC_KEYS = ["cameraConfigDTO", "deviceSettingDTO", "token"]
SETTING_KEYS = ["did", "video", "ledNumber", "sdcycleFlag", "pirswitch", "stamp", "image", "sdFormat",
                "devResetCommand", "multishot", "mmsmax", "batteryType", "dateStyle", "videoSize", "videoLength",
                "pirsentivity", "delayFlag", "delayValue", "timelapseFlag", "timelapseValue", "timerFlag",
                "timerValue", "timerFlag2", "timerValue2", "gps", "gpsFlag", "antiTheft", "smsctrl",
                "dailyreportFlag", "dailyreportValue", "multiShotIntevel", "modularSleepDuration", "debugSwitch",
                "qlogSwitch", "modifyFlag"]

LOGIN_DEFAULTS = {"devResetCommand": 0, "otaCommand": 0, "mcuOtaCommand": 0, "moduleOtaCommand": 0, "hdCommand": 0,
                  "sdFormatCommand": 0, "synConfigCommand": 0, "leftOverPic": 0, "getPic": 0, "did": 4711,
                  "offset": 3600000, "token": "tok-123456", "uploadType": 1, "date": "now"}


def encrypt(key, iv, plain):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain.encode("utf-8")) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return base64.b64encode(enc.update(data) + enc.finalize()).decode("ascii")


class Service:
    def __init__(self, scenario, key, iv, transcript_path):
        self.sc = scenario
        self.key, self.iv = key, iv
        self.transcript = open(transcript_path, "a", buffering=1)
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.address = None
        self.token = None

    def record(self, entry):
        entry["t"] = round(time.monotonic() - self.start, 4)
        with self.lock:
            self.transcript.write(json.dumps(entry) + "\n")

    def with_cipher(self, data):
        """(answer data with encrypted fields, their plain values)."""
        out, plain = {}, {}
        for k, v in data.items():
            if k in ENCRYPTED and isinstance(v, str):
                out[k] = encrypt(self.key, self.iv, v)
                plain[k] = v
            elif k == "date" and v == "now":
                out[k] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
            else:
                out[k] = v
        return out, plain

    def answer(self, path, body):
        """(answer object, plain values of its encrypted fields)."""
        if path.startswith("/CameraManager/center/device/imeiAndMSisdn"):
            addr = self.sc.get("address", self.address)
            return {"statu": 200, "errCode": 0, "msg": "ok",
                    "content": [{"serverType": 1, "ip": ""},
                                {"serverType": 4, "ip": base64.b64encode(addr.encode()).decode()}]}, {}
        if path.startswith("/AcmService/acmhttp/v2/devLogin"):
            login = self.sc.get("login", {})
            data = dict(LOGIN_DEFAULTS, **login.get("data", {}))
            self.token = data.get("token")
            enc, plain = self.with_cipher(data)
            return {"code": 200, "errCode": login.get("errCode", 0), "msg": "ok", "data": enc}, plain
        if path.startswith("/AcmService/acmhttp/v2/fileResultReport"):
            report = self.sc.get("report", {})
            enc, plain = self.with_cipher(report.get("data", {"otaCommand": 0, "hdCommand": 0}))
            return {"code": 200, "errCode": report.get("errCode", 0), "msg": "ok", "data": enc}, plain
        if path.startswith("/AcmService/acmhttp/v2/syncConfig"):
            sync = self.sc.get("sync", {"echo": True})
            if sync.get("echo"):
                vo = dict((body or {}).get("deviceSettingDTO", {}), **sync.get("changes", {}))
                return {"code": 200, "errCode": 0, "msg": "ok", "data": {"deviceSettingVO": vo}}, {}
            return {"code": 200, "errCode": sync.get("errCode", 0), "msg": "ok", "data": sync.get("data", {})}, {}
        return None, {}


def order_ok(path, body):
    if not isinstance(body, dict):
        return False
    keys = list(body)
    if path.startswith("/AcmService/acmhttp/v2/devLogin"):
        return keys == LOGIN_KEYS
    if path.startswith("/AcmService/acmhttp/v2/fileResultReport"):
        return keys == REPORT_KEYS and all(list(f) == REPORT_FILE_KEYS for f in body.get("fileDTOList", []))
    if path.startswith("/AcmService/acmhttp/v2/syncConfig"):
        return keys == SYNC_KEYS and list(body.get("deviceSettingDTO", {})) == SETTING_KEYS
    return True


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Replies go out at once, as from a real server: with Nagle's algorithm a reply
        # written after the TLS session tickets waits for the client's delayed ACK (40 ms).
        disable_nagle_algorithm = True

        def log_message(self, *_):
            pass

        def do_POST(self):
            url = urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            body = None
            if raw:
                try:
                    body = json.loads(raw.decode("utf-8"))
                except ValueError:
                    body = None
            token = self.headers.get("token")
            entry = {"method": "POST", "path": url.path, "query": parse_qs(url.query), "host": self.headers.get("Host"),
                     "content_length_ok": length == len(raw), "body": body,
                     "keys": list(body) if isinstance(body, dict) else None, "order_ok": order_ok(url.path, body),
                     "token_length": None if token is None else len(token),
                     "token_matches": token is not None and token == service.token}
            status = int(service.sc.get("status", 200))
            answer, plain = service.answer(url.path, body)
            if answer is None:
                status = 404
                answer = {"code": 404}
            entry.update({"status": status, "answer_plain": plain})
            service.record(entry)
            data = json.dumps(answer).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def main():
    ap = argparse.ArgumentParser(description="Device service and web server of trailcam-http (plain HTTP, loopback).")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", help="written with the port once listening")
    ap.add_argument("--scenario", help="scenario file (JSON)")
    ap.add_argument("--key-hex", required=True, help="field cipher key, 32 hex digits")
    ap.add_argument("--iv-hex", required=True, help="field cipher vector, 32 hex digits")
    ap.add_argument("--transcript", required=True)
    args = ap.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario) as f:
            scenario = json.load(f)
    service = Service(scenario, bytes.fromhex(args.key_hex), bytes.fromhex(args.iv_hex), args.transcript)
    server = ThreadingHTTPServer((args.host, args.port), make_handler(service))
    server.daemon_threads = True
    port = server.server_address[1]
    service.address = "%s:%d" % (args.host, port)
    service.record({"event": "listening", "port": port})
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
