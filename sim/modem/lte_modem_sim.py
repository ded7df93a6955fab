#!/usr/bin/python3
"""LTE module stand-in for a camera board on a host.

Plays the camera's cellular module on the USB bus of a board root:

* a USB device tree under <root>/sys/bus/usb/devices (vendor and product ids, interface
  folders and their tty names, optionally a "tty" class folder), with extra devices of other
  vendors or unknown products when the scenario asks for them;
* one pseudo-terminal per USB serial function, the slave linked at <root>/dev/ttyUSBn;
* an AT command engine on the AT port with a profile per module family (EG91/EG95, EG915G,
  EG915Q): identity and revision texts, IMEI, SIM states, ICCID and IMSI (which may change
  from one query to the next), operator, a registration timeline, signal, network time, NTP,
  PDP contexts and the USB network-device control;
* faults: silence, ERROR, answers split into bursts, NUL bytes, over-long answers, and the
  ports vanishing and coming back (by themselves after a while, or after a reset asked for
  by the MCU through the control FIFO or SIGUSR1);
* a transcript (JSON lines) of every command and answer with its time.

It is written from the AT command manuals and the dialogue descriptions, independently of the
program's own state machines, so that a mistake shared by both sides cannot pass unnoticed.

Scenario file (JSON, every key optional):
  {
    "family": "eg91" | "eg95" | "eg915g" | "eg915q",
    "product": "0191",                  USB product id (hex); the family chooses by default
    "tty_class_dir": false,             interface folder holds "tty/ttyUSBn" instead of "ttyUSBn"
    "extra_devices": [{"entry": "1-2", "vendor": "0bda", "product": "8153"}],
    "revision": "...", "qgmr": "...", "imei": "866123045678901",
    "sim": "ready" | "absent" | "pin" | "not_ready",
    "cpin_not_ready": 0,                the first N "AT+CPIN?" answer NOT READY (a SIM starting up)
    "iccid": "8935..." or ["first", "second", ...],   a list changes at each query
    "imsi":  "3114801..." or [...],
    "context1": "ims",                  APN of PDP context 1 (AT+QICSGP=1)
    "register_after": 0.0,              seconds after start (or after AT+CFUN=1) until registered
    "register_stat": 1,                 1 home, 5 roaming; "never": true never registers
    "never": false,
    "network": {"act": "FDD LTE", "oper": "311480", "band": "LTE BAND 13", "channel": 5230},
    "operator_name": "Hologram",
    "rsrp": -95, "csq": 23,
    "network_time": "2024/05/06,07:08:09+32,0"   null: the network announced no time
    "ntp": {"default": 0, "ntp.example.org": 565},  +QNTP result per server
    "ntp_delay": 0.2,
    "answer_delay": 0.0,                seconds before an answer goes out
    "ring_fifo": "/path/mcu.ctl",       the MCU's control FIFO: the ring line (module_mqtt.py)
    "tcp": {...},                       PDP contexts and TCP sockets (module_tcp.py)
    "http_hosts": {"bucket.s3.example": "127.0.0.1:9000", "*": "127.0.0.1:8080"},
                                        where the module's HTTP client reaches a host (module_http.py)
    "gnss": {...},                      GNSS receiver and assistance data (module_gnss.py)
    "boot_time": 2.0,                   seconds the ports stay away after a reset
    "replay": [{"command": "AT+CGREG?", "answer": "+CGREG: 0,1\r\n\r\nOK", "later": ["..."]}],
                                        answers of a recorded wake-up (rk-logread --to-scenario): each
                                        command gets its recorded answers in order (the last one
                                        again when they run out) in place of the engine's, which
                                        still runs for its state; "later" bursts follow as URCs
    "faults": [
      {"command": "AT+CGREG?",          prefix of the command (case-insensitive); "" any
       "kind": "silence" | "error" | "split" | "nul" | "long" | "vanish",
       "times": 1,                      how many commands it applies to (-1: all)
       "skip": 0,                       matching commands to let pass first
       "pieces": 2, "gap_ms": 40,       for split
       "back_after": 2.0}               for vanish: seconds until the ports come back
    ]
  }

Control FIFO (--control, one JSON object a line):
  {"reset": true}                       the MCU reset the module: ports vanish, come back after boot_time
  {"vanish": {"back_after": 1.5}}
  {"fault": {...}}
  {"set": {"sim": "absent"}}            change scenario values
  {"quit": true}
SIGUSR1 is the same as {"reset": true}. SIGTERM and SIGINT end the simulator.

State file <root>/run/lte-sim/state.json: {"family", "registered", "netdev_cid", "pid"},
read by the board-tool stand-ins (connection manager, DHCP client).

Transcript lines: {"t": seconds since start, "dir": "rx" (from the program) | "tx" | "event",
                   "port": "ttyUSB2", "text": "..."}
"""

import argparse
import json
import os
import select
import shutil
import signal
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from module_mqtt import ModuleMqtt  # noqa: E402  (beside this file)
from module_tcp import ModuleTcp  # noqa: E402
from module_http import ModuleHttp  # noqa: E402
from module_gnss import ModuleGnss  # noqa: E402

FAMILIES = {
    "eg91": {
        "model": "EG91", "revision": "EG91EXGAR08A05M1G", "qgmr": "EG91EXGAR08A05M1G_01.001.01.001",
        "product": "0191", "ports": 4, "qmi": True, "netdevctl": False, "simsleep": False,
        "nv_items": True,
    },
    "eg915g": {
        "model": "EG915G", "revision": "EG915GEUGDR01A02M08", "qgmr": "EG915GEUGDR01A02M08_02.001",
        "product": "0901", "ports": 4, "qmi": False, "netdevctl": True, "simsleep": False,
        "nv_items": False,
    },
    "eg95": {
        "model": "EG95", "revision": "EG95EXGAR08A07M1G", "qgmr": "EG95EXGAR08A07M1G_01.001.01.001",
        "product": "0195", "ports": 4, "qmi": True, "netdevctl": False, "simsleep": False,
        "nv_items": True,
    },
    "eg915q": {
        "model": "EG915Q", "revision": "EG915QNALCR04A06M16", "qgmr": "EG915QNALCR04A06M16_01.200",
        "product": "0904", "ports": 4, "qmi": False, "netdevctl": True, "simsleep": True,
        "nv_items": False,
    },
}

# AT interface number by product id, as the USB descriptors of the modules give it.
AT_INTERFACE = {"0191": 2, "0194": 2, "0195": 2, "0901": 2, "0904": 2, "6007": 2, "8101": 2, "0900": 4,
                "6001": 3, "6002": 3, "6005": 3, "6026": 3}

DEFAULTS = {
    "family": "eg91", "tty_class_dir": False, "extra_devices": [], "imei": "866123045678901",
    "sim": "ready", "iccid": "89014103211118510720", "imsi": "311480123456789", "context1": "ims",
    "register_after": 0.0, "register_stat": 1, "never": False,
    "network": {"act": "FDD LTE", "oper": "311480", "band": "LTE BAND 13", "channel": 5230},
    "operator_name": "Hologram", "rsrp": -95, "csq": 23,
    "network_time": "2024/05/06,07:08:09+32,0", "ntp": {"default": 0}, "ntp_delay": 0.2,
    "answer_delay": 0.0, "boot_time": 2.0, "faults": [],
}


class Port:
    """One USB serial function: a pty whose slave is linked at <root>/dev/<name>."""

    def __init__(self, root, name):
        self.name = name
        self.link = os.path.join(root, "dev", name)
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # the module's side is a raw byte stream
        os.set_blocking(self.master, False)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.pending = b""

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            os.unlink(self.link)
        except FileNotFoundError:
            pass


class Simulator:
    def __init__(self, root, scenario, transcript_path):
        self.root = os.path.abspath(root)
        self.sc = dict(DEFAULTS)
        self.sc.update(scenario)
        fam = self.sc["family"].lower()
        if fam not in FAMILIES:
            raise SystemExit("unknown family %r" % fam)
        self.profile = dict(FAMILIES[fam])
        self.family = fam
        self.product = str(self.sc.get("product", self.profile["product"])).lower()
        self.revision = self.sc.get("revision", self.profile["revision"])
        self.qgmr = self.sc.get("qgmr", self.profile["qgmr"])
        self.start = time.monotonic()
        self.transcript = open(transcript_path, "a", buffering=1)
        self.ports = {}
        self.at_port = None
        self.scheduled = []  # (time, port name, bytes)
        self.back_at = None
        self.faults = [dict(f) for f in self.sc.get("faults", [])]
        # Module state.
        self.echo = True
        self.registered_since = self.start + float(self.sc["register_after"])
        self.contexts = {1: self.sc["context1"]}
        self.netdev_cid = 0
        self.files = set()
        self.nv_mask = "11000000"
        self.cpol = {}
        self.iccid_index = 0
        self.imsi_index = 0
        self.state_dir = os.path.join(self.root, "run", "lte-sim")
        os.makedirs(self.state_dir, exist_ok=True)
        self.mqtt = ModuleMqtt(self.state_dir, self.log, self.sc.get("ring_fifo"))
        self.tcp = ModuleTcp(self.contexts, self.log, self.sc.get("tcp"))
        self.http = ModuleHttp(self.mqtt, self.log, lambda: self.sc.get("http_hosts", {}),
                               context_active=lambda cid: cid in self.tcp.active)
        self.gnss = ModuleGnss(self.sc.get("gnss"), self.log, self.mqtt.base)
        self.replay = {}  # command -> recorded (answer, later bursts), in order
        for e in self.sc.get("replay", []):
            self.replay.setdefault(e["command"], []).append((e.get("answer", ""), list(e.get("later", []))))

    # ---- bookkeeping ----

    def now(self):
        return time.monotonic() - self.start

    def log(self, direction, port, text):
        self.transcript.write(json.dumps({"t": round(self.now(), 4), "dir": direction, "port": port,
                                          "text": text}) + "\n")

    def write_state(self):
        state = {"family": self.family, "registered": self.is_registered(), "netdev_cid": self.netdev_cid,
                 "pid": os.getpid(), "at_port": self.at_port}
        tmp = os.path.join(self.state_dir, "state.json.tmp")
        with open(tmp, "w") as f:
            json.dump(state, f)
        os.replace(tmp, os.path.join(self.state_dir, "state.json"))

    # ---- the USB bus ----

    def at_interface(self):
        return AT_INTERFACE.get(self.product)

    def build_sysfs(self):
        base = os.path.join(self.root, "sys", "bus", "usb", "devices")
        os.makedirs(base, exist_ok=True)
        self.write_attr(os.path.join(base, "usb1"), {"idVendor": "1d6b", "idProduct": "0002"})
        for extra in self.sc.get("extra_devices", []):
            self.add_device(base, extra["entry"], extra.get("vendor", "0bda"), extra.get("product", "8153"),
                            extra.get("tty_base", 20))
        self.add_device(base, "1-1", "2c7c", self.product, 0, module=True)

    def write_attr(self, folder, attrs):
        os.makedirs(folder, exist_ok=True)
        for k, v in attrs.items():
            with open(os.path.join(folder, k), "w") as f:
                f.write(str(v) + "\n")

    def port_count(self):
        return max(self.profile["ports"], (self.at_interface() or 0) + 1)

    def add_device(self, base, entry, vendor, product, tty_base, module=False):
        ports = self.port_count() if module else 1
        self.write_attr(os.path.join(base, entry), {"idVendor": vendor, "idProduct": product, "busnum": 1,
                                                    "devnum": 2 + tty_base, "bNumInterfaces": ports + 1})
        for i in range(ports):
            folder = os.path.join(base, "%s:1.%d" % (entry, i))
            name = "ttyUSB%d" % (tty_base + i)
            if module and self.sc.get("tty_class_dir"):
                os.makedirs(os.path.join(folder, "tty", name), exist_ok=True)
            else:
                os.makedirs(os.path.join(folder, name), exist_ok=True)

    def remove_sysfs_module(self):
        base = os.path.join(self.root, "sys", "bus", "usb", "devices")
        for name in os.listdir(base) if os.path.isdir(base) else []:
            if name == "1-1" or name.startswith("1-1:"):
                shutil.rmtree(os.path.join(base, name), ignore_errors=True)

    def attach(self):
        self.build_sysfs()
        os.makedirs(os.path.join(self.root, "dev"), exist_ok=True)
        at_if = self.at_interface()
        for i in range(self.port_count()):
            port = Port(self.root, "ttyUSB%d" % i)
            self.ports[port.name] = port
            if i == at_if:
                self.at_port = port.name
        if self.profile["qmi"]:
            with open(os.path.join(self.root, "dev", "cdc-wdm0"), "w"):
                pass
        self.log("event", None, "attached: family %s product %s at %s" % (self.family, self.product, self.at_port))
        self.write_state()

    def detach(self, back_after):
        for port in self.ports.values():
            port.close()
        self.ports = {}
        self.scheduled = []
        self.remove_sysfs_module()
        try:
            os.unlink(os.path.join(self.root, "dev", "cdc-wdm0"))
        except FileNotFoundError:
            pass
        self.back_at = time.monotonic() + back_after
        self.log("event", None, "vanished, back in %.1f s" % back_after)

    def reset(self):
        # A module reset: the module drops off the bus, boots, registers again.
        self.echo = True
        self.netdev_cid = 0
        self.detach(float(self.sc["boot_time"]))
        self.registered_since = self.back_at + float(self.sc["register_after"])

    # ---- answers ----

    def schedule(self, port, data, delay=0.0):
        self.scheduled.append((time.monotonic() + float(self.sc["answer_delay"]) + delay, port, data))
        self.scheduled.sort(key=lambda x: x[0])

    def take_fault(self, cmd):
        for f in self.faults:
            if not cmd.upper().startswith(f.get("command", "").upper()):
                continue
            if f.get("skip", 0) > 0:
                f["skip"] -= 1
                continue
            times = f.get("times", 1)
            if times == 0:
                continue
            if times > 0:
                f["times"] = times - 1
            return f
        return None

    def on_command(self, port, raw):
        cmd = raw.decode("latin-1")
        self.log("rx", port, cmd + "\r")
        fault = self.take_fault(cmd) if port == self.at_port else None
        if port != self.at_port:
            return  # the other functions (diagnostics, NMEA, modem) stay quiet
        if fault and fault["kind"] == "vanish":
            self.detach(float(fault.get("back_after", self.sc["boot_time"])))
            return
        body, urcs = self.answer(cmd)
        recorded = self.replay.get(cmd)
        if recorded:
            answer, later = recorded.pop(0) if len(recorded) > 1 else recorded[0]
            body, urcs = answer, [(0.05 * (i + 1), text) for i, text in enumerate(later)]
        if fault and fault["kind"] == "silence":
            self.log("event", port, "silence")
            return
        if fault and fault["kind"] == "error":
            body, urcs = "ERROR", []
        text = (cmd + "\r" if self.echo else "") + "\r\n" + body + "\r\n"
        data = text.encode("latin-1")
        if fault and fault["kind"] == "long":
            filler = ("+QENG: \"neighbourcell\",\"LTE\",5230,%d,-12,-95,-65,0\r\n" * 20) % tuple(range(20))
            data = (cmd + "\r\r\n" + filler + body + "\r\n").encode("latin-1")[:600].ljust(600, b" ")
        if fault and fault["kind"] == "nul":
            data = b"\0" + data.replace(b"\r\n", b"\r\n\0", 1) + b"\0"
        if fault and fault["kind"] == "split":
            pieces = max(2, int(fault.get("pieces", 2)))
            gap = float(fault.get("gap_ms", 40)) / 1000.0
            size = (len(data) + pieces - 1) // pieces
            for i in range(pieces):
                self.schedule(port, data[i * size:(i + 1) * size], i * gap)
        else:
            self.schedule(port, data)
        for delay, urc in urcs:
            self.schedule(port, ("\r\n" + urc + "\r\n").encode("latin-1"), delay)

    def sim_state(self):
        return self.sc["sim"]

    def rotate(self, key, index_attr):
        value = self.sc[key]
        if isinstance(value, list):
            i = getattr(self, index_attr)
            setattr(self, index_attr, i + 1)
            return value[min(i, len(value) - 1)]
        return value

    def is_registered(self):
        if self.sc.get("never") or self.sim_state() != "ready":
            return False
        return time.monotonic() >= self.registered_since

    def answer(self, cmd):
        """(body, [(delay, urc)]) for one command line."""
        for module in (self.mqtt, self.tcp, self.http, self.gnss):
            module_answer = module.answer(cmd)
            if module_answer is not None:
                return module_answer
        up = cmd.upper()
        sim = self.sim_state()
        ok = "OK"

        def arg_list(text):
            return [a.strip() for a in text.split(",")]

        if up in ("AT", "AT&W", "ATZ"):
            return ok, []
        if up in ("ATE0", "ATE1"):
            self.echo = up == "ATE1"
            return ok, []
        if up == "ATI":
            return "Quectel\r\n%s\r\nRevision: %s\r\n\r\nOK" % (self.profile["model"], self.revision), []
        if up in ("AT+GSN", "AT+CGSN"):
            return "%s\r\n\r\nOK" % self.sc["imei"], []
        if up == "AT+QGMR":
            return "%s\r\n\r\nOK" % self.qgmr, []
        if up == "AT+QSIMSTAT?":
            return "+QSIMSTAT: 0,%d\r\n\r\nOK" % (0 if sim == "absent" else 1), []
        if up.startswith("AT+QSIMDET="):
            return ok, []
        if up == "AT+QCCID":
            if sim == "absent":
                return "+CME ERROR: 10", []
            return "+QCCID: %s\r\n\r\nOK" % self.rotate("iccid", "iccid_index"), []
        if up == "AT+CIMI":
            if sim in ("absent", "pin"):
                return "+CME ERROR: 10", []
            return "%s\r\n\r\nOK" % self.rotate("imsi", "imsi_index"), []
        if up == "AT+CPIN?":
            if self.sc.get("cpin_not_ready", 0) > 0:
                self.sc["cpin_not_ready"] -= 1
                return "+CPIN: NOT READY\r\n\r\nOK", []
            return {"ready": "+CPIN: READY\r\n\r\nOK", "pin": "+CPIN: SIM PIN\r\n\r\nOK",
                    "not_ready": "+CPIN: NOT READY\r\n\r\nOK", "absent": "+CME ERROR: 10"}[sim], []
        if up.startswith("AT+QICSGP="):
            args = arg_list(cmd[len("AT+QICSGP="):])
            cid = int(args[0]) if args[0].isdigit() else 0
            if len(args) == 1:
                return "+QICSGP: 1,\"%s\",\"\",\"\",0\r\n\r\nOK" % self.contexts.get(cid, ""), []
            if len(args) < 6 or any(a.count('"') != 2 for a in args[2:5]):
                return "ERROR", []
            self.contexts[cid] = args[2].strip('"')
            return ok, []
        if up.startswith("AT+CGDCONT="):
            args = arg_list(cmd[len("AT+CGDCONT="):])
            if len(args) >= 3 and args[0] == "1":
                self.contexts[1] = args[2].strip('"') or "ims"
            return ok, []
        if up == "AT+QPRTPARA=3" or up == "AT+RSTSET":
            return ok, []
        if up.startswith("AT+CFUN="):
            if up == "AT+CFUN=1":
                self.registered_since = time.monotonic() + float(self.sc["register_after"])
            return ok, []
        if up == "AT+CGREG?":
            stat = int(self.sc["register_stat"]) if self.is_registered() else 2
            return "+CGREG: 0,%d\r\n\r\nOK" % stat, []
        if up == "AT+QNWINFO":
            if not self.is_registered():
                return "+QNWINFO: No Service\r\n\r\nOK", []
            n = self.sc["network"]
            return "+QNWINFO: \"%s\",\"%s\",\"%s\",%s\r\n\r\nOK" % (n["act"], n["oper"], n["band"], n["channel"]), []
        if up == "AT+COPS?":
            if not self.is_registered():
                return "+COPS: 0\r\n\r\nOK", []
            return "+COPS: 0,0,\"%s\",7\r\n\r\nOK" % self.sc["operator_name"], []
        if up == "AT+QCSQ":
            if not self.is_registered():
                return "+QCSQ: \"NOSERVICE\"\r\n\r\nOK", []
            return "+QCSQ: \"LTE\",%d,%d,120,-10\r\n\r\nOK" % (int(self.sc["rsrp"]) + 30, int(self.sc["rsrp"])), []
        if up == "AT+CSQ":
            return "+CSQ: %d,99\r\n\r\nOK" % (int(self.sc["csq"]) if self.is_registered() else 99), []
        if up.startswith("AT+QCFG=") or up.startswith("AT+QURCCFG="):
            return ok, []
        if up.startswith("AT+QNVW=") or up.startswith("AT+QLWCFG="):
            return (ok if self.profile["nv_items"] else "ERROR"), []
        if up.startswith("AT+QFLST="):
            name = cmd.split("=", 1)[1].strip('"')
            if name in self.files:
                return "+QFLST: \"%s\",0\r\n\r\nOK" % name, []
            return "+CME ERROR: 417", []
        if up.startswith("AT+QFOPEN="):
            self.files.add(arg_list(cmd.split("=", 1)[1])[0].strip('"'))
            return "+QFOPEN: 1\r\n\r\nOK", []
        if up.startswith("AT+QNVFR="):
            return "+QNVFR: %s\r\n\r\nOK" % self.nv_mask, []
        if up.startswith("AT+QNVFW="):
            self.nv_mask = arg_list(cmd)[-1]
            return ok, []
        if up == "AT+QLTS=2":
            t = self.sc.get("network_time")
            return "+QLTS: \"%s\"\r\n\r\nOK" % (t or ""), []
        if up.startswith("AT+QNTP="):
            args = arg_list(cmd[len("AT+QNTP="):])
            server = args[1].strip('"') if len(args) > 1 else ""
            ntp = self.sc.get("ntp", {})
            code = int(ntp.get(server, ntp.get("default", 0)))
            if not self.is_registered():
                code = 561
            t = (self.sc.get("network_time") or "2024/05/06,07:08:09+32,0")[:22]
            urc = "+QNTP: 0,\"%s\"" % t if code == 0 else "+QNTP: %d" % code
            return ok, [(float(self.sc["ntp_delay"]), urc)]
        if up == "AT+CCLK?":
            t = self.sc.get("network_time") or "2024/05/06,07:08:09+32,0"
            return "+CCLK: \"%s\"\r\n\r\nOK" % t[2:22], []
        if up.startswith("AT+QNETDEVCTL"):
            if not self.profile["netdevctl"]:
                return "ERROR", []
            if up == "AT+QNETDEVCTL?":
                if self.netdev_cid:
                    return "+QNETDEVCTL: 3,%d,1\r\n\r\nOK" % self.netdev_cid, []
                return "+QNETDEVCTL: 0,0,0\r\n\r\nOK", []
            args = arg_list(cmd[len("AT+QNETDEVCTL="):])
            if args[0] == "3" and len(args) >= 2 and args[1].isdigit():
                if not self.is_registered():
                    return "ERROR", []
                self.netdev_cid = int(args[1])
            elif args[0] == "0":
                self.netdev_cid = 0
            self.write_state()
            return ok, []
        if up.startswith("AT+QIDEACT="):
            return ok, []
        if up == "AT+QRXPWR":
            return "+QRXPWR: 0,-80,-81,-200,-200\r\n\r\nOK", []
        if up.startswith("AT+QSCLK="):
            return ok, []
        if up == "AT+CPOL?":
            lines = "".join("+CPOL: %d,2,\"%s\",1,1,1,1\r\n" % (i, op) for i, op in sorted(self.cpol.items()))
            return lines + "\r\nOK", []
        if up.startswith("AT+CPOL="):
            args = arg_list(cmd[len("AT+CPOL="):])
            if len(args) == 1:
                self.cpol.pop(int(args[0]), None)
            elif len(args) >= 3:
                self.cpol[int(args[0])] = args[2].strip('"')
            return ok, []
        if up.startswith("AT+CRSM=214,"):
            return "+CRSM: 144,0,\"\"\r\n\r\nOK", []
        if up.startswith("AT$QCSIMSLEEP="):
            return (ok if self.profile["simsleep"] else "ERROR"), []
        return self.answer_http_edition(cmd)

    # ---- queries only trailcam-http's dialogues make ----

    def answer_http_edition(self, cmd):
        """Assisted-positioning switch, EPS registration and the diagnostics read after
        registration; anything else is ERROR."""
        up = cmd.upper()
        sim = self.sim_state()
        if up == "AT+QGPSXTRA?":
            return "+QGPSXTRA: %d\r\n\r\nOK" % (1 if getattr(self, "gps_xtra", False) else 0), []
        if up == "AT+QGPSXTRA=1":
            self.gps_xtra = True
            return "OK", []
        if up == "AT+CEREG?":
            stat = int(self.sc["register_stat"]) if self.is_registered() else 2
            return "+CEREG: 0,%d\r\n\r\nOK" % stat, []
        if up == "AT+CGDCONT?":
            return "+CGDCONT: 1,\"IPV4V6\",\"%s\",\"0.0.0.0\",0,0\r\n\r\nOK" % self.contexts.get(1, ""), []
        if up == "AT+CGCONTRDP":
            if not self.is_registered():
                return "OK", []
            return "+CGCONTRDP: 1,5,\"%s\",\"10.64.32.2\"\r\n\r\nOK" % self.contexts.get(1, ""), []
        if up == "AT+CNUM":
            return ("+CME ERROR: 10" if sim != "ready" else "OK"), []
        if up == "AT+CSCA?":
            return ("+CME ERROR: 10" if sim != "ready" else "+CSCA: \"+447785016005\",145\r\n\r\nOK"), []
        if up.startswith("AT+QMBNCFG="):
            return "+QMBNCFG: \"List\",0,1,1,\"ROW_Generic_3GPP\",0x0501081F,201901141\r\n\r\nOK", []
        return "ERROR", []

    # ---- control ----

    def control(self, msg):
        self.log("event", None, "control %s" % json.dumps(msg))
        if msg.get("reset"):
            self.reset()
        if "vanish" in msg:
            self.detach(float(msg["vanish"].get("back_after", self.sc["boot_time"])))
        if "fault" in msg:
            self.faults.append(dict(msg["fault"]))
        if "set" in msg:
            self.sc.update(msg["set"])
        return not msg.get("quit")

    # ---- main loop ----

    def run(self, control_path):
        self.attach()
        control_fd = None
        control_buf = b""
        if control_path:
            if not os.path.exists(control_path):
                os.mkfifo(control_path, 0o600)
            control_fd = os.open(control_path, os.O_RDWR | os.O_NONBLOCK)
        running = [True]
        reset_wanted = [False]
        signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
        signal.signal(signal.SIGINT, lambda *_: running.__setitem__(0, False))
        signal.signal(signal.SIGUSR1, lambda *_: reset_wanted.__setitem__(0, True))
        last_registered = None
        while running[0]:
            if reset_wanted[0]:
                reset_wanted[0] = False
                self.log("event", None, "reset by signal")
                self.reset()
            if self.back_at is not None and time.monotonic() >= self.back_at:
                self.back_at = None
                self.attach()
            registered = self.is_registered()
            if registered != last_registered:
                last_registered = registered
                self.write_state()
            now = time.monotonic()
            timeout = 0.2
            if self.scheduled:
                timeout = max(0.0, min(timeout, self.scheduled[0][0] - now))
            fds = {p.master: p for p in self.ports.values()}
            watch = list(fds)
            if control_fd is not None:
                watch.append(control_fd)
            try:
                readable, _, _ = select.select(watch, [], [], timeout)
            except InterruptedError:
                continue
            for fd in readable:
                if fd == control_fd:
                    control_buf += os.read(control_fd, 4096)
                    while b"\n" in control_buf:
                        line, control_buf = control_buf.split(b"\n", 1)
                        if line.strip() and not self.control(json.loads(line)):
                            running[0] = False
                    continue
                port = fds[fd]
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                port.pending += data
                while port.name in self.ports:
                    sink = next((m for m in (self.mqtt, self.http) if m.upload is not None), None)
                    if sink is not None and port.name == self.at_port:
                        # File or URL bytes after CONNECT: raw bytes, never a command line.
                        port.pending, done = sink.take_data(port.pending)
                        if done is None:
                            break
                        self.schedule(port.name, ("\r\n" + done + "\r\n").encode("latin-1"))
                        continue
                    if self.tcp.busy() and port.name == self.at_port:
                        # Socket data after the send prompt: raw bytes.
                        port.pending, done = self.tcp.take_data(port.pending)
                        if done is not None:
                            self.schedule(port.name, ("\r\n" + done + "\r\n").encode("latin-1"))
                            continue
                        if self.tcp.busy():
                            break
                    cut = min([i for i in (port.pending.find(b"\r"), port.pending.find(b"\n")) if i >= 0], default=-1)
                    if cut < 0:
                        break
                    line, port.pending = port.pending[:cut], port.pending[cut + 1:]
                    if line:
                        self.on_command(port.name, line)
            while not self.mqtt.urcs.empty() and self.at_port in self.ports:
                self.schedule(self.at_port, ("\r\n" + self.mqtt.urcs.get() + "\r\n").encode("latin-1"))
            while not self.tcp.urcs.empty() and self.at_port in self.ports:
                self.schedule(self.at_port, ("\r\n" + self.tcp.urcs.get() + "\r\n").encode("latin-1"))
            now = time.monotonic()
            while self.scheduled and self.scheduled[0][0] <= now:
                _, name, data = self.scheduled.pop(0)
                port = self.ports.get(name)
                if port is None:
                    continue
                try:
                    os.write(port.master, data)
                except OSError:
                    continue
                self.log("tx", name, data.decode("latin-1"))
        self.mqtt.stop()
        self.tcp.stop()
        for port in self.ports.values():
            port.close()
        self.log("event", None, "stopped")


def link_tools(root):
    """Puts the board-tool stand-ins this module needs where the program looks for them."""
    here = os.path.dirname(os.path.abspath(__file__))
    tools = os.path.join(os.path.dirname(here), "bin")
    places = {"insmod": "bin", "ifconfig": "bin", "udhcpc": "bin", "busybox": "bin",
              "quectel-CM": "customer", "QLog": "customer"}
    for name, folder in places.items():
        target = os.path.join(root, folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.lexists(target):
            os.symlink(os.path.join(tools, name), target)


def main():
    ap = argparse.ArgumentParser(description="LTE module stand-in on a board root (USB sysfs tree, a pty per "
                                             "AT port, AT engine per family, faults, transcript).")
    ap.add_argument("--root", required=True, help="board root folder")
    ap.add_argument("--scenario", help="scenario file (JSON)")
    ap.add_argument("--family", choices=sorted(FAMILIES), help="module family (overrides the scenario)")
    ap.add_argument("--transcript", help="transcript file (default <root>/run/lte-sim/transcript.jsonl)")
    ap.add_argument("--control", help="control FIFO to create and read")
    ap.add_argument("--link-tools", action="store_true",
                    help="link the board-tool stand-ins (connection manager, udhcpc, ifconfig, insmod) into the root")
    ap.add_argument("--ready-file", help="file written once the ports exist")
    args = ap.parse_args()

    scenario = {}
    if args.scenario:
        with open(args.scenario) as f:
            scenario = json.load(f)
    if args.family:
        scenario["family"] = args.family
    root = os.path.abspath(args.root)
    os.makedirs(os.path.join(root, "run", "lte-sim"), exist_ok=True)
    transcript = args.transcript or os.path.join(root, "run", "lte-sim", "transcript.jsonl")
    if args.link_tools:
        link_tools(root)
    sim = Simulator(root, scenario, transcript)
    if args.ready_file:
        original_attach = sim.attach

        def attach_and_tell():
            original_attach()
            with open(args.ready_file, "w") as f:
                f.write(str(os.getpid()))
        sim.attach = attach_and_tell
    sim.run(args.control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
