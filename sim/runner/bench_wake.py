#!/usr/bin/python3
"""Wake benchmark: the PIR scenario, five times, with the peers answering at once.

Prints the medians of
  * the time awake (program launch to the MCU's power cut),
  * the time the program reports it slept or waited on its critical path (through its clock),
    and the difference of the two: what the wake-up costs beyond the waits it must make,
  * the program's CPU time (also as a share of the time awake) and its memory: the peak of its
    private dirty pages (its own memory: heap, stacks, written data; sampled from
    /proc/PID/smaps_rollup) next to its peak RSS (which also counts the clean, shared pages of
    the libraries it maps),
  * the HTTPS upload throughput of a 5 MB file by the program and by the curl command, both
    against the same upload service and measured there the same way, and their ratio.

    bench_wake.py --build build-release [--runs 5] [--size-mb 5]
    bench_wake.py --program trailcam-http ...   the same for trailcam-http: the FTPS upload
                                                against curl -T --ssl-reqd on the same server
    bench_wake.py --build build-release --profile OUT   one PIR wake-up under callgrind; the
                                                         profile parts go to OUT (a folder)

A figure, not a test: nothing here passes or fails on a number.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rk_scenario import Options, load, run, with_overrides  # noqa: E402
from rk_scenario import paths  # noqa: E402
from rk_scenario.runner import JsonTail  # noqa: E402

# How the program states its critical-path waits on the console, when it does.
WAITS_LINE = re.compile(r"critical[- ]path wait\w*\D{0,20}?(\d+(?:\.\d+)?)\s*ms", re.IGNORECASE)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def program_waits_s(result):
    for _, text in reversed(result.console):
        m = WAITS_LINE.search(text)
        if m:
            return float(m.group(1)) / 1000.0
    return None


def curl_upload(wake, board_path, name):
    """Uploads the file the program uploaded, with curl, to the same service; returns the
    throughput the service saw (bytes per second of body transfer)."""
    real = wake.board.path(board_path)
    url = "https://localhost:%d/upload/%s" % (wake.peer_port, name)
    subprocess.run(["curl", "-sS", "--fail", "--http1.1", "--cacert", os.path.join(wake.pki, "ca.crt"),
                    "-H", "Content-Type: image/jpeg", "-T", real, "-o", "/dev/null", url],
                   check=True, timeout=120)
    tail = JsonTail(wake.files["peer"])
    tail.poll()
    for entry in reversed(tail.lines):
        if entry.get("method") == "PUT" and entry.get("name") == name and "t_start" in entry:
            duration = entry["t"] - entry["t_start"]
            return entry["bytes"] / duration if duration > 0 else None
    return None


def curl_ftps_upload(wake, board_path, name):
    """trailcam-http: uploads the file with curl over explicit FTPS (TLS required) to the
    same server; returns the throughput the server's transcript shows (STOR to stored)."""
    real = wake.board.path(board_path)
    netrc = os.path.join(wake.work, "curl.netrc")
    with open(os.open(netrc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("machine localhost login %s password %s\n" % (wake.ftp_account["user"], wake.ftp_account["password"]))
    url = "ftp://localhost:%d/%s" % (wake.peer_port, name)
    subprocess.run(["curl", "-sS", "--fail", "--ssl-reqd", "--cacert", os.path.join(wake.pki, "ca.crt"),
                    "--netrc-file", netrc, "-T", real, url], check=True, timeout=120)
    for entry in reversed(wake._peer_entries()):
        if entry.get("method") == "PUT" and entry.get("name") == name and "t_start" in entry:
            duration = entry["t"] - entry["t_start"]
            return entry["bytes"] / duration if duration > 0 else None
    return None


def fmt(value, unit="s", digits=3):
    return "-" if value is None else ("%.*f %s" % (digits, value, unit))


def profile(base, args, work, pki):
    """One PIR wake-up with the program under callgrind. The MCU cuts the power with SIGKILL,
    which leaves no final dump, so callgrind writes a part every few million basic blocks;
    callgrind_annotate sums the parts."""
    out = os.path.abspath(args.profile)
    os.makedirs(out, exist_ok=True)
    wrap = ["valgrind", "--tool=callgrind", "--dump-every-bb=2000000", "--separate-threads=no",
            "--callgrind-out-file=" + os.path.join(out, "callgrind.out.%p")]
    # Much slower under valgrind: give the wake-up more time.
    r = run(base, Options(build=args.build, work=work, pki=pki, wrap=wrap, time_limit=180.0))
    print(r.render(brief=True))
    parts = sorted(f for f in os.listdir(out) if f.startswith("callgrind.out."))
    print("%d profile parts in %s; summary: callgrind_annotate --inclusive=yes %s/callgrind.out.*" % (len(parts), out, out))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(paths.REPO, "build-release"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mb", type=float, default=5.0)
    ap.add_argument("--program", default="trailcam-mqtt", choices=("trailcam-mqtt", "trailcam-http"))
    ap.add_argument("--scenario", default=None, help="default: pir (trailcam-mqtt), http_pir (trailcam-http)")
    ap.add_argument("--log-level", type=int, default=1, help="LogLevel of the parameter block (factory: 1)")
    ap.add_argument("--profile", metavar="DIR", help="one wake-up under callgrind instead of the figures")
    args = ap.parse_args()
    http = args.program == "trailcam-http"
    scenario = args.scenario or ("http_pir" if http else "pir")
    prog = args.program

    with tempfile.TemporaryDirectory(prefix="rk-bench-wake-") as work:
        pki = os.path.join(work, "pki")
        subprocess.run(["/bin/bash", paths.PKI_SCRIPT, pki], check=True, stdout=subprocess.DEVNULL)
        base = load(scenario)
        if not http:
            # The log level the camera ships with, not the talkative one the timeline scenario uses.
            base = with_overrides(base, params=dict(base.get("params", {}), LogLevel=args.log_level))
        elif not args.scenario:
            # Every peer answers at once, the recorder too: this edition's network task starts on
            # the recorder's first file, so the scenario's capture time (300 ms) would count as
            # the program's own time. The timeline scenario keeps it.
            rec = base.get("recorder", {})
            base = with_overrides(base, recorder=dict(rec, photos=[dict(p, after_ms=0) for p in rec.get("photos", [])]))

        if args.profile:
            return profile(base, args, work, pki)

        awake, waits, cpu, rss, dirty = [], [], [], [], []
        for i in range(args.runs):
            r = run(base, Options(build=args.build, work=work, pki=pki))
            if r.outcome != "power_cut":
                print(r.render(brief=True))
                raise SystemExit("run %d: no power cut (%s)" % (i + 1, r.outcome))
            awake.append(r.time_awake_s)
            waits.append(program_waits_s(r))
            cpu.append(r.program_cpu_s)
            rss.append(r.program_max_rss_kb)
            dirty.append(r.program_private_dirty_peak_kb)
            print("run %d: awake %s, waits %s, cpu %s, private dirty peak %s, peak RSS %s" % (
                i + 1, fmt(r.time_awake_s), fmt(waits[-1]), fmt(r.program_cpu_s),
                fmt(dirty[-1] / 1024.0 if dirty[-1] else None, "MB", 2),
                fmt(r.program_max_rss_kb / 1024.0 if r.program_max_rss_kb else None, "MB", 1)), flush=True)

        size = int(args.size_mb * 1024 * 1024)
        if http:
            big = with_overrides(base, thumb_bytes=size,
                                 recorder={"photos": [{"after_ms": 300, "count": 1, "bytes": 100000}]})
        else:
            big = with_overrides(base, thumb_bytes=size,
                                 recorder={"events": [{"after_ms": 300, "do": "photo", "count": 1}]})
        ours, theirs = [], []
        for i in range(args.runs):
            def with_curl(wake, i=i):
                if http:
                    # The thumbnail is gone after its upload; the picture it was made from stays.
                    return curl_ftps_upload(wake, "/run/bench-%d.jpg" % i, "curl-%d.jpg" % i)
                return curl_upload(wake, "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG", "curl-%d.JPG" % i)
            if http:
                big_i = with_overrides(big, bench_file={"path": "/run/bench-%d.jpg" % i, "bytes": size})
            else:
                big_i = big
            r = run(big_i, Options(build=args.build, work=work, pki=pki, while_up=with_curl))
            mine = [u for u in r.uploads if u["bytes"] == size and u["status"] in (200, 226)]
            if r.outcome != "power_cut" or not mine:
                print(r.render(brief=True))
                raise SystemExit("throughput run %d: no %d-byte upload" % (i + 1, size))
            ours.append(mine[0]["throughput_Bps"])
            theirs.append(r.extra)
            print("upload run %d: %s %s, curl %s" % (
                i + 1, prog, fmt(ours[-1] / 1e6, "MB/s", 1), fmt(theirs[-1] / 1e6 if theirs[-1] else None, "MB/s", 1)),
                flush=True)

    m_awake, m_waits, m_cpu, m_rss, m_dirty = median(awake), median(waits), median(cpu), median(rss), median(dirty)
    m_ours, m_theirs = median(ours), median(theirs)
    print()
    print("%s PIR wake-up, %d runs, medians (%s, LogLevel %d)" % (prog, args.runs, args.build, args.log_level))
    print("  time awake                      %s" % fmt(m_awake))
    if m_waits is None:
        print("  critical-path waits             - (the program does not state them on its console)")
    else:
        print("  critical-path waits             %s" % fmt(m_waits))
        print("  awake minus waits               %s" % fmt(m_awake - m_waits))
    print("  %-14s CPU time          %s (%.2f %% of the time awake; board-tool stand-ins not counted)" % (
        prog, fmt(m_cpu), 100.0 * m_cpu / m_awake))
    print("  %-14s private dirty     %s (peak of the samples; its own memory)" % (
        prog, fmt(m_dirty / 1024.0 if m_dirty else None, "MB", 2)))
    print("  %-14s peak RSS          %s (with the shared libraries' clean pages)" % (prog, fmt(m_rss / 1024.0, "MB", 1)))
    print("%s upload of a %.0f MB file, measured at the server" % ("FTPS" if http else "HTTPS", args.size_mb))
    print("  %-14s                   %s" % (prog, fmt(m_ours / 1e6, "MB/s", 1)))
    print("  curl                            %s" % fmt(m_theirs / 1e6 if m_theirs else None, "MB/s", 1))
    if m_ours and m_theirs:
        print("  ratio %s / curl      %.2f" % (prog, m_ours / m_theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
