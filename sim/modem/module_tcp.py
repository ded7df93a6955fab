"""The LTE module's PDP contexts and its own TCP stack, for the module simulator.

PDP contexts (AT manual, TCP/IP application note):
  AT+QICSGP=<cid>,<type>,"<apn>","<user>","<password>",<auth>   set a context (quoted texts)
  AT+QICSGP=<cid>                                              query it
  AT+QIACT=<cid>     activate (OK, or ERROR when the context has no APN or the scenario
                     says "qiact": "error" / "silence")
  AT+QIACT?          list the active contexts
  AT+QIDEACT=<cid>   deactivate; every socket of the context is closed

TCP sockets, each forwarded to a real TCP peer on loopback:
  AT+QICFG="tcp/keepalive",1,10,25,3                             OK
  AT+QIOPEN=<cid>,<conn>,"TCP","<host>",<port>,0,1  OK, then "+QIOPEN: <conn>,<err>"
                     (err 0 when the real connect worked, 566 otherwise)
  AT+QISTATE=0,<cid> "+QISTATE: <conn>,"TCP","<host>",<port>,<local>,<state>,<cid>,0,1,"usbat""
                     per socket of the context, then OK (state 2 connected, 4 closing)
  AT+QISEND=<conn>,<len>  prompt "> ", then exactly <len> raw bytes go to the peer; one Ctrl-Z
                     byte right after them is swallowed; "SEND OK"
  AT+QIRD=<conn>,<len>    "+QIRD: <n>" and n bytes the peer sent, then OK ("+QIRD: 0" when none)
  AT+QICLOSE=<conn>[,<timeout>]  OK
URCs: "+QIURC: "recv",<conn>" when the peer sent data, "+QIURC: "closed",<conn>" when it closed.

This module's own transcript events never show the QICSGP password. Bytes sent and received
are logged as hex.

Scenario keys (under "tcp" of the module scenario, all optional):
  {"qiact": "ok" | "error" | "silence", "qiopen_result": 0, "targets": {"alive.example:9000": "127.0.0.1:4711"}}
"targets" maps the host:port the camera asks for to the real loopback address.
"""

import queue
import socket
import threading

from module_mqtt import _args, _unquote  # noqa: E402  (the AT argument splitter, beside this file)


class _Socket:
    def __init__(self, conn, cid, host, port, sock, urcs, log):
        self.conn, self.cid, self.host, self.port = conn, cid, host, port
        self.sock = sock
        self.state = 2
        self.inbox = bytearray()
        self.lock = threading.Lock()
        self.urcs = urcs
        self.log = log
        self.local = sock.getsockname()[1] if sock else 0
        if sock:
            threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    was_open = self.state == 2
                    self.state = 4
                if was_open:
                    self.log("event", None, "tcp %d closed by peer" % self.conn)
                    self.urcs.put('+QIURC: "closed",%d' % self.conn)
                return
            with self.lock:
                self.inbox += data
            self.log("event", None, "tcp %d received %s" % (self.conn, data.hex()))
            self.urcs.put('+QIURC: "recv",%d' % self.conn)

    def close(self):
        with self.lock:
            self.state = 0
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None


class ModuleTcp:
    def __init__(self, contexts, log, scenario=None):
        self.contexts = contexts        # cid -> APN, shared with the simulator's context table
        self.auth = {}                  # cid -> (user, password)
        self.active = set()
        self.sockets = {}               # conn -> _Socket
        self.log = log
        self.sc = dict(scenario or {})
        self.urcs = queue.Queue()
        self.sending = None             # [conn, length, bytes so far]
        self.swallow_ctrl_z = False

    # ---- raw data after the QISEND prompt ----

    def take_data(self, data):
        """Raw bytes while a send is open: (bytes left over, answer or None)."""
        if self.sending is None:
            if not data:
                return data, None
            if self.swallow_ctrl_z and data[:1] == b"\x1a":
                data = data[1:]
            self.swallow_ctrl_z = False
            return data, None
        conn, length, got = self.sending
        need = length - len(got)
        got += data[:need]
        rest = data[need:]
        self.sending[2] = got
        if len(got) < length:
            return rest, None
        self.sending = None
        self.swallow_ctrl_z = True
        if rest[:1] == b"\x1a":
            rest = rest[1:]
            self.swallow_ctrl_z = False
        s = self.sockets.get(conn)
        if s is None or s.sock is None or s.state != 2:
            return rest, "SEND FAIL"
        try:
            s.sock.sendall(bytes(got))
        except OSError:
            return rest, "SEND FAIL"
        self.log("event", None, "tcp %d sent %s" % (conn, bytes(got).hex()))
        return rest, "SEND OK"

    def busy(self):
        return self.sending is not None or self.swallow_ctrl_z

    # ---- AT commands ----

    def answer(self, cmd):
        """(body, [(delay, urc)]) for the PDP and TCP commands; None for others."""
        up = cmd.upper()
        if up.startswith("AT+QICSGP="):
            return self._qicsgp(cmd[len("AT+QICSGP="):])
        if up == "AT+QIACT?":
            lines = ['+QIACT: %d,1,1,"10.64.32.%d"' % (cid, 10 + cid) for cid in sorted(self.active)]
            return "\r\n".join(lines + ["", "OK"]) if lines else "OK", []
        if up.startswith("AT+QIACT="):
            return self._qiact(cmd[len("AT+QIACT="):])
        if up.startswith("AT+QIDEACT="):
            cid = self._int(cmd[len("AT+QIDEACT="):])
            if cid is None:
                return "ERROR", []
            for conn in [c for c, s in self.sockets.items() if s.cid == cid]:
                self.sockets.pop(conn).close()
            self.active.discard(cid)
            return "OK", []
        if up.startswith("AT+QICFG="):
            return "OK", []
        if up.startswith("AT+QISTATE="):
            return self._qistate(cmd[len("AT+QISTATE="):])
        if up.startswith("AT+QIOPEN="):
            return self._qiopen(cmd[len("AT+QIOPEN="):])
        if up.startswith("AT+QISEND="):
            return self._qisend(cmd[len("AT+QISEND="):])
        if up.startswith("AT+QIRD="):
            return self._qird(cmd[len("AT+QIRD="):])
        if up.startswith("AT+QICLOSE="):
            conn = self._int(_args(cmd[len("AT+QICLOSE="):])[0])
            s = self.sockets.pop(conn, None) if conn is not None else None
            if s:
                s.close()
            return "OK", []
        return None

    @staticmethod
    def _int(text):
        text = text.strip()
        return int(text) if text.isdigit() else None

    def _qicsgp(self, rest):
        args = _args(rest)
        cid = self._int(args[0])
        if cid is None or not 1 <= cid <= 16:
            return "ERROR", []
        if len(args) == 1:
            user, _ = self.auth.get(cid, ("", ""))
            # The module shows the password it holds; the simulator never repeats it.
            return '+QICSGP: 1,"%s","%s","",0\r\n\r\nOK' % (self.contexts.get(cid, ""), user), []
        if len(args) < 6 or any(a.count('"') != 2 for a in args[2:5]):
            return "ERROR", []
        self.contexts[cid] = _unquote(args[2])
        self.auth[cid] = (_unquote(args[3]), _unquote(args[4]))
        self.log("event", None, 'context %d apn "%s" user "%s" password %s' % (
            cid, self.contexts[cid], self.auth[cid][0], "set" if self.auth[cid][1] else "empty"))
        return "OK", []

    def _qiact(self, rest):
        cid = self._int(rest)
        mode = self.sc.get("qiact", "ok")
        if cid is None or mode == "error" or not self.contexts.get(cid):
            return "ERROR", []
        if mode == "silence":
            return "", []
        self.active.add(cid)
        return "OK", []

    def _qistate(self, rest):
        args = _args(rest)
        if len(args) != 2 or args[0] != "0" or self._int(args[1]) is None:
            return "ERROR", []
        cid = int(args[1])
        lines = []
        for conn, s in sorted(self.sockets.items()):
            if s.cid != cid:
                continue
            lines.append('+QISTATE: %d,"TCP","%s",%d,%d,%d,%d,0,1,"usbat"' % (conn, s.host, s.port, s.local, s.state, cid))
        return "\r\n".join(lines + ["", "OK"]) if lines else "OK", []

    def _target(self, host, port):
        mapped = self.sc.get("targets", {}).get("%s:%d" % (host, port))
        if mapped:
            h, p = mapped.rsplit(":", 1)
            return h, int(p)
        return host, port

    def _qiopen(self, rest):
        args = _args(rest)
        if len(args) < 5 or _unquote(args[2]) != "TCP":
            return "ERROR", []
        cid, conn, port = self._int(args[0]), self._int(args[1]), self._int(args[4])
        host = _unquote(args[3])
        if cid is None or conn is None or port is None or not 0 <= conn <= 11:
            return "ERROR", []
        if cid not in self.active:
            return "OK", [(0.05, "+QIOPEN: %d,563" % conn)]
        if conn in self.sockets:
            return "OK", [(0.05, "+QIOPEN: %d,563" % conn)]
        forced = int(self.sc.get("qiopen_result", 0))
        if forced:
            return "OK", [(0.05, "+QIOPEN: %d,%d" % (conn, forced))]
        real_host, real_port = self._target(host, port)
        try:
            sock = socket.create_connection((real_host, real_port), timeout=3)
            sock.settimeout(None)
        except OSError as e:
            self.log("event", None, "tcp %d connect %s:%d failed: %s" % (conn, real_host, real_port, e))
            return "OK", [(0.05, "+QIOPEN: %d,566" % conn)]
        self.sockets[conn] = _Socket(conn, cid, host, port, sock, self.urcs, self.log)
        self.log("event", None, "tcp %d connected to %s:%d" % (conn, real_host, real_port))
        return "OK", [(0.05, "+QIOPEN: %d,0" % conn)]

    def _qisend(self, rest):
        args = _args(rest)
        conn = self._int(args[0])
        length = self._int(args[1]) if len(args) > 1 else None
        s = self.sockets.get(conn) if conn is not None else None
        if s is None or s.state != 2 or length is None or not 0 < length <= 1460:
            return "ERROR", []
        self.sending = [conn, length, bytearray()]
        return "> ", []

    def _qird(self, rest):
        args = _args(rest)
        conn = self._int(args[0])
        length = self._int(args[1]) if len(args) > 1 else 1500
        s = self.sockets.get(conn) if conn is not None else None
        if s is None or length is None:
            return "ERROR", []
        with s.lock:
            data = bytes(s.inbox[:length])
            del s.inbox[:length]
        if not data:
            return "+QIRD: 0\r\n\r\nOK", []
        return "+QIRD: %d\r\n%s\r\n\r\nOK" % (len(data), data.decode("latin-1")), []

    def stop(self):
        for s in self.sockets.values():
            s.close()
        self.sockets.clear()
