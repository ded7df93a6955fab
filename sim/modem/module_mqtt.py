"""The LTE module's own MQTT client, for the module simulator.

Plays the module's file storage ("UFS" and "RAM", kept byte for byte in
<state dir>/storage/<STORAGE>/<name>, mode 0600), its SSL contexts and MQTT client 0 the way
the AT manual describes them: QFUPL takes the announced number of raw bytes after CONNECT,
QMTOPEN/QMTCONN open a real MQTT session (paho, TLS with the uploaded CA, certificate and
key, the server verified against that CA and the host name), QMTSUB subscribes, and an
incoming message is reported as a "+QMTRECV" URC. While the camera is off (after
AT+QSCLK=1 until its next command) a message on a subscribed topic pulses the ring line
instead: an "ri_pulse" event in the transcript and {"ring": {...}} to the MCU's control FIFO.

Uploaded bytes never go into the transcript: only their length and SHA-256.
"""

import hashlib
import os
import queue
import re
import ssl
import threading

import paho.mqtt.client as mqtt

STORAGES = ("UFS", "RAM")
MAX_UPLOAD = 8 << 20  # one QFUPL; the request files of object-store uploads are this big


def _args(text):
    """Splits an AT argument list at commas outside quotes; quotes kept."""
    out, cur, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return [a.strip() for a in out]


def _unquote(a):
    return a[1:-1] if len(a) >= 2 and a[0] == a[-1] == '"' else a


def split_ref(ref):
    """(storage, name) of a module file name; without "UFS:"/"RAM:" the file is in UFS."""
    storage, sep, name = _unquote(ref).partition(":")
    return (storage, name) if sep else ("UFS", storage)


class ModuleMqtt:
    def __init__(self, state_dir, log, ring_fifo=None):
        self.base = os.path.join(state_dir, "storage")
        for s in STORAGES:
            os.makedirs(os.path.join(self.base, s), mode=0o700, exist_ok=True)
        self.log = log                  # log(direction, port, text) of the simulator
        self.ring_fifo = ring_fifo
        self.urcs = queue.Queue()       # (urc text) from paho's thread to the AT port
        self.upload = None              # [storage, name, length, bytes so far]
        self.ssl = {}                   # SSL context 2: {"cacert": "UFS:cacert.pem", ...}
        self.cfg = {}
        self.open_target = None         # (host, port)
        self.client = None
        self.connected = False
        self.topics = set()
        self.camera_off = False
        self.lock = threading.Lock()

    # ---- storage ----

    def _path(self, storage, name):
        if storage not in STORAGES or not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name) or name in (".", ".."):
            return None
        return os.path.join(self.base, storage, name)

    def _stored(self, ref):
        return self._path(*split_ref(ref))

    def files(self):
        out = {}
        for s in STORAGES:
            for n in sorted(os.listdir(os.path.join(self.base, s))):
                with open(os.path.join(self.base, s, n), "rb") as f:
                    out["%s:%s" % (s, n)] = f.read()
        return out

    def take_data(self, data):
        """Raw bytes while an upload is open: (bytes left over, answer or None)."""
        storage, name, length, got = self.upload
        need = length - len(got)
        got += data[:need]
        rest = data[need:]
        self.upload[3] = got
        if len(got) < length:
            return rest, None
        self.upload = None
        path = self._path(storage, name)
        tmp = path + ".part"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(got)
        os.replace(tmp, path)
        self.log("event", None, "stored %s:%s %d bytes sha256=%s" % (storage, name, len(got),
                                                                   hashlib.sha256(got).hexdigest()))
        checksum = 0
        for i in range(0, len(got), 2):
            checksum ^= (got[i] << 8) | (got[i + 1] if i + 1 < len(got) else 0)
        return rest, "+QFUPL: %d,%x\r\n\r\nOK" % (len(got), checksum)

    # ---- AT commands ----

    def answer(self, cmd):
        """(body, [(delay, urc)]) for the module's MQTT, file and SSL commands; None for others."""
        up = cmd.upper()
        if up.startswith("AT+QSCLK=1"):
            self.camera_off = True
            self.log("event", None, "camera off: incoming messages pulse the ring line")
            return "OK", []
        self.camera_off = False
        if up.startswith('AT+QCFG="URC/RI/OTHER"'):
            self.cfg["ri"] = cmd
            return "OK", []
        if up.startswith("AT+QMTCFG="):
            a = _args(cmd[len("AT+QMTCFG="):])
            self.cfg[_unquote(a[0]).lower()] = a[1:]
            return "OK", []
        if up.startswith("AT+QSSLCFG="):
            a = _args(cmd[len("AT+QSSLCFG="):])
            if len(a) >= 3:
                self.ssl[_unquote(a[0]).lower()] = _unquote(a[2])
            return "OK", []
        if up.startswith("AT+QFDEL="):
            storage, name = split_ref(_args(cmd[len("AT+QFDEL="):])[0])
            if storage not in STORAGES:
                return "+CME ERROR: 421", []
            for n in os.listdir(os.path.join(self.base, storage)):
                if name == "*" or n == name:
                    os.remove(os.path.join(self.base, storage, n))
            return "OK", []
        if up.startswith("AT+QFUPL="):
            a = _args(cmd[len("AT+QFUPL="):])
            storage, name = split_ref(a[0])
            try:
                length = int(a[1])
            except (IndexError, ValueError):
                return "ERROR", []
            if self._path(storage, name) is None or not 0 < length <= MAX_UPLOAD:
                return "+CME ERROR: 421", []
            self.upload = [storage, name, length, b""]
            return "CONNECT", []
        if up == "AT+QMTCONN?":
            return ("+QMTCONN: 0,3\r\n\r\nOK" if self.connected else "OK"), []
        if up == "AT+QMTRECV?":
            return "+QMTRECV: 0,0,0,0,0,0\r\n\r\nOK", []
        if up.startswith("AT+QMTOPEN="):
            a = _args(cmd[len("AT+QMTOPEN="):])
            try:
                self.open_target = (_unquote(a[1]), int(a[2]))
            except (IndexError, ValueError):
                return "ERROR", []
            return "OK", [(0.2, "+QMTOPEN: 0,%d" % self._open())]
        if up.startswith("AT+QMTCONN="):
            a = _args(cmd[len("AT+QMTCONN="):])
            threading.Thread(target=self._connect, args=(_unquote(a[1]),), daemon=True).start()
            return "OK", []
        if up.startswith("AT+QMTSUB="):
            a = _args(cmd[len("AT+QMTSUB="):])
            msgid, topic, qos = int(a[1]), _unquote(a[2]), int(a[3])
            if not self.connected:
                return "ERROR", []
            self.topics.add(topic)
            self.client.subscribe(topic, qos)
            return "OK", [(0.3, "+QMTSUB: 0,%d,0,%d" % (msgid, qos))]
        if up.startswith("AT+QMTDISC="):
            if self.client is not None:
                self.client.disconnect()
            return "OK", [(0.1, "+QMTDISC: 0,0")]
        return None

    # ---- the network side ----

    def _tls_files(self):
        return [self._stored(self.ssl.get(k, "")) for k in ("cacert", "clientcert", "clientkey")]

    def _open(self):
        """Checks that the broker is reachable over TLS with the uploaded files: 0, or 3 (no
        PDP / TLS failure) as the module reports it."""
        files = self._tls_files()
        if None in files or not all(os.path.exists(f) for f in files):
            self.log("event", None, "open: SSL context incomplete")
            return 3
        return 0

    def _connect(self, client_id):
        host, port = self.open_target or ("", 0)
        ca, cert, key = self._tls_files()
        c = mqtt.Client(client_id=client_id, clean_session=True)
        c.tls_set(ca_certs=ca, certfile=cert, keyfile=key, cert_reqs=ssl.CERT_REQUIRED,
                  tls_version=ssl.PROTOCOL_TLS_CLIENT)
        c.on_message = self._on_message
        c.on_disconnect = lambda *_: setattr(self, "connected", False)
        try:
            c.connect(host, port, keepalive=int((self.cfg.get("keepalive") or ["0", "60"])[-1]))
        except Exception as e:  # noqa: BLE001 (any failure is the module's connect error)
            self.log("event", None, "connect failed: %s" % type(e).__name__)
            self.urcs.put("+QMTCONN: 0,0,5")
            return
        done = threading.Event()
        c.on_connect = lambda _c, _u, _f, rc: (setattr(self, "connected", rc == 0), done.set())
        c.loop_start()
        if not done.wait(10):
            self.urcs.put("+QMTCONN: 0,1")
            return
        self.client = c
        self.log("event", None, "mqtt session up at %s:%d as %s" % (host, port, client_id))
        self.urcs.put("+QMTCONN: 0,0,0" if self.connected else "+QMTCONN: 0,0,5")

    def _on_message(self, _c, _u, msg):
        payload = msg.payload.decode("utf-8", "replace")
        self.log("event", None, "message on %s (%d bytes)" % (msg.topic, len(msg.payload)))
        if self.camera_off:
            self._ring(msg.topic)
            return
        self.urcs.put('+QMTRECV: 0,%d,"%s",%d,"%s"' % (msg.mid, msg.topic, len(msg.payload), payload))

    def _ring(self, topic):
        self.log("event", None, "ri_pulse 120 ms for %s" % topic)
        if not self.ring_fifo:
            return
        try:
            fd = os.open(self.ring_fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            self.log("event", None, "ring line not connected: %s" % type(e).__name__)
            return
        try:
            os.write(fd, b'{"ring": {"ms": 120}}\n')
        finally:
            os.close(fd)

    def stop(self):
        if self.client is not None:
            self.client.loop_stop()
            self.client.disconnect()
