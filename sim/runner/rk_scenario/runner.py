"""One wake-up of trailcam-mqtt on a fresh simulated board, from the MCU's wake reason to the
MCU's power cut, with the peers and simulators around it.

    result = run(load("pir"), Options(build="build"))

Every server listens on 127.0.0.1 on a port chosen when it starts. Everything started is
stopped before run() returns, also on failure and on Ctrl-C.
"""

import datetime
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
from dataclasses import dataclass, field

from . import board as board_mod
from . import mcu_frames, mqtt_cloud, panel, paths, timeline
from .procs import ProcessSet

ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")
POLL_S = 0.02


@dataclass
class Options:
    build: str = field(default_factory=paths.build_dir)
    work: str = ""           # parent folder of the run folder (default: the system's temp folder)
    keep: bool = False       # keep the run folder (transcripts, board root) afterwards
    pki: str = ""            # an existing test PKI to reuse (default: a new one per run)
    time_limit: float = 0.0  # overrides the scenario's
    namespaces: str = "auto"  # "auto", "on" or "off": private IPC and mount namespace
    progress: object = None  # callable(text) for progress lines
    cancel: object = None    # a threading.Event that ends the run early (outcome "cancelled")
    while_up: object = None  # callable(run) called after the power cut, before the peers stop;
                             # what it returns is kept as result.extra
    wrap: list = field(default_factory=list)  # command put before the program (a profiler)


class RunError(RuntimeError):
    pass


def _wait_for(pred, timeout, what, proc=None):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            raise RunError("%s: the process ended (status %s)" % (what, proc.returncode))
        if time.monotonic() > deadline:
            raise RunError("%s: not ready after %.0f s" % (what, timeout))
        time.sleep(0.01)


def _mono_of_mtime(path):
    """A file's modification time on the monotonic axis."""
    return os.stat(path).st_mtime - (time.time() - time.monotonic())


class JsonTail:
    """Reads the JSON lines a simulator appends, as they come."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.lines = []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        data = self.partial + data
        *complete, self.partial = data.split(b"\n")
        new = []
        for raw in complete:
            if raw.strip():
                try:
                    new.append(json.loads(raw))
                except ValueError:
                    continue
        self.lines += new
        return new


class ConsoleReader(threading.Thread):
    """The program's console on a pseudo-terminal, as on the board's serial console: the C
    library then writes it line by line, so nothing is lost when the power is cut."""

    def __init__(self, master, log_path, t0_ref):
        super().__init__(daemon=True)
        self.master = master
        self.lines = []  # (monotonic time, text)
        self.lock = threading.Lock()
        self.log = open(log_path, "w", encoding="utf-8", errors="replace")
        self.t0_ref = t0_ref
        self.stop_flag = False

    def run(self):
        pending = b""
        while not self.stop_flag:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.1)
            except (OSError, ValueError):
                break
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            now = time.monotonic()
            pending += data
            *complete, pending = pending.split(b"\n")
            for raw in complete:
                self._add(now, raw)
            if len(pending) > 65536:  # a runaway line without an end
                self._add(now, pending)
                pending = b""
        if pending:
            self._add(time.monotonic(), pending)

    def _add(self, now, raw):
        text = ANSI.sub("", raw.decode("utf-8", "replace")).rstrip("\r")
        with self.lock:
            self.lines.append((now, text))
        self.log.write("+%9.3f %s\n" % (now - self.t0_ref[0], text))
        self.log.flush()

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.stop_flag = True
        self.join(timeout=1)
        self.log.close()


def _media_bytes(size, seed_text):
    """A JPEG-framed file of exactly `size` bytes, the same for the same name."""
    rng = random.Random(int.from_bytes(hashlib.sha256(seed_text.encode()).digest()[:8], "big"))
    return b"\xFF\xD8" + rng.randbytes(max(0, size - 4)) + b"\xFF\xD9"


def _mcu_registers(sc):
    """Register file of the MCU: the wake reason and key, a firmware version, the clock
    (now, UTC), a light reading."""
    now = datetime.datetime.now(datetime.timezone.utc)
    regs = {0: 3, 1: 2, 2: 1, 3: 0,
            4: (sc["power_on_type"] & 0x0F) | ((sc.get("key", 0) & 3) << 6),
            5: 120, 6: 0,
            8: now.year - 2000, 9: now.month, 10: now.day, 11: now.hour, 12: now.minute, 13: now.second}
    return {str(k): v for k, v in regs.items()}


class WakeRun:
    def __init__(self, sc, opts):
        self.sc = sc
        self.opts = opts
        # Which program wakes up: trailcam-mqtt (default) or trailcam-http, with the peers
        # and the recorder stand-in of its edition.
        self.program_name = sc.get("program", "trailcam-mqtt")
        self.http = self.program_name == "trailcam-http"
        self.progress = opts.progress or (lambda text: None)
        parent = opts.work or None
        if parent:
            os.makedirs(parent, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="rk-wake-%s-" % sc["name"], dir=parent)
        os.chmod(self.work, 0o755)
        self.board = board_mod.Board(os.path.join(self.work, "board"),
                                     card=board_mod.HTTP_CARD if self.http else board_mod.CARD)
        self.procs = ProcessSet(self.board.root)
        self.env = dict(os.environ, RK_BOARD_ROOT=self.board.root, RK_SIM_BIN=paths.SIM_BIN)
        self.build = os.path.abspath(opts.build)
        self.files = {k: os.path.join(self.work, v) for k, v in {
            "mcu": "mcu.jsonl", "modem": "modem.jsonl", "peer": "peer.jsonl", "recorder": "recorder.jsonl",
            "log": "program.log", "pid": "program.pid", "mcu_ctl": "mcu.ctl", "modem_ctl": "modem.ctl"}.items()}
        self.clock = {}        # source -> monotonic time its "t" counts from
        self.t_launch = None
        self.t0_ref = [time.monotonic()]
        self.console = None
        self.program = None
        self.ns_prefix = []
        self.outcome = None
        self.t_end = None
        self.tool_times = {}   # tool -> [monotonic time of each call, as seen]
        self.file_times = {}   # board path -> monotonic time it appeared
        self.actions_done = []
        self.peer_port = None
        self.ota_url = None    # base URL of the OTA download server, when the scenario has one
        self.mqtt = None       # the MQTT cloud (broker and cloud peer), when the scenario has one
        self.rusage = None
        self.sample = None
        self.extra = None
        self.keys = panel.KeyPlayer(self.board, sc.get("keys", []))
        self.leds = panel.LedRecorder(self.board)
        self.cpu_window = panel.CpuWindow(sc.get("cpu_window"))

    # ---- set-up ----

    def _need(self, name):
        path = paths.program(self.build, name)
        if not os.path.exists(path):
            raise RunError("%s is not built in %s (cmake --build --preset default)" % (name, self.build))
        return path

    def _pki(self):
        if self.opts.pki and os.path.exists(os.path.join(self.opts.pki, "ca.crt")):
            return self.opts.pki
        pki = os.path.join(self.work, "pki")
        subprocess.run(["/bin/bash", paths.PKI_SCRIPT, pki], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        return pki

    def _write_json(self, name, obj):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(obj, f, indent=1)
        return path

    def start_peer(self, pki):
        if self.http:
            return self.start_ftps_peer(pki)
        cloud = self.sc.get("cloud", {})
        if cloud is None:
            return
        port_file = os.path.join(self.work, "peer.port")
        store = os.path.join(self.work, "peer", "store")
        files = os.path.join(self.work, "peer", "files")
        os.makedirs(files, exist_ok=True)
        self._copy_peer_files(files)
        argv = [paths.PYTHON, paths.PEER_TAP, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file,
                "--cert", os.path.join(pki, "server.crt"), "--key", os.path.join(pki, "server.key"),
                "--store", store, "--files", files, "--transcript", self.files["peer"],
                "--scenario", self._write_json("peer_scenario.json", cloud)]
        proc = self.procs.start("https-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "peer.err"), "w"))
        _wait_for(lambda: os.path.exists(port_file), 15, "HTTPS peer", proc)
        with open(port_file) as f:
            self.peer_port = int(f.read().strip())
        self.peer_store = store

    def _copy_peer_files(self, files):
        """Files the update server offers ("peer_files": {object path: host file})."""
        for rel, host in self.sc.get("peer_files", {}).items():
            target = os.path.join(files, rel.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(host, target)

    def _copy_board_files(self):
        """Files put on the board before the wake-up ("board_files": {board path: host file})."""
        for board_path, host in self.sc.get("board_files", {}).items():
            with open(host, "rb") as f:
                self.board.write(board_path, f.read(), mode=0o600 if board_path.startswith("/misc/") else 0o644)

    def start_mqtt(self, pki):
        if not mqtt_cloud.wanted(self.sc):
            return
        self.mqtt = mqtt_cloud.MqttCloud(self.sc, self.work, self.procs, pki)
        try:
            self.mqtt.start(self.env)
        except RuntimeError as e:
            raise RunError(str(e))
    def start_ftps_peer(self, pki):
        """The media FTP server of trailcam-http: TLS required on control and data, the
        test CA's server certificate, loopback, a port chosen when it starts."""
        ftp = self.sc.get("ftps", {})
        if ftp is None:
            return
        self.ftp_account = {"user": ftp.get("user", "camera"), "password": ftp.get("password", "s3cret-ftp")}
        if ftp.get("down"):
            # A server that is not there: a port that was free a moment ago.
            import socket
            with socket.socket() as sock:
                sock.bind(("127.0.0.1", 0))
                self.peer_port = sock.getsockname()[1]
            return
        port_file = os.path.join(self.work, "ftps.port")
        store = os.path.join(self.work, "peer", "store")
        os.makedirs(store, exist_ok=True)
        password_file = os.path.join(self.work, "ftps.password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(self.ftp_account["password"])
        self.files["ftps"] = os.path.join(self.work, "ftps.jsonl")
        argv = [paths.PYTHON, paths.FTPS_PEER, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file,
                "--cert", os.path.join(pki, "server.crt"), "--key", os.path.join(pki, "server.key"),
                "--root", store, "--user", self.ftp_account["user"], "--password-file", password_file,
                "--transcript", self.files["ftps"]]
        proc = self.procs.start("ftps-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "peer.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "FTPS peer", proc)
        self.peer_port = _read_int(port_file)
        self.peer_store = store
        self.clock["ftps"] = _mono_of_mtime(port_file)

    def start_s3_peer(self):
        """The S3-compatible object store of the signed uploads: plain HTTP on loopback, one
        access key; the board is provisioned with its domain and address and the module's HTTP
        client reaches the bucket's host name there."""
        s3 = self.sc.get("s3")
        if s3 is None:
            return
        account = {"key_id": "AKIDTRAILCAM0001", "secret": "s3cret-store-key", "bucket": "cam-bucket",
                   "region": "eu-west-1", "domain": "s3.example"}
        account.update(s3)
        keys = os.path.join(self.work, "s3.keys")
        with open(os.open(keys, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump({account["key_id"]: {k: account[k] for k in ("secret", "bucket", "region")}}, f)
        port_file = os.path.join(self.work, "s3.port")
        self.files["s3"] = os.path.join(self.work, "s3.jsonl")
        argv = [paths.PYTHON, paths.S3_PEER, "--port-file", port_file, "--keys", keys,
                "--store", os.path.join(self.work, "peer", "s3"), "--transcript", self.files["s3"]]
        proc = self.procs.start("s3-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "s3.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "S3 peer", proc)
        address = "127.0.0.1:%d" % _read_int(port_file)
        self.s3_provision = {"storage_domain": account["domain"], "storage_address": address}
        self.s3_hosts = {"%s.%s" % (account["bucket"], account["domain"]): address}

    def start_xtra_peer(self):
        """The GNSS assistance-data server of trailcam-http ("xtra": {}): plain HTTP on loopback,
        reached by the module's HTTP client under the name of the provisioned address."""
        xtra = self.sc.get("xtra")
        if xtra is None or not self.http:
            return
        port_file = os.path.join(self.work, "xtra.port")
        self.files["xtra"] = os.path.join(self.work, "xtra.jsonl")
        argv = [paths.PYTHON, os.path.join(os.path.dirname(paths.FTPS_PEER), "http_peer.py"), "--host", "127.0.0.1",
                "--port", "0", "--port-file", port_file, "--transcript", self.files["xtra"]]
        proc = self.procs.start("xtra-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "xtra.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "XTRA peer", proc)
        host = xtra.get("host", "xtra.gnss.example")
        self.sc.setdefault("provision", {}).setdefault("gps_xtra_url", "http://%s/xtra2.bin" % host)
        if self.sc.get("modem") is not None:
            self.sc.setdefault("modem", {}).setdefault("http_hosts", {})[host] = "127.0.0.1:%d" % _read_int(port_file)

    def start_ota_peer(self):
        """The over-the-air download server of trailcam-http: plain HTTP with ranges on
        loopback, serving the scenario's files; the device service hands out its URLs."""
        ota = self.sc.get("ota")
        if ota is None:
            return
        root = os.path.join(self.work, "ota", "files")
        os.makedirs(root, exist_ok=True)
        for rel, host in ota.get("files", {}).items():
            if rel.startswith("/") or ".." in rel.split("/"):
                raise RunError("ota file %r must be a relative path without .." % rel)
            target = os.path.join(root, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(host, target)
        faults = {k: v for k, v in ota.items() if k != "files"}
        port_file = os.path.join(self.work, "ota.port")
        self.files["ota"] = os.path.join(self.work, "ota.jsonl")
        argv = [paths.PYTHON, paths.OTA_PEER, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file,
                "--root", root, "--transcript", self.files["ota"],
                "--scenario", self._write_json("ota_scenario.json", faults)]
        proc = self.procs.start("ota-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "ota.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "OTA download server", proc)
        self.ota_url = "http://127.0.0.1:%d/" % _read_int(port_file)
        # The device service's answer may name the server as "{ota_url}<path>".
        data = (self.sc.get("device_service") or {}).get("login", {}).get("data", {})
        for key in ("downloadUrl", "mcuDownloadUrl", "moduleDownloadUrl"):
            if isinstance(data.get(key), str):
                data[key] = data[key].replace("{ota_url}", self.ota_url)
    # Field cipher of the device service for test runs (provisioned on the board, given to the peer).
    ACM_KEY_HEX = "6b2f0e51a7c34d98b1e2f3a4c5d6e7f8"
    ACM_IV_HEX = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"

    def _free_port(self):
        import socket
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            return sock.getsockname()[1]

    def start_device_service(self):
        """The web server and device service of trailcam-http ("device_service": {...}):
        plain HTTP on loopback; the statistics point the camera at it. {"down": true}: nothing
        listens there."""
        self.acm_stats = getattr(self, "acm_stats", {})
        self.acm_provision = getattr(self, "acm_provision", {})
        cfg = self.sc.get("device_service")
        if cfg is None:
            return
        self.acm_provision.update({"acm_cipher_key": self.ACM_KEY_HEX, "acm_cipher_iv": self.ACM_IV_HEX})
        if cfg.get("down"):
            self.acm_stats.update({"WebIP": "127.0.0.1", "WebPort": self._free_port()})
            return
        port_file = os.path.join(self.work, "device_service.port")
        self.files["device_service"] = os.path.join(self.work, "device_service.jsonl")
        peer_sc = {k: v for k, v in cfg.items() if k != "down"}
        argv = [paths.PYTHON, paths.DEVICE_SERVICE, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file,
                "--key-hex", self.ACM_KEY_HEX, "--iv-hex", self.ACM_IV_HEX,
                "--scenario", self._write_json("device_service_scenario.json", self._with_alive(peer_sc)),
                "--transcript", self.files["device_service"]]
        proc = self.procs.start("device-service", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "device_service.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "device service", proc)
        self.acm_stats.update({"WebIP": "127.0.0.1", "WebPort": _read_int(port_file)})

    def _with_alive(self, peer_sc):
        """The log-in answer names the alive server when the scenario has one."""
        port = getattr(self, "alive_port", None)
        if port is None:
            return peer_sc
        login = dict(peer_sc.get("login", {}))
        data = dict(login.get("data", {}))
        data.setdefault("ip", "127.0.0.1:%d" % port)
        login["data"] = data
        return dict(peer_sc, login=login)

    def start_alive_peer(self):
        """The alive server ("alive": {...}): a TCP listener recording the disconnection
        notice; its port is provisioned ("alive_port") and the statistics name its host."""
        self.acm_stats = getattr(self, "acm_stats", {})
        self.acm_provision = getattr(self, "acm_provision", {})
        cfg = self.sc.get("alive")
        if cfg is None:
            return
        port_file = os.path.join(self.work, "alive.port")
        self.files["alive"] = os.path.join(self.work, "alive.jsonl")
        argv = [paths.PYTHON, paths.ALIVE_PEER, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file,
                "--transcript", self.files["alive"]]
        if cfg.get("reply_hex"):
            argv += ["--reply-hex", cfg["reply_hex"]]
        proc = self.procs.start("alive-peer", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "alive.err"), "w"))
        _wait_for(lambda: _read_int(port_file), 15, "alive server", proc)
        self.alive_port = _read_int(port_file)
        self.acm_provision["alive_port"] = self.alive_port
        self.acm_stats.setdefault("AliveIp", "127.0.0.1")

    def prepare_board(self, pki):
        sc = self.sc
        with_card = sc.get("sd_card", True)
        self.board.create(with_card=with_card)
        provision = {}
        if self.http and self.peer_port:
            provision.update({"ftp_server": "localhost", "ftp_port": self.peer_port,
                              "ftp_user": self.ftp_account["user"], "ftp_password": self.ftp_account["password"]})
        elif self.peer_port:
            base = "https://localhost:%d" % self.peer_port
            provision["device_api_url"] = base + "/api/v1/report/"
            provision["upload_url"] = base + "/upload/"
            provision["update_server"] = base
        if self.mqtt:
            provision.update(self.mqtt.provision())
            self.mqtt.install_credentials(self.board)
        provision.update(getattr(self, "s3_provision", {}))
        provision.update(getattr(self, "acm_provision", {}))
        provision.update(sc.get("provision", {}))
        self.board.provision(provision)
        self.board.install_ca(os.path.join(pki, "ca.crt"))
        self.board.write_params(self._need("rk-param"), sc.get("params", {}), self.env,
                                edition="http" if self.http else "mqtt")
        if self.http:
            # The keys rest at their idle levels (sync, format and reset keys read 1).
            # A list of "keys" is the panel's presses (panel.py), not start levels.
            levels = sc["keys"] if isinstance(sc.get("keys"), dict) else {"7": 1, "66": 1, "69": 1, "6": 0}
            for pin, level in levels.items():
                self.board.set_gpio(int(pin), int(level))
        if self.http and with_card:
            stats = dict(getattr(self, "acm_stats", {}), **sc.get("stats", {}))
            self.board.write_http_statistics(self._need("rk-param"), stats, self.env)
        self.board.set_gpio(board_mod.USB_DETECT_GPIO, 1 if sc.get("usb_cable") else 0)
        self.keys.release_all_at_start()
        # The factory test key held at start (it reads 0 while held).
        if sc.get("test_key"):
            self.board.set_gpio(board_mod.TEST_KEY_GPIO, 0)
        if sc.get("thumb_bytes"):
            self.board.write("/run/sim-bin/ffmpeg.json", json.dumps({"output_bytes": int(sc["thumb_bytes"])}))
        card = sc.get("card", {})
        if with_card:
            for rel, size in card.get("files", {}).items():
                self.board.write(self.board.card + "/" + rel, _media_bytes(int(size), rel))
            if card.get("send_list"):
                self.board.write(self.board.card + "/DCIM/THUMB/send.list",
                                 "".join(r + "\r\n" for r in card["send_list"]).encode("ascii"))
        if sc.get("bench_file"):
            # A file for the benchmark's curl upload next to the program's own.
            self.board.write(sc["bench_file"]["path"], _media_bytes(int(sc["bench_file"]["bytes"]), "bench"))
        self._copy_board_files()
        self.card_before = self.board.card_files()
        self.card_before_digest = self._card_digests()

    def _card_digests(self):
        out = {}
        for p in self.board.card_files():
            with open(self.board.path(p), "rb") as f:
                out[p] = hashlib.sha256(f.read()).hexdigest()
        return out

    def start_modem(self):
        modem = self.sc.get("modem", {})
        if modem is None:
            return
        # The module's ring line goes to the MCU.
        modem = dict(modem, ring_fifo=modem.get("ring_fifo", self.files["mcu_ctl"]))
        if getattr(self, "s3_hosts", None):
            modem["http_hosts"] = dict(self.s3_hosts, **modem.get("http_hosts", {}))
        ready = os.path.join(self.work, "modem.ready")
        argv = [paths.PYTHON, paths.MODEM_SIM, "--root", self.board.root,
                "--scenario", self._write_json("modem_scenario.json", modem),
                "--transcript", self.files["modem"], "--control", self.files["modem_ctl"], "--ready-file", ready]
        proc = self.procs.start("lte-module-sim", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "modem.err"), "w"))
        _wait_for(lambda: os.path.exists(ready), 15, "LTE module simulator", proc)
        # Its "t" counts from just before the "attached" line, written right before the ready file.
        first = JsonTail(self.files["modem"]).poll()
        attached = next((e["t"] for e in first if e.get("dir") == "event"), 0.0)
        self.clock["modem"] = _mono_of_mtime(ready) - attached

    def start_mcu(self):
        mcu = dict(self.sc.get("mcu", {}))
        regs = _mcu_registers(self.sc)
        regs.update({str(k): v for k, v in mcu.get("registers", {}).items()})
        mcu["registers"] = regs
        ready = os.path.join(self.work, "mcu.ready")
        argv = [paths.PYTHON, paths.MCU_SIM, "--root", self.board.root,
                "--scenario", self._write_json("mcu_scenario.json", mcu),
                "--transcript", self.files["mcu"], "--pid-file", self.files["pid"],
                "--control", self.files["mcu_ctl"], "--ready-file", ready, "--exit-on-cut"]
        proc = self.procs.start("mcu-sim", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "mcu.err"), "w"))
        _wait_for(lambda: os.path.exists(ready), 15, "MCU simulator", proc)
        self.clock["mcu"] = _mono_of_mtime(ready)

    def enter_namespace(self):
        """A private IPC and mount namespace (with its own /dev/shm) shared by the recorder
        and the program, so runs can go side by side with the fixed queue keys and names."""
        mode = self.opts.namespaces
        entry = namespace_entry(self.build)
        if mode == "off" or (mode == "auto" and entry is None):
            if mode == "auto":
                self.progress("note: no private IPC namespace (needs root, unshare and nsenter); "
                              "run one scenario at a time")
            return
        if entry is None:
            raise RunError("private namespaces need root, unshare and rk-nsexec (or nsenter)")
        pid_file = os.path.join(self.work, "ns.pid")
        script = ('mount -t tmpfs -o size=64m,mode=1777 rk-shm /dev/shm && echo $$ > "$0" && exec sleep 86400')
        proc = self.procs.start("namespace", ["unshare", "--ipc", "--mount", "--propagation", "private", "--fork",
                                              "/bin/sh", "-c", script, pid_file], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "ns.err"), "w"))
        holder = _wait_for(lambda: _read_int(pid_file), 10, "IPC namespace", proc)
        self.ns_prefix = entry(holder)

    def start_http_recorder(self):
        rec = dict(self.sc.get("recorder", {}))
        rec.setdefault("power_on_type", self.sc["power_on_type"])
        if not self.sc.get("sd_card", True):
            rec.setdefault("storage_event", 3)
        argv = self.ns_prefix + [paths.PYTHON, paths.HTTP_RECORDER, "--root", self.board.root, "--scenario",
                                 self._write_json("recorder_scenario.json", rec), "--transcript", self.files["recorder"]]
        proc = self.procs.start("recorder-http", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "recorder.err"), "w"))
        tail = JsonTail(self.files["recorder"])
        _wait_for(lambda: any(e.get("event") == "start" for e in (tail.poll() or tail.lines)), 15,
                  "recorder stand-in", proc)
        self.clock["recorder"] = time.monotonic() - max(e.get("t_ms", 0) for e in tail.lines) / 1000.0

    def start_recorder(self):
        if self.http:
            return self.start_http_recorder()
        rec = dict(self.sc.get("recorder", {}))
        # A healthy battery (tenths of a volt) unless the scenario says otherwise: without
        # readings the program takes the battery for flat and stops sending.
        glob = {"RTOS_ST_MODE": self.sc["power_on_type"], "ADC_BAT_VALUE": 85, "ADC_LIBAT_VALUE": 0,
                "ADC_DC_VALUE": 0, "PRE_ADC_BAT_VALUE": 85}
        if not self.sc.get("sd_card", True):
            glob["EMMC_SD_MASK"] = 0x08
            rec.setdefault("storage_event", 0x08)
        glob.update(rec.get("globals", {}))
        rec["globals"] = glob
        argv = self.ns_prefix + [self._need("recorder-sim"), "--scenario",
                                 self._write_json("recorder_scenario.json", rec),
                                 "--transcript", self.files["recorder"]]
        proc = self.procs.start("recorder-sim", argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "recorder.err"), "w"))
        tail = JsonTail(self.files["recorder"])
        _wait_for(lambda: any(e.get("event") == "start" for e in (tail.poll() or tail.lines)), 15,
                  "recorder simulator", proc)
        self.clock["recorder"] = time.monotonic() - max(e.get("t_ms", 0) for e in tail.lines) / 1000.0

    def start_program(self):
        exe = self._need(self.program_name)
        master, slave = os.openpty()
        tty.setraw(slave)
        self.t_launch = time.monotonic()
        self.t0_ref[0] = self.t_launch
        self.console = ConsoleReader(master, self.files["log"], self.t0_ref)
        self.console.start()
        self.program = self.procs.start(self.program_name, self.ns_prefix + list(self.opts.wrap) + [exe], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=slave, stderr=slave, cwd=self.work)
        os.close(slave)
        self._master = master
        # The MCU reads this when it cuts the power. The namespace entry runs the program in its own place.
        tmp = self.files["pid"] + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(self.program.pid))
        os.replace(tmp, self.files["pid"])

    # ---- the wake-up ----

    def watch(self):
        limit = self.opts.time_limit or float(self.sc.get("time_limit_s", 60.0))
        mcu_tail = JsonTail(self.files["mcu"])
        seen_log = 0
        pending = list(enumerate(self.sc.get("actions", [])))
        met = {}  # action index -> the conditions of its "when" seen so far
        args_seen = {}
        args_sizes = {}
        watched_files = {"/tmp/ip"} | {a["when"]["file"] for _, a in pending if "file" in a["when"]}
        while True:
            now = time.monotonic()
            self._sample_program()
            for entry in mcu_tail.poll():
                if entry.get("dir") == "event" and entry.get("event") == "power_cut":
                    self.outcome = "power_cut"
                    self.t_end = self.clock["mcu"] + entry["t"]
                elif entry.get("dir") == "rx":
                    self._bridge_module_reset(entry)
            if self.outcome:
                break
            if self._reap():
                # The MCU may have cut the power between the look at its transcript and
                # this one: its note comes before the kill.
                cut = next((e for e in mcu_tail.poll() if e.get("dir") == "event" and e.get("event") == "power_cut"),
                           None)
                if cut is not None:
                    self.outcome = "power_cut"
                    self.t_end = self.clock["mcu"] + cut["t"]
                else:
                    self.outcome = "program_exit"
                    self.t_end = time.monotonic()
                break
            if self.opts.cancel is not None and self.opts.cancel.is_set():
                self.outcome = "cancelled"
                self.t_end = now
                break
            if now - self.t_launch > limit:
                self.outcome = "time_limit"
                self.t_end = now
                break
            # Board-tool calls and files, for the timeline and the actions.
            sim_bin = self.board.path("/run/sim-bin")
            for name in os.listdir(sim_bin) if os.path.isdir(sim_bin) else []:
                if name.endswith(".args"):
                    path = os.path.join(sim_bin, name)
                    try:
                        size = os.stat(path).st_size
                    except OSError:
                        continue
                    if args_sizes.get(name) == size:
                        continue  # no new call since the last look
                    args_sizes[name] = size
                    count = _count_lines(path)
                    tool = name[:-5]
                    while args_seen.get(tool, 0) < count:
                        args_seen[tool] = args_seen.get(tool, 0) + 1
                        self.tool_times.setdefault(tool, []).append(now)
            for p in watched_files:
                if p not in self.file_times and os.path.exists(self.board.path(p)):
                    self.file_times[p] = now
            lines = self.console.snapshot()
            new_lines = lines[seen_log:]
            seen_log = len(lines)
            self.keys.poll(now, self.t_launch, new_lines)
            self.leds.poll(now)
            self.cpu_window.poll(now, self.t_launch, self.program.pid)
            for index, action in list(pending):
                if self._due(action["when"], now, new_lines, met.setdefault(index, set())):
                    self._act(action["do"])
                    self.actions_done.append({"t": now, "action": action})
                    pending.remove((index, action))
            time.sleep(POLL_S)

    def _due(self, when, now, new_lines, met):
        """True once every condition of `when` has held, each at some time (a log line passes)."""
        conditions = [(kind, v) for kind, value in when.items()
                      for v in (value if kind == "log" and isinstance(value, list) else [value])]
        for i, (kind, value) in enumerate(conditions):
            if i not in met and self._holds(kind, value, now, new_lines):
                met.add(i)
        return len(met) == len(conditions)

    def _holds(self, kind, value, now, new_lines):
        if kind == "after_s":
            return now - self.t_launch >= float(value)
        if kind == "log":
            return any(re.search(value, text) for _, text in new_lines)
        if kind == "tool":
            return bool(self.tool_times.get(value))
        if kind == "file":
            return value in self.file_times
        return False

    def _act(self, do):
        if "rkcmd" in do:
            self._write_fifo(self.board.path("/tmp/rk_cmd_pipe"), "rkcmd %s\n" % do["rkcmd"])
        elif "console" in do:
            self._write_fifo(self.board.path("/tmp/rk_debug"), do["console"] + "\n")
        elif "gpio" in do:
            gpio, value = do["gpio"]
            self.board.set_gpio(int(gpio), int(value))
        elif "modem" in do:
            self._write_fifo(self.files["modem_ctl"], json.dumps(do["modem"]) + "\n")
        elif "mcu" in do:
            self._write_fifo(self.files["mcu_ctl"], json.dumps(do["mcu"]) + "\n")
        elif "cloud" in do:
            if not (self.mqtt and self.mqtt.send(do["cloud"])):
                self.progress("action not delivered: no cloud peer")
        elif "card" in do:
            self.board.remove_card()
        elif "broker" in do:
            if not (self.mqtt and self.mqtt.stop_broker()):
                self.progress("action not delivered: no broker running")
        elif "power_cut" in do:
            # The battery falls out: the program gets no chance to finish what it was writing.
            try:
                os.kill(self.program.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if not self.outcome:
                self.outcome = "power_lost"
                self.t_end = time.monotonic()
        self.progress("action: %s" % json.dumps(do))

    def _write_fifo(self, path, text):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            self.progress("action not delivered (%s): %s" % (path, e))
            return
        try:
            os.write(fd, text.encode())
        finally:
            os.close(fd)

    def _bridge_module_reset(self, entry):
        """The MCU resets the LTE module when asked to (register 25 bit 4); on a host the two
        simulators are separate, so the runner carries the reset over."""
        frame = mcu_frames.parse_hex(entry.get("hex", ""))
        if not (frame.well_formed and frame.crc_ok and frame.cmd in (0x03, 0x04)):
            return
        if any(reg == 25 and value & 0x10 for reg, value in frame.pairs) and self.sc.get("modem", {}) is not None:
            self._write_fifo(self.files["modem_ctl"], json.dumps({"reset": True}) + "\n")
            self.progress("the MCU resets the LTE module")

    # ---- all of it ----

    def run(self):
        try:
            self.progress("run folder %s" % self.work)
            pki = self.pki = self._pki()
            self.start_peer(pki)
            self.start_s3_peer()
            self.start_ota_peer()
            if self.http:
                self.start_alive_peer()
                self.start_device_service()
            self.start_mqtt(pki)
            self.start_xtra_peer()
            self.prepare_board(pki)
            self.start_modem()
            self.start_mcu()
            self.enter_namespace()
            self.start_recorder()
            self.progress("starting %s (power-on type %d)" % (self.program_name, self.sc["power_on_type"]))
            self.start_program()
            self.watch()
            # What the peers were still writing when the power went.
            time.sleep(0.2)
            if self.opts.while_up is not None and self.outcome == "power_cut":
                self.extra = self.opts.while_up(self)
        finally:
            self.stop()
        return self.collect()

    def _sample_program(self):
        """The program's own CPU time so far, that of the helpers it has waited for, and its
        peak memory, from /proc (wait4 reports the program and its helpers together)."""
        pid = self.program.pid
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%d/status" % pid) as f:
                status = dict(line.split(":", 1) for line in f if line.startswith(("VmHWM:", "RssAnon:")))
            hwm = int(status["VmHWM"].split()[0])
            anon = int(status["RssAnon"].split()[0])
        except (OSError, IndexError, ValueError, KeyError):
            return
        last = self.sample or {}
        peak = max([x for x in (hwm, last.get("peak_kb")) if x is not None], default=None)
        # The program's own memory: private dirty pages (its heap, stacks and written data),
        # apart from the clean pages of the shared libraries that RSS also counts. The kernel
        # keeps no peak of it, so the highest sample is kept. Reading smaps_rollup walks the
        # program's whole memory map under its lock, so it is read only when the anonymous
        # memory (a counter, cheap to read) is above any level seen before: this watching
        # should not slow what it measures.
        dirty_peak = last.get("private_dirty_peak_kb")
        anon_peak = last.get("anon_peak_kb")
        if anon_peak is None or anon > anon_peak:
            anon_peak = anon
            dirty = _private_dirty_kb(pid)
            dirty_peak = max([x for x in (dirty, dirty_peak) if x is not None], default=None)
        self.sample = dict(_cpu_times(fields), peak_kb=peak, private_dirty_peak_kb=dirty_peak, anon_peak_kb=anon_peak)

    def _final_times(self):
        """The ended program's final CPU times, read before it is collected: its own and the
        helpers' it waited for. wait4 gives their sum only, and the last look while it ran can
        miss a helper that ended after it."""
        try:
            with open("/proc/%d/stat" % self.program.pid) as f:
                final = _cpu_times(f.read().rsplit(")", 1)[1].split())
        except (OSError, IndexError, ValueError):
            return
        self.sample = dict(self.sample or {"peak_kb": None, "private_dirty_peak_kb": None}, **final)

    def _reap(self, block=False):
        """Waits for the program by hand (not through Popen) so that its resource use (CPU
        time, peak memory) comes back with its status, also when the MCU killed it."""
        if self.program is None or self.program.returncode is not None:
            return True
        try:
            ended = os.waitid(os.P_PID, self.program.pid, os.WEXITED | os.WNOWAIT | (0 if block else os.WNOHANG))
        except ChildProcessError:
            return True
        if ended is None:
            return False
        self._final_times()
        try:
            pid, status, usage = os.wait4(self.program.pid, 0)
        except ChildProcessError:
            return True
        self.program.returncode = os.waitstatus_to_exitcode(status)
        self.rusage = usage
        return True

    def stop(self):
        self.program_status = None
        if self.program is not None:
            if not self._reap():
                try:
                    self.program.kill()
                except ProcessLookupError:
                    pass
                self._reap(block=True)
            self.program_status = self.program.returncode
        self.procs.stop_all()
        if self.mqtt:
            self.mqtt.cleanup()
        if self.console is not None:
            self.console.close()
            try:
                os.close(self._master)
            except OSError:
                pass

    def collect(self):
        rk_param = self._need("rk-param")
        edition = "http" if self.http else "mqtt"
        params_after = self.board.read_params(rk_param, self.env, edition=edition)
        stats_after = self.board.read_statistics(rk_param, self.env, edition=edition)
        data = timeline.RawRun(
            scenario=self.sc, work=self.work, root=self.board.root, t_launch=self.t_launch, t_end=self.t_end,
            outcome=self.outcome, program_status=self.program_status,
            console=self.console.snapshot() if self.console else [],
            mcu=JsonTail(self.files["mcu"]).poll(), modem=JsonTail(self.files["modem"]).poll(),
            peer=self._peer_entries(), recorder=JsonTail(self.files["recorder"]).poll(),
            clock=dict(self.clock), tool_times=self.tool_times, file_times=self.file_times,
            tool_args=_tool_args(self.board.path("/run/sim-bin")), actions=self.actions_done,
            card_before=self.card_before, card_before_digest=self.card_before_digest,
            card_after=self.board.card_files(), card_after_digest=self._card_digests(),
            params_after=params_after, stats_after=stats_after, rusage=self.rusage, sample=self.sample,
            extra=self.extra, peer_store=getattr(self, "peer_store", None), log_file=self.files["log"],
            panel=panel.summary(self.keys, self.leds, self.cpu_window, self.t_launch or 0.0),
            cloud=self.mqtt.records() if self.mqtt else [],
            broker_lines=_camera_broker_lines(self.mqtt.broker_log) if self.mqtt and self.mqtt.broker_log else [],
            mqtt=({"broker": self.mqtt.cfg.get("broker", "up"), "port": self.mqtt.port} if self.mqtt else None))
        return timeline.build(data)

    def _peer_entries(self):
        """What the cloud peers saw, in the HTTPS peer's shape: the FTPS server's stored files
        become uploads (STOR accepted, 226) on the same axis."""
        if "ftps" not in self.files:
            return JsonTail(self.files["peer"]).poll()
        events = JsonTail(self.files["ftps"]).poll()
        listening = next((e["t"] for e in events if e.get("event") == "listening"), 0.0)
        out = [{"clock": {"monotonic": self.clock["ftps"] - listening}}]
        stor_at = {}
        for e in events:
            if e.get("event") == "command" and str(e.get("command", "")).upper() == "STOR":
                arg = str(e.get("arg", ""))
                # The server logs the stored path; the upload is named relative to its folder.
                if os.path.isabs(arg) and getattr(self, "peer_store", None):
                    arg = os.path.relpath(arg, os.path.realpath(self.peer_store))
                stor_at[arg] = e["t"]
            elif e.get("event") in ("received", "incomplete"):
                out.append({"t": e["t"], "method": "PUT", "name": e.get("name"), "bytes": e.get("size", 0),
                            "status": 226 if e["event"] == "received" else 451, "sha256": e.get("sha256"),
                            **({"t_start": stor_at[e.get("name")]} if e.get("name") in stor_at else {})})
        return out

    def cleanup(self):
        if not self.opts.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def namespace_entry(build):
    """How a run enters its private IPC and mount namespaces, as a function of the holder's pid
    giving the command prefix: the build's small static rk-nsexec, else nsenter (about 4 ms of
    start-up, counted with the program it becomes). None where runs cannot have them (root and
    unshare are needed), so wake-ups cannot go side by side."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    nsexec = paths.program(build, "rk-nsexec")
    if os.path.exists(nsexec):
        return lambda holder: [nsexec, str(holder)]
    if shutil.which("nsenter"):
        return lambda holder: ["nsenter", "-t", str(holder), "--ipc", "--mount", "--"]
    return None


def _camera_broker_lines(path):
    """What the broker logged about the camera's client (its own time stamps)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f if "KA7-" in line][:2000]
    except OSError:
        return []


def _cpu_times(stat_fields):
    """CPU seconds of a process and of the children it waited for, from the fields of
    /proc/PID/stat after the command name."""
    tick = os.sysconf("SC_CLK_TCK")
    return {"own_cpu_s": (int(stat_fields[11]) + int(stat_fields[12])) / tick,
            "helpers_cpu_s": (int(stat_fields[13]) + int(stat_fields[14])) / tick}


def _private_dirty_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Private_Dirty:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def _read_int(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return int(text) if text else None
    except (OSError, ValueError):
        return None


def _count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def _tool_args(folder):
    out = {}
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".args"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    out[name[:-5]] = f.read().splitlines()
    return out


def run(sc, opts=None):
    """Runs one wake-up and returns its Result. With opts.keep the run folder stays (its path
    is result.work); otherwise it is removed once the result has been built."""
    opts = opts or Options()
    wake = WakeRun(sc, opts)
    previous = {}

    def interrupted(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)

    if threading.current_thread() is threading.main_thread():
        for sig in (signal.SIGTERM, signal.SIGHUP):
            previous[sig] = signal.signal(sig, interrupted)
    try:
        result = wake.run()
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)
        # The result holds what it reports (digests of bodies and card files), so the folder
        # can go unless the caller wants to look at it.
        wake.cleanup()
    return result
