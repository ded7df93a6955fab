#!/usr/bin/python3
"""How many days a battery lasts for a given use of the camera, from the measured wake-ups.

The wake-ups are measured by running the scenarios (PIR, daily report, interval wake, ring, in
both remote-control modes) on the simulated board and charging their phases with a current
profile (sim/runner/profiles). A day is then: the PIR events of the usage, one daily report,
the interval wakes the MCU is programmed with (every 6 h, or every 2 h in instant mode), the
batch-send wakes in batch mode, rings, and sleep for the rest of the day. Asleep, the board
draws its standby current and the LTE module is kept powered and asleep when it sends at once
(factory), asleep with its MQTT keep-alive in instant mode, or off in batch mode.

  battery_life.py                         measure (runs the scenarios) and print the projection
  battery_life.py --save m.json           ... and keep the measurements
  battery_life.py --measurements m.json   project from saved measurements (no run); the
                                          figures of this tree: profiles/measured_eg91.json
  battery_life.py --measurements m.json --pir-per-day 30 --instant on --battery 2

The table at the end compares the choices a user makes: send at once or in batches, instant
mode on or off, for the same PIR events, on every battery type.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rk_scenario import energy  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BATTERIES = os.path.join(HERE, "profiles", "batteries.json")
USAGE = os.path.join(HERE, "profiles", "usage.json")
DAY_S = 86400.0

# Which scenario measures which kind of wake-up.
MEASURED = {
    "pir": "pir",                                   # PIR, three photos sent at once
    "pir_instant": "energy_pir_instant",           # the same in instant mode (cloud session)
    "pir_batch": "pir_batch",                      # PIR in batch mode: photos kept, modem off
    "daily": "energy_daily",
    "daily_instant": "energy_daily_instant",
    "interval": "energy_interval",
    "interval_instant": "energy_interval_instant",
    "ring": "ring_cloud",
}

# Interval wake the power-off set programs (hours), by remote-control mode.
INTERVAL_H = {False: 6.0, True: 2.0}
# Batch-send wakes a day by send mode: every hour, every 4 hours.
BATCHES_PER_DAY = {1: 24, 2: 6}


def measure(profile_name, build, progress=None, jobs=1, repeat=1):
    """Runs every scenario of MEASURED and keeps what the projection needs of each. Several
    at once only in private IPC namespaces (as root), as the runner does them."""
    import concurrent.futures
    from rk_scenario import Options, load, namespace_entry, run
    prof = energy.load_profile(profile_name)
    if namespace_entry(build) is None:
        jobs = 1

    def one(job):
        kind, n = job
        scenario = MEASURED[kind]
        if progress:
            progress("measuring %s (%s)%s" % (kind, scenario, " run %d" % (n + 1) if repeat > 1 else ""))
        res = run(load(scenario), Options(build=build, progress=None))
        if res.outcome != "power_cut":
            raise RuntimeError("scenario %s did not end with a power cut (%s)" % (scenario, res.outcome))
        return kind, wake_figures(scenario, res.to_dict(), prof)

    runs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for kind, fig in pool.map(one, [(k, n) for n in range(max(1, repeat)) for k in MEASURED]):
            runs.setdefault(kind, []).append(fig)
    # The median run by charge: a run slowed by a busy host does not set the figure.
    wakes = {}
    for kind in MEASURED:
        figs = sorted(runs[kind], key=lambda f: f["mJ"])
        wakes[kind] = dict(figs[(len(figs) - 1) // 2], runs=len(figs))
    return {"profile": prof.get("name"), "battery_v": prof["battery_v"], "wakes": wakes}


def wake_figures(scenario, result, prof):
    en = energy.section(result, prof)
    uploads = next((p for p in en["phases"] if p["name"] == "uploads"), None)
    sent = sum(1 for u in result.get("uploads", []) if u.get("status") is not None and 200 <= u["status"] < 300)
    return {"scenario": scenario, "awake_s": en["awake_s"], "mJ": en["total_mJ"], "mAh": en["total_mAh"],
            "uploads_mJ": uploads["mJ"] if uploads else 0.0, "photos_sent": sent}


def _wake(meas, kind):
    try:
        return meas["wakes"][kind]
    except KeyError:
        raise ValueError("the measurements hold no %s wake-up" % kind)


def per_photo_mj(meas):
    """The charge of sending one photo: the upload phase of the measured PIR wake per photo."""
    w = _wake(meas, "pir")
    if not w["photos_sent"]:
        raise ValueError("the measured PIR wake-up sent no photo")
    return w["uploads_mJ"] / w["photos_sent"]


def pir_wake_mj(meas, kind, photos):
    """A PIR wake sending `photos` photos: the measured one with its uploads scaled."""
    w = _wake(meas, kind)
    if not w["photos_sent"]:
        return w["mJ"]
    return w["mJ"] - w["uploads_mJ"] + photos * (w["uploads_mJ"] / w["photos_sent"])


def day(meas, usage, prof):
    """Energy of one day (mJ), item by item, and the seconds awake."""
    instant = bool(usage["instant"])
    send_mode = int(usage["send_mode"])
    if instant and send_mode:
        raise ValueError("instant mode and batch sending exclude each other (instant mode sends at once)")
    if send_mode not in (0, 1, 2):
        raise ValueError("send mode is 0 (at once), 1 (hourly batch) or 2 (4-hourly batch)")
    pir, photos = float(usage["pir_per_day"]), float(usage["photos_per_event"])
    items = []  # (what, count per day, mJ each, seconds awake each)

    def add(what, count, kind, mj=None):
        w = _wake(meas, kind)
        items.append((what, count, w["mJ"] if mj is None else mj, w["awake_s"]))

    if send_mode == 0:
        kind = "pir_instant" if instant else "pir"
        add("PIR wake-up, %g photo(s) sent" % photos, pir, kind, pir_wake_mj(meas, kind, photos))
    else:
        add("PIR wake-up, photos kept for the batch", pir, "pir_batch")
        batches = BATCHES_PER_DAY[send_mode]
        # A batch wake registers like an interval wake and sends what the PIR wakes kept.
        interval = _wake(meas, "interval")
        items.append(("batch-send wake-up", batches, interval["mJ"], interval["awake_s"]))
        items.append(("photo upload in batches", pir * photos, per_photo_mj(meas), 0.0))
    if usage.get("daily_report", True):
        add("daily report", 1, "daily_instant" if instant else "daily")
    add("interval wake-up every %g h" % INTERVAL_H[instant], 24.0 / INTERVAL_H[instant],
        "interval_instant" if instant else "interval")
    if float(usage.get("rings_per_day", 0)):
        add("ring wake-up", float(usage["rings_per_day"]), "ring")

    awake_s = sum(count * secs for _, count, _, secs in items)
    asleep_s = max(0.0, DAY_S - awake_s)
    if send_mode:
        module, sleep_what = "off", "asleep, LTE module off"
        sleep_mw = energy.asleep_mw(prof, "off")
    else:
        module, sleep_what = "sleep", "asleep, LTE module asleep and registered"
        sleep_mw = energy.asleep_mw(prof, "sleep")
        if instant:
            ka = prof["instant_keepalive"]
            extra = (energy.module_mw(prof, ka["burst_state"]) - energy.module_mw(prof, "sleep")) * float(ka["burst_s"])
            sleep_mw += extra / float(ka["interval_s"])
            sleep_what += ", MQTT keep-alive every %g s" % float(ka["interval_s"])
    rows = [{"what": what, "per_day": count, "mJ_each": mj, "mJ": count * mj} for what, count, mj, _ in items]
    rows.append({"what": sleep_what, "per_day": asleep_s / 3600.0, "mJ_each": sleep_mw * 3600.0,
                 "mJ": sleep_mw * asleep_s, "unit": "hours"})
    return {"rows": rows, "mJ": sum(r["mJ"] for r in rows), "awake_s": awake_s, "sleep_module": module}


def load_batteries(path=BATTERIES):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def days_on(day_mj, battery):
    """Days until the battery's usable charge is spent."""
    stored_mj = float(battery["capacity_mah"]) * 3.6 * float(battery["nominal_v"]) * 1000.0
    return stored_mj / day_mj


def _usage(args):
    with open(args.usage, encoding="utf-8") as f:
        u = json.load(f)
    for key, value in (("pir_per_day", args.pir_per_day), ("photos_per_event", args.photos),
                       ("send_mode", args.send_mode), ("rings_per_day", args.rings_per_day),
                       ("battery_type", args.battery)):
        if value is not None:
            u[key] = value
    if args.instant is not None:
        u["instant"] = args.instant == "on"
    if args.no_daily_report:
        u["daily_report"] = False
    return u


CHOICES = [("send at once, instant mode off (factory)", 0, False), ("send at once, instant mode on", 0, True),
           ("batch every hour", 1, False), ("batch every 4 hours", 2, False)]


def report(meas, usage, prof, batteries):
    v = float(prof["battery_v"])
    out = []
    w = out.append
    w("measured wake-ups (profile %s, charge at %.1f V)" % (meas.get("profile"), v))
    for kind, fig in meas["wakes"].items():
        w("  %-17s %-24s %7.2f s awake %9.4f mAh %8.1f J" % (kind, fig["scenario"], fig["awake_s"],
                                                            energy.mah_of_mj(prof, fig["mJ"]), fig["mJ"] / 1000.0))
    w("")
    d = day(meas, usage, prof)
    bat = batteries["types"][str(usage["battery_type"])]
    w("a day: %g PIR events, %g photo(s) each, send mode %d, instant mode %s%s" % (
        usage["pir_per_day"], usage["photos_per_event"], usage["send_mode"], "on" if usage["instant"] else "off",
        ", %g ring(s)" % usage["rings_per_day"] if usage.get("rings_per_day") else ""))
    for r in d["rows"]:
        w("  %-72s %8.2f%s  %9.4f mAh" % (r["what"], r["per_day"], " h" if r.get("unit") else "  ",
                                         energy.mah_of_mj(prof, r["mJ"])))
    w("  %-72s %11s  %9.4f mAh (%.1f J)" % ("per day", "", energy.mah_of_mj(prof, d["mJ"]), d["mJ"] / 1000.0))
    w("  on %s (%s, %d mAh at %.1f V): %.0f days" % (bat["name"], bat["pack"], bat["capacity_mah"], bat["nominal_v"],
                                                    days_on(d["mJ"], bat)))
    w("")
    kinds = sorted(batteries["types"])
    w("days on each battery for %g PIR events a day, %g photo(s) each:" % (usage["pir_per_day"],
                                                                          usage["photos_per_event"]))
    w("  %-44s %10s  %s" % ("", "mAh/day", "  ".join("%10s" % ("type " + k) for k in kinds)))
    for title, mode, instant in CHOICES:
        u = dict(usage, send_mode=mode, instant=instant)
        dd = day(meas, u, prof)
        w("  %-44s %10.3f  %s" % (title, energy.mah_of_mj(prof, dd["mJ"]),
                                  "  ".join("%10.0f" % days_on(dd["mJ"], batteries["types"][k]) for k in kinds)))
    w("  battery types: %s" % "; ".join("%s %s" % (k, batteries["types"][k]["name"]) for k in kinds))
    return "\n".join(out)


def main(argv=None):
    from rk_scenario import paths
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--measurements", metavar="FILE", help="saved measurements instead of running the scenarios")
    ap.add_argument("--save", metavar="FILE", help="write the measurements here")
    ap.add_argument("--profile", default=energy.DEFAULT_PROFILE, help="current profile (default: eg91)")
    ap.add_argument("--build", default=paths.build_dir(), help="build folder with bin/ (default: $RK_BUILD_DIR or build)")
    ap.add_argument("--usage", default=USAGE, help="usage profile (default: profiles/usage.json)")
    ap.add_argument("--batteries", default=BATTERIES, help="battery types and capacities")
    ap.add_argument("--pir-per-day", type=float)
    ap.add_argument("--photos", type=float, help="photos per PIR event")
    ap.add_argument("--send-mode", type=int, choices=(0, 1, 2), help="0 at once, 1 hourly batch, 2 4-hourly batch")
    ap.add_argument("--instant", choices=("on", "off"))
    ap.add_argument("--rings-per-day", type=float)
    ap.add_argument("--no-daily-report", action="store_true")
    ap.add_argument("--battery", help="battery type (0 alkaline, 1 NiMH, 2 lithium, 3 rechargeable pack)")
    ap.add_argument("--repeat", type=int, default=1, help="runs per scenario; the median by charge counts")
    ap.add_argument("--jobs", type=int, default=2, help="scenarios measured at once (default 2; 1 without root)")
    ap.add_argument("--json", action="store_true", help="print the day and the days as JSON")
    args = ap.parse_args(argv)
    try:
        prof = energy.load_profile(args.profile)
        batteries = load_batteries(args.batteries)
        usage = _usage(args)
        if str(usage["battery_type"]) not in batteries["types"]:
            raise ValueError("battery type %s: not in %s" % (usage["battery_type"], args.batteries))
        if args.measurements:
            with open(args.measurements, encoding="utf-8") as f:
                meas = json.load(f)
        else:
            meas = measure(args.profile, args.build, lambda t: print("[battery_life] %s" % t, file=sys.stderr),
                           args.jobs, args.repeat)
        if args.save:
            with open(args.save, "w", encoding="utf-8") as f:
                json.dump(meas, f, indent=1)
                f.write("\n")
        if args.json:
            d = day(meas, usage, prof)
            d["days"] = days_on(d["mJ"], batteries["types"][str(usage["battery_type"])])
            d["mAh_per_day"] = energy.mah_of_mj(prof, d["mJ"])
            print(json.dumps(d, indent=1))
        else:
            print(report(meas, usage, prof, batteries))
    except (OSError, ValueError, RuntimeError) as e:
        print("battery_life: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
