"""A picture of one wake-up: the phases as bands on a time axis, the AT exchanges and uploads
as marks, the estimated battery current as a line and the power cut.

    draw(result.to_dict(), "wake.png")

Needs matplotlib (Debian: python3-matplotlib); drawn off-screen.
"""

PHASE_COLOURS = {
    "start-up": "#9e9e9e", "MCU": "#795548", "modem bring-up": "#42a5f5", "registration": "#1e88e5",
    "data path": "#26a69a", "uploads": "#ef6c00", "cloud": "#8e24aa", "power-off": "#546e7a",
}


def draw(result, path, title=None):
    """Writes the picture of `result` (a Result's to_dict()) to `path` (PNG, SVG or PDF by name)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    phases = [p for p in result.get("phases", []) if p.get("start_s") is not None]
    en = result.get("energy") or {}
    cut = result.get("time_awake_s")
    end = cut if cut is not None else result.get("ran_s") or 0.0
    rows = [p["name"] for p in phases] + ["AT exchanges", "uploads"]

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(12, 6.5),
                                      gridspec_kw={"height_ratios": [3, 2]})
    for i, p in enumerate(phases):
        dur = p.get("duration_s") or 0.0
        top.broken_barh([(p["start_s"], max(dur, end * 0.002))], (i - 0.4, 0.8),
                        facecolors=PHASE_COLOURS.get(p["name"], "#bdbdbd"), alpha=0.85)
        if dur > end * 0.08:
            top.text(p["start_s"] + dur / 2, i, "%.2f s" % dur, ha="center", va="center", fontsize=8, color="white")
    at_row = len(phases)
    at = [a for a in result.get("at", []) if a.get("t_s") is not None]
    top.vlines([a["t_s"] for a in at], at_row - 0.35, at_row + 0.35, colors="#0d47a1", linewidth=0.8)
    up_row = at_row + 1
    for u in result.get("uploads", []):
        start = u.get("start_s") if u.get("start_s") is not None else u.get("end_s")
        if start is None:
            continue
        width = max((u.get("end_s") or start) - start, end * 0.003)
        ok = u.get("status") is not None and 200 <= u["status"] < 300
        top.broken_barh([(start, width)], (up_row - 0.3, 0.6), facecolors="#e65100" if ok else "#c62828")
    top.set_yticks(range(len(rows)))
    top.set_yticklabels(rows, fontsize=9)
    top.invert_yaxis()
    top.grid(axis="x", alpha=0.3)

    segs = en.get("segments") or []
    if segs:
        xs, ys = [], []
        for s in segs:
            xs += [s["start_s"], s["end_s"]]
            ys += [s["mA"], s["mA"]]
        bottom.plot(xs, ys, color="#c62828", linewidth=1.4, label="estimated battery current")
        bottom.fill_between(xs, ys, alpha=0.15, color="#c62828")
        bottom.set_ylabel("mA at %.1f V" % en["battery_v"])
        bottom.text(0.01, 0.92, "%.4f mAh, %.1f J; costliest: %s (profile %s)" % (
            en["total_mAh"], en["total_mJ"] / 1000.0, en.get("costliest_phase"), en.get("profile")),
            transform=bottom.transAxes, fontsize=9, va="top")
    else:
        bottom.text(0.5, 0.5, "no energy figures", transform=bottom.transAxes, ha="center")
    bottom.grid(alpha=0.3)
    bottom.set_xlabel("seconds from the program's start")

    for ax in (top, bottom):
        if cut is not None:
            ax.axvline(cut, color="black", linestyle="--", linewidth=1.2)
    if cut is not None:
        bottom.text(cut, 0.5, " power cut\n %.2f s" % cut, fontsize=8, va="center", transform=bottom.get_xaxis_transform())
    bottom.set_xlim(0, max(end, 0.001) * 1.02)
    fig.suptitle(title or "%s wake-up: %s" % (result.get("program", "trailcam-mqtt"), result.get("scenario", "?")),
                 fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path
