#!/usr/bin/python3
"""Publishes 1,000 QoS-1 messages of 200 bytes through mqtt-probe and through
`mosquitto_pub -l` on the same test broker (mutual TLS, loopback) and prints the median
wall time of each and their ratio (goal: probe / mosquitto_pub <= 1.2). A figure, not a test.

    probe_vs_mosquitto_pub.py [--build DIR] [--runs N] [--count N] [--size BYTES]
"""
import argparse
import importlib.util
import os
import statistics
import subprocess
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_spec = importlib.util.spec_from_file_location("rk_broker", os.path.join(REPO, "sim", "cloud", "broker", "broker.py"))
broker_mod = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(broker_mod)


def timed(cmd, stdin_text=None):
    start = time.monotonic()
    r = subprocess.run(cmd, input=stdin_text, capture_output=True, text=True, timeout=120)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return elapsed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("RK_BUILD_DIR", os.path.join(REPO, "build")))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--size", type=int, default=200)
    args = ap.parse_args()
    probe = os.path.join(args.build, "bin", "mqtt-probe")
    message = ("m" * args.size)
    with tempfile.TemporaryDirectory(prefix="rk-mqtt-bench-") as d:
        os.chmod(d, 0o755)
        b = broker_mod.Broker(os.path.join(d, "pki"), os.path.join(d, "broker")).start()
        try:
            tls = ["--cafile", b.path("ca.crt"), "--cert", b.path("camera.crt"), "--key", b.path("camera.key")]
            probe_cmd = [probe, "--host", "127.0.0.1", "--port", str(b.port), "--ca", b.path("ca.crt"),
                         "--cert", b.path("camera.crt"), "--key", b.path("camera.key"), "--client-id", "bench-probe",
                         "--pub", "bench/t", "--message", message, "--count", str(args.count)]
            pub_cmd = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(b.port), "-i", "bench-pub", "-q", "1",
                       "-t", "bench/t", "-l"] + tls
            lines = (message + "\n") * args.count
            probe_times, pub_times = [], []
            for _ in range(args.runs):  # interleaved, so drift hits both alike
                probe_times.append(timed(probe_cmd))
                pub_times.append(timed(pub_cmd, lines))
        finally:
            b.stop()
    p, m = statistics.median(probe_times), statistics.median(pub_times)
    print("messages=%d size=%d runs=%d" % (args.count, args.size, args.runs))
    print("mqtt-probe      median %.3f s (min %.3f)" % (p, min(probe_times)))
    print("mosquitto_pub -l median %.3f s (min %.3f)" % (m, min(pub_times)))
    print("ratio probe/mosquitto_pub = %.2f (goal <= 1.2)" % (p / m))


if __name__ == "__main__":
    main()
