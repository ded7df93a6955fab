#!/usr/bin/python3
"""The module simulator's HTTP client against a plain HTTP server on loopback: the AT dialogue
of the manual (URL bytes after CONNECT, results as URCs), a request file replayed byte for
byte, answers stored in the module's file system, and the error codes."""
import http.server
import threading

import pytest

from module_rig import ModuleRig, jsonl

BODY = bytes(range(256)) * 40


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = []

    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        Recorder.seen.append(("GET", self.path, self.headers.get("Host"), b""))
        if self.path == "/missing":
            self._answer(404, b"no")
        else:
            self._answer(200, BODY)

    def do_PUT(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        Recorder.seen.append(("PUT", self.path, self.headers.get("Host"), data))
        self._answer(403 if self.headers.get("X-Refuse") else 200, b"")

    do_POST = do_PUT

    def log_message(self, *_):
        pass


@pytest.fixture
def module(tmp_path):
    Recorder.seen = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    rig = ModuleRig(tmp_path, {"family": "eg915g",
                               "http_hosts": {"files.example": "127.0.0.1:%d" % server.server_port}})
    yield rig
    rig.stop()
    server.shutdown()


def test_get_reports_status_and_length_and_stores_the_body(module):
    assert "OK" in module.at('AT+QHTTPCFG="contextid",3')
    assert '"contextid",3' in module.at('AT+QHTTPCFG="contextid"')
    assert "OK" in module.set_url("http://files.example/xtra2.bin")
    module.at("AT+QHTTPGET=80")
    assert "+QHTTPGET: 0,200,%d" % len(BODY) in module.read_until("+QHTTPGET:")
    assert Recorder.seen == [("GET", "/xtra2.bin", "files.example", b"")]
    module.at('AT+QHTTPREADFILE="RAM:xtra2.bin",80')
    assert "+QHTTPREADFILE: 0" in module.read_until("+QHTTPREADFILE:")
    assert module.storage("xtra2.bin", "RAM").read_bytes() == BODY
    assert BODY[:64].decode("latin-1") not in module.log.read_text()


def test_request_file_is_replayed_as_the_whole_request(module):
    payload = b"\x00\x01photo bytes\r\n" * 900  # bigger than one upload piece
    request = (b"PUT /bucket/obj.jpg HTTP/1.1\r\nHost: files.example\r\nContent-Length: %d\r\n"
               b"X-Refuse: %s\r\n\r\n")
    for refuse, status in ((b"", 200), (b"yes", 403)):
        headers = request % (len(payload), refuse)
        if not refuse:
            headers = headers.replace(b"X-Refuse: \r\n", b"")
        assert "+QFUPL: %d," % (len(headers) + len(payload)) in module.upload("obj.txt", headers + payload)
        assert 'OK' in module.at('AT+QHTTPCFG="requestheader",1')
        module.set_url("http://files.example")
        module.at('AT+QHTTPPOSTFILE="obj.txt",80')
        assert "+QHTTPPOSTFILE: 0,%d," % status in module.read_until("+QHTTPPOSTFILE:")
        assert Recorder.seen[-1] == ("PUT", "/bucket/obj.jpg", "files.example", payload)


@pytest.mark.parametrize("url,command,expected", [
    ("http://unknown.example/x", "AT+QHTTPGET=80", "+QHTTPGET: 714"),
    ("ftp://files.example/x", "AT+QHTTPGET=80", "+QHTTPGET: 711"),
    ("http://files.example/missing", "AT+QHTTPGET=80", "+QHTTPGET: 0,404,2"),
])
def test_failures_come_back_as_codes(module, url, command, expected):
    module.set_url(url)
    module.at(command)
    assert expected in module.read_until(command.split("=")[0][2:] + ":")


def test_post_file_that_is_not_stored_is_refused(module):
    assert "+CME ERROR" in module.at('AT+QHTTPPOSTFILE="none.txt",80')
    assert "+CME ERROR" in module.at('AT+QHTTPPOSTFILE="../../etc.txt",80')


def test_transcript_holds_lengths_not_bytes(module):
    secret = b"Authorization: AWS4-HMAC-SHA256 Signature=0123abcd\r\n"
    module.upload("req.txt", b"PUT / HTTP/1.1\r\nHost: files.example\r\n" + secret + b"Content-Length: 0\r\n\r\n")
    module.at('AT+QHTTPCFG="requestheader",1')
    module.set_url("http://files.example")
    module.at('AT+QHTTPPOSTFILE="req.txt",80')
    module.read_until("+QHTTPPOSTFILE:")
    assert "0123abcd" not in module.log.read_text()
    assert any("sent" in e["text"] for e in jsonl(module.log) if e["dir"] == "event")
