"""What the HTTP and HTTPS peers share once their server object exists: TLS on the listening
socket when a certificate is given, the port written to the port file (atomically) once they
listen, and a clean stop on SIGTERM or SIGINT."""

import os
import signal
import ssl
import threading


def serve(httpd, port_file, cert=None, key=None):
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(httpd.server_address[1]))
    os.replace(tmp, port_file)

    def stop(*_):
        threading.Thread(target=httpd.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    httpd.serve_forever(poll_interval=0.2)
    return 0
