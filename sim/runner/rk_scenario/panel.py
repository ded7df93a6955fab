"""The camera's front panel as a person at the camera sees it: keys pressed through their GPIO
value files (0 pressed, 1 released, as the board's pull-ups read) and the LED pins read back
from their value files while the program runs. The runner reads the files itself, so what
the timeline shows is what reached the pins, not what the program meant to write.

Scenario keys:
  "keys": [{"key": "format", "at_s": 1.0, "hold_ms": 5500, "after_log": "rx300 led init"}]
      key: dataready, sync (test key), format, reset, or a GPIO number as "gpio": 66;
      at_s counts from the program's start, or from the first console line matching
      after_log when given.
  "cpu_window": {"from_s": 5, "to_s": 65}
      the program's own CPU time between these two moments, stated in the timeline.
"""

import os
import re

KEY_GPIO = {"dataready": 6, "sync": 7, "test": 7, "format": 66, "reset": 69}
# LED name -> (first GPIO, second GPIO, letters for first-only, second-only).
LEDS = [
    ("status", 12, 13, "G", "B"),
    ("signal", 64, 65, "G", "R"),
    ("sd", 76, 77, "G", "R"),
    ("battery", 62, 63, "G", "R"),
    ("user", 46, 47, "G", "R"),
    ("busy", 45, None, "W", None),
]
LED_GPIOS = sorted({g for _, a, b, _, _ in LEDS for g in (a, b) if g is not None})


def key_gpio(entry):
    if "gpio" in entry:
        return int(entry["gpio"])
    return KEY_GPIO[entry["key"]]


def validate(sc):
    name = sc.get("name")
    for k in sc.get("keys", []):
        if "gpio" not in k and k.get("key") not in KEY_GPIO:
            raise ValueError("scenario %s: a key needs 'key' (%s) or 'gpio'" % (name, ", ".join(KEY_GPIO)))
        if float(k.get("at_s", -1)) < 0 or int(k.get("hold_ms", 0)) <= 0:
            raise ValueError("scenario %s: a key needs at_s >= 0 and hold_ms > 0" % name)
    win = sc.get("cpu_window")
    if win is not None and not 0 <= float(win["from_s"]) < float(win["to_s"]):
        raise ValueError("scenario %s: cpu_window needs 0 <= from_s < to_s" % name)


class KeyPlayer:
    """Presses and releases keys at their times by writing the GPIO value files."""

    def __init__(self, board, keys):
        self.board = board
        self.pending = [dict(k, gpio_n=key_gpio(k), state="waiting") for k in keys]
        self.anchors = {}
        self.done = []  # {"t", "gpio", "key", "value"}

    def release_all_at_start(self):
        for gpio in sorted(set(KEY_GPIO.values())):
            self.board.set_gpio(gpio, 1)

    def poll(self, now, t_launch, new_lines):
        for k in self.pending:
            pattern = k.get("after_log")
            if pattern and pattern not in self.anchors and any(re.search(pattern, text) for _, text in new_lines):
                self.anchors[pattern] = now
            base = self.anchors.get(pattern) if pattern else t_launch
            if base is None:
                continue
            press_at = base + float(k["at_s"])
            if k["state"] == "waiting" and now >= press_at:
                self._write(now, k, 0)
                k["state"], k["release_at"] = "held", now + int(k["hold_ms"]) / 1000.0
            elif k["state"] == "held" and now >= k["release_at"]:
                self._write(now, k, 1)
                k["state"] = "done"

    def _write(self, now, k, value):
        self.board.set_gpio(k["gpio_n"], value)
        self.done.append({"t": now, "gpio": k["gpio_n"], "key": k.get("key", str(k["gpio_n"])), "value": value})


class LedRecorder:
    """Reads the LED value files on every poll and keeps each pin's changes."""

    def __init__(self, board):
        self.board = board
        self.changes = {g: [] for g in LED_GPIOS}

    def poll(self, now):
        for gpio in LED_GPIOS:
            try:
                with open(self.board.path("/sys/class/gpio/gpio%d/value" % gpio)) as f:
                    text = f.read().strip()
            except OSError:
                continue
            if text not in ("0", "1"):
                continue  # met while the program rewrote it
            value = int(text)
            seen = self.changes[gpio]
            if not seen or seen[-1][1] != value:
                seen.append((now, value))


class CpuWindow:
    """The program's own CPU time at two moments of the run."""

    def __init__(self, spec):
        self.spec = spec
        self.marks = {}

    def poll(self, now, t_launch, pid):
        if not self.spec:
            return
        for key in ("from_s", "to_s"):
            if key not in self.marks and now - t_launch >= float(self.spec[key]):
                cpu = _own_cpu(pid)
                if cpu is not None:
                    self.marks[key] = (now - t_launch, cpu, _thread_cpu(pid))

    def result(self):
        if "from_s" not in self.marks or "to_s" not in self.marks:
            return None
        (t1, c1, th1), (t2, c2, th2) = self.marks["from_s"], self.marks["to_s"]
        threads = {}
        for tid, (name, cpu) in th2.items():
            used = cpu - th1.get(tid, (name, 0.0))[1]
            threads[name] = round(threads.get(name, 0.0) + used, 3)
        return {"from_s": round(t1, 3), "to_s": round(t2, 3), "cpu_s": round(c2 - c1, 3),
                "percent": round(100.0 * (c2 - c1) / (t2 - t1), 3) if t2 > t1 else None,
                "threads": dict(sorted(threads.items(), key=lambda kv: -kv[1]))}


def _own_cpu(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _thread_cpu(pid):
    """Thread id -> (name, CPU seconds) of every thread of the program."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / tick)
    return out


def summary(player, recorder, cpu, t0):
    """The panel's part of the run result (times on the program's axis)."""
    return {
        "keys": [{"t_s": round(d["t"] - t0, 3), "gpio": d["gpio"], "key": d["key"], "value": d["value"]}
                 for d in player.done],
        "leds": {str(g): [[round(t - t0, 3), v] for t, v in ch] for g, ch in recorder.changes.items() if ch},
        "cpu_window": cpu.result(),
    }


def level_at(changes, t):
    """A pin's level at time t from its list of [t, value] changes (None before the first)."""
    level = None
    for when, value in changes:
        if when > t:
            break
        level = value
    return level


def render(panel, ran_s, step=0.25):
    """Lines for the timeline: one row per LED (a letter per step: G green, R red, B blue,
    Y both, W busy lit, . dark, blank before the pin existed) and the keys as rows of #."""
    if not panel or (not panel["leds"] and not panel["keys"] and not panel["cpu_window"]):
        return []
    out = []
    cells = max(1, int(ran_s / step) + 1)
    out.append("front panel (pins read from their value files; one column = %d ms)" % int(step * 1000))
    leds = panel["leds"]
    for name, first, second, a, b in LEDS:
        ch1, ch2 = leds.get(str(first), []), leds.get(str(second), []) if second else []
        if not ch1 and not ch2:
            continue
        row = []
        for i in range(cells):
            t = i * step
            l1, l2 = level_at(ch1, t), level_at(ch2, t) if second else None
            if l1 is None and l2 is None:
                row.append(" ")
            elif l1 and l2:
                row.append("Y")
            elif l1:
                row.append(a)
            elif l2:
                row.append(b)
            else:
                row.append(".")
        changes = len(ch1) + len(ch2)
        out.append("  %-8s|%s| %d changes" % (name, "".join(row), changes))
    for gpio in sorted({k["gpio"] for k in panel["keys"]}):
        presses = [k for k in panel["keys"] if k["gpio"] == gpio]
        name = presses[0]["key"]
        row = []
        for i in range(cells):
            level = level_at([[k["t_s"], k["value"]] for k in presses], i * step)
            row.append("#" if level == 0 else " ")
        out.append("  key %-4s|%s|" % (name[:4], "".join(row)))
    for k in panel["keys"]:
        out.append("  %+9.3f s  key %s (GPIO %d) %s" % (k["t_s"], k["key"], k["gpio"],
                                                     "pressed" if k["value"] == 0 else "released"))
    cpu = panel.get("cpu_window")
    if cpu:
        out.append("  program CPU from %.1f s to %.1f s: %.3f s (%.2f %% of one core)" % (
            cpu["from_s"], cpu["to_s"], cpu["cpu_s"], cpu["percent"] or 0.0))
        busiest = [(n, c) for n, c in cpu.get("threads", {}).items() if c > 0][:8]
        if busiest:
            out.append("    by thread: " + ", ".join("%s %.3f s" % (n, c) for n, c in busiest))
    return out
