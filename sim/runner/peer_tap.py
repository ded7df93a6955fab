#!/usr/bin/python3
"""The HTTPS peer of sim/cloud (device API and upload service) with two additions the
timeline needs, and otherwise the same program and options (see https_peer.py --help):

  * the transcript starts with {"clock": {"monotonic": T}}: the system monotonic time that
    the peer's "t" values count from, so its lines can be put on the runner's time axis;
  * every request line gets "t_start", the time its headers had been read ("t" is written
    once the body is in), so an upload's duration and throughput can be told.
"""
import importlib.util
import json
import os
import sys
import threading
import time

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cloud", "https_peer.py")


def load_peer():
    spec = importlib.util.spec_from_file_location("rk_https_peer", PEER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tap(module):
    local = threading.local()
    plain_make_handler = module.make_handler
    plain_record = module.Peer.record
    plain_init = module.Peer.__init__

    def make_handler(peer):
        base = plain_make_handler(peer)

        class Tapped(base):
            def handle_one_request(self):
                local.start = None
                super().handle_one_request()

            def parse_request(self):
                ok = super().parse_request()
                local.start = time.monotonic()
                return ok

        return Tapped

    def record(self, entry):
        start = getattr(local, "start", None)
        if start is not None:
            entry["t_start"] = round(start - self.start, 4)
        plain_record(self, entry)

    def init(self, args):
        plain_init(self, args)
        with open(args.transcript, "a", encoding="utf-8") as f:
            f.write(json.dumps({"clock": {"monotonic": self.start}}) + "\n")

    module.make_handler = make_handler
    module.Peer.record = record
    module.Peer.__init__ = init
    return module


if __name__ == "__main__":
    sys.exit(tap(load_peer()).main())
