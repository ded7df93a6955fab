"""The timeline of one wake-up, put together from what each side wrote down: the program's
console (time-stamped by the runner as the lines came), the MCU and LTE module transcripts,
the HTTPS peer's transcript, the board-tool calls and the card before and after.

Times are seconds from the program's launch. The simulators count from their own start; each
one's start is placed on the same (system monotonic) axis when it is launched, to within a few
milliseconds.
"""

import hashlib
import json
import os
import re
from dataclasses import dataclass, field

from . import energy as energy_mod
from . import mcu_frames, panel

TAG = re.compile(r"^\[RK_LOG([EWID])\]\[([^:\]]*):(\d+)\](.*)$")
DATA_PATH_TOOLS = ("quectel-CM", "udhcpc", "ifconfig")
REGISTERED = re.compile(r"\+CGREG: [02],[15]")


@dataclass
class RawRun:
    scenario: dict
    work: str
    root: str
    t_launch: float
    t_end: float
    outcome: str
    program_status: object
    console: list
    mcu: list
    modem: list
    peer: list
    recorder: list
    clock: dict
    tool_times: dict
    file_times: dict
    tool_args: dict
    actions: list
    card_before: dict
    card_before_digest: dict
    card_after: dict
    card_after_digest: dict
    params_after: object
    stats_after: object
    rusage: object
    sample: object
    extra: object
    peer_store: object
    log_file: str
    panel: object = None
    cloud: list = field(default_factory=list)          # the cloud peer's record
    broker_lines: list = field(default_factory=list)   # the broker's log lines about the camera
    mqtt: object = None                                # {"broker": "up"|"down", "port"} or None


@dataclass
class Phase:
    name: str
    start: float = None
    end: float = None
    detail: str = ""

    @property
    def duration(self):
        if self.start is None or self.end is None:
            return None
        return max(0.0, self.end - self.start)

    def to_dict(self):
        return {"name": self.name, "start_s": _r(self.start), "duration_s": _r(self.duration), "detail": self.detail}


@dataclass
class Result:
    scenario: str
    title: str
    work: str
    root: str
    outcome: str
    program_status: object
    launched: bool
    ran_s: float
    time_awake_s: object
    phases: list
    at: list
    uploads: list
    reports: list
    mcu_frames: list
    poweroff: object
    console: list
    tool_args: dict
    card_before: dict
    card_after: dict
    card_before_digest: dict
    card_after_digest: dict
    stored: dict
    params_after: object
    stats_after: object
    modem_events: list
    recorder_events: list
    actions: list
    log_file: str
    program_cpu_s: object = None
    program_max_rss_kb: object = None
    program_private_dirty_peak_kb: object = None
    helpers_cpu_s: object = None
    extra: object = None
    panel: object = None
    events: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    cloud_messages: list = field(default_factory=list)
    broker_lines: list = field(default_factory=list)
    cloud_figures: object = None
    program: str = "trailcam-mqtt"
    energy: object = None                              # charge per phase (energy.py)

    # -- views the tests use --
    def modem_commands(self):
        return [a["command"] for a in self.at]

    def log_text(self):
        return "\n".join(text for _, text in self.console)

    def log_has(self, pattern):
        return any(re.search(pattern, text) for _, text in self.console)

    def tool_calls(self, tool):
        return self.tool_args.get(tool, [])

    def to_dict(self):
        d = {k: getattr(self, k) for k in (
            "scenario", "title", "work", "root", "outcome", "program_status", "launched", "ran_s", "time_awake_s",
            "at", "uploads", "reports", "mcu_frames", "poweroff", "tool_args", "card_before", "card_after",
            "card_before_digest", "card_after_digest", "stored", "params_after", "stats_after", "actions", "log_file",
            "program_cpu_s", "program_max_rss_kb", "program_private_dirty_peak_kb", "helpers_cpu_s", "extra", "panel",
            "events", "notes", "cloud_messages", "broker_lines", "cloud_figures", "energy")}
        d["phases"] = [p.to_dict() for p in self.phases]
        d["console_lines"] = len(self.console)
        return d

    def to_json(self):
        return json.dumps(self.to_dict(), indent=1, sort_keys=True)

    def render(self, brief=False):
        return render(self, brief)


def _r(x, nd=3):
    return None if x is None else round(x, nd)


def build(raw):
    t0 = raw.t_launch if raw.t_launch is not None else 0.0

    def rel(t):
        return None if t is None else t - t0

    # Program console.
    console = [(round(t - t0, 4), text) for t, text in raw.console]

    # MCU frames, on the program's axis.
    mcu_base = raw.clock.get("mcu", t0)
    frames = []
    cut_at = None
    cut_cpu_ns = None
    for e in raw.mcu:
        if e.get("dir") == "event" and e.get("event") == "power_cut":
            cut_at = rel(mcu_base + e["t"])
            cut_cpu_ns = e.get("cpu_ns")
        if e.get("dir") not in ("rx", "tx") or "hex" not in e:
            continue
        f = mcu_frames.parse_hex(e["hex"])
        frames.append({"t_s": _r(rel(mcu_base + e["t"]), 4), "dir": "to MCU" if e["dir"] == "rx" else "from MCU",
                       "hex": e["hex"], "command": f.command, "crc_ok": f.crc_ok, "well_formed": f.well_formed,
                       "pairs": [list(p) for p in f.pairs]})

    poweroff = _poweroff(frames, cut_at)

    # AT exchanges: each command with what came back on its port until the next command.
    modem_base = raw.clock.get("modem", t0)
    at = []
    modem_events = []
    for e in raw.modem:
        t = rel(modem_base + e["t"])
        if e["dir"] == "rx":
            at.append({"t_s": _r(t, 4), "port": e.get("port"), "command": e["text"].rstrip("\r\n"), "answer": "",
                       "end_s": _r(t, 4)})
        elif e["dir"] == "tx" and at and at[-1]["port"] == e.get("port"):
            at[-1]["answer"] += e["text"]
            at[-1]["end_s"] = _r(t, 4)
        elif e["dir"] == "event":
            modem_events.append({"t_s": _r(t, 4), "text": e.get("text")})
    for a in at:
        a["duration_ms"] = round((a["end_s"] - a["t_s"]) * 1000.0, 1)
        a["answer_text"] = _answer_text(a["command"], a["answer"])

    # Peer requests.
    peer_base = None
    uploads, reports = [], []
    for e in raw.peer:
        if "clock" in e:
            peer_base = e["clock"]["monotonic"]
            continue
        if peer_base is None:
            continue
        end = rel(peer_base + e["t"])
        start = rel(peer_base + e["t_start"]) if "t_start" in e else None
        if e.get("method") == "PUT":
            dur = end - start if start is not None else None
            nbytes = e.get("bytes", 0) or 0
            uploads.append({"name": e.get("name"), "bytes": nbytes, "status": e.get("status"), "read": e.get("read"),
                            "start_s": _r(start, 4), "end_s": _r(end, 4), "duration_s": _r(dur, 4),
                            "throughput_Bps": (nbytes / dur) if dur and dur > 0 else None})
        elif e.get("method") == "POST":
            reports.append({"path": e.get("path"), "status": e.get("status"), "bytes": e.get("bytes"),
                            "start_s": _r(start, 4), "end_s": _r(end, 4), "report": e.get("report")})

    stored = {}
    if raw.peer_store and os.path.isdir(raw.peer_store):
        for name in sorted(os.listdir(raw.peer_store)):
            if name.startswith("."):
                continue
            with open(os.path.join(raw.peer_store, name), "rb") as f:
                body = f.read()
            stored[name] = {"bytes": len(body), "sha256": hashlib.sha256(body).hexdigest()}

    rec_base = raw.clock.get("recorder", t0)
    recorder_events = [{"t_s": _r(rel(rec_base + e.get("t_ms", 0) / 1000.0), 4),
                        **{k: v for k, v in e.items() if k not in ("t_ms",)}} for e in raw.recorder]

    launched = raw.t_launch is not None
    ran = (raw.t_end - raw.t_launch) if launched and raw.t_end is not None else 0.0
    awake = cut_at if raw.outcome == "power_cut" and cut_at is not None else None

    res = Result(
        scenario=raw.scenario.get("name", "?"), title=raw.scenario.get("title", ""), work=raw.work, root=raw.root,
        outcome=raw.outcome or "not started", program_status=raw.program_status, launched=launched,
        ran_s=round(ran, 4), time_awake_s=_r(awake, 4), phases=[], at=at, uploads=uploads, reports=reports,
        mcu_frames=frames, poweroff=poweroff, console=console, tool_args=raw.tool_args,
        card_before=raw.card_before, card_after=raw.card_after, card_before_digest=raw.card_before_digest,
        card_after_digest=raw.card_after_digest, stored=stored, params_after=raw.params_after,
        stats_after=raw.stats_after,
        modem_events=modem_events, recorder_events=recorder_events,
        program=raw.scenario.get("program", "trailcam-mqtt"),
        actions=[{"t_s": _r(rel(a["t"]), 3), "when": a["action"]["when"], "do": a["action"]["do"]}
                 for a in raw.actions], log_file=raw.log_file)
    res.cloud_messages, res.cloud_figures = _cloud(raw, rel, console, [])
    res.phases = _phases(res, raw, rel, cut_at)
    if raw.rusage is not None:
        # wait4 counts the program together with the helpers it waited for (board tools);
        # the helpers' share is read from /proc as the program ended. Where the MCU read the
        # program's CPU clock as it cut the power, that is the program's figure: the kernel's
        # teardown of the killed process comes after the cut, which a board does not spend.
        total = raw.rusage.ru_utime + raw.rusage.ru_stime
        helpers = raw.sample["helpers_cpu_s"] if raw.sample else 0.0
        res.helpers_cpu_s = round(helpers, 3)
        if raw.outcome == "power_cut" and cut_cpu_ns is not None:
            res.program_cpu_s = round(cut_cpu_ns / 1e9, 3)
        else:
            res.program_cpu_s = round(max(total - helpers, raw.sample["own_cpu_s"] if raw.sample else 0.0), 3)
        res.program_max_rss_kb = raw.sample["peak_kb"] if raw.sample and raw.sample["peak_kb"] else None
        res.program_private_dirty_peak_kb = raw.sample.get("private_dirty_peak_kb") if raw.sample else None
    res.extra = raw.extra
    res.panel = raw.panel
    res.broker_lines = raw.broker_lines
    res.events = _events(res, cut_at)
    res.energy = _energy(res, raw.scenario)
    return res


def _energy(res, scenario):
    """The charge of the wake-up with the scenario's current profile (default: eg91)."""
    try:
        prof = energy_mod.load_profile(scenario.get("energy_profile", energy_mod.DEFAULT_PROFILE))
    except (OSError, ValueError) as e:
        res.notes.append("no energy figures: %s" % e)
        return None
    return energy_mod.section(res.to_dict(), prof)


def _events(res, cut_at):
    """What happened to the camera from outside, and the moments worth a line of their own."""
    ev = []
    for e in res.recorder_events:
        if e.get("event") == "photos":
            ev.append((e["t_s"], "recorder: %s photo(s) taken" % e.get("detail", "?")))
        elif e.get("event") == "post" and e.get("what") in ("storage", "nostorage", "video"):
            ev.append((e["t_s"], "recorder: %s event posted" % e["what"]))
    for a in res.actions:
        do = a["do"]
        text = ("rkcmd %s written to the command pipe" % do["rkcmd"] if "rkcmd" in do else
                "GPIO %d set to %d" % tuple(do["gpio"]) if "gpio" in do else "control: %s" % json.dumps(do))
        ev.append((a["t_s"], "runner: " + text))
    for f in res.mcu_frames:
        if f["dir"] == "to MCU" and f["crc_ok"] and any(r == 25 and v & 0x10 for r, v in f["pairs"]):
            ev.append((f["t_s"], "MCU: asked to reset the LTE module"))
    attached = 0
    for e in res.modem_events:
        text = e.get("text") or ""
        if text.startswith("attached"):
            attached += 1
            if attached > 1:
                ev.append((e["t_s"], "LTE module: back on the USB bus"))
        elif text.startswith("vanished"):
            ev.append((e["t_s"], "LTE module: " + text))
    for m in res.cloud_messages:
        ev.append((m["t_s"], "cloud: " + m["text"]))
    if cut_at is not None:
        ev.append((cut_at, "MCU: power cut"))
    return [{"t_s": _r(t, 3), "what": what} for t, what in sorted(ev, key=lambda x: (x[0] is None, x[0] or 0))]


def _cloud(raw, rel, console, phases):
    """The cloud peer's record on the program's axis, and the figures of the session: time
    from registration (and from the MQTT connection) to the first message at the cloud."""
    msgs = []
    for e in raw.cloud:
        ev = e.get("event")
        if ev not in ("connect", "subscribe", "in", "out"):
            continue
        kind = e.get("command_type")
        if ev == "in":
            what = "base information" if kind is None and isinstance(e.get("payload"), dict) else (kind or "?")
            text = "from the camera: %s, msg_id %s, %s bytes%s" % (what, e.get("msg_id"), e.get("bytes"),
                                                                  " (DUP)" if e.get("dup") else "")
            answer = (e.get("payload") or {}).get("responseMessage") if isinstance(e.get("payload"), dict) else None
            if answer:
                text += ", answer \"%s\"" % answer
        elif ev == "out":
            text = "to the camera: %s, msg_id %s" % (kind, e.get("msg_id"))
        elif ev == "connect":
            text = "peer connected to the broker (rc %s)" % e.get("rc")
        else:
            text = "peer subscribed to %s" % e.get("topic")
        msgs.append({"t_s": _r(rel(e["t"]), 4), "event": ev, "command_type": kind, "msg_id": e.get("msg_id"),
                     "bytes": e.get("bytes"), "dup": e.get("dup"), "payload": e.get("payload"), "raw": e.get("raw"),
                     "text": text})
    figures = None
    if raw.mqtt is not None:
        reg = _first(console, lambda c: "Net Register Complete" in c[1])
        connected = _first(console, lambda c: "MQTT connection successfully established" in c[1])
        first_in = _first(msgs, lambda m: m["event"] == "in")
        figures = {
            "broker": raw.mqtt.get("broker"),
            "registered_s": reg[0] if reg else None,
            "mqtt_connected_s": connected[0] if connected else None,
            "first_cloud_message_s": first_in["t_s"] if first_in else None,
            "registration_to_first_message_s": _r(first_in["t_s"] - reg[0]) if first_in and reg else None,
            "connect_to_first_message_s": _r(first_in["t_s"] - connected[0]) if first_in and connected else None,
            "messages_from_camera": sum(1 for m in msgs if m["event"] == "in"),
            "commands_to_camera": sum(1 for m in msgs if m["event"] == "out"),
        }
    return msgs, figures


def _answer_text(command, answer):
    lines = [x.strip() for x in answer.replace("\r", "\n").split("\n")]
    lines = [x for x in lines if x and x != command]
    return " | ".join(lines)


def _poweroff(frames, cut_at):
    """The power-off set: the last one sent before the MCU cut the power (or the last one at
    all, when the power was not cut)."""
    candidates = [f for f in frames if f["dir"] == "to MCU" and f["command"] == "write several" and
                  mcu_frames.is_poweroff_set(mcu_frames.parse_hex(f["hex"]))]
    if cut_at is not None:
        before = [f for f in candidates if f["t_s"] <= cut_at + 0.001]
        candidates = before or candidates
    if not candidates:
        return _poweroff_single_writes(frames, cut_at)
    f = candidates[-1]
    frame = mcu_frames.parse_hex(f["hex"])
    return {
        "t_s": f["t_s"], "hex": f["hex"], "crc_ok": frame.crc_ok, "crc": "0x%04X" % frame.crc_sent,
        "sent": len(candidates),
        "pairs": [{"reg": r, "value": v, "name": mcu_frames.register_name(r),
                   "meaning": mcu_frames.register_meaning(r, v)} for r, v in frame.pairs],
        "commit_last": bool(frame.pairs) and frame.pairs[-1] == (mcu_frames.COMMIT_REG, 1),
        "registers": {r: v for r, v in frame.pairs},
    }


def _poweroff_single_writes(frames, cut_at):
    """trailcam-http writes its power-off set one register at a time: the writes since the
    previous commit, ending with 84 = 1, holding 27 and 30."""
    writes = [f for f in frames if f["dir"] == "to MCU" and f["command"] == "write" and f["pairs"]
              and (cut_at is None or f["t_s"] <= cut_at + 0.001)]
    sets, current = [], []
    for f in writes:
        current.append(f)
        if tuple(f["pairs"][0]) == (mcu_frames.COMMIT_REG, 1):
            sets.append(current)
            current = []
    sets = [s for s in sets if {27, 30} <= {f["pairs"][0][0] for f in s}]
    if not sets:
        return None
    chosen = sets[-1]
    pairs = [tuple(f["pairs"][0]) for f in chosen]
    last = chosen[-1]
    return {
        "t_s": last["t_s"], "hex": " | ".join(f["hex"] for f in chosen), "crc_ok": all(f["crc_ok"] for f in chosen),
        "crc": "one frame per register", "sent": len(sets),
        "pairs": [{"reg": r, "value": v, "name": mcu_frames.register_name(r),
                   "meaning": mcu_frames.register_meaning(r, v)} for r, v in pairs],
        "commit_last": bool(pairs) and pairs[-1] == (mcu_frames.COMMIT_REG, 1),
        "registers": {r: v for r, v in pairs},
    }


def _first(items, pred):
    return next((x for x in items if pred(x)), None)


def _phases(res, raw, rel, cut_at):
    console = res.console
    at = res.at
    end_of_run = cut_at if cut_at is not None else res.ran_s

    dispatch = _first(console, lambda c: re.search(r"\[rk_app_init:\d+\]", c[1]))
    startup_end = dispatch[0] if dispatch else None
    if startup_end is None:
        marker = _first(console, lambda c: "StartUp Mode:" in c[1] or "poweron type beginning" in c[1])
        startup_end = marker[0] if marker else (at[0]["t_s"] if at else None)
    startup = Phase("start-up", 0.0, startup_end, "to the power-on dispatch" if dispatch else
                    ("to the last start-up step" if startup_end is not None else "no dispatch seen"))

    frames = res.mcu_frames
    limit = startup_end if startup_end is not None else end_of_run
    early = [f for f in frames if f["t_s"] is not None and f["t_s"] <= limit]
    mcu = Phase("MCU", early[0]["t_s"] if early else None, early[-1]["t_s"] if early else None,
                "%d frames at start-up, %d in all" % (len(early), len(frames)))

    ports_at = [a for a in at]
    first_cgreg = _first(ports_at, lambda a: a["command"].upper().startswith("AT+CGREG"))
    data_cmd = _first(ports_at, lambda a: a["command"].upper().startswith("AT+QNETDEVCTL="))
    tool_start = min([rel(t) for tool in DATA_PATH_TOOLS for t in raw.tool_times.get(tool, [])[:1]] or [None],
                     key=lambda x: x if x is not None else float("inf"))
    data_start = min([x for x in (tool_start, data_cmd["t_s"] if data_cmd else None) if x is not None] or [None],
                     key=lambda x: x if x is not None else float("inf"))
    ip_at = rel(raw.file_times["/tmp/ip"]) if "/tmp/ip" in raw.file_times else None

    bring_end = first_cgreg["t_s"] if first_cgreg else (data_start if data_start is not None else
                                                        (at[-1]["end_s"] if at else None))
    before_reg = [a for a in at if bring_end is None or a["t_s"] < bring_end]
    bringup = Phase("modem bring-up", at[0]["t_s"] if at else None, bring_end if at else None,
                    "%d AT exchanges" % len(before_reg) if at else "no AT traffic")

    cgregs = [a for a in at if a["command"].upper().startswith("AT+CGREG")]
    registered = _first(cgregs, lambda a: REGISTERED.search(a["answer"]))
    if first_cgreg:
        reg_end = data_start if data_start is not None and data_start > first_cgreg["t_s"] else (
            registered["end_s"] if registered else cgregs[-1]["end_s"])
        detail = ("registered at poll %d" % (cgregs.index(registered) + 1)) if registered else (
            "not registered after %d polls" % len(cgregs))
        registration = Phase("registration", first_cgreg["t_s"], reg_end, detail)
    else:
        registration = Phase("registration", None, None, "no registration polls")

    if data_start is not None:
        used = [tool for tool in DATA_PATH_TOOLS if raw.tool_times.get(tool)]
        data_end = ip_at if ip_at is not None and ip_at >= data_start else None
        data = Phase("data path", data_start, data_end,
                     ("address up (%s)" % ", ".join(used or ["AT"])) if data_end is not None else "no address")
    else:
        data = Phase("data path", None, None, "not started")

    ups = res.uploads
    if ups:
        ok = sum(1 for u in ups if u["status"] is not None and 200 <= u["status"] < 300)
        uploads = Phase("uploads", ups[0]["start_s"] if ups[0]["start_s"] is not None else ups[0]["end_s"],
                        ups[-1]["end_s"], "%d requests, %d answered 2xx, %d bytes" % (
                            len(ups), ok, sum(u["bytes"] for u in ups)))
    else:
        uploads = Phase("uploads", None, None, "none")

    cloud_marks = [c[0] for c in console if re.search(r"app_aws_rokan|rokan_source_init|mqtt|MQTT", c[1])
                   and "[call site]" in c[1]]
    post_times = [(r["start_s"] if r["start_s"] is not None else r["end_s"], r["end_s"]) for r in res.reports]
    mqtt_times = [m["t_s"] for m in res.cloud_messages if m["event"] in ("in", "out") and m["t_s"] is not None]
    session = _first(console, lambda c: "Establishing a TLS session to server" in c[1])
    if session:
        mqtt_times.append(session[0])
    starts = cloud_marks + [s for s, _ in post_times] + mqtt_times
    ends = cloud_marks + [e for _, e in post_times] + mqtt_times
    mqtt_count = sum(1 for m in res.cloud_messages if m["event"] in ("in", "out"))
    cloud = Phase("cloud", min(starts) if starts else None, max(ends) if ends else None,
                  "%d daily reports (%s), %d MQTT messages" % (
                      len(res.reports), ", ".join(str(r["status"]) for r in res.reports) or "-", mqtt_count)
                  if starts else "none")

    off_mark = _first(console, lambda c: "send power off" in c[1] or "McuPoweroffType" in c[1]
                      or "poweron type ending" in c[1])
    po = res.poweroff
    if off_mark or po:
        start = off_mark[0] if off_mark else po["t_s"]
        poweroff = Phase("power-off", start, cut_at if cut_at is not None else (po["t_s"] if po else None),
                         ("power-off set at +%.3f s, power cut" % po["t_s"] if po and cut_at is not None else
                          "power-off set sent, no power cut" if po else "requested, no power-off set"))
    else:
        poweroff = Phase("power-off", None, None, "not requested")
    return [startup, mcu, bringup, registration, data, uploads, cloud, poweroff]


# ---- text ----

def _fmt_t(t):
    return "       -" if t is None else "%+8.3f" % t


def _fmt_d(d):
    return "      -" if d is None else "%7.3f" % d


def _size(n):
    if n is None:
        return "-"
    if n >= 1 << 20:
        return "%.2f MB" % (n / float(1 << 20))
    if n >= 1 << 10:
        return "%.1f kB" % (n / 1024.0)
    return "%d B" % n


def _rate(bps):
    if not bps:
        return "-"
    if bps >= 1 << 20:
        return "%.1f MB/s" % (bps / float(1 << 20))
    return "%.1f kB/s" % (bps / 1024.0)


def render(res, brief=False):
    out = []
    w = out.append
    w("%s wake-up: %s%s" % (res.program, res.scenario, (" - " + res.title) if res.title else ""))
    w("")
    w("phases                    start s  duration s")
    for p in res.phases:
        w("  %-20s %s   %s   %s" % (p.name, _fmt_t(p.start), _fmt_d(p.duration), p.detail))
    w("")
    if res.outcome == "power_cut":
        w("time awake: %.3f s (the MCU cut the power)" % res.time_awake_s)
        if res.program_cpu_s is not None:
            w("%s used %.3f s of CPU (its helper programs %.3f s), peak memory %s" % (res.program,
                res.program_cpu_s, res.helpers_cpu_s or 0.0,
                "%.1f MB" % (res.program_max_rss_kb / 1024.0) if res.program_max_rss_kb else "-"))
    elif res.outcome == "program_exit":
        w("no power cut: the program ended by itself after %.3f s (status %s)" % (res.ran_s, res.program_status))
    elif res.outcome == "time_limit":
        w("no power cut within the time limit: stopped after %.3f s" % res.ran_s)
    elif res.outcome == "power_lost":
        w("power lost at +%.3f s: the scenario killed the program (a pulled battery)" % res.ran_s)
    else:
        w("outcome: %s" % res.outcome)
    w("")

    if res.events:
        w("events")
        for e in res.events:
            w("  %s  %s" % (_fmt_t(e["t_s"]), e["what"]))
        w("")
    if brief:
        w("AT exchanges per phase")
        counts = {}
        for a in res.at:
            counts[_phase_of(res.phases, a["t_s"])] = counts.get(_phase_of(res.phases, a["t_s"]), 0) + 1
        for p in res.phases + [Phase("elsewhere")]:
            if counts.get(p.name):
                w("  %-20s %d" % (p.name, counts[p.name]))
        w("  %-20s %d" % ("all", len(res.at)))
    else:
        w("AT exchanges (%d; the last column: time until the answer was complete)" % len(res.at))
        for a in res.at:
            w("  %s  %-34s %-44s %6.0f ms" % (_fmt_t(a["t_s"]), _clip(a["command"], 34), _clip(a["answer_text"], 44),
                                             a["duration_ms"]))
    w("")
    w("uploads (%d)" % len(res.uploads))
    for u in res.uploads:
        w("  %s  %-44s %10s  %-4s %8s  %s" % (_fmt_t(u["start_s"]), _clip(u["name"] or "?", 44), _size(u["bytes"]),
                                             u["status"] if u["status"] is not None else "cut",
                                             ("%.3f s" % u["duration_s"]) if u["duration_s"] is not None else "-",
                                             _rate(u["throughput_Bps"])))
    if res.reports:
        w("daily reports (%d)" % len(res.reports))
        for r in res.reports:
            w("  %s  POST %-39s %10s  %s" % (_fmt_t(r["start_s"]), _clip(r["path"] or "", 39), _size(r["bytes"]),
                                            r["status"]))
    w("")
    po = res.poweroff
    if po:
        w("power-off set at %+.3f s: %d registers, CRC %s %s, commit (84 = 1) %s, sent %d time(s)" % (
            po["t_s"], len(po["pairs"]), po["crc"], "good" if po["crc_ok"] else "BAD",
            "last" if po["commit_last"] else "NOT last", po["sent"]))
        for p in po["pairs"]:
            w("  %3d  %-28s %3d  0x%02X  %s" % (p["reg"], p["name"], p["value"], p["value"], p["meaning"]))
    else:
        w("no power-off set reached the MCU")
    energy_lines = energy_mod.render(res.energy)
    if energy_lines:
        w("")
        out.extend(energy_lines)
    panel_lines = panel.render(res.panel, res.ran_s)
    if panel_lines:
        w("")
        out.extend(panel_lines)
    f = res.cloud_figures
    if f:
        w("")
        if f["broker"] == "down":
            w("MQTT cloud: broker down (nobody listens on the endpoint)")
        else:
            w("MQTT cloud: %d message(s) from the camera, %d command(s) to it" % (f["messages_from_camera"],
                                                                               f["commands_to_camera"]))
        if f["registration_to_first_message_s"] is not None:
            w("  registration to the first cloud message: %.3f s (MQTT connection to it: %s)" % (
                f["registration_to_first_message_s"], "%.3f s" % f["connect_to_first_message_s"]
                if f["connect_to_first_message_s"] is not None else "-"))
    if res.notes:
        w("")
        for n in res.notes:
            w("note: %s" % n)
    return "\n".join(out)


def _phase_of(phases, t):
    """The phase a moment belongs to: of those running then, the one that began last."""
    running = [p for p in phases if p.start is not None and p.start <= t and (p.end is None or t < p.end)]
    return max(running, key=lambda p: p.start).name if running else "elsewhere"


def _clip(text, n):
    text = text or ""
    return text if len(text) <= n else text[: n - 1] + "~"
