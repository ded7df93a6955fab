#!/usr/bin/python3
"""Writes the seed corpus of the acm_answers fuzz target: device-service answers as the
service sends them, encrypted fields made here with python3-cryptography under the target's
cipher (key 00..0f, vector f0 e0 .. 00). The first byte of each seed picks the reader."""
import base64
import json
import os

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = bytes(range(16))
IV = bytes((0xF0 - 0x10 * i) & 0xFF for i in range(16))
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def enc(text):
    p = padding.PKCS7(128).padder()
    data = p.update(text.encode()) + p.finalize()
    e = Cipher(algorithms.AES(KEY), modes.CBC(IV)).encryptor()
    return base64.b64encode(e.update(data) + e.finalize()).decode()


def http(body, status="200 OK"):
    text = json.dumps(body, separators=(",", ":"))
    return "HTTP/1.1 %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (status, len(text), text)


LOGIN = {"code": 200, "errCode": 0, "msg": "ok", "data": {
    "devResetCommand": 0, "otaCommand": 1, "mcuOtaCommand": 0, "moduleOtaCommand": 0, "hdCommand": 2,
    "sdFormatCommand": 0, "synConfigCommand": 1, "leftOverPic": 3, "getPic": 1, "did": 4711,
    "downloadUrl": enc("http://ota.example/fw/APP.zip"), "mcuDownloadUrl": enc("http://ota.example/fw/MCU.bin"),
    "moduleDownloadUrl": enc("http://ota.example/fw/MOD.zip"), "dateFormat": 1, "maxNumberDay": 20,
    "hdPhototVOList": [{"fileType": 1, "fileName": "RXRE0001.JPG"}, {"fileType": 3, "fileName": "x", "logFileType": 2}],
    "ip": enc("alive.example:9000"), "name": enc("s3user"), "passwd": enc("s3pass"), "port": enc("443"),
    "url": enc("store.example"), "offset": 3600000, "token": "tok-123", "uploadType": 1,
    "userEmail": enc("a@b.example"), "uuid": enc("0123456789abcdef"), "date": "2026-12-15 14:05:00"}}

SYNC = {"code": 200, "errCode": 0, "msg": "ok", "data": {"deviceSettingVO": {
    "video": 2, "image": 3, "multishot": 2, "videoSize": 2, "videoLength": 10, "pirswitch": 1, "pirsentivity": 7,
    "delayFlag": 1, "delayValue": "000130", "timelapseFlag": 0, "timelapseValue": "001000", "timerFlag": 1,
    "timerValue": "0800-1800", "timerFlag2": 0, "timerValue2": "2000-2200", "batteryType": 0, "ledNumber": 1,
    "stamp": 1, "sdcycleFlag": 1, "dailyreportFlag": 1, "dailyreportValue": "0600", "gpsFlag": 1,
    "antiTheft": 0, "multiShotIntevel": 2, "modularSleepDuration": 5, "debugSwitch": 0, "qlogSwitch": 0}}}

SEEDS = {
    "address": (0, http({"statu": 200, "errCode": 0, "content": [
        {"serverType": 4, "ip": base64.b64encode(b"svc.example:8080").decode()}, {"serverType": 2, "ip": "eA=="}]})),
    "address-error": (0, http({"statu": 200, "errCode": 20002})),
    "login": (1, http(LOGIN)),
    "login-redirect": (1, http({"code": 200, "errCode": 0, "msg": "ok", "data": {"serverIp": "svc2.example:8080"}})),
    "login-error": (1, http({"code": 200, "errCode": 20011, "msg": "no"})),
    "login-404": (1, "HTTP/1.1 404 Not Found\r\n\r\n"),
    "fileresult": (2, http({"code": 200, "errCode": 0, "data": {
        "otaCommand": 0, "downloadUrl": enc("http://ota.example/a.zip"), "hdCommand": 1,
        "hdPhototVOList": [{"fileType": 1, "fileName": "/DCIM/100QPCAM/RXRE0002.JPG"}]}})),
    "sync": (3, http(SYNC)),
    "sync-empty": (3, http({"code": 200, "errCode": 0, "msg": "ok", "data": {}})),
    "alive": (4, "alive.example:9000"),
    "card-name": (5, "/DCIM/100QPCAM/RXRE0003.JPG"),
    "gps": (6, "3723.2475N\x0012158.3416W"),
    "field": (7, enc("http://ota.example/fw/APP.zip")),
}

os.makedirs(HERE, exist_ok=True)
for name, (pick, text) in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes([pick]) + text.encode())
