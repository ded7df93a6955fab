#!/usr/bin/python3
"""Stand-in for the recorder process of the HTTP edition (trailcam-http's "cardv").

Written from the layout of the queues and the file list, independently of the program's
own codec:

  queues      ftok("<root>/tmp/rk_message", 122) (the program's) and
              ftok("<root>/tmp/cardv_message", 122) (ours), mode 0660, message type 1,
              a body of five little-endian 32-bit words: command, reserved (0), arg0..arg2
  file list   ftok("<root>/tmp/rk_file", 111), 1828 bytes, mode 0660: byte 0 the count,
              bytes 1..3 padding, then 4 entries of 456 bytes: type (u32), name[64],
              path[64], 256 unused, a u32 value, 60 more
  real time   <root>/proc/dualos/rtosdata: the 48-byte record (wake reason at 4, a flag at
              12, battery percent at 16, temperature at 24, MCU version at 28/30, power-on
              time at 36..47)
  FIFO        <root>/tmp/cardv_fifo: the program's mode lines ("rtkmode 0", "format", ...)

It writes the photos of the scenario on the card, lists their thumbnails in the file list,
posts CMD_SD and CMD_FILE, and records everything it sees (messages 0x111..0x114, FIFO
lines) in a JSON-lines transcript.

  recorder_http.py --root ROOT --scenario FILE --transcript FILE

Scenario keys (all optional):
  power_on_type 5, battery 90, temperature 21, mcu_version [1, 2]
  storage_event 1 (CMD_SD argument; null: none), storage_after_ms 100
  photos: [{"after_ms": 300, "count": 1, "bytes": 40000}]
  entries: [{"name": "...", "path": "...", "type": 1}]   extra raw file-list entries
  count_byte: n       the count byte as written (default: the number of entries)
  events: [{"after_ms": 2000, "sd": 3}]                 later storage events
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import select
import signal
import stat
import struct
import sys
import threading
import time

import sysv_ipc

CMD_SD = 0x1B00
CMD_FILE = 0x1D00
NAMES = {0x111: "stop_record", 0x112: "capture", 0x113: "storage_retry", 0x114: "capture_settings"}
LIST_SIZE = 1828
ENTRY = 456
CARD = "/mnt/mmc"


class Transcript:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1, encoding="utf-8")
        self.t0 = time.monotonic()
        self.lock = threading.Lock()

    def add(self, **kw):
        kw["t_ms"] = int((time.monotonic() - self.t0) * 1000)
        with self.lock:
            self.f.write(json.dumps(kw) + "\n")


def key_of(root, board_path, proj):
    real = root + board_path
    os.makedirs(os.path.dirname(real), exist_ok=True)
    if not os.path.exists(real):
        open(real, "a").close()
    return sysv_ipc.ftok(real, proj, silence_warning=True)


def body(cmd, a0=0, a1=0, a2=0):
    return struct.pack("<5I", cmd, 0, a0 & 0xFFFFFFFF, a1 & 0xFFFFFFFF, a2 & 0xFFFFFFFF)


def rtos_record(sc):
    rec = bytearray(48)
    struct.pack_into("<I", rec, 4, sc.get("power_on_type", 5))
    struct.pack_into("<I", rec, 12, sc.get("rtos_word12", 0))
    struct.pack_into("<i", rec, 16, sc.get("battery", 90))
    struct.pack_into("<i", rec, 24, sc.get("temperature", 21))
    ver = sc.get("mcu_version", [1, 2])
    struct.pack_into("<HB", rec, 28, ver[0], ver[1])
    now = datetime.datetime.now(datetime.timezone.utc)
    struct.pack_into("<6H", rec, 36, now.year, now.month, now.day, now.hour, now.minute, now.second)
    return bytes(rec)


def media_bytes(size, seed):
    rng = random.Random(int.from_bytes(hashlib.sha256(seed.encode()).digest()[:8], "big"))
    return b"\xFF\xD8" + rng.randbytes(max(0, size - 4)) + b"\xFF\xD9"


class Recorder:
    def __init__(self, root, sc, transcript):
        self.root = root
        self.sc = sc
        self.tr = transcript
        self.app = sysv_ipc.MessageQueue(key_of(root, "/tmp/rk_message", 122), sysv_ipc.IPC_CREAT, mode=0o660)
        self.cardv = sysv_ipc.MessageQueue(key_of(root, "/tmp/cardv_message", 122), sysv_ipc.IPC_CREAT, mode=0o660)
        self.shm = sysv_ipc.SharedMemory(key_of(root, "/tmp/rk_file", 111), sysv_ipc.IPC_CREAT, mode=0o660,
                                         size=LIST_SIZE)
        self.shm.write(bytes(LIST_SIZE), 0)
        self.entries = 0
        self.next_file = 1
        self.stop = threading.Event()

    def post(self, cmd, a0=0, a1=0, a2=0):
        self.app.send(body(cmd, a0, a1, a2), block=False, type=1)
        self.tr.add(event="posted", cmd=cmd, args=[a0, a1, a2])

    def add_entry(self, name, path, ftype=1, value=0):
        raw = bytearray(ENTRY)
        struct.pack_into("<I", raw, 0, ftype)
        n = name.encode("utf-8", "surrogateescape")[:64]
        p = path.encode("utf-8", "surrogateescape")[:64]
        raw[4:4 + len(n)] = n
        raw[68:68 + len(p)] = p
        struct.pack_into("<I", raw, 388, value)
        index = self.entries % 4
        self.shm.write(bytes(raw), 4 + index * ENTRY)
        self.entries = index + 1
        count = self.sc.get("count_byte", self.entries)
        self.shm.write(bytes([count & 0xFF]), 0)
        self.tr.add(event="listed", index=index, name=name, path=path, type=ftype, value=value)

    def photo(self, size):
        number = self.next_file
        self.next_file += 1
        original = "%s/DCIM/100QPCAM/GHRE%04d.jpg" % (CARD, number)
        real = self.root + original
        os.makedirs(os.path.dirname(real), exist_ok=True)
        with open(real, "wb") as f:
            f.write(media_bytes(size, original))
        os.makedirs(self.root + CARD + "/DCIM/THUMB", exist_ok=True)
        name = "W100%04d.jpg" % number
        self.add_entry(name, "%s/DCIM/THUMB/%s" % (CARD, name), 1, number)
        self.tr.add(event="photo", file=original, bytes=size)

    def fifo_reader(self):
        path = self.root + "/tmp/cardv_fifo"
        if os.path.lexists(path):
            os.unlink(path)
        os.mkfifo(path, 0o660)
        fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        pending = b""
        while not self.stop.is_set():
            ready, _, _ = select.select([fd], [], [], 0.1)
            if not ready:
                continue
            pending += os.read(fd, 4096)
            *lines, pending = pending.split(b"\n")
            for line in lines:
                self.tr.add(event="fifo", line=line.decode("utf-8", "replace"))

    def queue_reader(self):
        while not self.stop.is_set():
            try:
                data, _ = self.cardv.receive(block=False, type=1)
            except sysv_ipc.BusyError:
                time.sleep(0.01)
                continue
            except sysv_ipc.ExistentialError:
                return
            if len(data) < 20:
                self.tr.add(event="short_message", bytes=len(data))
                continue
            cmd, _res, a0, a1, a2 = struct.unpack("<5i", data[:20])
            self.tr.add(event="message", cmd=cmd, name=NAMES.get(cmd, "unknown"), args=[a0, a1, a2])

    def run(self):
        sc = self.sc
        real = self.root + "/proc/dualos/rtosdata"
        os.makedirs(os.path.dirname(real), exist_ok=True)
        with open(real + ".tmp", "wb") as f:
            f.write(rtos_record(sc))
        os.replace(real + ".tmp", real)
        threading.Thread(target=self.fifo_reader, daemon=True).start()
        threading.Thread(target=self.queue_reader, daemon=True).start()
        self.tr.add(event="start", power_on_type=sc.get("power_on_type", 5))
        plan = []
        if sc.get("storage_event", 1) is not None:
            plan.append((sc.get("storage_after_ms", 100), "sd", sc.get("storage_event", 1)))
        for p in sc.get("photos", []):
            plan.append((p.get("after_ms", 300), "photos", p))
        if sc.get("entries"):
            plan.append((sc.get("entries_after_ms", 300), "entries", sc["entries"]))
        for e in sc.get("events", []):
            plan.append((e.get("after_ms", 1000), "sd", e["sd"]))
        plan.sort(key=lambda x: x[0])
        t0 = time.monotonic()
        for at, kind, what in plan:
            delay = at / 1000.0 - (time.monotonic() - t0)
            if delay > 0 and self.stop.wait(delay):
                return
            if kind == "sd":
                self.post(CMD_SD, what)
            elif kind == "photos":
                for _ in range(what.get("count", 1)):
                    self.photo(what.get("bytes", 40000))
                self.post(CMD_FILE)
            elif kind == "entries":
                for e in what:
                    self.add_entry(e["name"], e["path"], e.get("type", 1), e.get("value", 0))
                self.post(CMD_FILE)
        self.stop.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--transcript", required=True)
    args = ap.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        sc = json.load(f)
    rec = Recorder(os.path.abspath(args.root), sc, Transcript(args.transcript))

    def ended(_sig, _frame):
        rec.stop.set()

    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGINT, ended)
    try:
        rec.run()
    finally:
        for obj in (rec.app, rec.cardv, rec.shm):
            try:
                obj.remove()
            except sysv_ipc.Error:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
