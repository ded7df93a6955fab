#!/usr/bin/python3
"""The camera's cloud service as a small peer on the test broker: subscribes to the topic the
camera publishes everything on ("ZP_ka7"), records every message with its time, and publishes
commands on the camera's command topic ("ka7-<IMEI>/command") when the scenario says so:
after a time, in answer to a message of the camera, or when the runner asks (control FIFO).

Written apart from the program's own code (Python, paho-mqtt), so a mistake shared by both
sides does not pass unseen.

  cloud_peer.py --port P --ca ca.crt --cert subscriber.crt --key subscriber.key --imei IMEI \\
                --scenario peer.json --transcript cloud.jsonl [--control FIFO] [--ready-file F]

Scenario (JSON object, every key optional):
  {"sends": [
     {"after_s": 1.5, "command": {...}},              seconds after the peer subscribed
     {"on": "base_info", "command": {...}},            in answer to the camera's base information
     {"on": "keep_alive", "command": {...}, "times": 2} in answer to a message with this command_type
   ]}
A command without "msg_id" gets the peer's own counter (1001, 1002, ...). "repeat": N publishes
the same command (same msg_id) N more times, as a broker redelivering it would.

Transcript: one JSON object per line, "t" on the system's monotonic clock (the runner's axis):
  {"event": "connect"|"subscribe"|"ready"|"in"|"out"|"error", "topic", "command_type", "msg_id",
   "bytes", "payload"}
"""
import argparse
import json
import os
import select
import ssl
import sys
import threading
import time

import paho.mqtt.client as mqtt

PUBLISH_TOPIC = "ZP_ka7"


class Transcript:
    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def add(self, event, **fields):
        rec = {"t": time.monotonic(), "wall": time.time(), "event": event}
        rec.update(fields)
        with self.lock:
            self.f.write(json.dumps(rec) + "\n")  # payload keys in the order they came
            self.f.flush()


def describe(payload):
    """(command_type, msg_id, decoded JSON or None) of a message body."""
    try:
        doc = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None, None, None
    if not isinstance(doc, dict):
        return None, None, doc
    return doc.get("command_type"), doc.get("msg_id"), doc


class CloudPeer:
    def __init__(self, args, scenario):
        self.args = args
        self.command_topic = "ka7-%s/command" % args.imei
        self.transcript = Transcript(args.transcript)
        self.sends = list(scenario.get("sends", []))
        self.fired = {}  # index -> times fired
        self.next_id = 1001
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        self.t_subscribed = None
        self.stop = False
        self.client = mqtt.Client(client_id="cloud-peer", clean_session=True, protocol=mqtt.MQTTv311)
        self.client.tls_set(ca_certs=args.ca, certfile=args.cert, keyfile=args.key,
                            cert_reqs=ssl.CERT_REQUIRED, tls_version=ssl.PROTOCOL_TLS_CLIENT)
        self.client.on_connect = self.on_connect
        self.client.on_subscribe = self.on_subscribe
        self.client.on_message = self.on_message

    # ---- broker events ----

    def on_connect(self, client, _userdata, _flags, rc):
        self.transcript.add("connect", rc=rc)
        if rc == 0:
            client.subscribe(PUBLISH_TOPIC, qos=1)

    def on_subscribe(self, _client, _userdata, _mid, granted):
        self.transcript.add("subscribe", topic=PUBLISH_TOPIC, granted=list(granted))
        self.t_subscribed = time.monotonic()
        self.subscribed.set()

    def on_message(self, _client, _userdata, msg):
        kind, msg_id, doc = describe(msg.payload)
        self.transcript.add("in", topic=msg.topic, command_type=kind, msg_id=msg_id, bytes=len(msg.payload),
                            dup=bool(msg.dup), qos=msg.qos, payload=doc, raw=msg.payload.decode("utf-8", "replace"))
        trigger = "base_info" if doc is not None and isinstance(doc, dict) and kind is None else kind
        for index, send in enumerate(self.sends):
            if send.get("on") is None or send["on"] != trigger:
                continue
            with self.lock:
                times = self.fired.get(index, 0)
                if times >= int(send.get("times", 1)):
                    continue
                self.fired[index] = times + 1
            self.publish(send["command"], repeat=int(send.get("repeat", 0)))

    # ---- commands ----

    def publish(self, command, repeat=0):
        body = dict(command)
        with self.lock:
            if "msg_id" not in body:
                body["msg_id"] = self.next_id
                self.next_id += 1
        text = json.dumps(body, separators=(",", ":"))
        for _ in range(1 + max(0, repeat)):
            info = self.client.publish(self.command_topic, text, qos=1)
            self.transcript.add("out", topic=self.command_topic, command_type=body.get("command_type"),
                                msg_id=body.get("msg_id"), bytes=len(text), rc=info.rc, payload=body)

    def timed_sends(self):
        pending = [(i, s) for i, s in enumerate(self.sends) if "after_s" in s]
        while pending and not self.stop:
            now = time.monotonic() - self.t_subscribed
            for item in list(pending):
                index, send = item
                if now >= float(send["after_s"]):
                    pending.remove(item)
                    self.fired[index] = 1
                    self.publish(send["command"], repeat=int(send.get("repeat", 0)))
            time.sleep(0.01)

    def control_loop(self, path):
        """JSON lines from the runner: {"command": {...}} publishes it now."""
        fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)  # RDWR: no EOF while no writer is open
        pending = b""
        while not self.stop:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            try:
                pending += os.read(fd, 65536)
            except BlockingIOError:
                continue
            *lines, pending = pending.split(b"\n")
            for line in lines:
                try:
                    req = json.loads(line)
                except ValueError:
                    self.transcript.add("error", text="bad control line")
                    continue
                if isinstance(req, dict) and isinstance(req.get("command"), dict):
                    self.publish(req["command"], repeat=int(req.get("repeat", 0)))

    def run(self):
        self.client.connect("127.0.0.1", self.args.port, keepalive=30)
        self.client.loop_start()
        if not self.subscribed.wait(15):
            self.transcript.add("error", text="no subscription")
            return 1
        if self.args.ready_file:
            with open(self.args.ready_file + ".tmp", "w") as f:
                f.write("%f\n" % self.t_subscribed)
            os.replace(self.args.ready_file + ".tmp", self.args.ready_file)
        self.transcript.add("ready")
        if self.args.control:
            threading.Thread(target=self.control_loop, args=(self.args.control,), daemon=True).start()
        threading.Thread(target=self.timed_sends, daemon=True).start()
        try:
            while True:
                time.sleep(0.5)
        except KeyboardInterrupt:
            pass
        finally:
            self.stop = True
            self.client.loop_stop()
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, required=True, help="broker TLS port on 127.0.0.1")
    ap.add_argument("--ca", required=True, help="CA the broker's certificate must chain to")
    ap.add_argument("--cert", required=True, help="this peer's client certificate")
    ap.add_argument("--key", required=True, help="this peer's client key")
    ap.add_argument("--imei", required=True, help="the camera's IMEI (names its command topic)")
    ap.add_argument("--scenario", help="JSON file with the sends")
    ap.add_argument("--transcript", required=True, help="JSON lines of everything seen and sent")
    ap.add_argument("--control", help="FIFO the runner writes command requests to (created if missing)")
    ap.add_argument("--ready-file", help="written once the subscription stands")
    args = ap.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    if args.control and not os.path.exists(args.control):
        os.mkfifo(args.control, 0o600)
    import signal
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    return CloudPeer(args, scenario).run()


if __name__ == "__main__":
    sys.exit(main())
