#!/usr/bin/python3
"""Runs one wake-up of trailcam-mqtt on a fresh simulated board and prints its timeline.

The board root, the test PKI, the HTTPS peer (device API and upload service), the LTE module,
MCU and recorder simulators are made and started for the run; the program runs until the MCU
cuts the power (or the time limit); everything started is stopped again, also on Ctrl-C.

  run_scenario.py pir                     the PIR wake-up that sends three photos
  run_scenario.py pir --brief             AT exchanges counted per phase instead of listed
  run_scenario.py --list                  the scenarios in sim/runner/scenarios
  run_scenario.py my.json --json out.json --keep
  run_scenario.py pir --plot pir.png      also draw the wake-up (phases, AT, uploads, current)
  run_scenario.py pir --profile eg91      charge per phase with this current profile

Exit status: 0 when the MCU cut the power, 1 when it did not, 2 when the run could not start.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rk_scenario import Options, RunError, available, load, run  # noqa: E402
from rk_scenario import energy, paths, plot  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenario", nargs="?", default="pir", help="scenario name or JSON file (default: pir)")
    ap.add_argument("--list", action="store_true", help="list the scenarios and stop")
    ap.add_argument("--brief", action="store_true", help="count AT exchanges per phase instead of listing them")
    ap.add_argument("--json", metavar="FILE", help="write the machine-readable result here ('-': stdout)")
    ap.add_argument("--build", default=paths.build_dir(), help="build folder with bin/ (default: $RK_BUILD_DIR or build)")
    ap.add_argument("--work", default="", help="parent folder of the run folder (default: the temp folder)")
    ap.add_argument("--keep", action="store_true", help="keep the run folder (board root, transcripts, program log)")
    ap.add_argument("--pki", default="", help="reuse the test PKI in this folder")
    ap.add_argument("--time-limit", type=float, default=0.0, help="seconds before giving up on the power cut")
    ap.add_argument("--namespaces", choices=("auto", "on", "off"), default="auto",
                    help="private IPC and mount namespace for the recorder and the program (default: when root)")
    ap.add_argument("--quiet", action="store_true", help="no progress lines")
    ap.add_argument("--plot", metavar="FILE.png", help="draw the wake-up into this picture (needs matplotlib)")
    ap.add_argument("--profile", metavar="NAME|FILE",
                    help="current profile for the energy figures (sim/runner/profiles; default: the scenario's or eg91)")
    args = ap.parse_args(argv)

    if args.list:
        for name, title in available():
            print("%-16s %s" % (name, title))
        return 0
    try:
        sc = load(args.scenario)
    except (OSError, ValueError) as e:
        print("run_scenario: %s" % e, file=sys.stderr)
        return 2
    progress = None if args.quiet else (lambda text: print("[runner] %s" % text, file=sys.stderr, flush=True))
    opts = Options(build=args.build, work=args.work, keep=args.keep, pki=args.pki, time_limit=args.time_limit,
                   namespaces=args.namespaces, progress=progress)
    try:
        result = run(sc, opts)
    except RunError as e:
        print("run_scenario: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("run_scenario: interrupted; everything started has been stopped", file=sys.stderr)
        return 130
    if args.profile:
        try:
            result.energy = energy.section(result.to_dict(), energy.load_profile(args.profile))
        except (OSError, ValueError) as e:
            print("run_scenario: %s" % e, file=sys.stderr)
            return 2
    print(result.render(brief=args.brief))
    if args.plot:
        try:
            plot.draw(result.to_dict(), args.plot)
            print("\npicture of the wake-up: %s" % os.path.abspath(args.plot))
        except ImportError as e:
            print("run_scenario: no picture (%s; install python3-matplotlib)" % e, file=sys.stderr)
    if args.keep:
        print("\nrun folder: %s (program log: %s)" % (result.work, result.log_file))
    if args.json:
        if args.json == "-":
            print(result.to_json())
        else:
            with open(args.json, "w", encoding="utf-8") as f:
                f.write(result.to_json() + "\n")
    return 0 if result.outcome == "power_cut" else 1


if __name__ == "__main__":
    sys.exit(main())
