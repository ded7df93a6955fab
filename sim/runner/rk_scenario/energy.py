"""The charge one wake-up costs, from the timeline's phases and a current profile.

A profile (sim/runner/profiles/*.json) gives the board's current awake and asleep at the
battery, the LTE module's current per state at its own supply, the converter between the two,
and which module state each timeline phase stands for. Every moment of the wake-up is charged
once: where phases overlap, to the phase whose state comes first in the profile's
state_priority (then to the phase that began last); time outside every phase counts as
"between phases".

    section(result.to_dict(), load_profile("eg91"))
"""

import json
import os

PROFILE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "profiles")
DEFAULT_PROFILE = "eg91"
BETWEEN = "between phases"
MODEM_PHASES = ("modem bring-up", "registration")


def profile_path(name_or_path):
    if os.path.sep in name_or_path or name_or_path.endswith(".json"):
        return name_or_path
    return os.path.join(PROFILE_DIR, name_or_path + ".json")


def load_profile(name_or_path=DEFAULT_PROFILE):
    """A current profile by name (a file of sim/runner/profiles) or path; ValueError when a
    figure the computation needs is missing."""
    with open(profile_path(name_or_path), encoding="utf-8") as f:
        prof = json.load(f)
    try:
        float(prof["battery_v"])
        float(prof["board"]["awake_ma"])
        float(prof["board"]["asleep_ma"])
        float(prof["module"]["supply_v"])
        float(prof["module"]["converter_efficiency"])
        states = prof["module"]["states"]
        for state in prof["state_priority"]:
            float(states[state]["ma"])
        for phase, state in prof["phase_states"].items():
            if state is not None and state not in prof["state_priority"]:
                raise KeyError("phase %s: state %s" % (phase, state))
    except (KeyError, TypeError, ValueError) as e:
        raise ValueError("%s: incomplete current profile (%s)" % (name_or_path, e))
    if float(prof["battery_v"]) <= 0 or float(prof["module"]["converter_efficiency"]) <= 0:
        raise ValueError("%s: battery_v and converter_efficiency must be positive" % name_or_path)
    return prof


def module_mw(profile, state):
    """What the module in `state` takes from the battery, in mW (through the converter)."""
    mod = profile["module"]
    return float(mod["states"][state]["ma"]) * float(mod["supply_v"]) / float(mod["converter_efficiency"])


def awake_mw(profile, state):
    return float(profile["board"]["awake_ma"]) * float(profile["battery_v"]) + module_mw(profile, state)


def asleep_mw(profile, module_state):
    return float(profile["board"]["asleep_ma"]) * float(profile["battery_v"]) + module_mw(profile, module_state)


def mah_of_mj(profile, mj, volts=None):
    return mj / (3600.0 * float(volts if volts is not None else profile["battery_v"]))


def _span(phase, awake):
    start, dur = phase.get("start_s"), phase.get("duration_s")
    if start is None or dur is None:
        return None
    a, b = max(0.0, float(start)), min(awake, float(start) + float(dur))
    return (a, b) if b > a else None


def section(result, profile):
    """The energy section of a timeline (a Result's to_dict(), or the same shape by hand)."""
    awake = result.get("time_awake_s")
    measured = awake is not None
    if awake is None:
        awake = result.get("ran_s") or 0.0
    awake = float(awake)
    phases = result.get("phases", [])
    spans = {p["name"]: _span(p, awake) for p in phases}
    modem_used = any(spans.get(name) for name in MODEM_PHASES)
    registration = next((p for p in phases if p["name"] == "registration" and p.get("start_s") is not None), None)
    reg_start = float(registration["start_s"]) if registration else None
    priority = {s: i for i, s in enumerate(profile["state_priority"])}

    charged = []  # (name, state, start, end) of every phase that owns time
    for p in phases:
        state = profile["phase_states"].get(p["name"])
        span = spans.get(p["name"])
        if state is None or span is None:
            continue
        charged.append((p["name"], state if modem_used else "off", span[0], span[1]))

    cuts = {0.0, awake} | {x for c in charged for x in c[2:]}
    if reg_start is not None and 0.0 < reg_start < awake:
        cuts.add(reg_start)
    cuts = sorted(cuts)
    owners = {}
    states = {}
    segments = []
    for a, b in zip(cuts, cuts[1:]):
        mid = (a + b) / 2.0
        running = [c for c in charged if c[2] <= mid < c[3]]
        if running:
            name, state, _, _ = min(running, key=lambda c: (priority[c[1]], -c[2]))
        else:
            name = BETWEEN
            state = ("off" if not modem_used else
                     "connected" if reg_start is not None and mid >= reg_start else "powering_up")
        mj = awake_mw(profile, state) * (b - a)
        o = owners.setdefault(name, {"seconds": 0.0, "mj": 0.0, "states": set()})
        o["seconds"] += b - a
        o["mj"] += mj
        o["states"].add(state)
        states[state] = states.get(state, 0.0) + (b - a)
        ma = awake_mw(profile, state) / float(profile["battery_v"])
        if segments and segments[-1]["phase"] == name and segments[-1]["state"] == state:
            segments[-1]["end_s"] = round(b, 4)
        else:
            segments.append({"start_s": round(a, 4), "end_s": round(b, 4), "phase": name, "state": state,
                             "mA": round(ma, 3)})

    total_mj = sum(o["mj"] for o in owners.values())
    order = [p["name"] for p in phases] + [BETWEEN]
    rows = []
    for name in order:
        o = owners.get(name)
        if o is None:
            continue
        rows.append({"name": name, "state": "/".join(sorted(o["states"])), "seconds": round(o["seconds"], 4),
                     "mAh": round(mah_of_mj(profile, o["mj"]), 6), "mJ": round(o["mj"], 2),
                     "share": round(o["mj"] / total_mj, 4) if total_mj > 0 else 0.0})
    costliest = max(rows, key=lambda r: r["mJ"])["name"] if rows else None
    return {
        "profile": profile.get("name", "?"),
        "battery_v": float(profile["battery_v"]),
        "awake_s": round(awake, 4),
        "awake_measured": measured,
        "modem_used": modem_used,
        "phases": rows,
        "module_states_s": {k: round(v, 4) for k, v in sorted(states.items())},
        "total_mAh": round(mah_of_mj(profile, total_mj), 6),
        "total_mJ": round(total_mj, 2),
        "costliest_phase": costliest,
        "segments": segments,
    }


def render(en):
    """Text lines for the timeline."""
    if not en:
        return []
    out = ["energy (profile %s, charge at %.1f V): %.4f mAh, %.1f J per wake-up%s" % (
        en["profile"], en["battery_v"], en["total_mAh"], en["total_mJ"] / 1000.0,
        "" if en["awake_measured"] else " (no power cut: up to the end of the run)")]
    out.append("  %-20s %9s  %-24s %9s %10s %6s" % ("charged to", "seconds", "module state", "mAh", "mJ", "share"))
    for r in en["phases"]:
        out.append("  %-20s %9.3f  %-24s %9.4f %10.1f %5.1f%%" % (r["name"], r["seconds"], r["state"], r["mAh"], r["mJ"],
                                                              100.0 * r["share"]))
    if en["costliest_phase"]:
        out.append("  costliest phase: %s" % en["costliest_phase"])
    return out
