"""The LTE module's own HTTP client, for the module simulator.

A generic client the way the AT manual describes it, forwarding to real HTTP peers on loopback:

  AT+QHTTPCFG="<name>",<value>     contextid, requestheader, responseheader, sslctxid,
                                   contenttype (a query without a value answers the setting)
  AT+QHTTPURL=<length>,<timeout>   CONNECT, then exactly <length> raw bytes of URL, then OK
  AT+QHTTPGET=<rsptime>            OK, then "+QHTTPGET: <err>[,<status>,<length>]"
  AT+QHTTPREAD=<wait>              CONNECT, the last answer's body, OK, "+QHTTPREAD: 0"
  AT+QHTTPREADFILE="<file>",<wait> the last answer's body into the module's file system,
                                   OK, then "+QHTTPREADFILE: <err>"
  AT+QHTTPPOSTFILE="<file>",<rsptime>
                                   with requestheader 1 the stored file is replayed byte for
                                   byte as the whole request (its own request line and headers);
                                   with 0 it is the body of a POST. OK, then
                                   "+QHTTPPOSTFILE: <err>[,<status>,<length>]"
  AT+QHTTPSTOP                     OK

Host names are mapped to loopback peers by the scenario key "http_hosts"
({"bucket.s3.example": "127.0.0.1:9000", "*": "127.0.0.1:8080"}); a name without a mapping
fails as a DNS error (714). The module's file system (QFUPL/QFDEL, UFS and RAM) is the one of
module_mqtt.py; a file name without "UFS:"/"RAM:" is in UFS, as on the module.

Error codes follow the manual: 702 time-out, 703 busy, 705 no answer to read, 711 bad URL,
712 empty URL, 714 DNS, 716 connect failed, 717 read failed, 709 context not active.
Request and answer bytes never go into the transcript: only lengths, status and SHA-256.
"""

import hashlib
import http.client
import os
import socket
import threading
import urllib.parse

from module_mqtt import _args, _unquote, split_ref

MAX_URL = 700          # longest URL the module accepts
MAX_BODY = 16 << 20    # answers are kept in memory; a real module has less room than this


class ModuleHttp:
    def __init__(self, files, log, hosts, context_active=None):
        self.fs = files                     # ModuleMqtt: its storage, its URC queue
        self.log = log
        self.hosts = hosts                  # () -> {"host": "ip:port", "*": ...}
        self.context_active = context_active  # (cid) -> bool, None: every context counts as active
        self.cfg = {"contextid": 1, "requestheader": 0, "responseheader": 0, "sslctxid": 1, "contenttype": 0}
        self.url = ""
        self.upload = None                  # [length, bytes so far] while URL bytes come in
        self.answer_bytes = None            # headers and body of the last answer
        self.busy = False
        self.timeout = 60
        self.lock = threading.Lock()

    # ---- raw bytes after CONNECT ----

    def take_data(self, data):
        length, got = self.upload
        need = length - len(got)
        got += data[:need]
        rest = data[need:]
        self.upload[1] = got
        if len(got) < length:
            return rest, None
        self.upload = None
        self.url = got.decode("latin-1")
        self.log("event", None, "http url %s" % self.url)
        return rest, "OK"

    # ---- AT commands ----

    def answer(self, cmd):
        """(body, [(delay, urc)]) for the HTTP commands; None for others."""
        up = cmd.upper()
        if up.startswith("AT+QHTTPCFG="):
            return self._config(_args(cmd[len("AT+QHTTPCFG="):])), []
        if up.startswith("AT+QHTTPURL="):
            a = _args(cmd[len("AT+QHTTPURL="):])
            try:
                length = int(a[0])
            except ValueError:
                return "ERROR", []
            if not 0 < length <= MAX_URL:
                return "+CME ERROR: 730", []
            self.upload = [length, b""]
            return "CONNECT", []
        if up.startswith("AT+QHTTPGET"):
            return self._start("+QHTTPGET", self._get, self._wait(cmd))
        if up.startswith("AT+QHTTPPOSTFILE="):
            a = _args(cmd[len("AT+QHTTPPOSTFILE="):])
            path = self._file(a[0])
            if path is None or not os.path.isfile(path):
                return "+CME ERROR: 405", []
            return self._start("+QHTTPPOSTFILE", lambda: self._post_file(path), self._wait(cmd, 1))
        if up.startswith("AT+QHTTPREADFILE="):
            a = _args(cmd[len("AT+QHTTPREADFILE="):])
            path = self._file(a[0])
            if path is None:
                return "+CME ERROR: 405", []
            return "OK", [(0.05, "+QHTTPREADFILE: %d" % self._read_file(path, a[0]))]
        if up.startswith("AT+QHTTPREAD"):
            if self.answer_bytes is None:
                return "+CME ERROR: 705", []
            body = self._readable().decode("latin-1")
            return "CONNECT\r\n%s\r\nOK\r\n\r\n+QHTTPREAD: 0" % body, []
        if up == "AT+QHTTPSTOP":
            return "OK", []
        return None

    def _config(self, a):
        name = _unquote(a[0]).lower()
        if name not in self.cfg:
            return "+CME ERROR: 730"
        if len(a) == 1:
            return "+QHTTPCFG: \"%s\",%s\r\n\r\nOK" % (name, self.cfg[name])
        try:
            self.cfg[name] = int(a[1])
        except ValueError:
            return "+CME ERROR: 730"
        return "OK"

    def _file(self, ref):
        return self.fs._path(*split_ref(ref))

    @staticmethod
    def _wait(cmd, index=0):
        try:
            return max(1, min(int(_args(cmd.split("=", 1)[1])[index]), 65535))
        except (IndexError, ValueError):
            return 60

    def _start(self, urc, work, wait):
        """Runs one request in the background; its result comes as a URC, as on the module."""
        with self.lock:
            if self.busy:
                return "+CME ERROR: 703", []
            self.busy = True
            self.timeout = wait

        def run():
            try:
                result = work()
            finally:
                with self.lock:
                    self.busy = False
            self.fs.urcs.put("%s: %s" % (urc, result))

        threading.Thread(target=run, daemon=True).start()
        return "OK", []

    # ---- the network side ----

    def _target(self):
        """(host, port, path, host header) of the URL, or an error code."""
        if not self.url:
            return 712
        parts = urllib.parse.urlsplit(self.url)
        if parts.scheme != "http" or not parts.hostname:
            return 711
        mapped = self.hosts().get(parts.netloc) or self.hosts().get(parts.hostname) or self.hosts().get("*")
        if mapped is None and parts.hostname in ("127.0.0.1", "localhost"):
            mapped = "%s:%d" % (parts.hostname, parts.port or 80)
        if mapped is None:
            return 714
        host, _, port = mapped.rpartition(":")
        path = parts.path or "/"
        if parts.query:
            path += "?" + parts.query
        return host, int(port), path, parts.netloc

    def _exchange(self, request):
        """Sends one request, keeps the answer: "0,<status>,<length>" or the error code."""
        cid = self.cfg["contextid"]
        if self.context_active is not None and not self.context_active(cid):
            return "709"
        target = self._target()
        if isinstance(target, int):
            return str(target)
        host, port, _, _ = target
        try:
            sock = socket.create_connection((host, port), timeout=self.timeout)
        except socket.timeout:
            return "702"
        except OSError:
            return "716"
        try:
            sock.sendall(request)
            resp = http.client.HTTPResponse(sock)
            resp.begin()
            body = resp.read(MAX_BODY)
        except socket.timeout:
            return "702"
        except (OSError, http.client.HTTPException):
            return "717"
        finally:
            sock.close()
        head = "HTTP/1.1 %d %s\r\n" % (resp.status, resp.reason)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in resp.getheaders()) + "\r\n"
        self.answer_bytes = (head.encode("latin-1"), body)
        self.log("event", None, "http %s:%d sent %d bytes sha256=%s, answer %d with %d bytes" % (
            host, port, len(request), hashlib.sha256(request).hexdigest(), resp.status, len(body)))
        return "0,%d,%d" % (resp.status, len(body))

    def _get(self):
        target = self._target()
        if isinstance(target, int):
            return str(target)
        _, _, path, netloc = target
        request = ("GET %s HTTP/1.1\r\nHost: %s\r\nAccept: */*\r\nUser-Agent: QUECTEL_MODULE\r\n"
                   "Connection: close\r\n\r\n" % (path, netloc)).encode("latin-1")
        return self._exchange(request)

    def _post_file(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if self.cfg["requestheader"] == 1:
            return self._exchange(data)
        target = self._target()
        if isinstance(target, int):
            return str(target)
        _, _, upath, netloc = target
        head = ("POST %s HTTP/1.1\r\nHost: %s\r\nAccept: */*\r\nUser-Agent: QUECTEL_MODULE\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
                "Connection: close\r\n\r\n" % (upath, netloc, len(data)))
        return self._exchange(head.encode("latin-1") + data)

    def _readable(self):
        head, body = self.answer_bytes
        return head + body if self.cfg["responseheader"] == 1 else body

    def _read_file(self, path, ref):
        if self.answer_bytes is None:
            return 705
        data = self._readable()
        tmp = path + ".part"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
        self.log("event", None, "http answer stored %s %d bytes sha256=%s" % (
            _unquote(ref), len(data), hashlib.sha256(data).hexdigest()))
        return 0
