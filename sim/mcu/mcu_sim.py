#!/usr/bin/python3
"""MCU stand-in for a camera board on a host.

Plays the camera's microcontroller on a pseudo-terminal whose slave side is linked at
<root>/dev/ttyS2, so the program under test opens it as its MCU serial port. It answers the
register protocol (read, write, write several, report acknowledgements) from a register file,
sends register reports on demand, injects faults, records every frame in both directions in a
transcript (JSON lines), and "cuts the power" when the power-off set is committed: it kills the
program under test, as the real MCU removes its supply.

This is written from the protocol description on purpose, without the program's own codec, so
that a mistake shared by both sides cannot pass unnoticed.

Frames: 55 AA <cmd> <body> <crc hi> <crc lo> FF EE, CRC-16/ARC over cmd and body.

Scenario file (JSON, every key optional):
  {
    "registers": {"4": 5, "2": 1, "8": 25},          register file (register: value)
    "stored_override": {"28": 6},                    value the MCU keeps instead of the one written
    "faults": [                                      applied to matching requests, in order
      {"kind": "refuse" | "bad_crc" | "silence" | "noise" | "split",
       "cmd": 1, "reg": 4,                           optional match (reg: the first register)
       "times": 1,                                   how many requests it applies to (default: all)
       "noise": "00 13 55",                          bytes sent before the answer (kind noise)
       "pieces": 3, "gap_ms": 5}                     answer in pieces (kind split)
    ],
    "reports": [                                     unsolicited reports
      {"after": 0.2, "reg": 4, "value": 5, "repeat": 2, "interval": 0.3}   (register takes the value)
    ],
    "boot_loader": {...},                            firmware-transfer answers (see FirmwareTransfer)
    "cut_registers": [27, 30],                       power-off set marker (see below)
    "cut_power": true,
    "powered_off": false                             start with the processor off (a ring then wakes it)
  }

Power cut: when 84 = 1 is written and every register of "cut_registers" has been written
since the previous commit, the MCU removes the power: the process named by --pid or
--pid-file gets SIGKILL and a "power_cut" line goes to the transcript, with the CPU time the
process had used until then ("cpu_ns", read from its CPU clock just before the kill).

Control FIFO (--control, one JSON object a line):
  {"report": [4, 5]}            send a register report (the register file takes the value)
  {"set": [21, 35]}             change the register file
  {"fault": {...}}              add a fault rule (as in the scenario)
  {"send_hex": "55 AA ..."}     send raw bytes
  {"ring": {"ms": 120}}         the LTE module's ring line pulsed (after a power cut: ring wake-up, mode 4)
  {"quit": true}

Transcript lines: {"t": seconds, "dir": "rx" (from the processor) | "tx" | "event",
                   "hex": "55 AA ...", "decoded": {...}}
"""

import argparse
import hashlib
import json
import os
import select
import signal
import sys
import time
import tty

HEAD = b"\x55\xAA"
TRAIL = b"\xFF\xEE"
READ, WRITE, WRITE_MANY, REPORT, REPORT_ALT = 0x01, 0x03, 0x04, 0x05, 0x06
FW_MODE, FW_PACKET, FW_ANNOUNCE = 0xEC, 0xEE, 0xEF
REFUSAL = 0xFF
COMMIT_REG = 84


def crc16_arc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(cmd, body):
    payload = bytes([cmd]) + bytes(body)
    crc = crc16_arc(payload)
    return HEAD + payload + bytes([crc >> 8, crc & 0xFF]) + TRAIL


def hexs(data):
    return " ".join("%02X" % b for b in data)


def parse_hex(text):
    return bytes(int(x, 16) for x in text.split())


def _process_cpu_ns(pid):
    """CPU time of every thread of process `pid` so far (Linux process CPU clock), or None."""
    clock = ((~pid) << 3) | 2  # the kernel's clock id for a process's CPU time (CPUCLOCK_SCHED)
    try:
        return time.clock_gettime_ns(clock)
    except OSError:
        return None


def request_length(buf):
    """Length of the processor's frame at buf[0] (which starts with 55 AA), None if unknown yet,
    0 when it has no fixed length (scan for FF EE)."""
    if len(buf) < 3:
        return None
    cmd = buf[2]
    if cmd == READ:
        return 8
    if cmd in (WRITE, REPORT, REPORT_ALT):
        return 9
    if cmd == WRITE_MANY:
        if len(buf) < 4:
            return None
        return 2 * buf[3] + 8
    # Firmware-transfer requests carry their own length: a packet's data may hold FF EE.
    if cmd == FW_MODE:
        return 8
    if cmd == FW_ANNOUNCE:
        return 14
    if cmd == FW_PACKET:
        if len(buf) < 7:
            return None
        return 11 + (buf[5] << 8 | buf[6])
    return 0


class Splitter:
    """Byte stream from the processor into frames."""

    def __init__(self):
        self.buf = bytearray()

    def push(self, data):
        self.buf += data
        frames = []
        while True:
            start = self.buf.find(HEAD)
            if start < 0:
                keep = 1 if self.buf[-1:] == b"\x55" else 0
                del self.buf[: len(self.buf) - keep]
                return frames
            del self.buf[:start]
            n = request_length(self.buf)
            if n is None:
                return frames
            if n == 0:
                end = self.buf.find(TRAIL, 3)
                if end < 0:
                    if len(self.buf) > 1024:
                        del self.buf[:2]
                        continue
                    return frames
                n = end + 2
            if len(self.buf) < n:
                return frames
            f = bytes(self.buf[:n])
            if not f.endswith(TRAIL):
                del self.buf[:2]
                continue
            del self.buf[:n]
            frames.append(f)


def decode(f):
    """What a frame says, for the transcript."""
    d = {}
    if len(f) < 7 or not f.startswith(HEAD) or not f.endswith(TRAIL):
        return {"malformed": True}
    cmd = f[2]
    body = f[3:-4]
    d["crc_ok"] = crc16_arc(f[2:-4]) == (f[-4] << 8 | f[-3])
    names = {READ: "read", WRITE: "write", WRITE_MANY: "write_many", REPORT: "report", REPORT_ALT: "report",
             REFUSAL: "refusal", FW_MODE: "fw_mode", FW_PACKET: "fw_packet", FW_ANNOUNCE: "fw_announce"}
    d["cmd"] = names.get(cmd, "0x%02X" % cmd)
    if cmd == READ and len(body) >= 1:
        d["reg"] = body[0]
        if len(body) >= 2:
            d["value"] = body[1]
    elif cmd in (WRITE, REPORT, REPORT_ALT, REFUSAL) and len(body) >= 2:
        d["reg"], d["value"] = body[0], body[1]
    elif cmd == WRITE_MANY and len(body) >= 1:
        n = body[0]
        d["pairs"] = [[body[1 + 2 * i], body[2 + 2 * i]] for i in range(n) if 2 + 2 * i < len(body)]
    return d


class FirmwareTransfer:
    """The MCU's boot loader as it takes a new firmware image (scenario key "boot_loader"):

      0xEC <1|0>            enter/leave upgrade mode; answered 0xEC <1 accepted | 0>
      0xEF 00 <size:4> <crc:2>   announce; answered 0xEF <upgrade status, 0 = go on>
      0xEE <n:2> <len:2> <data>  packet; answered 0xEE <n:2> <receive status>, and after the
                                 last byte a final 0xEF <final status> (1 = image taken)

    Every packet is checked here on its own: the frame's CRC-16/ARC, its length against the
    data it carries (at most 256), its number against the one expected. The final status is
    1 only when every byte arrived and the image's CRC-16/ARC equals the announced one
    (5 "package verification" otherwise), unless the scenario fixes it.

    Scenario:
      "boot_loader": {
        "enter_accept": true,            answer to entering upgrade mode
        "restart_after_enter": true,     cut the power after accepting (the MCU restarts)
        "announce_status": 0,            answer to the announcement
        "refuse": [{"number": 3, "status": 1, "times": 1}],   answer packet n with a status
        "wrong_ack": [{"number": 5, "ack": 4}],               acknowledge another number
        "silent_at": 7,                  never answer packet n
        "final_status": null,            force the final status (1..8)
        "restart_after_final": true      cut the power after a final status 1
      }

    Transcript events: fw_mode, fw_announce, fw_packet (number, len, crc, crc_ok, status),
    fw_final (status, bytes, image_crc, image_sha256).
    """

    def __init__(self, mcu, cfg):
        self.mcu = mcu
        self.cfg = dict(cfg or {})
        self.refuse = [dict(r) for r in self.cfg.get("refuse", [])]
        self.wrong_ack = {int(r["number"]): int(r["ack"]) for r in self.cfg.get("wrong_ack", [])}
        self.reset()

    def reset(self):
        self.size = None
        self.crc = None
        self.expected = 0
        self.image = bytearray()

    def refusal_for(self, number):
        for rule in self.refuse:
            if int(rule.get("number", -1)) != number:
                continue
            times = rule.get("times")
            if times is not None:
                if int(times) <= 0:
                    continue
                rule["times"] = int(times) - 1
            return int(rule.get("status", 1))
        return None

    def on_frame(self, f):
        cmd, body = f[2], f[3:-4]
        crc_ok = crc16_arc(f[2:-4]) == (f[-4] << 8 | f[-3])
        if cmd == FW_MODE:
            enter = bool(body[:1] == b"\x01")
            accept = bool(self.cfg.get("enter_accept", True)) if enter else True
            self.mcu.note("event", event="fw_mode", enter=int(enter), crc_ok=crc_ok, accepted=accept)
            if not crc_ok:
                return []
            self.reset()
            out = [frame(FW_MODE, [1 if accept else 0])]
            if enter and accept and self.cfg.get("restart_after_enter", True):
                self.mcu.after_send = self.mcu.power_off
            return out
        if cmd == FW_ANNOUNCE:
            ok = crc_ok and len(body) == 7
            size = int.from_bytes(body[1:5], "big") if ok else None
            crc = int.from_bytes(body[5:7], "big") if ok else None
            self.mcu.note("event", event="fw_announce", size=size, crc=crc, crc_ok=crc_ok)
            if not ok:
                return []
            self.reset()
            self.size, self.crc = size, crc
            return [frame(FW_ANNOUNCE, [int(self.cfg.get("announce_status", 0)) & 0xFF])]
        if cmd == FW_PACKET:
            number = body[0] << 8 | body[1] if len(body) >= 2 else -1
            length = body[2] << 8 | body[3] if len(body) >= 4 else -1
            data = bytes(body[4:])
            if not crc_ok:
                status = 1
            elif self.size is None:
                status = 4
            elif length != len(data) or length > 256 or length == 0:
                status = 2
            elif number != self.expected:
                status = 3
            else:
                status = 0
            forced = self.refusal_for(number)
            if forced is not None:
                status = forced
            silent = self.cfg.get("silent_at") is not None and int(self.cfg["silent_at"]) == number
            self.mcu.note("event", event="fw_packet", number=number, len=length, crc="%04X" % (f[-4] << 8 | f[-3]),
                          crc_ok=crc_ok, status=None if silent else status)
            if silent:
                return []
            if status == 0:
                self.image += data
                self.expected += 1
            ack = self.wrong_ack.get(number, number)
            out = [frame(FW_PACKET, [(ack >> 8) & 0xFF, ack & 0xFF, status])]
            if status == 0 and self.size is not None and len(self.image) >= self.size:
                image_crc = crc16_arc(self.image)
                final = 1 if len(self.image) == self.size and image_crc == self.crc else 5
                if self.cfg.get("final_status") is not None:
                    final = int(self.cfg["final_status"])
                self.mcu.note("event", event="fw_final", status=final, bytes=len(self.image), image_crc=image_crc,
                              image_sha256=hashlib.sha256(bytes(self.image)).hexdigest())
                out.append(frame(FW_ANNOUNCE, [final & 0xFF]))
                if final == 1 and self.cfg.get("restart_after_final", True):
                    self.mcu.after_send = self.mcu.power_off
            return out
        return []


class Mcu:
    def __init__(self, args, scenario):
        self.args = args
        self.regs = [0] * 256
        for k, v in scenario.get("registers", {}).items():
            self.regs[int(k)] = int(v) & 0xFF
        self.override = {int(k): int(v) & 0xFF for k, v in scenario.get("stored_override", {}).items()}
        self.faults = [dict(x) for x in scenario.get("faults", [])]
        self.reports = []
        now = time.monotonic()
        for r in scenario.get("reports", []):
            for i in range(int(r.get("repeat", 1))):
                at = now + float(r.get("after", 0)) + i * float(r.get("interval", 0.5))
                self.reports.append((at, int(r["reg"]), int(r["value"])))
        self.cut_registers = set(int(x) for x in scenario.get("cut_registers", [27, 30]))
        self.cut_power = bool(scenario.get("cut_power", True))
        # Started after a power cut: the processor is off until a wake-up source fires.
        self.board_off = bool(scenario.get("powered_off", False))
        self.written_since_commit = set()
        self.firmware = FirmwareTransfer(self, scenario.get("boot_loader"))
        self.after_send = None
        self.t0 = now
        self.transcript = open(args.transcript, "a", buffering=1) if args.transcript else None
        self.splitter = Splitter()
        self.powered = True

        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.link = os.path.join(args.root, "dev", "ttyS2")
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

        self.control = None
        if args.control:
            if not os.path.exists(args.control):
                os.mkfifo(args.control)
            self.control = os.open(args.control, os.O_RDWR | os.O_NONBLOCK)
        self.control_buf = b""

    # ---- transcript ----
    def note(self, direction, data=None, **extra):
        if not self.transcript:
            return
        line = {"t": round(time.monotonic() - self.t0, 6), "dir": direction}
        if data is not None:
            line["hex"] = hexs(data)
            line["decoded"] = decode(data)
        line.update(extra)
        self.transcript.write(json.dumps(line) + "\n")

    # ---- output ----
    def send(self, data, pieces=1, gap_ms=0):
        if not self.powered:
            return
        step = max(1, -(-len(data) // max(1, pieces)))
        for i in range(0, len(data), step):
            self._write_all(data[i:i + step])
            if gap_ms and i + step < len(data):
                time.sleep(gap_ms / 1000.0)

    def _write_all(self, data):
        while data:
            try:
                n = os.write(self.master, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [self.master], [], 0.05)

    def send_frame(self, f, fault=None):
        self.note("tx", f)
        if fault and fault["kind"] == "split":
            self.send(f, int(fault.get("pieces", 3)), int(fault.get("gap_ms", 5)))
        else:
            self.send(f)

    # ---- faults ----
    def fault_for(self, cmd, first_reg):
        for rule in self.faults:
            if "cmd" in rule and int(rule["cmd"]) != cmd:
                continue
            if "reg" in rule and int(rule["reg"]) != first_reg:
                continue
            times = rule.get("times")
            if times is not None:
                if int(times) <= 0:
                    continue
                rule["times"] = int(times) - 1
            return rule
        return None

    # ---- requests ----
    def on_frame(self, f):
        self.note("rx", f)
        cmd = f[2]
        body = f[3:-4]
        if cmd in (FW_MODE, FW_PACKET, FW_ANNOUNCE):
            # The boot loader checks each packet itself and answers a spoiled one.
            for answer in self.firmware.on_frame(f):
                self.send_frame(answer)
            if self.after_send:
                action, self.after_send = self.after_send, None
                time.sleep(0.05)
                action()
            return
        if crc16_arc(f[2:-4]) != (f[-4] << 8 | f[-3]):
            return  # the real MCU ignores a corrupt request; the processor times out
        if cmd == REPORT or cmd == REPORT_ALT:
            return  # acknowledgement of a report
        if cmd not in (READ, WRITE, WRITE_MANY):
            return
        first_reg = body[1] if cmd == WRITE_MANY and len(body) > 1 else (body[0] if body else -1)
        fault = self.fault_for(cmd, first_reg)
        if fault and fault["kind"] == "silence":
            self.note("event", event="silence")
            return
        refused = fault is not None and fault["kind"] == "refuse"
        pairs = []
        if cmd == READ:
            answer_body = [body[0], self.regs[body[0]]]
        elif cmd == WRITE:
            pairs = [(body[0], body[1])]
        else:
            pairs = [(body[1 + 2 * i], body[2 + 2 * i]) for i in range(body[0])]
        if refused:
            # A refused request changes nothing; the answer carries command 0xFF.
            refused_pair = [body[0], self.regs[body[0]]] if cmd == READ else list(pairs[0]) if pairs else [0, 0]
            answer = frame(REFUSAL, refused_pair)
            pairs = []
        else:
            if cmd == WRITE:
                answer_body = [body[0], self.store(body[0], body[1])]
            elif cmd == WRITE_MANY:
                answer_body = [body[0]]
                for reg, value in pairs:
                    answer_body += [reg, self.store(reg, value)]
            answer = frame(cmd, answer_body)
        if fault and fault["kind"] == "bad_crc":
            answer = answer[:-3] + bytes([answer[-3] ^ 0x01]) + answer[-2:]
        if fault and fault["kind"] == "noise":
            noise = parse_hex(fault.get("noise", "00 13 55 42"))
            self.note("tx", None, noise=hexs(noise))
            self.send(noise)
        self.send_frame(answer, fault)
        if pairs:
            self.after_write(pairs)

    def store(self, reg, value):
        kept = self.override.get(reg, value)
        self.regs[reg] = kept
        return kept

    def after_write(self, pairs):
        for reg, value in pairs:
            if reg == COMMIT_REG and value == 1:
                if self.cut_power and self.cut_registers <= self.written_since_commit:
                    self.power_off()
                self.written_since_commit = set()
            else:
                self.written_since_commit.add(reg)

    def power_off(self):
        pid = self.args.pid
        if not pid and self.args.pid_file and os.path.exists(self.args.pid_file):
            with open(self.args.pid_file) as f:
                text = f.read().strip()
                pid = int(text) if text else 0
        cpu = _process_cpu_ns(pid) if pid else None
        self.note("event", event="power_cut", pid=pid or None, **({"cpu_ns": cpu} if cpu is not None else {}))
        self.board_off = True
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.args.exit_on_cut:
            self.powered = False

    # ---- reports and control ----
    def report(self, reg, value):
        # A report tells the processor what the register now holds; a read that follows it
        # gets the same value.
        self.regs[reg & 0xFF] = value & 0xFF
        self.send_frame(frame(REPORT, [reg & 0xFF, value & 0xFF]))

    def on_control(self, line):
        try:
            msg = json.loads(line)
        except ValueError:
            self.note("event", event="bad_control", text=line)
            return
        if "report" in msg:
            self.report(int(msg["report"][0]), int(msg["report"][1]))
        if "set" in msg:
            self.regs[int(msg["set"][0]) & 0xFF] = int(msg["set"][1]) & 0xFF
        if "fault" in msg:
            self.faults.append(dict(msg["fault"]))
        if "ring" in msg:
            self.on_ring()
        if "send_hex" in msg:
            data = parse_hex(msg["send_hex"])
            self.note("tx", data)
            self.send(data)
        if msg.get("quit"):
            self.powered = False

    def on_ring(self):
        """The LTE module pulsed its ring line: with the board off, the next power-on is a
        ring wake-up (MCU mode 4); with the board on the processor reads the traffic itself."""
        if self.board_off:
            self.regs[4] = 4
            self.board_off = False
            self.note("event", event="ring_wakeup", poweron_type=4)
        else:
            self.note("event", event="ring_while_on")

    def run(self):
        if self.args.ready_file:
            with open(self.args.ready_file, "w") as f:
                f.write(self.link + "\n")
        while self.powered:
            now = time.monotonic()
            due = [r for r in self.reports if r[0] <= now]
            for r in due:
                self.reports.remove(r)
                self.report(r[1], r[2])
            timeout = 0.2
            if self.reports:
                timeout = max(0.0, min(timeout, min(r[0] for r in self.reports) - now))
            fds = [self.master] + ([self.control] if self.control is not None else [])
            ready, _, _ = select.select(fds, [], [], timeout)
            if self.master in ready:
                try:
                    data = os.read(self.master, 4096)
                except (BlockingIOError, OSError):
                    data = b""
                for f in self.splitter.push(data):
                    self.on_frame(f)
            if self.control is not None and self.control in ready:
                self.control_buf += os.read(self.control, 4096)
                while b"\n" in self.control_buf:
                    line, self.control_buf = self.control_buf.split(b"\n", 1)
                    if line.strip():
                        self.on_control(line.decode("utf-8", "replace"))
        self.note("event", event="stopped")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                epilog="See the module text (head of this file) for the scenario, control and transcript formats.")
    p.add_argument("--root", required=True, help="board root; the pty slave is linked at <root>/dev/ttyS2")
    p.add_argument("--scenario", help="scenario file (JSON)")
    p.add_argument("--transcript", help="transcript file (JSON lines), appended")
    p.add_argument("--control", help="control FIFO, created when missing")
    p.add_argument("--pid", type=int, default=0, help="process to kill when the power is cut")
    p.add_argument("--pid-file", help="file holding that process id (read at the power cut)")
    p.add_argument("--ready-file", help="written once the pty is linked")
    p.add_argument("--exit-on-cut", action="store_true", help="stop after cutting the power")
    args = p.parse_args(argv)
    scenario = {}
    if args.scenario:
        with open(args.scenario) as f:
            scenario = json.load(f)
    mcu = Mcu(args, scenario)
    signal.signal(signal.SIGTERM, lambda *_: setattr(mcu, "powered", False))
    signal.signal(signal.SIGINT, lambda *_: setattr(mcu, "powered", False))
    mcu.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
