#!/usr/bin/python3
"""The alive server of trailcam-http: a TCP listener on loopback that records what each
connection brings (the camera's disconnection notice) as hex in a transcript of JSON lines:
  {"t": ..., "event": "listening", "port": N}
  {"t": ..., "event": "connected", "conn": 1}
  {"t": ..., "event": "data", "conn": 1, "hex": "55aa..."}
  {"t": ..., "event": "closed", "conn": 1, "bytes": 30}
With --reply-hex the listener answers each data burst with those bytes.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser(description="Alive server: records the bytes of every TCP connection.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--reply-hex", default="")
    args = ap.parse_args()
    start = time.monotonic()
    out = open(args.transcript, "a", buffering=1)
    lock = threading.Lock()

    def record(entry):
        entry["t"] = round(time.monotonic() - start, 4)
        with lock:
            out.write(json.dumps(entry) + "\n")

    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, args.port))
    srv.listen(4)
    port = srv.getsockname()[1]
    record({"event": "listening", "port": port})
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    reply = bytes.fromhex(args.reply_hex)

    def serve(conn, number):
        total = 0
        with conn:
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    break
                if not data:
                    break
                total += len(data)
                record({"event": "data", "conn": number, "hex": data.hex()})
                if reply:
                    conn.sendall(reply)
        record({"event": "closed", "conn": number, "bytes": total})

    count = 0
    while True:
        conn, _ = srv.accept()
        count += 1
        record({"event": "connected", "conn": count})
        threading.Thread(target=serve, args=(conn, count), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
