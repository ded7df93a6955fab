"""The LTE module's GNSS receiver and its assistance data (XTRA), for the module simulator.

Written from the module vendor's GNSS AT manual, independently of the camera's dialogues:

* AT+QGPSXTRA? / AT+QGPSXTRA=1: the assistance switch;
* AT+QGPSXTRADATA?: "+QGPSXTRADATA: <validity minutes>,"YYYY/MM/DD,hh:mm:ss"" with the time
  of the data held (scripted by its age, or by a fixed time);
* AT+QGPSXTRATIME=0,"YYYY/MM/DD,hh:mm:ss",1,1,5: the time injection (format checked);
* AT+QGPSXTRADATA="RAM:xtra2.bin": the data injection, from the module's file storage (the
  file the module's HTTP client stored); without the file or a time injected first,
  "+CME ERROR: 7xx" as the manual lists them;
* AT+QGPSCFG="outport",...; AT+QGPS=1 (504 when already on), AT+QGPSEND (505 when off);
* AT+QGPSLOC?: "+CME ERROR: 505" while the receiver is off, the scripted no-fix answer for
  the first polls, then the fix.

Scenario (the "gnss" object of the module's scenario, every key optional):
  {
    "xtra_enabled": false,            assistance switch at power-on
    "xtra_age_days": 1.0,             age of the held data against the host's UTC clock
    "xtra_time": "2024/05/01,00:00:00",  or a fixed time of the held data (wins over the age)
    "xtra_time_missing": false,       AT+QGPSXTRADATA? answers "OK" without a time
    "fix_after": 0,                   polls answered "no fix" before the fix
    "no_fix": false,                  never a fix
    "no_fix_answer": "516",           "516" (+CME ERROR: 516) or "zero" (the zero position)
    "latitude": "3150.7223N", "longitude": "11711.9234E",
    "loc_line": null                  a whole "+QGPSLOC: ..." line instead (hostile fixes)
  }

Events in the transcript: "gnss on", "gnss off", "xtra time injected <t>", "xtra data
injected <n> bytes" (the held data's time becomes the injected time).
"""

import datetime
import os
import re

from module_mqtt import _args  # noqa: E402  (the AT argument splitter, beside this file)

STAMP = re.compile(r'^"(\d{4})/(\d{2})/(\d{2}),(\d{2}):(\d{2}):(\d{2})"$')


def _stamp(dt):
    return dt.strftime("%Y/%m/%d,%H:%M:%S")


class ModuleGnss:
    def __init__(self, scenario, log, storage_base):
        sc = dict(scenario or {})
        self.sc = sc
        self.log = log                      # log(direction, port, text) of the simulator
        self.storage_base = storage_base    # <state dir>/storage, shared with the file service
        self.xtra_enabled = bool(sc.get("xtra_enabled", False))
        if sc.get("xtra_time"):
            self.xtra_time = sc["xtra_time"]
        else:
            age = datetime.timedelta(days=float(sc.get("xtra_age_days", 1.0)))
            self.xtra_time = _stamp(datetime.datetime.now(datetime.timezone.utc) - age)
        self.injected_time = None
        self.on = False
        self.polls = 0

    def _no_fix(self):
        if self.sc.get("no_fix_answer", "516") == "zero":
            return "+QGPSLOC: 000000.0,0.00000,0.00000,0.0,0.0,0,0.00,0.0,0.0,000000,00\r\n\r\nOK"
        return "+CME ERROR: 516"

    def _fix(self):
        line = self.sc.get("loc_line")
        if not line:
            now = datetime.datetime.now(datetime.timezone.utc)
            line = "+QGPSLOC: %s.000,%s,%s,0.8,112.0,3,0.00,0.0,0.0,%s,08" % (
                now.strftime("%H%M%S"), self.sc.get("latitude", "3150.7223N"),
                self.sc.get("longitude", "11711.9234E"), now.strftime("%d%m%y"))
        return line + "\r\n\r\nOK"

    def answer(self, cmd):
        """(body, [(delay, urc)]) for the GNSS commands; None for others."""
        up = cmd.upper()
        if up == "AT+QGPSXTRA?":
            return "+QGPSXTRA: %d\r\n\r\nOK" % (1 if self.xtra_enabled else 0), []
        if up == "AT+QGPSXTRA=1" or up == "AT+QGPSXTRA=0":
            self.xtra_enabled = up.endswith("1")
            return "OK", []
        if up == "AT+QGPSXTRADATA?":
            if self.sc.get("xtra_time_missing"):
                return "OK", []
            return "+QGPSXTRADATA: 10080,\"%s\"\r\n\r\nOK" % self.xtra_time, []
        if up.startswith("AT+QGPSXTRATIME="):
            a = _args(cmd[len("AT+QGPSXTRATIME="):])
            if len(a) != 5 or a[0] != "0" or not STAMP.match(a[1]) or a[2:] != ["1", "1", "5"]:
                return "+CME ERROR: 501", []
            self.injected_time = a[1].strip('"')
            self.log("event", None, "xtra time injected %s" % self.injected_time)
            return "OK", []
        if up.startswith("AT+QGPSXTRADATA="):
            ref = cmd[len("AT+QGPSXTRADATA="):].strip().strip('"')
            storage, _, name = ref.partition(":")
            path = os.path.join(self.storage_base, storage, name)
            if storage not in ("UFS", "RAM") or not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name) or not os.path.isfile(path):
                return "+CME ERROR: 502", []  # file not found
            if self.injected_time is None:
                return "+CME ERROR: 507", []  # time not injected
            size = os.path.getsize(path)
            if size == 0:
                return "+CME ERROR: 503", []  # invalid data
            self.xtra_time = self.injected_time
            self.log("event", None, "xtra data injected %d bytes" % size)
            return "OK", []
        if up.startswith("AT+QGPSCFG="):
            return "OK", []
        if up == "AT+QGPS=1":
            if self.on:
                return "+CME ERROR: 504", []
            self.on = True
            self.polls = 0
            self.log("event", None, "gnss on")
            return "OK", []
        if up == "AT+QGPSEND":
            if not self.on:
                return "+CME ERROR: 505", []
            self.on = False
            self.log("event", None, "gnss off")
            return "OK", []
        if up.startswith("AT+QGPSLOC"):
            if not self.on:
                return "+CME ERROR: 505", []
            self.polls += 1
            if self.sc.get("no_fix") or self.polls <= int(self.sc.get("fix_after", 0)):
                return self._no_fix(), []
            return self._fix(), []
        return None
